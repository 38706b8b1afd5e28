// The program at a terminal, as a person meets it: when the prompt shows,
// whether a read waits, and how the closing pause treats the terminal.
//
// ConsoleTest runs against every build, the Windows one under Wine's
// console too; TerminalTest looks at POSIX terminal settings and signals.

#include "process.h"

#include <gtest/gtest.h>

#include <cctype>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <iterator>
#include <poll.h>
#include <pty.h>
#include <string>
#include <sys/wait.h>
#include <termios.h>
#include <thread>
#include <unistd.h>

namespace {

using namespace std::chrono_literals;

// Wine's console sends the prompt's trailing blank as an erase to the end of
// the line, so the text is matched without it.
const std::string kPrompt = "enter the character you want to look for ...";
const std::string kPause = "Press any key to continue";
const std::string kEnter = "\r";

// Waits long enough for any machine to show what should not be there.
constexpr auto kQuiet = 300ms;
// Waits for what should come, however slow the machine or the build.
constexpr auto kPatience = 30s;

struct SessionOptions
{
    std::vector<std::string> command = program_command();
    std::vector<int> ignored_signals; // ignored when the program starts
    std::string stdout_path;          // standard output to this file instead
    bool nonblocking = false;         // the terminal left non-blocking
    bool keep_terminal = false;       // hold the terminal open after the program
};

class TerminalSession
{
  public:
    explicit TerminalSession(const SessionOptions& options = {})
    {
        pid_ = forkpty(&master_, nullptr, nullptr, nullptr);
        if (pid_ == 0) {
            for (int number : options.ignored_signals) {
                std::signal(number, SIG_IGN);
            }
            if (!options.stdout_path.empty()) {
                const int out = open(options.stdout_path.c_str(), O_WRONLY | O_TRUNC);
                dup2(out, STDOUT_FILENO);
            }
            if (options.nonblocking) {
                fcntl(STDIN_FILENO, F_SETFL, fcntl(STDIN_FILENO, F_GETFL) | O_NONBLOCK);
            }
            exec_command(options.command);
        }
        if (options.keep_terminal) {
            terminal_ = open(ptsname(master_), O_RDWR | O_NOCTTY);
        }
        tcgetattr(master_, &found_);
        if (testing_windows_build()) {
            // Keys typed before Wine's console has taken the terminal over
            // are lost, as keys typed before a console window opens are.
            in_one_key_mode();
        }
    }

    ~TerminalSession()
    {
        if (!ended_) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
        if (terminal_ >= 0) {
            close(terminal_);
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

    // True once the program waits at its pause: the pause's text shows and,
    // where the settings tell, the terminal is in one-key mode.
    bool pausing()
    {
        if (!shows(kPause, kPatience)) {
            return false;
        }
        if (testing_windows_build()) {
            std::this_thread::sleep_for(kQuiet);
            return running();
        }
        return in_one_key_mode();
    }

    bool in_one_key_mode()
    {
        const auto deadline = std::chrono::steady_clock::now() + kPatience;
        while (std::chrono::steady_clock::now() < deadline) {
            if ((settings().c_lflag & (ICANON | ECHO)) == 0) {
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
        while (read_screen(0) && ready()) {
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

    // What the program left unread on the terminal, for whoever reads it next.
    std::string left_unread()
    {
        struct termios raw = settings();
        raw.c_lflag &= static_cast<tcflag_t>(~ICANON);
        raw.c_cc[VMIN] = 0;
        raw.c_cc[VTIME] = 0;
        tcsetattr(terminal_, TCSANOW, &raw);
        char chunk[64];
        const ssize_t got = read(terminal_, chunk, sizeof chunk);
        return got > 0 ? std::string(chunk, static_cast<std::size_t>(got)) : "";
    }

  private:
    bool ready()
    {
        struct pollfd fd = {master_, POLLIN, 0};
        return poll(&fd, 1, 0) > 0;
    }

    // False once the terminal is closed.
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
        raw_.append(chunk, static_cast<std::size_t>(got));
        screen_ = plain_text(raw_);
        return true;
    }

    // What a person reads: line ends without their carriage returns, and
    // without the escape sequences that Wine's console draws with.
    static std::string plain_text(const std::string& drawn)
    {
        std::string text;
        for (std::size_t i = 0; i < drawn.size(); ++i) {
            if (drawn[i] == '\x1b' && i + 1 < drawn.size() && drawn[i + 1] == '[' &&
                testing_windows_build()) {
                i += 2;
                while (i < drawn.size() && !std::isalpha(static_cast<unsigned char>(drawn[i]))) {
                    ++i;
                }
            } else if (drawn[i] != '\r') {
                text.push_back(drawn[i]);
            }
        }
        return text;
    }

    int master_ = -1;
    int terminal_ = -1;
    pid_t pid_ = -1;
    int status_ = 0;
    bool ended_ = false;
    std::string raw_;
    std::string screen_;
    std::size_t seen_ = 0;
    struct termios found_;
};

bool exited_with(int status, int code)
{
    return WIFEXITED(status) && WEXITSTATUS(status) == code;
}

void expect_same_settings(const struct termios& now, const struct termios& found)
{
    EXPECT_EQ(now.c_iflag, found.c_iflag);
    EXPECT_EQ(now.c_oflag, found.c_oflag);
    EXPECT_EQ(now.c_cflag, found.c_cflag);
    EXPECT_EQ(now.c_lflag, found.c_lflag);
    EXPECT_EQ(0, std::memcmp(now.c_cc, found.c_cc, sizeof now.c_cc));
}

TEST(ConsoleTest, PromptWaitsForTheLastCharacterOfTheSequence)
{
    TerminalSession terminal;
    terminal.type("5" + kEnter);
    terminal.type("hel");
    ASSERT_TRUE(terminal.shows("hel", kPatience));
    EXPECT_FALSE(terminal.shows(kPrompt, kQuiet));
    terminal.type("lo" + kEnter);
    EXPECT_TRUE(terminal.shows(kPrompt, kPatience));
    terminal.mark();
    EXPECT_FALSE(terminal.shows("the index", kQuiet));
    terminal.type("l" + kEnter);
    EXPECT_TRUE(terminal.shows("the index is 2\n", kPatience));
    EXPECT_TRUE(terminal.shows("the index is 3\n", kPatience));
    ASSERT_TRUE(terminal.pausing());
    terminal.type("q");
    EXPECT_TRUE(exited_with(terminal.end(), 0));
}

TEST(ConsoleTest, TargetAlreadyWaitingIsTakenAtOnce)
{
    TerminalSession terminal;
    terminal.type("3 abcd" + kEnter);
    EXPECT_TRUE(terminal.shows(kPrompt, kPatience));
    EXPECT_TRUE(terminal.shows("Not found!\n", kPatience));
    ASSERT_TRUE(terminal.pausing());
    terminal.type("q");
    EXPECT_TRUE(exited_with(terminal.end(), 0));
}

TEST(ConsoleTest, PauseWaitsForAKey)
{
    TerminalSession terminal;
    terminal.type("3 abc b" + kEnter);
    ASSERT_TRUE(terminal.pausing());
    std::this_thread::sleep_for(kQuiet);
    EXPECT_TRUE(terminal.running());
    terminal.type("k");
    EXPECT_TRUE(exited_with(terminal.end(), 0));
}

TEST(TerminalTest, PauseTakesOneKeyUnechoedAndRestoresTheTerminal)
{
    TerminalSession terminal;
    terminal.type("3 abc b\n");
    ASSERT_TRUE(terminal.shows(kPause + " . . . ", kPatience));
    terminal.mark();
    ASSERT_TRUE(terminal.in_one_key_mode());
    terminal.type("k");
    EXPECT_TRUE(exited_with(terminal.end(), 0));
    EXPECT_EQ(terminal.since_mark(), "\n");
    expect_same_settings(terminal.settings(), terminal.found());
}

TEST(TerminalTest, PauseAfterAnErrorToo)
{
    TerminalSession terminal;
    terminal.type("x\n");
    ASSERT_TRUE(
        terminal.shows("charsearch: the count is not a whole number\n" + kPause, kPatience));
    ASSERT_TRUE(terminal.pausing());
    terminal.type("k");
    EXPECT_TRUE(exited_with(terminal.end(), 1));
}

// A stream that has met the end of input fails its next read at once: 3 and
// Ctrl-D twice end the run without a third Ctrl-D.
TEST(TerminalTest, EndOfInputDuringTheCountIsFinal)
{
    TerminalSession terminal;
    terminal.type("3");
    ASSERT_TRUE(terminal.shows("3", kPatience));
    terminal.type("\x04");
    std::this_thread::sleep_for(kQuiet);
    terminal.type("\x04");
    EXPECT_TRUE(terminal.shows("charsearch: input ended after 0 of the 3 characters", kPatience));
    ASSERT_TRUE(terminal.pausing());
    terminal.type("k");
    EXPECT_TRUE(exited_with(terminal.end(), 1));
}

// An arrow key sends three bytes; the two after the first must not reach
// the shell.
TEST(TerminalTest, KeyOfSeveralBytesLeavesNothingBehind)
{
    SessionOptions options;
    options.keep_terminal = true;
    TerminalSession terminal(options);
    terminal.type("1 a a\n");
    ASSERT_TRUE(terminal.pausing());
    terminal.type("\x1b[A");
    EXPECT_TRUE(exited_with(terminal.end(), 0));
    EXPECT_EQ(terminal.left_unread(), "");
}

// With standard output in a file, the person still sees the pause at the
// terminal, and the file holds the prompt and the report alone.
TEST(TerminalTest, PauseTextGoesToTheTerminalNotToRedirectedOutput)
{
    const TemporaryFile output("");
    SessionOptions options;
    options.stdout_path = output.path();
    TerminalSession terminal(options);
    terminal.type("1 a a\n");
    ASSERT_TRUE(terminal.pausing());
    terminal.type("k");
    EXPECT_TRUE(exited_with(terminal.end(), 0));
    std::ifstream file(output.path(), std::ios::binary);
    const std::string written{std::istreambuf_iterator<char>(file), {}};
    EXPECT_EQ(written, kPrompt + " \nthe index is 0\n");
}

// A terminal that its opener left non-blocking is waited on, for the lines
// and for the key.
TEST(TerminalTest, NonBlockingTerminalIsWaitedOn)
{
    SessionOptions options;
    options.nonblocking = true;
    TerminalSession terminal(options);
    std::this_thread::sleep_for(kQuiet);
    terminal.type("2\n");
    std::this_thread::sleep_for(kQuiet);
    terminal.type("ab\n");
    ASSERT_TRUE(terminal.shows(kPrompt, kPatience));
    terminal.type("b\n");
    ASSERT_TRUE(terminal.shows("the index is 1", kPatience));
    ASSERT_TRUE(terminal.pausing());
    std::this_thread::sleep_for(kQuiet);
    EXPECT_TRUE(terminal.running());
    terminal.type("k");
    EXPECT_TRUE(exited_with(terminal.end(), 0));
}

// However the pause is cut short, by any signal that ends a process, the
// person gets the terminal back as it was, and the program ends as that
// signal ends it.
TEST(TerminalTest, PauseCutShortStillRestoresTheTerminal)
{
    struct Cut
    {
        const char* how;
        int signal;
        const char* typed; // the keys that send it, or null to send it directly
    };
    const Cut cuts[] = {
        {"Ctrl-C", SIGINT, "\x03"},        {"SIGTERM", SIGTERM, nullptr},
        {"SIGHUP", SIGHUP, nullptr},       {"SIGUSR1", SIGUSR1, nullptr},
        {"SIGUSR2", SIGUSR2, nullptr},     {"SIGALRM", SIGALRM, nullptr},
        {"SIGVTALRM", SIGVTALRM, nullptr}, {"SIGPROF", SIGPROF, nullptr},
        {"SIGXCPU", SIGXCPU, nullptr},     {"SIGRTMIN+3", SIGRTMIN + 3, nullptr},
    };
    for (const Cut& cut : cuts) {
        SCOPED_TRACE(cut.how);
        TerminalSession terminal;
        terminal.type("1 a a\n");
        ASSERT_TRUE(terminal.pausing());
        if (cut.typed != nullptr) {
            terminal.type(cut.typed);
        } else {
            terminal.signal(cut.signal);
        }
        const int status = terminal.end();
        EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == cut.signal) << status;
        expect_same_settings(terminal.settings(), terminal.found());
    }
}

// A signal that the caller ignored stays ignored at the pause too.
TEST(TerminalTest, IgnoredSignalStaysIgnored)
{
    SessionOptions options;
    options.ignored_signals = {SIGINT};
    TerminalSession terminal(options);
    terminal.type("1 a a\n");
    ASSERT_TRUE(terminal.pausing());
    terminal.type("\x03");
    std::this_thread::sleep_for(kQuiet);
    EXPECT_TRUE(terminal.running());
    terminal.type("k");
    EXPECT_TRUE(exited_with(terminal.end(), 0));
}

// Ctrl-Z at the pause under a job-control shell: the shell gets its
// terminal back as it was, and after fg the pause waits again for one key,
// unechoed.
TEST(TerminalTest, CtrlZAtThePauseStopsAndContinuesCleanly)
{
    for (const char* shell : {"bash", "dash"}) {
        SCOPED_TRACE(shell);
        const std::string path = std::string("/bin/") + shell;
        if (access(path.c_str(), X_OK) != 0) {
            GTEST_SKIP() << path << " not found";
        }
        SessionOptions options;
        options.command = {"env", "-i", "TERM=dumb", "PS1=$ ", "HOME=/", path};
        if (std::string(shell) == "bash") {
            options.command.insert(options.command.end(), {"--norc", "--noprofile"});
        }
        options.command.push_back("-i");
        TerminalSession terminal(options);
        ASSERT_TRUE(terminal.shows("$ ", kPatience));
        terminal.mark();
        terminal.type(program_command().back() + "\n");
        terminal.type("1 a a\n");
        ASSERT_TRUE(terminal.pausing());
        terminal.type("\x1a");
        ASSERT_TRUE(terminal.shows("Stopped", kPatience));
        ASSERT_TRUE(terminal.shows("$ ", kPatience));
        if (std::string(shell) == "dash") {
            // dash reads its lines as the terminal hands them over: the
            // settings are the ones the program found.
            EXPECT_NE(terminal.settings().c_lflag & ICANON, 0u);
            EXPECT_NE(terminal.settings().c_lflag & ECHO, 0u);
        }
        terminal.type("fg\n");
        ASSERT_TRUE(terminal.shows("fg", kPatience));
        ASSERT_TRUE(terminal.in_one_key_mode());
        std::this_thread::sleep_for(kQuiet);
        terminal.mark();
        terminal.type("k");
        ASSERT_TRUE(terminal.shows("$ ", kPatience));
        EXPECT_EQ(terminal.since_mark().find('k'), std::string::npos) << terminal.since_mark();
        terminal.type("echo \"status $?\"\n");
        EXPECT_TRUE(terminal.shows("status 0", kPatience));
        terminal.type("exit\n");
        terminal.end();
    }
}

} // namespace
