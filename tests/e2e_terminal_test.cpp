// The program at a terminal, as a person meets it: when the prompt shows,
// whether a read waits, and how the closing pause treats the terminal.
//
// ConsoleTest runs against every build, the Windows one under Wine's
// console too; TerminalTest looks at POSIX terminal settings and signals.

#include "reference_stream.h"
#include "terminal_session.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <pty.h>
#include <sstream>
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

// A line end as the build under test writes it into a file.
std::string line_end()
{
    return testing_windows_build() ? "\r\n" : "\n";
}

// A path as the build under test names it: Wine's drive Z: is the root.
std::string native_path(const std::string& path)
{
    if (!testing_windows_build()) {
        return path;
    }
    std::string windows = "Z:" + path;
    std::replace(windows.begin(), windows.end(), '/', '\\');
    return windows;
}

// `text` as one word for sh, whatever it holds: the program's path, in a
// build directory such as "my build", stays one word.
std::string shell_word(const std::string& text)
{
    std::string word = "'";
    for (const char c : text) {
        word += c == '\'' ? std::string("'\\''") : std::string(1, c);
    }
    return word + "'";
}

// The program started from a command line, as a person types one: by Wine's
// command processor for the Windows build, by sh for the native one. Each
// "{}" in `line` stands for the program, which is one word wherever the
// build directory lies, even in "my build".
std::vector<std::string> typed_command(const std::string& line)
{
    std::vector<std::string> command = program_command();
    const std::filesystem::path path = command.back();
    command.pop_back();
    // cmd would need quotes around a path with a blank in it, and Wine
    // escapes them on its way there: the Windows program is found by its
    // name on PATH instead.
    const std::string program =
        testing_windows_build() ? path.filename().string() : shell_word(path.string());
    std::string typed = line;
    for (std::size_t at = typed.find("{}"); at != std::string::npos;
         at = typed.find("{}", at + program.size())) {
        typed.replace(at, 2, program);
    }
    if (testing_windows_build()) {
        typed = "set PATH=" + native_path(path.parent_path().string()) + ";%PATH%&& " + typed;
        // Named in full, so that no cmd.exe in the current directory is run.
        command.insert(command.end(), {"C:\\windows\\system32\\cmd.exe", "/c", typed});
    } else {
        command.insert(command.end(), {"sh", "-c", typed});
    }
    return command;
}

// A directory of its own for the run, removed with the object.
class TemporaryDirectory
{
  public:
    TemporaryDirectory()
    {
        std::string pattern = (std::filesystem::temp_directory_path() / "charsearch-XXXXXX");
        path_ = mkdtemp(pattern.data()) != nullptr ? pattern : "";
    }
    ~TemporaryDirectory() { std::filesystem::remove_all(path_); }
    TemporaryDirectory(const TemporaryDirectory&) = delete;
    TemporaryDirectory& operator=(const TemporaryDirectory&) = delete;

    const std::string& path() const { return path_; }

  private:
    std::string path_;
};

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

// The key is not shown; the line of the pause's text is ended.
TEST(ConsoleTest, PauseWaitsForAKey)
{
    TerminalSession terminal;
    terminal.type("3 abc b" + kEnter);
    ASSERT_TRUE(terminal.pausing());
    std::this_thread::sleep_for(kQuiet);
    EXPECT_TRUE(terminal.running());
    terminal.mark();
    terminal.type("k");
    EXPECT_TRUE(exited_with(terminal.end(), 0));
    EXPECT_EQ(terminal.since_mark().find('k'), std::string::npos) << terminal.since_mark();
    EXPECT_NE(terminal.since_mark().find('\n'), std::string::npos) << terminal.since_mark();
}

// The null device by the name that the build under test knows it by.
std::string null_device()
{
    return testing_windows_build() ? "NUL" : "/dev/null";
}

// With standard output in a file, the person still sees the pause on the
// screen, and the file holds the prompt and the report alone; with standard
// output thrown away, the person still sees the pause.
TEST(ConsoleTest, PauseTextGoesToTheScreenNotToRedirectedOutput)
{
    const TemporaryFile output("");
    for (const std::string& to : {native_path(output.path()), null_device()}) {
        SCOPED_TRACE("output to " + to);
        SessionOptions options;
        options.command = typed_command("{} > " + to);
        TerminalSession terminal(options);
        terminal.type("1 a a" + kEnter);
        ASSERT_TRUE(terminal.pausing());
        terminal.type("k");
        EXPECT_TRUE(exited_with(terminal.end(), 0));
    }
    EXPECT_EQ(contents_of(output.path()),
              kPrompt + " " + line_end() + "the index is 0" + line_end());
}

// Input from the null device, at a console: nobody types there, so the run
// ends on its own, without the pause's text, whatever the device claims to be.
TEST(ConsoleTest, InputFromTheNullDeviceIsNotWaitedOn)
{
    const TemporaryFile output("");
    SessionOptions options;
    options.command = typed_command("{} < " + null_device() + " > " + native_path(output.path()));
    TerminalSession terminal(options);
    EXPECT_TRUE(terminal.shows("charsearch: input ended before the count", kPatience));
    EXPECT_TRUE(exited_with(terminal.end(), 1));
    EXPECT_FALSE(terminal.shows(kPause, kQuiet));
    EXPECT_EQ(contents_of(output.path()), "");
}

// The pause runs nothing: not the command processor that COMSPEC names, nor
// one found by name. A copy of the program planted as that command
// processor would say that it was run, on standard error, which the run
// itself leaves empty.
TEST(ConsoleTest, PauseRunsNoCommandProcessor)
{
    const TemporaryDirectory here;
    const std::string planted = here.path() + (testing_windows_build() ? "/cmd.exe" : "/sh");
    std::filesystem::copy_file(program_command().back(), planted);
    std::filesystem::permissions(planted, std::filesystem::perms::owner_exec,
                                 std::filesystem::perm_options::add);
    struct Setting
    {
        const char* how;
        std::string line;
    };
    std::vector<Setting> settings;
    if (testing_windows_build()) {
        const std::string cd = "cd /d " + native_path(here.path()) + " && ";
        settings = {{"COMSPEC unset", cd + "set COMSPEC=&& {}"},
                    {"COMSPEC naming nothing",
                     cd + "set COMSPEC=" + native_path(here.path()) + "\\none.exe&& {}"}};
    } else {
        settings = {{"PATH and SHELL leading to a planted sh",
                     "PATH=" + here.path() + " SHELL=" + planted + " exec {}"},
                    {"PATH naming nothing", "PATH=/nowhere SHELL=/nowhere exec {}"}};
    }
    for (const Setting& setting : settings) {
        SCOPED_TRACE(setting.how);
        SessionOptions options;
        options.command = typed_command(setting.line);
        TerminalSession terminal(options);
        terminal.type("1 a a" + kEnter);
        ASSERT_TRUE(terminal.pausing());
        terminal.type("k");
        EXPECT_TRUE(exited_with(terminal.end(), 0));
        EXPECT_FALSE(terminal.shows("charsearch: ", kQuiet));
    }
}

// How Ctrl-C ends a program at a console: on Windows with
// STATUS_CONTROL_C_EXIT, whose low byte Wine hands on as the exit status.
bool interrupted(int status)
{
    if (testing_windows_build()) {
        return exited_with(status, 0xC000013A & 0xff);
    }
    return WIFSIGNALED(status) && WTERMSIG(status) == SIGINT;
}

// Ctrl-C at the pause is the interrupt, not a key: the run ends as Ctrl-C
// ends a program there.
TEST(ConsoleTest, CtrlCAtThePauseInterrupts)
{
    TerminalSession terminal;
    terminal.type("1 a a" + kEnter);
    ASSERT_TRUE(terminal.pausing());
    terminal.type("\x03");
    const int status = terminal.end();
    EXPECT_TRUE(interrupted(status)) << status;
}

// Ctrl-C on a line half typed interrupts the run as well: not an end of the
// input, with its message and the pause, but the end of the program, the
// console as it was found.
TEST(ConsoleTest, CtrlCOnAHalfTypedLineInterrupts)
{
    TerminalSession terminal;
    terminal.type("5" + kEnter);
    terminal.type("he");
    ASSERT_TRUE(terminal.shows("he", kPatience));
    ASSERT_TRUE(terminal.waiting_for_input());
    terminal.mark();
    terminal.type("\x03");
    const int status = terminal.end();
    EXPECT_TRUE(interrupted(status)) << status;
    EXPECT_EQ(terminal.since_mark().find("charsearch:"), std::string::npos)
        << terminal.since_mark();
    EXPECT_EQ(terminal.since_mark().find(kPause), std::string::npos) << terminal.since_mark();
    expect_same_settings(terminal.settings(), terminal.found());
}

// A long report to the console goes out in writes that Windows 7 and older
// take, each of at most 16 KiB, as at a console the reads are. Wine's trace
// of every WriteFile, its own console's too, shows their sizes; the largest
// is that size, so the trace did show the report's writes.
TEST(WindowsConsoleTest, WritesToTheConsoleAreOfAtMost16KiB)
{
    if (!testing_windows_build()) {
        GTEST_SKIP() << "Windows' consoles alone limit the size of a write";
    }
    const std::size_t count = 100000;
    const TemporaryFile input(std::to_string(count) + "\n" + std::string(count, 'a') + "\na\n");
    const TemporaryFile trace("");
    SessionOptions options;
    options.command = {"sh",
                       "-c",
                       "i=$1 t=$2; shift 2; exec \"$@\" < \"$i\" 2> \"$t\"",
                       "sh",
                       input.path(),
                       trace.path(),
                       "env",
                       "WINEDEBUG=trace+file"};
    for (const std::string& word : program_command()) {
        if (word.rfind("WINEDEBUG=", 0) != 0) {
            options.command.push_back(word);
        }
    }
    TerminalSession terminal(options);
    EXPECT_TRUE(exited_with(terminal.end(), 0));
    std::ifstream lines(trace.path());
    std::size_t writes = 0, largest = 0;
    const std::string call = "trace:file:WriteFile ";
    for (std::string line; std::getline(lines, line);) {
        const std::size_t at = line.find(call);
        std::string handle, buffer;
        std::size_t size = 0;
        if (at != std::string::npos &&
            std::istringstream(line.substr(at + call.size())) >> handle >> buffer >> size) {
            ++writes;
            largest = std::max(largest, size);
        }
    }
    EXPECT_EQ(largest, std::size_t{16} << 10) << "the largest of " << writes << " writes";
}

// The pause gives the console back as it found it: a second run in the same
// console still echoes what is typed and waits for whole lines. Keys typed
// together with the one that ends the pause are not left for it either: it
// would take them for the start of its count.
TEST(ConsoleTest, NextRunFindsTheConsoleAsTheFirstDid)
{
    SessionOptions options;
    options.command = typed_command(testing_windows_build() ? "{} & {}" : "{}; {}");
    TerminalSession terminal(options);
    terminal.type("1 a a" + kEnter);
    ASSERT_TRUE(terminal.pausing());
    terminal.mark();
    terminal.type("kz");
    ASSERT_TRUE(terminal.shows("\n", kPatience));
    terminal.type("2 xy");
    EXPECT_TRUE(terminal.shows("2 xy", kPatience));
    EXPECT_FALSE(terminal.shows(kPrompt, kQuiet));
    terminal.type(kEnter);
    EXPECT_TRUE(terminal.shows(kPrompt, kPatience)) << terminal.since_mark();
    terminal.type("y" + kEnter);
    EXPECT_TRUE(terminal.shows("the index is 1", kPatience));
    ASSERT_TRUE(terminal.pausing());
    terminal.type("k");
    EXPECT_TRUE(exited_with(terminal.end(), 0));
}

// A small Windows program of the tests that starts the program in its own
// console and writes key records into that console's input when asked, as a
// keyboard would; built beside charsearch.exe.
#ifndef CHARSEARCH_CONSOLE_KEYS
#define CHARSEARCH_CONSOLE_KEYS ""
#endif

// The program started by console_keys, which writes the keys that each
// step asks for: step n writes the keys named in the file keys<n> of a
// directory of the test's own, then makes sent<n>.
class ConsoleKeys
{
  public:
    SessionOptions options() const
    {
        SessionOptions options;
        options.command = program_command();
        const std::string program = native_path(options.command.back());
        options.command.back() = CHARSEARCH_CONSOLE_KEYS;
        options.command.push_back(native_path(steps_.path()));
        options.command.push_back(program);
        return options;
    }

    // True once the keys named are in the console's input.
    bool press(const std::string& keys)
    {
        const std::string step = std::to_string(++steps_taken_);
        const std::string asked = steps_.path() + "/keys" + step;
        std::ofstream(asked + ".new") << keys;
        std::filesystem::rename(asked + ".new", asked);
        const auto deadline = std::chrono::steady_clock::now() + kPatience;
        while (!std::filesystem::exists(steps_.path() + "/sent" + step)) {
            if (std::chrono::steady_clock::now() > deadline) {
                return false;
            }
            std::this_thread::sleep_for(10ms);
        }
        return true;
    }

  private:
    TemporaryDirectory steps_;
    int steps_taken_ = 0;
};

// Shift, Ctrl and Alt alone only change what the next key means: pressed and
// let go at the pause, alone or together, they do not end it, and a key
// after them does.
TEST(WindowsConsoleTest, ShiftCtrlOrAltAloneDoesNotEndThePause)
{
    if (!testing_windows_build()) {
        GTEST_SKIP() << "key records are the Windows console's";
    }
    ConsoleKeys keys;
    TerminalSession terminal(keys.options());
    terminal.type("1 a a" + kEnter);
    ASSERT_TRUE(terminal.pausing());
    for (const char* alone : {"shift", "ctrl", "alt", "shift ctrl alt"}) {
        SCOPED_TRACE(alone);
        ASSERT_TRUE(keys.press(alone));
        std::this_thread::sleep_for(kQuiet);
        ASSERT_TRUE(terminal.running()) << "the pause ended";
    }
    ASSERT_TRUE(keys.press("k"));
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
    ASSERT_TRUE(terminal.waiting_for_input());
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

// A terminal that its opener left non-blocking is waited on, for the lines
// and for the key.
TEST(TerminalTest, NonBlockingTerminalIsWaitedOn)
{
    SessionOptions options;
    options.nonblocking = true;
    TerminalSession terminal(options);
    ASSERT_TRUE(terminal.waiting_for_input());
    terminal.type("2\n");
    ASSERT_TRUE(terminal.waiting_for_input());
    terminal.type("ab\n");
    ASSERT_TRUE(terminal.shows(kPrompt, kPatience));
    terminal.type("b\n");
    ASSERT_TRUE(terminal.shows("the index is 1", kPatience));
    ASSERT_TRUE(terminal.pausing());
    ASSERT_TRUE(terminal.waiting_for_input());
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

// Output stopped with Ctrl-S, before the pause writes its text or once it
// has: a signal that ends a process ends this one still, with the terminal
// given back as it was found, the text unwritten.
TEST(TerminalTest, PauseEndsBySignalWhileOutputIsStopped)
{
    for (const int number : {SIGTERM, SIGHUP}) {
        for (const bool before_the_text : {true, false}) {
            SCOPED_TRACE(std::string(strsignal(number)) +
                         (before_the_text ? ", before the text" : ", after the text"));
            SessionOptions options;
            // The prompt and the report go elsewhere, so that the text is
            // the first thing the stopped output holds back.
            options.command = typed_command("exec {} > /dev/null");
            TerminalSession terminal(options);
            if (before_the_text) {
                terminal.type("\x13"
                              "1 a a\n");
                ASSERT_TRUE(terminal.in_one_key_mode());
            } else {
                terminal.type("1 a a\n");
                ASSERT_TRUE(terminal.pausing());
                terminal.type("\x13");
            }
            ASSERT_TRUE(terminal.output_stopped());
            terminal.signal(number);
            const int status = terminal.end();
            EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == number) << status;
            expect_same_settings(terminal.settings(), terminal.found());
        }
    }
}

// A stack as small as `ulimit -s 16` leaves is enough for the pause too:
// Ctrl-C there gives the terminal back and ends the run, run after run (the
// environment emptied in the exec call, as for the same limit through a
// pipe).
TEST(TerminalTest, SmallStackIsEnoughAtThePause)
{
    if (CHARSEARCH_SANITIZED) {
        GTEST_SKIP() << "the sanitizers need more stack than the limits tried here";
    }
    for (const long kib : {16, 20}) {
        SCOPED_TRACE(std::to_string(kib) + " KiB");
        int failed = 0;
        std::string first_failure;
        const auto failure = [&](const std::string& how) {
            if (failed++ == 0) {
                first_failure = how;
            }
        };
        for (int run = 0; run < 20; ++run) {
            SessionOptions options;
            options.empty_environment = true;
            options.stack_kib = kib;
            TerminalSession terminal(options);
            terminal.type("1 a a\n");
            if (!terminal.pausing()) {
                failure("no pause; the screen: \"" + terminal.screen() + "\"");
                continue;
            }
            terminal.type("\x03");
            const int status = terminal.end();
            if (!(WIFSIGNALED(status) && WTERMSIG(status) == SIGINT)) {
                failure("ended with wait status " + std::to_string(status) + "; the screen: \"" +
                        terminal.screen() + "\"");
            } else if (!same_settings(terminal.settings(), terminal.found())) {
                failure("the terminal left changed");
            }
        }
        EXPECT_EQ(failed, 0) << "of 20 runs; the first: " << first_failure;
    }
}

// No signal at any moment can leave the terminal changed: a SIGCONT, a
// Ctrl-Z and the fg after it, or a Ctrl-C, at moments spread over the
// program's last steps after the key, run after run. The program sits in a
// job of its own, so that a Ctrl-Z really stops it; each stop must give the
// terminal back as found, and so must the end, whether the key or the
// Ctrl-C ended the run.
TEST(TerminalTest, SignalsJustAfterTheKeyLeaveTheTerminalAsFound)
{
    struct Schedule
    {
        const char* what;
        int signal;
    };
    const Schedule schedules[] = {
        {"SIGCONT", SIGCONT}, {"Ctrl-Z, then fg", SIGTSTP}, {"Ctrl-C", SIGINT}};
    if (CHARSEARCH_SANITIZED) {
        // LeakSanitizer stops the world with ptrace as the program exits; a
        // Ctrl-Z that lands just then can leave the program stopped for good
        // (about one run in a thousand). Every other test looks for leaks.
        const char* found = std::getenv("ASAN_OPTIONS");
        const std::string options =
            (found != nullptr ? std::string(found) + ":" : "") + "detect_leaks=0";
        setenv("ASAN_OPTIONS", options.c_str(), 1);
    }
    // Enough runs that a fault in one run of twenty could not pass unseen.
    constexpr int kRuns = 150;
    for (const Schedule& schedule : schedules) {
        SCOPED_TRACE(schedule.what);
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
            terminal.signal(schedule.signal);
            const int status = terminal.end();
            // The waiter tells a death by a signal as 128 and its number.
            const bool ended = exited_with(status, 0) ||
                               (schedule.signal == SIGINT && exited_with(status, 128 + SIGINT));
            const bool as_found =
                same_settings(terminal.settings(), terminal.found()) &&
                terminal.since_mark().find(kChangedAtTheStop) == std::string::npos;
            if (!ended || !as_found) {
                if (changed++ == 0) {
                    first = std::to_string(delay.count()) + " us after the key, status " +
                            std::to_string(status) + ", screen:\n" + terminal.since_mark();
                }
            }
        }
        EXPECT_EQ(changed, 0) << "of " << kRuns << " runs; the first: " << first;
    }
}

// Ctrl-Z at the pause, then bg and fg, the fg typed at moments spread over
// the program's way from the bg to its stop in the background, run after
// run: wherever the fg lands, before that stop, after it or during it, the
// pause ends up in the foreground waiting for one key, and does not stop
// itself there; the key ends the run with the terminal as found.
TEST(TerminalTest, FgAtAnyMomentAfterBgFindsThePauseWaiting)
{
    // Enough runs that a fault in one run of fifty could not pass unseen.
    constexpr int kRuns = 300;
    int failed = 0;
    int restopped = 0;
    std::string first;
    for (int run = 0; run < kRuns; ++run) {
        SessionOptions options;
        options.seat = Seat::sent_to_the_background;
        options.fg_after = std::chrono::microseconds(run % 100 * 2);
        TerminalSession terminal(options);
        terminal.type("1 a a\n");
        ASSERT_TRUE(terminal.pausing());
        terminal.mark();
        terminal.type("\x1a");
        const bool waits = terminal.pausing();
        if (waits) {
            terminal.type("k");
        }
        const int status = terminal.end();
        const bool clean = waits && exited_with(status, 0) &&
                           same_settings(terminal.settings(), terminal.found()) &&
                           terminal.since_mark().find(kChangedAtTheStop) == std::string::npos;
        const bool stopped_again = terminal.since_mark().find(kStoppedAfterFg) != std::string::npos;
        restopped += clean && stopped_again;
        if ((!clean || stopped_again) && failed++ == 0) {
            first = "fg " + std::to_string(options.fg_after.count()) + " us after bg, status " +
                    std::to_string(status) + ", screen:\n" + terminal.since_mark();
        }
    }
    // The system's own stop of a background reader looks at the foreground
    // and sends SIGTTIN a moment later; a reader held up between the two, as
    // a loaded machine can hold it, stops once more after an fg that came in
    // that moment, as any program reading its terminal would: seen about
    // once in 3,600 runs on a quiet machine, and twice in one series of 300
    // with fifteen processors' work beside it. Such a run still ends clean
    // after the second fg, and is counted apart; a pause that stopped itself
    // in the foreground at every fg would stop again in most runs, so a
    // few in fifty are the system's.
    EXPECT_LE(restopped, kRuns / 50) << "of " << kRuns << " runs; the first: " << first;
    EXPECT_EQ(failed - restopped, 0) << "of " << kRuns << " runs; the first: " << first;
}

// With `stty tostop`, a job that writes to its terminal from the background
// stops until it is brought back, as any program does: stopped (Ctrl-Z, as
// SIGTSTP, which unlike the key throws nothing away) during a report too
// long for the main thread alone, then continued in the background, the
// run stops at its next write, and after fg goes on from where it was,
// nothing lost or written twice. Whether the file's first pass runs on
// threads or not, the report's own threads write it.
TEST(TerminalTest, ReportStopsInTheBackgroundUnderTostop)
{
    constexpr int kLines = 100000;
    const std::string input = std::to_string(kLines) + " " + std::string(kLines, 'a') + " a";
    const TemporaryFile file(input);
    const std::string expected = expected_output(input);
    for (const char* line : {"exec {} < ", "CHARSEARCH_THREADS=1 exec {} < "}) {
        SCOPED_TRACE(line);
        SessionOptions options;
        options.command = typed_command(line + shell_word(file.path()));
        options.seat = Seat::background_until_it_stops;
        options.stop_background_output = true;
        TerminalSession terminal(options);
        ASSERT_TRUE(terminal.shows("the index is 70000\n", kPatience));
        terminal.signal(SIGTSTP);
        EXPECT_TRUE(exited_with(terminal.end(), 0));
        std::string screen = terminal.screen();
        const std::string said = "\n" + kStoppedInTheBackground + "\n";
        const std::size_t at = screen.find(said);
        ASSERT_NE(at, std::string::npos) << "the job never stopped in the background";
        screen.erase(at, said.size());
        EXPECT_TRUE(screen == expected) << screen.size() << " bytes on the screen where "
                                        << expected.size() << " were expected";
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

// Input from a terminal that is not the program's controlling one, while it
// has one (the terminal it writes to): nobody there can answer the pause, nor
// stop it, so there is none, and that terminal is left as it was.
TEST(TerminalTest, NoPauseWithInputFromAnotherTerminal)
{
    int other = -1, other_side = -1;
    ASSERT_EQ(openpty(&other, &other_side, nullptr, nullptr, nullptr), 0);
    struct termios other_found;
    tcgetattr(other_side, &other_found);
    SessionOptions options;
    options.stdin_path = ptsname(other);
    TerminalSession terminal(options);
    const std::string typed = "1 a a\n";
    ASSERT_EQ(write(other, typed.data(), typed.size()), static_cast<ssize_t>(typed.size()));
    ASSERT_TRUE(terminal.shows("the index is 0\n", kPatience));
    EXPECT_TRUE(exited_with(terminal.end(), 0));
    EXPECT_EQ(terminal.screen().find(kPause), std::string::npos) << terminal.screen();
    struct termios other_now;
    tcgetattr(other_side, &other_now);
    expect_same_settings(other_now, other_found);
    close(other_side);
    close(other);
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

// True, with the test skipped (or failed, where every test is required),
// when the shell is not there.
bool shell_missing(const Shell& shell)
{
    if (access(shell.path, X_OK) == 0) {
        return false;
    }
    if (CHARSEARCH_REQUIRE_ALL_TESTS) {
        ADD_FAILURE() << shell.path << " not found, and every test is required";
    } else {
        [&] { GTEST_SKIP() << shell.path << " not found"; }();
    }
    return true;
}

// The shell, interactive at the terminal, with an environment of its own.
SessionOptions at_the_shell(const Shell& shell)
{
    SessionOptions options;
    options.empty_environment = true;
    options.environment = {"TERM=dumb", "PS1=$ ", "HOME=/"};
    options.command = {shell.path};
    options.command.insert(options.command.end(), shell.flags.begin(), shell.flags.end());
    options.command.push_back("-i");
    return options;
}

// How the job goes on after Ctrl-Z.
enum class Resumed {
    by_fg,
    by_bg_then_fg,
    // and started with SIGTTOU ignored, so that only the program's own care
    // keeps it from changing the terminal in the background
    by_bg_then_fg_ttou_ignored,
};

// Asks the shell with `jobs` until it says that its job has stopped. A
// command of another process first: bash can miss a job's stop that comes
// just after the SIGCONT of bg, and looks at all of its jobs again when any
// child ends.
bool shell_reports_the_job_stopped(TerminalSession& terminal)
{
    const auto deadline = std::chrono::steady_clock::now() + kPatience;
    while (std::chrono::steady_clock::now() < deadline) {
        terminal.mark();
        terminal.type("env true; jobs\n");
        if (!terminal.shows("$ ", kPatience)) {
            return false;
        }
        if (terminal.since_mark().find("Stopped") != std::string::npos) {
            return true;
        }
    }
    return false;
}

class CtrlZAtThePause : public testing::TestWithParam<std::tuple<Shell, Resumed>>
{
};

// Ctrl-Z at the pause: the pause text's line is ended, the shell gets its
// terminal back as it was, and after fg the pause waits again for one key,
// unechoed. Continued in the background in between (bg), the program leaves
// the terminal to the shell and stops again until fg.
TEST_P(CtrlZAtThePause, StopsAndContinuesCleanly)
{
    const Shell& shell = std::get<0>(GetParam());
    const Resumed resumed = std::get<1>(GetParam());
    if (shell_missing(shell)) {
        return;
    }
    TerminalSession terminal(at_the_shell(shell));
    ASSERT_TRUE(terminal.shows("$ ", kPatience));
    const struct termios at_the_prompt = terminal.settings();
    auto expect_the_prompts_settings = [&] {
        if (shell.reads_lines_as_handed) {
            expect_same_settings(terminal.settings(), at_the_prompt);
        }
    };
    terminal.mark();
    if (resumed == Resumed::by_bg_then_fg_ttou_ignored) {
        terminal.type("sh -c 'trap \"\" TTOU; exec \"$0\"' " +
                      shell_word(program_command().back()) + "\n");
    } else {
        terminal.type(shell_word(program_command().back()) + "\n");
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
        ASSERT_TRUE(terminal.job_stopped());
        // And the shell knows it: the system shows the job stopped a moment
        // before it tells the shell, and an fg typed in between finds the job
        // running as far as bash knows, which then sends it no SIGCONT and
        // reports it stopped.
        ASSERT_TRUE(shell_reports_the_job_stopped(terminal));
    }

    terminal.mark();
    terminal.type("fg\n");
    ASSERT_TRUE(terminal.pausing()) << terminal.since_mark();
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

class SigstopAtThePause : public testing::TestWithParam<Shell>
{
};

// SIGSTOP at the pause, which the program cannot see coming, then fg: the
// shell may have set the terminal its own way meanwhile, so the pause takes
// its one-key mode again once it is continued, and the key is still taken at
// once, unechoed.
TEST_P(SigstopAtThePause, TheKeyIsStillTakenAtOnceAfterFg)
{
    const Shell& shell = GetParam();
    if (shell_missing(shell)) {
        return;
    }
    TerminalSession terminal(at_the_shell(shell));
    ASSERT_TRUE(terminal.shows("$ ", kPatience));
    terminal.type(shell_word(program_command().back()) + "\n");
    terminal.type("1 a a\n");
    ASSERT_TRUE(terminal.pausing());
    terminal.mark();
    terminal.signal_foreground_job(SIGSTOP);
    ASSERT_TRUE(terminal.shows("Stopped", kPatience)) << terminal.since_mark();
    ASSERT_TRUE(terminal.shows("$ ", kPatience)) << terminal.since_mark();
    terminal.mark();
    terminal.type("fg\n");
    // The shell names the job once it has read the whole line, so the key
    // cannot be read as more of it.
    ASSERT_TRUE(terminal.shows(program_command().back(), kPatience)) << terminal.since_mark();
    ASSERT_TRUE(terminal.in_one_key_mode()) << terminal.since_mark();
    terminal.mark();
    terminal.type("k");
    ASSERT_TRUE(terminal.shows("$ ", kPatience)) << terminal.since_mark();
    EXPECT_EQ(terminal.since_mark().find('k'), std::string::npos) << terminal.since_mark();
    terminal.type("echo \"status $?\"\n");
    EXPECT_TRUE(terminal.shows("status 0", kPatience));
    terminal.type("exit\n");
    terminal.end();
}

INSTANTIATE_TEST_SUITE_P(TerminalTest, SigstopAtThePause, testing::ValuesIn(kShells),
                         [](const testing::TestParamInfo<Shell>& param_info) {
                             return std::string(param_info.param.name);
                         });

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

INSTANTIATE_TEST_SUITE_P(TerminalTest, CtrlZAtThePause,
                         testing::Combine(testing::ValuesIn(kShells),
                                          testing::Values(Resumed::by_fg, Resumed::by_bg_then_fg,
                                                          Resumed::by_bg_then_fg_ttou_ignored)),
                         job_name);

} // namespace
