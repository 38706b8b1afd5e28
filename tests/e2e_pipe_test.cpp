// The whole program, run as a script runs it: input through a pipe, output
// and errors read back. The same table runs against the native build, under
// valgrind, and against the Windows build under Wine.

#include "process.h"
#include "read_trace.h"

#include <gtest/gtest.h>

#include <string>

namespace {

const std::string kPrompt = "enter the character you want to look for ... \n";

std::string index_lines(std::initializer_list<int> positions)
{
    std::string lines;
    for (int position : positions) {
        lines += "the index is " + std::to_string(position) + "\n";
    }
    return lines;
}

// On Windows line ends go out as CR LF, and the command processor's pause
// adds its own text at the very end; neither is the program's to check here.
std::string as_written_natively(std::string text)
{
    if (!testing_windows_build()) {
        return text;
    }
    std::string joined;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (!(text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n')) {
            joined.push_back(text[i]);
        }
    }
    const std::size_t pause = joined.rfind("Press any key");
    if (pause != std::string::npos) {
        joined.erase(pause);
    }
    return joined;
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

struct Case
{
    const char* name;
    std::string input;
    std::string out;
    int status;
    std::string err;
};

const Case kCases[] = {
    // What a person types.
    {"hello", "5\nhello\nl\n", kPrompt + index_lines({2, 3}), 0, ""},
    {"absent", "3\nabc\nz\n", kPrompt + "Not found!\n", 0, ""},
    {"blanks_between", "5\nh e l l o\no\n", kPrompt + index_lines({4}), 0, ""},
    {"over_two_lines", "4\nab\ncd\nd\n", kPrompt + index_lines({3}), 0, ""},
    {"count_glued_to_sequence", "3abc\nb\n", kPrompt + index_lines({1}), 0, ""},
    {"target_waiting", "3 abcd\n", kPrompt + "Not found!\n", 0, ""},
    {"case_matters", "3\naAa\nA\n", kPrompt + index_lines({1}), 0, ""},
    {"every_position", "6\naaaaaa\na\n", kPrompt + index_lines({0, 1, 2, 3, 4, 5}), 0, ""},
    {"zero_count", "0\nx\n", kPrompt + "Not found!\n", 0, ""},
    {"negative_count", "-2\nx\n", kPrompt + "Not found!\n", 0, ""},
    {"smallest_count", "-2147483648 x", kPrompt + "Not found!\n", 0, ""},
    {"hex_is_not_read", "0x5", kPrompt + "Not found!\n", 0, ""},
    {"no_digit_grouping", "1,000\n", kPrompt + "Not found!\n", 0, ""},
    {"leading_zero_is_decimal", "010\nabcdefghij\nj\n", kPrompt + index_lines({9}), 0, ""},
    {"plus_sign", "+3 abc c", kPrompt + index_lines({2}), 0, ""},
    {"high_bytes", "3\n\xe9\xff\x80\n\xff\n", kPrompt + index_lines({1}), 0, ""},
    {"nul_byte", std::string("3 a\0b \0", 7), kPrompt + index_lines({1}), 0, ""},
    {"crlf_line_ends", "3\r\nabc\r\nc\r\n", kPrompt + index_lines({2}), 0, ""},
    {"every_white_space", "3\t\v\fa\fb\rc\n b", kPrompt + index_lines({1}), 0, ""},
    {"no_final_line_end", "3 abc b", kPrompt + index_lines({1}), 0, ""},
    // Bad input: one line on standard error, nothing more on standard output.
    {"empty_input", "", "", 1, "charsearch: input ended before the count\n"},
    {"only_white_space", " \n\t\n", "", 1, "charsearch: input ended before the count\n"},
    {"count_not_a_number", "abc\n", "", 1, "charsearch: the count is not a whole number\n"},
    {"count_only_a_sign", "-\n", "", 1, "charsearch: the count is not a whole number\n"},
    {"count_too_large", "2147483648 a a", "", 1,
     "charsearch: the count is out of range (it must lie between -2147483648 and "
     "2147483647)\n"},
    {"count_too_small", "-99999999999999999999 a", "", 1,
     "charsearch: the count is out of range (it must lie between -2147483648 and "
     "2147483647)\n"},
    {"sequence_cut_short", "3 ab", "", 1, "charsearch: input ended after 2 of the 3 characters\n"},
    {"sequence_missing", "1\n", "", 1, "charsearch: input ended after 0 of the 1 character\n"},
    {"target_missing", "3 abc\n", kPrompt, 1,
     "charsearch: input ended before the character to look for\n"},
};

void PrintTo(const Case& c, std::ostream* os)
{
    *os << c.name;
}

class PipeTest : public testing::TestWithParam<Case>
{
};

TEST_P(PipeTest, WritesWhatTheTableSays)
{
    const Case& c = GetParam();
    const RunResult result = run_here(c.input);
    EXPECT_FALSE(result.timed_out);
    EXPECT_EQ(result.out, c.out);
    EXPECT_EQ(result.err, c.err);
    EXPECT_EQ(result.exit_status, c.status);
    // The reference stream reads the same input the same way.
    EXPECT_EQ(expected_output(c.input), c.out);
}

INSTANTIATE_TEST_SUITE_P(Table, PipeTest, testing::ValuesIn(kCases),
                         [](const testing::TestParamInfo<Case>& info) { return info.param.name; });

// A count far beyond the input: the storage is taken, but only the part that
// characters arrive in is used. A 32-bit process cannot have that much room.
TEST(PipeFaultTest, CountThatLiesIsAnErrorNotACrash)
{
    for (const std::string count : {"2000000000", "2147483647"}) {
        SCOPED_TRACE(count);
        const RunResult result = run_here(count + " abcdefghij");
        EXPECT_EQ(result.out, "");
        EXPECT_EQ(result.exit_status, 1);
        if (testing_windows_build()) {
            EXPECT_EQ(result.err, "charsearch: not enough memory for " + count + " characters\n");
        } else {
            EXPECT_EQ(result.err,
                      "charsearch: input ended after 10 of the " + count + " characters\n");
        }
    }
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
        EXPECT_EQ(result.out, kPrompt + index_lines({1}));
        EXPECT_EQ(result.exit_status, 0);
    }
}

// Positions whose numbers grow by a digit, and matches far apart as well as
// next to each other.
TEST(PipeReportTest, ReportsPositionsOfEveryLength)
{
    std::string sequence(1200000, 'a');
    for (std::size_t position : {0, 1, 9, 10, 11, 99, 100, 101, 999, 1000, 12345, 99999, 100000,
                                 100001, 999999, 1000000, 1199999}) {
        sequence[position] = 'q';
    }
    const std::string input = std::to_string(sequence.size()) + "\n" + sequence + "\nq\n";
    const RunResult result = run_here(input);
    EXPECT_EQ(result.exit_status, 0);
    EXPECT_EQ(result.out, expected_output(input));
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
