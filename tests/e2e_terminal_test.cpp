// The program at a terminal, as a person meets it: when the prompt shows,
// whether a read waits, and how the closing pause treats the terminal.

#include "process.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstring>
#include <poll.h>
#include <pty.h>
#include <string>
#include <sys/wait.h>
#include <termios.h>
#include <thread>
#include <unistd.h>

namespace {

using namespace std::chrono_literals;

const std::string kPrompt = "enter the character you want to look for ... ";
const std::string kPause = "Press any key to continue . . . ";

// Waits long enough for any machine to show what should not be there.
constexpr auto kQuiet = 300ms;
// Waits for what should come, however slow the machine or the build.
constexpr auto kPatience = 30s;

class TerminalSession
{
  public:
    TerminalSession()
    {
        const std::vector<std::string> command = program_command();
        pid_ = forkpty(&master_, nullptr, nullptr, nullptr);
        if (pid_ == 0) {
            exec_command(command);
        }
        tcgetattr(master_, &found_);
    }

    ~TerminalSession()
    {
        if (!ended_) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
        close(master_);
    }

    void type(const std::string& keys)
    {
        ASSERT_EQ(write(master_, keys.data(), keys.size()), static_cast<ssize_t>(keys.size()));
    }

    void signal(int number) { kill(pid_, number); }

    // Reads the screen until `text` shows after what was already seen, or
    // the time is up.
    template <class Duration> bool shows(const std::string& text, Duration limit)
    {
        const auto deadline = std::chrono::steady_clock::now() + limit;
        while (screen_.find(text, seen_) == std::string::npos) {
            if (std::chrono::steady_clock::now() > deadline || !read_screen(10)) {
                return screen_.find(text, seen_) != std::string::npos;
            }
        }
        return true;
    }

    // From here on, shows() looks only at what comes next.
    void mark() { seen_ = screen_.size(); }

    std::string since_mark() const { return screen_.substr(seen_); }

    // True once the pause has the terminal in its one-key mode.
    bool pausing()
    {
        const auto deadline = std::chrono::steady_clock::now() + kPatience;
        while (std::chrono::steady_clock::now() < deadline) {
            if ((settings().c_lflag & ICANON) == 0) {
                return true;
            }
            read_screen(10);
        }
        return false;
    }

    bool running()
    {
        read_screen(0);
        return waitpid(pid_, &status_, WNOHANG) == 0;
    }

    // The wait status once the program has ended.
    int end()
    {
        const auto deadline = std::chrono::steady_clock::now() + kPatience;
        while (waitpid(pid_, &status_, WNOHANG) == 0) {
            if (std::chrono::steady_clock::now() > deadline) {
                kill(pid_, SIGKILL);
                waitpid(pid_, &status_, 0);
                break;
            }
            read_screen(10);
        }
        while (read_screen(0)) {
        }
        ended_ = true;
        return status_;
    }

    struct termios settings() const
    {
        struct termios now;
        tcgetattr(master_, &now);
        return now;
    }

    // The settings that the terminal had before the program started.
    const struct termios& found() const { return found_; }

  private:
    bool read_screen(int timeout_ms)
    {
        struct pollfd fd = {master_, POLLIN, 0};
        if (poll(&fd, 1, timeout_ms) <= 0) {
            return true;
        }
        char chunk[4096];
        const ssize_t got = read(master_, chunk, sizeof chunk);
        if (got <= 0) {
            return false;
        }
        screen_.append(chunk, static_cast<std::size_t>(got));
        return true;
    }

    int master_ = -1;
    pid_t pid_ = -1;
    int status_ = 0;
    bool ended_ = false;
    std::string screen_;
    std::size_t seen_ = 0;
    struct termios found_;
};

void expect_same_settings(const struct termios& now, const struct termios& found)
{
    EXPECT_EQ(now.c_iflag, found.c_iflag);
    EXPECT_EQ(now.c_oflag, found.c_oflag);
    EXPECT_EQ(now.c_cflag, found.c_cflag);
    EXPECT_EQ(now.c_lflag, found.c_lflag);
    EXPECT_EQ(0, std::memcmp(now.c_cc, found.c_cc, sizeof now.c_cc));
}

TEST(TerminalTest, PromptWaitsForTheLastCharacterOfTheSequence)
{
    TerminalSession terminal;
    terminal.type("4\n");
    terminal.type("ab\n");
    ASSERT_TRUE(terminal.shows("ab", kPatience));
    EXPECT_FALSE(terminal.shows(kPrompt, kQuiet));
    terminal.type("cd\n");
    EXPECT_TRUE(terminal.shows(kPrompt, kPatience));
    terminal.mark();
    EXPECT_FALSE(terminal.shows("the index", kQuiet));
    terminal.type("d\n");
    EXPECT_TRUE(terminal.shows("the index is 3\r\n", kPatience));
    ASSERT_TRUE(terminal.pausing());
    terminal.type("q");
    EXPECT_EQ(terminal.end(), 0);
}

TEST(TerminalTest, TargetAlreadyWaitingIsTakenAtOnce)
{
    TerminalSession terminal;
    terminal.type("3 abcd\n");
    EXPECT_TRUE(terminal.shows(kPrompt + "\r\nNot found!\r\n" + kPause, kPatience));
    ASSERT_TRUE(terminal.pausing());
    terminal.type("q");
    EXPECT_EQ(terminal.end(), 0);
}

TEST(TerminalTest, PauseWaitsForOneKeyUnechoedAndRestoresTheTerminal)
{
    TerminalSession terminal;
    terminal.type("3 abc b\n");
    ASSERT_TRUE(terminal.shows(kPause, kPatience));
    terminal.mark();
    ASSERT_TRUE(terminal.pausing());
    std::this_thread::sleep_for(kQuiet);
    EXPECT_TRUE(terminal.running());
    terminal.type("k");
    EXPECT_EQ(terminal.end(), 0);
    EXPECT_EQ(terminal.since_mark(), "\r\n");
    expect_same_settings(terminal.settings(), terminal.found());
}

TEST(TerminalTest, PauseAfterAnErrorToo)
{
    TerminalSession terminal;
    terminal.type("x\n");
    ASSERT_TRUE(
        terminal.shows("charsearch: the count is not a whole number\r\n" + kPause, kPatience));
    ASSERT_TRUE(terminal.pausing());
    terminal.type("k");
    const int status = terminal.end();
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << status;
}

// However the pause is cut short, the person gets the terminal back as it
// was, and the program ends as that signal ends it.
TEST(TerminalTest, PauseCutShortStillRestoresTheTerminal)
{
    struct Cut
    {
        const char* how;
        int signal;
        bool typed; // Ctrl-C is typed; the others come from elsewhere
    };
    for (const Cut cut : {Cut{"Ctrl-C", SIGINT, true}, Cut{"SIGTERM", SIGTERM, false},
                          Cut{"SIGHUP", SIGHUP, false}}) {
        SCOPED_TRACE(cut.how);
        TerminalSession terminal;
        terminal.type("1 a a\n");
        ASSERT_TRUE(terminal.pausing());
        if (cut.typed) {
            terminal.type("\x03");
        } else {
            terminal.signal(cut.signal);
        }
        const int status = terminal.end();
        EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == cut.signal) << status;
        expect_same_settings(terminal.settings(), terminal.found());
    }
}

} // namespace
