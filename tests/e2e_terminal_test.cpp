// The program at a terminal, as a person meets it: when the prompt shows,
// whether a read waits, and how the closing pause treats the terminal.
//
// ConsoleTest runs against every build, the Windows one under Wine's
// console too; TerminalTest looks at POSIX terminal settings and signals.

#include "terminal_session.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <sys/wait.h>
#include <termios.h>
#include <thread>
#include <unistd.h>

namespace {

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
// unechoed. Each shell is a case of its own, so that a shell missing here
// skips only its own case.
class CtrlZAtThePause : public testing::TestWithParam<const char*>
{
};

TEST_P(CtrlZAtThePause, StopsAndContinuesCleanly)
{
    const char* shell = GetParam();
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

INSTANTIATE_TEST_SUITE_P(TerminalTest, CtrlZAtThePause, testing::Values("bash", "dash"),
                         [](const testing::TestParamInfo<const char*>& info) {
                             return std::string(info.param);
                         });

} // namespace
