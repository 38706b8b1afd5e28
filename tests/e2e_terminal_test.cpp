// The program at a terminal, as a person meets it: when the prompt shows,
// whether a read waits, and how the closing pause treats the terminal.
//
// ConsoleTest runs against every build, the Windows one under Wine's
// console too; TerminalTest looks at POSIX terminal settings and signals.

#include "terminal_session.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <sys/wait.h>
#include <termios.h>
#include <thread>
#include <tuple>
#include <unistd.h>
#include <vector>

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
        {"SIGRTMAX", SIGRTMAX, nullptr},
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

// A stack as small as `ulimit -s 16` leaves is enough for the pause too:
// Ctrl-C there gives the terminal back and ends the run, run after run.
TEST(TerminalTest, SmallStackIsEnoughAtThePause)
{
    if (CHARSEARCH_SANITIZED) {
        GTEST_SKIP() << "the sanitizers need more stack than the limits tried here";
    }
    for (const long kib : {16, 20}) {
        SCOPED_TRACE(std::to_string(kib) + " KiB");
        int failed = 0;
        for (int run = 0; run < 20; ++run) {
            SessionOptions options;
            options.stack_kib = kib;
            TerminalSession terminal(options);
            terminal.type("1 a a\n");
            if (!terminal.pausing()) {
                ++failed;
                continue;
            }
            terminal.type("\x03");
            const int status = terminal.end();
            failed += !(WIFSIGNALED(status) && WTERMSIG(status) == SIGINT) ||
                      !same_settings(terminal.settings(), terminal.found());
        }
        EXPECT_EQ(failed, 0) << "of 20 runs";
    }
}

// No signal at any moment can leave the terminal changed: a SIGCONT, or a
// Ctrl-Z and the fg after it, at moments spread over the program's last
// steps after the key, run after run. The program sits in a job of its
// own, so that a Ctrl-Z really stops it; each stop must give the terminal
// back as found, and so must the end.
TEST(TerminalTest, SignalsJustAfterTheKeyLeaveTheTerminalAsFound)
{
    // Enough runs that a fault in one run of twenty could not pass unseen.
    constexpr int kRuns = 150;
    for (const int number : {SIGCONT, SIGTSTP}) {
        SCOPED_TRACE(number == SIGCONT ? "SIGCONT" : "Ctrl-Z, then fg");
        int changed = 0;
        std::string first;
        for (int run = 0; run < kRuns; ++run) {
            const auto delay = std::chrono::microseconds(run % 50 * 4);
            SessionOptions options;
            options.seat = Seat::foreground_job;
            TerminalSession terminal(options);
            terminal.type("1 a a\n");
            ASSERT_TRUE(terminal.pausing());
            terminal.type("k");
            const auto moment = std::chrono::steady_clock::now() + delay;
            while (std::chrono::steady_clock::now() < moment) {
            }
            terminal.signal(number);
            const int status = terminal.end();
            const bool as_found =
                same_settings(terminal.settings(), terminal.found()) &&
                terminal.since_mark().find(kChangedAtTheStop) == std::string::npos;
            if (!exited_with(status, 0) || !as_found) {
                if (changed++ == 0) {
                    first = std::to_string(delay.count()) + " us after the key, status " +
                            std::to_string(status) + ", screen:\n" + terminal.since_mark();
                }
            }
        }
        EXPECT_EQ(changed, 0) << "of " << kRuns << " runs; the first: " << first;
    }
}

// Without a controlling terminal (setsid -w charsearch < /dev/tty), no
// Ctrl-C from it reaches the program, and the key would be fought over with
// whoever owns it: there is no pause, as with input from a file.
TEST(TerminalTest, NoPauseWithoutAControllingTerminal)
{
    SessionOptions options;
    options.seat = Seat::outside_session;
    TerminalSession terminal(options);
    terminal.type("1 a a\n");
    ASSERT_TRUE(terminal.shows("the index is 0\n", kPatience));
    EXPECT_TRUE(exited_with(terminal.end(), 0));
    EXPECT_EQ(terminal.since_mark().find(kPause), std::string::npos) << terminal.since_mark();
    expect_same_settings(terminal.settings(), terminal.found());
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

// A job-control shell at the terminal, the program started from it.
struct Shell
{
    const char* name;
    const char* path;
    std::vector<std::string> flags;
    // The shell reads its lines as the terminal hands them over, so the
    // settings at its prompt are the terminal's own: bash with line editing
    // sets its own while it reads.
    bool reads_lines_as_handed;
};

const Shell kShells[] = {
    {"dash", "/bin/dash", {}, true},
    {"bash", "/bin/bash", {"--norc", "--noprofile"}, false},
    {"bash_noediting", "/bin/bash", {"--norc", "--noprofile", "--noediting"}, true},
};

void PrintTo(const Shell& shell, std::ostream* os)
{
    *os << shell.name;
}

// How the job goes on after Ctrl-Z.
enum class Resumed {
    by_fg,
    by_bg_then_fg,
    // and started with SIGTTOU ignored, so that only the program's own care
    // keeps it from changing the terminal in the background
    by_bg_then_fg_ttou_ignored,
};

class JobControlTest : public testing::TestWithParam<std::tuple<Shell, Resumed>>
{
};

// Ctrl-Z at the pause: the pause text's line is ended, the shell gets its
// terminal back as it was, and after fg the pause waits again for one key,
// unechoed. Continued in the background in between (bg), the program leaves
// the terminal to the shell and stops again until fg.
TEST_P(JobControlTest, CtrlZAtThePauseStopsAndContinuesCleanly)
{
    const Shell& shell = std::get<0>(GetParam());
    const Resumed resumed = std::get<1>(GetParam());
    if (access(shell.path, X_OK) != 0) {
        GTEST_SKIP() << shell.path << " not found";
    }
    SessionOptions options;
    options.command = {"env", "-i", "TERM=dumb", "PS1=$ ", "HOME=/", shell.path};
    options.command.insert(options.command.end(), shell.flags.begin(), shell.flags.end());
    options.command.push_back("-i");
    TerminalSession terminal(options);
    ASSERT_TRUE(terminal.shows("$ ", kPatience));
    const struct termios at_the_prompt = terminal.settings();
    auto expect_the_prompts_settings = [&] {
        if (shell.reads_lines_as_handed) {
            expect_same_settings(terminal.settings(), at_the_prompt);
        }
    };
    terminal.mark();
    if (resumed == Resumed::by_bg_then_fg_ttou_ignored) {
        terminal.type("sh -c 'trap \"\" TTOU; exec " + program_command().back() + "'\n");
    } else {
        terminal.type(program_command().back() + "\n");
    }
    terminal.type("1 a a\n");
    ASSERT_TRUE(terminal.pausing());
    terminal.type("\x1a");
    EXPECT_TRUE(terminal.shows(kPause + " . . . \n", kPatience)) << terminal.since_mark();
    ASSERT_TRUE(terminal.shows("Stopped", kPatience));
    ASSERT_TRUE(terminal.shows("$ ", kPatience));
    expect_the_prompts_settings();

    if (resumed != Resumed::by_fg) {
        terminal.mark();
        terminal.type("bg\n");
        ASSERT_TRUE(terminal.shows("$ ", kPatience));
        // What is typed at the prompt shows as it is typed.
        terminal.mark();
        terminal.type("echo \"x$((6 * 7))\"\n");
        ASSERT_TRUE(terminal.shows("x42\n", kPatience));
        EXPECT_NE(terminal.since_mark().find("echo \"x$((6 * 7))\""), std::string::npos)
            << terminal.since_mark();
        expect_the_prompts_settings();
    }

    terminal.mark();
    terminal.type("fg\n");
    ASSERT_TRUE(terminal.pausing());
    terminal.mark();
    terminal.type("k");
    ASSERT_TRUE(terminal.shows("$ ", kPatience));
    EXPECT_EQ(terminal.since_mark().find('k'), std::string::npos) << terminal.since_mark();
    expect_the_prompts_settings();
    terminal.type("echo \"status $?\"\n");
    EXPECT_TRUE(terminal.shows("status 0", kPatience));
    terminal.type("exit\n");
    terminal.end();
}

void PrintTo(Resumed resumed, std::ostream* os)
{
    const char* const how[] = {"fg", "bg, then fg", "bg, then fg, SIGTTOU ignored"};
    *os << how[static_cast<int>(resumed)];
}

std::string job_name(const testing::TestParamInfo<std::tuple<Shell, Resumed>>& info)
{
    const char* const resumed[] = {"", "_through_bg", "_through_bg_ttou_ignored"};
    return std::string(std::get<0>(info.param).name) +
           resumed[static_cast<int>(std::get<1>(info.param))];
}

INSTANTIATE_TEST_SUITE_P(Shells, JobControlTest,
                         testing::Combine(testing::ValuesIn(kShells),
                                          testing::Values(Resumed::by_fg, Resumed::by_bg_then_fg,
                                                          Resumed::by_bg_then_fg_ttou_ignored)),
                         job_name);

} // namespace
