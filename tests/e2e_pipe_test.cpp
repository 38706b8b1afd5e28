// The whole program, run as a script runs it: input through a pipe, output
// and errors read back. The same table runs against the native build, under
// valgrind, and against the Windows build under Wine.

#include "examples.h"
#include "process.h"
#include "reference_stream.h"
#include "search.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

namespace {

const std::string kPromptLine = std::string(kPrompt) + "\n";

// On Windows line ends go out as CR LF; joined, the output must be the same
// as the native one. Nothing else may be added: the pause is for a console,
// never for a pipe.
std::string as_written_natively(const std::string& text)
{
    return testing_windows_build() ? with_lf(text) : text;
}

RunResult run_here(const RunOptions& options)
{
    RunResult result = run_program(options);
    if (testing_windows_build()) {
        for (std::size_t i = result.out.find('\n'); i != std::string::npos;
             i = result.out.find('\n', i + 1)) {
            EXPECT_TRUE(i > 0 && result.out[i - 1] == '\r') << "a bare line feed at " << i;
        }
    }
    result.out = as_written_natively(result.out);
    result.err = as_written_natively(result.err);
    return result;
}

RunResult run_here(const std::string& input)
{
    RunOptions options;
    options.input = input;
    return run_here(options);
}

// The same input from a regular file, which the program searches where it
// lies instead of reading it into storage.
RunResult run_from_file(const std::string& input)
{
    const TemporaryFile file(input);
    return run_here(piped_or_from_file(input, file, true));
}

// Both ways of handing the program its input, one after the other.
template <class Check> void through_pipe_and_file(const std::string& input, Check check)
{
    for (const bool from_file : {false, true}) {
        SCOPED_TRACE(from_file ? "from a file" : "through a pipe");
        check(from_file ? run_from_file(input) : run_here(input));
    }
}

class PipeTest : public testing::TestWithParam<Example>
{
};

TEST_P(PipeTest, WritesWhatTheTableSays)
{
    const Example& example = GetParam();
    const Example::Result expected =
        testing_windows_build() && example.on_windows
            ? *example.on_windows
            : Example::Result{example.out, example.status, example.err};
    through_pipe_and_file(example.input, [&](const RunResult& result) {
        EXPECT_FALSE(result.timed_out);
        EXPECT_EQ(result.out, expected.out);
        EXPECT_EQ(result.err, expected.err);
        EXPECT_EQ(result.exit_status, expected.status);
    });
    // The reference stream reads the same input the same way.
    EXPECT_EQ(expected_output(example.input), example.out);
}

INSTANTIATE_TEST_SUITE_P(Table, PipeTest, testing::ValuesIn(examples()),
                         [](const testing::TestParamInfo<Example>& param_info) {
                             return param_info.param.name;
                         });

// The command line: each row runs with input waiting that must not be read.
TEST(ArgumentTest, AnswersTheCommandLineWithoutReadingInput)
{
    struct Row
    {
        std::vector<std::string> arguments;
        std::string out_start; // what standard output begins with
        int status;
        std::string err;
    };
    const std::string try_help = testing_windows_build()
                                     ? "Try 'charsearch /?' for more information.\n"
                                     : "Try 'charsearch --help' for more information.\n";
    const std::string usage = "Usage: charsearch\n";
    const std::string unknown = "charsearch: unknown option ";
    const std::string unexpected = "charsearch: unexpected argument ";
    std::vector<Row> rows = {
        {{"--help"}, usage, 0, ""},
        {{"-h"}, usage, 0, ""},
        {{"--help", "--"}, usage, 0, ""},
        {{"--version"}, "charsearch " CHARSEARCH_VERSION "\n", 0, ""},
        {{"--frobnicate"}, "", 2, unknown + "'--frobnicate'\n" + try_help},
        {{"-x"}, "", 2, unknown + "'-x'\n" + try_help},
        // Only the whole word names an option.
        {{"--helpx"}, "", 2, unknown + "'--helpx'\n" + try_help},
        {{"-hx"}, "", 2, unknown + "'-hx'\n" + try_help},
        {{"--versionx"}, "", 2, unknown + "'--versionx'\n" + try_help},
        {{"--hel"}, "", 2, unknown + "'--hel'\n" + try_help},
        {{"input.txt"}, "", 2, unexpected + "'input.txt'\n" + try_help},
        {{"-"}, "", 2, unexpected + "'-'\n" + try_help},
        {{"--help", "extra"}, "", 2, unexpected + "'extra'\n" + try_help},
        {{"--version", "--help"}, "", 2, unexpected + "'--help'\n" + try_help},
        // After `--` nothing is an option, and the program takes no argument.
        {{"--", "input.txt"}, "", 2, unexpected + "'input.txt'\n" + try_help},
        {{"--", "--help"}, "", 2, unexpected + "'--help'\n" + try_help},
        {{"--", "-x"}, "", 2, unexpected + "'-x'\n" + try_help},
        {{"--", "--"}, "", 2, unexpected + "'--'\n" + try_help},
        {{"--help", "--", "extra"}, "", 2, unexpected + "'extra'\n" + try_help},
        // Nothing from the command line reaches the terminal as a control.
        {{"\033]0;pwned\a"}, "", 2, unexpected + "'\\033]0;pwned\\a'\n" + try_help},
        {{"-\x1b[2J"}, "", 2, unknown + "'-\\033[2J'\n" + try_help},
        {{"tab\there\nnew line\r\x7f"},
         "",
         2,
         unexpected + "'tab\\there\\nnew line\\r\\177'\n" + try_help},
        {{"it's a\\b"}, "", 2, unexpected + "'it\\'s a\\\\b'\n" + try_help},
    };
    if (testing_windows_build()) {
        rows.push_back({{"/?"}, usage, 0, ""});
    } else {
        rows.push_back({{"/?"}, "", 2, unexpected + "'/?'\n" + try_help});
        // Bytes that are not ASCII, valid UTF-8 or not. (Wine would turn the
        // command line into UTF-16 and back before the program sees it.)
        rows.push_back({{"caf\xc3\xa9 \xff\xc2\x9b"},
                        "",
                        2,
                        unexpected + "'caf\\303\\251 \\377\\302\\233'\n" + try_help});
    }
    for (const Row& row : rows) {
        // The arguments, written so that a failure's trace is no control
        // sequence either.
        std::string trace;
        for (const std::string& argument : row.arguments) {
            trace += "[";
            for (const char c : argument) {
                const auto byte = static_cast<unsigned char>(c);
                char hex[5];
                std::snprintf(hex, sizeof hex, "\\x%02x", byte);
                trace += byte >= 0x20 && byte < 0x7f ? std::string(1, c) : std::string(hex);
            }
            trace += "]";
        }
        SCOPED_TRACE(trace);
        std::vector<std::string> command = program_command();
        command.insert(command.end(), row.arguments.begin(), row.arguments.end());
        RunOptions options;
        options.input = "5\nhello\nl\n";
        RunResult result = run(command, options);
        result.out = as_written_natively(result.out);
        result.err = as_written_natively(result.err);
        EXPECT_EQ(result.out.substr(0, row.out_start.size()), row.out_start);
        if (row.out_start.empty()) {
            EXPECT_EQ(result.out, "");
        }
        EXPECT_EQ(result.out.find("enter the character"), std::string::npos);
        EXPECT_EQ(result.err, row.err);
        EXPECT_EQ(result.exit_status, row.status);
    }
}

// `--` alone ends options that are not there: the search, as without it.
TEST(ArgumentTest, EndOfOptionsAloneIsTheSearch)
{
    std::vector<std::string> command = program_command();
    command.push_back("--");
    RunOptions options;
    options.input = "5\nhello\nl\n";
    RunResult result = run(command, options);
    EXPECT_EQ(as_written_natively(result.out), kPromptLine + "the index is 2\nthe index is 3\n");
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(result.exit_status, 0);
}

// The version, then the copyright and the licence in one line, as GNU tools
// say them.
TEST(ArgumentTest, VersionNamesTheLicence)
{
    std::vector<std::string> command = program_command();
    command.push_back("--version");
    RunResult result = run(command, RunOptions{});
    EXPECT_EQ(as_written_natively(result.out),
              "charsearch " CHARSEARCH_VERSION "\n" CHARSEARCH_NOTICE "\n");
    EXPECT_NE(std::string(CHARSEARCH_NOTICE).find("MIT License"), std::string::npos);
    EXPECT_EQ(result.exit_status, 0);
}

// Every option's description starts in the same column, whatever names the
// platform adds.
TEST(ArgumentTest, HelpAlignsTheOptions)
{
    std::vector<std::string> command = program_command();
    command.push_back("--help");
    const std::string out = as_written_natively(run(command, RunOptions{}).out);
    const std::size_t options = out.find("Options:\n");
    ASSERT_NE(options, std::string::npos) << out;
    std::size_t lines = 0;
    std::size_t column = 0;
    for (std::size_t at = out.find('\n', options) + 1; at < out.size() && out[at] != '\n';
         at = out.find('\n', at) + 1) {
        const std::string line = out.substr(at, out.find('\n', at) - at);
        SCOPED_TRACE(line);
        const std::size_t gap = line.find("  ", 2);
        ASSERT_NE(gap, std::string::npos);
        const std::size_t here = line.find_first_not_of(' ', gap);
        if (lines++ == 0) {
            column = here;
        }
        EXPECT_EQ(here, column);
    }
    EXPECT_EQ(lines, 2u);
    if (testing_windows_build()) {
        EXPECT_NE(out.find("/?"), std::string::npos);
    }
}

// Every byte an argument can hold, all in one argument: the message shows
// it in printable ASCII alone, and reading the escapes back gives the
// argument again, byte for byte. (Under Wine only ASCII passes the command
// line unchanged.)
TEST(ArgumentTest, EveryByteIsQuotedPrintablyAndReadsBack)
{
    std::string argument;
    for (int byte = 1; byte < (testing_windows_build() ? 0x80 : 0x100); ++byte) {
        argument.push_back(static_cast<char>(byte));
    }
    std::vector<std::string> command = program_command();
    command.push_back(argument);
    const RunResult result = run(command, RunOptions{});
    EXPECT_EQ(result.exit_status, 2);
    const std::string err = as_written_natively(result.err);
    const std::string start = "charsearch: unexpected argument '";
    ASSERT_EQ(err.substr(0, start.size()), start);
    const std::size_t end = err.find("'\n", start.size());
    ASSERT_NE(end, std::string::npos);
    const std::string shown = err.substr(start.size(), end - start.size());

    std::string read_back;
    static const std::string named = "abtnvfr";
    static const std::string controls = "\a\b\t\n\v\f\r";
    for (std::size_t at = 0; at < shown.size(); ++at) {
        const auto c = static_cast<unsigned char>(shown[at]);
        ASSERT_TRUE(c >= 0x20 && c < 0x7f) << "byte " << int{c} << " shown at " << at;
        if (c != '\\') {
            ASSERT_NE(c, '\'') << "a bare quote at " << at;
            read_back.push_back(static_cast<char>(c));
            continue;
        }
        ASSERT_LT(at + 1, shown.size());
        const char escaped = shown[++at];
        if (const std::size_t name = named.find(escaped); name != std::string::npos) {
            read_back.push_back(controls[name]);
        } else if (escaped >= '0' && escaped <= '3') {
            ASSERT_LE(at + 2, shown.size() - 1);
            int value = 0;
            for (int digit = 0; digit < 3; ++digit, ++at) {
                ASSERT_TRUE(shown[at] >= '0' && shown[at] <= '7') << shown.substr(at);
                value = value * 8 + (shown[at] - '0');
            }
            --at;
            read_back.push_back(static_cast<char>(value));
        } else {
            ASSERT_TRUE(escaped == '\\' || escaped == '\'') << "\\" << escaped;
            read_back.push_back(escaped);
        }
    }
    EXPECT_TRUE(read_back == argument) << "read back as " << read_back.size() << " bytes";
}

// A count far beyond the input: the storage is taken, but only the room that
// characters arrive in is used. A file is not stored at all. A 32-bit
// process, large-address-aware, has room for a billion characters, but not
// for 2147483647 in one range; whether 2000000000 fit depends on where the
// system has put its own mappings.
TEST(PipeFaultTest, CountThatLiesIsAnErrorNotACrash)
{
    for (const std::string count : {"1000000000", "2000000000", "2147483647"}) {
        SCOPED_TRACE(count);
        const std::string ended =
            "charsearch: input ended after 10 of the " + count + " characters\n";
        const std::string no_room = "charsearch: not enough memory for " + count + " characters\n";
        for (const bool from_file : {false, true}) {
            SCOPED_TRACE(from_file ? "from a file" : "through a pipe");
            const std::string input = count + " abcdefghij";
            const RunResult result = from_file ? run_from_file(input) : run_here(input);
            EXPECT_EQ(result.out, "");
            EXPECT_EQ(result.exit_status, 1);
            if (!testing_windows_build() || from_file || count == "1000000000") {
                EXPECT_EQ(result.err, ended);
            } else if (count == "2147483647") {
                EXPECT_EQ(result.err, no_room);
            } else {
                EXPECT_TRUE(result.err == ended || result.err == no_room) << result.err;
            }
        }
    }
}

// The same lie told by input that stays open a while before it ends: the
// program waits for characters that never come, with room prepared ahead of
// them, and must still end as soon as the input does.
TEST(PipeFaultTest, CountThatLiesWithInputEndingLate)
{
    RunOptions options;
    options.input = "20000000 abc";
    options.input_held_open = std::chrono::seconds(1);
    options.timeout = std::chrono::seconds(60);
    const RunResult result = run_here(options);
    EXPECT_FALSE(result.timed_out);
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err, "charsearch: input ended after 3 of the 20000000 characters\n");
    EXPECT_EQ(result.exit_status, 1);
}

// Output into a pipe whose reader has gone: the run stops with the reason
// that POSIX gives, on Windows too.
TEST(PipeFaultTest, ReaderGoneIsABrokenPipe)
{
    RunOptions options;
    options.input = "5\nhello\nl\n";
    options.stdout_unread = true;
    const RunResult result = run_here(options);
    EXPECT_EQ(result.err, "charsearch: cannot write output: Broken pipe\n");
    EXPECT_EQ(result.exit_status, 1);
}

// Ctrl-Z is a character like any other to a stream on Linux; on Windows the
// runtime ends piped text input there, for the program as for a stream.
TEST(PipeFaultTest, CtrlZEndsTextInputOnlyOnWindows)
{
    const RunResult result = run_here(std::string("3 ab") + '\x1a' + " b");
    if (testing_windows_build()) {
        EXPECT_EQ(result.out, "");
        EXPECT_EQ(result.err, "charsearch: input ended after 2 of the 3 characters\n");
        EXPECT_EQ(result.exit_status, 1);
    } else {
        EXPECT_EQ(result.out, kPromptLine + "the index is 1\n");
        EXPECT_EQ(result.exit_status, 0);
    }
}

// On Windows every byte read is looked at for a Ctrl-Z a word at a time, or
// a vector's step of 64 at a time: one in each place of the first words
// read, and in places seven apart after them, which meet every place of a
// vector's halves in steps of every read, among bytes a bit away from it,
// ends the input exactly there, from a file and through a pipe.
TEST(PipeFaultTest, CtrlZEndsTextInputInEveryPlaceOfAWord)
{
    if (!testing_windows_build()) {
        GTEST_SKIP() << "elsewhere Ctrl-Z is a character like any other, as the test before shows";
    }
    const std::string near = "\x1b\x18\x9a\x3a\x5a\x12\x1e\x19";
    constexpr int kCount = 420;
    std::string sequence;
    while (sequence.size() < kCount) {
        sequence += near;
    }
    sequence.resize(kCount);
    std::vector<int> places;
    for (int place = 0; place < 36; ++place) {
        places.push_back(place);
    }
    for (int place = 36; place < kCount; place += 7) {
        places.push_back(place);
    }
    for (const int place : places) {
        SCOPED_TRACE(std::to_string(place) + " characters before the Ctrl-Z");
        std::string changed = sequence;
        changed[static_cast<std::size_t>(place)] = '\x1a';
        const std::string input = std::to_string(kCount) + " " + changed + " \x12";
        through_pipe_and_file(input, [&](const RunResult& result) {
            EXPECT_EQ(result.out, "");
            EXPECT_EQ(result.err, "charsearch: input ended after " + std::to_string(place) +
                                      " of the " + std::to_string(kCount) + " characters\n");
            EXPECT_EQ(result.exit_status, 1);
        });
    }
}

// Positions whose numbers grow by a digit, and matches far apart as well as
// next to each other.
TEST(PipeReportTest, ReportsPositionsOfEveryLength)
{
    std::string sequence(1200000, 'a');
    for (std::size_t position : {0u, 1u, 9u, 10u, 11u, 99u, 100u, 101u, 999u, 1000u, 12345u, 99999u,
                                 100000u, 100001u, 999999u, 1000000u, 1199999u}) {
        sequence[position] = 'q';
    }
    const std::string input = std::to_string(sequence.size()) + "\n" + sequence + "\nq\n";
    through_pipe_and_file(input, [&](const RunResult& result) {
        EXPECT_EQ(result.exit_status, 0);
        EXPECT_EQ(result.out, expected_output(input));
    });
}

// Matches by the hundred thousand, more than four times as many as a file's
// first pass can keep, with a few characters that are not matches among them.
TEST(PipeReportTest, EveryMatchOfAVeryCommonCharacter)
{
    std::string sequence(4 * 65536 + 1000, 'e');
    for (std::size_t position = 0; position < sequence.size(); position += 4099) {
        sequence[position] = 'x';
    }
    const std::string input = std::to_string(sequence.size()) + " " + sequence + " e";
    through_pipe_and_file(input, [&](const RunResult& result) {
        EXPECT_EQ(result.exit_status, 0);
        EXPECT_TRUE(result.out == expected_output(input)) << result.out.size() << " bytes";
    });
}

// Megabytes of white space, more than any block the program reads in one go,
// before the count, between characters and before the target; and a count
// that the input falls short of after them.
TEST(PipeReportTest, MegabytesOfWhiteSpaceAnywhere)
{
    const std::string blanks(3 << 20, ' '), lines(3 << 20, '\n');
    const std::string input = blanks + "4" + lines + "ab" + blanks + "cb" + lines + "\t\r" + "b";
    through_pipe_and_file(input, [&](const RunResult& result) {
        EXPECT_EQ(result.exit_status, 0);
        EXPECT_EQ(result.out, kPromptLine + "the index is 1\nthe index is 3\n");
    });
    through_pipe_and_file("5" + lines + "ab" + blanks + "c" + lines, [&](const RunResult& result) {
        EXPECT_EQ(result.exit_status, 1);
        EXPECT_EQ(result.err, "charsearch: input ended after 3 of the 5 characters\n");
    });
}

// Input cut off at every byte: either the whole result or an error, and never
// a report line for a position that was not read.
TEST(PipeFaultTest, InputCutAtEveryByteIsCompleteOrAnError)
{
    const std::string inputs[] = {"5\nhello\nl\n", "-12 x", "010\n0123456789 9\n", "3aAa\r\nA"};
    for (const std::string& whole : inputs) {
        for (std::size_t cut = 0; cut <= whole.size(); ++cut) {
            const std::string input = whole.substr(0, cut);
            SCOPED_TRACE("input \"" + input + "\"");
            const RunResult result = run_here(input);
            EXPECT_EQ(result.out, expected_output(input));
            const bool complete = trace_with_stream(input).failure == ReadTrace::Failure::none;
            EXPECT_EQ(result.exit_status, complete ? 0 : 1);
            if (complete) {
                EXPECT_EQ(result.err, "");
            } else {
                EXPECT_EQ(result.err.rfind("charsearch: ", 0), 0u) << result.err;
                EXPECT_EQ(result.err.find('\n'), result.err.size() - 1) << result.err;
            }
        }
    }
}

} // namespace
