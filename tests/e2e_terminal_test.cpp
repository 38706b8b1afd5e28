// The program at a terminal, as a person meets it: when the prompt shows,
// whether a read waits, and how the closing pause treats the terminal.
//
// ConsoleTest runs against every build, the Windows one under Wine's
// console too; TerminalTest looks at POSIX terminal settings and signals.

#include "terminal_session.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <sys/wait.h>
#include <termios.h>
#include <thread>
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

// The program started from a command line, as a person types one: by Wine's
// command processor for the Windows build, by sh for the native one. Each
// "{}" in `line` stands for the program.
std::vector<std::string> typed_command(const std::string& line)
{
    std::vector<std::string> command = program_command();
    const std::string program = native_path(command.back());
    command.pop_back();
    std::string typed = line;
    for (std::size_t at = typed.find("{}"); at != std::string::npos;
         at = typed.find("{}", at + program.size())) {
        typed.replace(at, 2, program);
    }
    if (testing_windows_build()) {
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

std::string contents_of(const std::string& path)
{
    std::ifstream file(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(file), {}};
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

// Ctrl-C at the pause is the interrupt, not a key: the run ends as Ctrl-C
// ends a program there (on Windows with STATUS_CONTROL_C_EXIT, whose low
// byte Wine hands on as the exit status).
TEST(ConsoleTest, CtrlCAtThePauseInterrupts)
{
    TerminalSession terminal;
    terminal.type("1 a a" + kEnter);
    ASSERT_TRUE(terminal.pausing());
    terminal.type("\x03");
    const int status = terminal.end();
    if (testing_windows_build()) {
        EXPECT_TRUE(exited_with(status, 0xC000013A & 0xff)) << status;
    } else {
        EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGINT) << status;
    }
}

// The pause gives the console back as it found it: a second run in the same
// console still echoes what is typed and waits for whole lines.
TEST(ConsoleTest, NextRunFindsTheConsoleAsTheFirstDid)
{
    SessionOptions options;
    options.command = typed_command(testing_windows_build() ? "{} & {}" : "{}; {}");
    TerminalSession terminal(options);
    terminal.type("1 a a" + kEnter);
    ASSERT_TRUE(terminal.pausing());
    terminal.mark();
    terminal.type("k");
    ASSERT_TRUE(terminal.shows("\n", kPatience));
    terminal.type("2 xy");
    EXPECT_TRUE(terminal.shows("2 xy", kPatience));
    EXPECT_FALSE(terminal.shows(kPrompt, kQuiet));
    terminal.type(kEnter);
    EXPECT_TRUE(terminal.shows(kPrompt, kPatience));
    terminal.type("y" + kEnter);
    EXPECT_TRUE(terminal.shows("the index is 1", kPatience));
    ASSERT_TRUE(terminal.pausing());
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
