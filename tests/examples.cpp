/*
 * Builds a table of inputs paired with the output, status and error line each must give, and
 * generates two further kinds of input that carry no expected result. The helpers in the unnamed
 * namespace compose the expected text and the inputs of about a mebibyte, so changing the wording
 * in one changes the expectation of each row that uses it. The table is built from these namespace
 * strings on the first call of examples(), so that call must come after they are initialised.
 */
#include "examples.h"

namespace {

// Rows expect the prompt once the count and the whole sequence have been read, even if the target
// is then missing; input that fails earlier expects no output at all.
const std::string kPrompt = "enter the character you want to look for ... \n";

// Positions count from 0 and skip white space: in "h e l l o" the o stands at 4, so the row
// expects at({4}).
std::string at(std::initializer_list<int> positions)
{
    std::string lines = kPrompt;
    for (int position : positions) {
        lines += "the index is " + std::to_string(position) + "\n";
    }
    return lines;
}

const std::string kNotFound = kPrompt + "Not found!\n";

// The plural follows the count asked for, not the number stored: ended_after(0, 1) ends in "0 of
// the 1 character".
std::string ended_after(int stored, int count)
{
    return "charsearch: input ended after " + std::to_string(stored) + " of the " +
           std::to_string(count) + " character" + (count == 1 ? "" : "s") + "\n";
}

// The input block is 1 MiB: a count, then letters up to offset `edge` of the
// input, where `at` stands, then letters enough for the count (natively),
// then a target that matches none of them.
constexpr std::size_t kBlock = std::size_t{1} << 20;
constexpr int kEdgeCount = 1100000;

// `characters_in_at` is how many characters of the sequence `at` makes up natively: 0 for a CR LF
// pair, which is skipped as white space, and 1 for Ctrl-Z.
std::string across(std::size_t edge, const std::string& at, std::size_t characters_in_at)
{
    std::string input = std::to_string(kEdgeCount) + " ";
    // The digits and the blank take 8 bytes, so an edge of 1048575 leaves 1048567 letters before
    // `at`. An edge below 8 would wrap round, as the type is unsigned.
    const std::size_t before = edge - input.size();
    input += std::string(before, 'a') + at;
    input += std::string(kEdgeCount - before - characters_in_at, 'a');
    return input + " z";
}

// Must agree with `before` in across(): the 7 digits and the blank come off the edge, so kBlock
// gives 1048568.
int letters_before(std::size_t edge)
{
    return static_cast<int>(edge - std::to_string(kEdgeCount).size() - 1);
}
const std::string kOutOfRange =
    "charsearch: the count is out of range (it must lie between -2147483648 and 2147483647)\n";

} // namespace

const std::vector<Example>& examples()
{
    // A sixth value in a row is the result expected on Windows. Literals are split after "\x1a"
    // because a hex escape would otherwise swallow the digits or the c that follow, and the row
    // with NUL bytes gives its length, since the string would otherwise end at the first of them.
    static const std::vector<Example> table = {
        // What a person types.
        {"hello", "5\nhello\nl\n", at({2, 3}), 0, ""},
        {"absent", "3\nabc\nz\n", kNotFound, 0, ""},
        {"blanks_between", "5\nh e l l o\no\n", at({4}), 0, ""},
        {"over_two_lines", "4\nab\ncd\nd\n", at({3}), 0, ""},
        {"count_glued_to_sequence", "3abc\nb\n", at({1}), 0, ""},
        {"target_waiting", "3 abcd\n", kNotFound, 0, ""},
        {"case_matters", "3\naAa\nA\n", at({1}), 0, ""},
        {"every_position", "6\naaaaaa\na\n", at({0, 1, 2, 3, 4, 5}), 0, ""},
        {"zero_count", "0\nx\n", kNotFound, 0, ""},
        {"negative_count", "-2\nx\n", kNotFound, 0, ""},
        {"smallest_count", "-2147483648 x", kNotFound, 0, ""},
        {"hex_is_not_read", "0x5", kNotFound, 0, ""},
        {"no_digit_grouping", "1,000\n", kNotFound, 0, ""},
        {"leading_zero_is_decimal", "010\nabcdefghij\nj\n", at({9}), 0, ""},
        {"plus_sign", "+3 abc c", at({2}), 0, ""},
        {"high_bytes", "3\n\xe9\xff\x80\n\xff\n", at({1}), 0, ""},
        {"nul_byte", std::string("3 a\0b \0", 7), at({1}), 0, ""},
        {"crlf_line_ends", "3\r\nabc\r\nc\r\n", at({2}), 0, ""},
        {"every_white_space", "3\t\v\fa\fb\rc\n b", at({1}), 0, ""},
        {"no_final_line_end", "3 abc b", at({1}), 0, ""},
        {"white_space_everywhere",
         std::string(70000, ' ') + "3" + std::string(70000, '\n') + "a b" +
             std::string(70000, '\t') + "a" + std::string(70000, '\r') + "a",
         at({0, 2}), 0, ""},
        // Line ends of every kind, and Ctrl-Z in every place.
        {"lone_cr_line_ends", "3\rabc\rc\r", at({2}), 0, ""},
        {"crlf_everywhere", "\r\n\r\n3\r\n\r\na\r\nb\r\r\nc\r\n\r\nb\r\n", at({1}), 0, ""},
        {"crlf_across_the_block_edge", across(kBlock - 1, "\r\n", 0), kNotFound, 0, ""},
        {"ctrl_z_before_the_count",
         "\x1a"
         "3 abc b",
         "", 1, "charsearch: the count is not a whole number\n",
         Example::Result{"", 1, "charsearch: input ended before the count\n"}},
        {"ctrl_z_in_the_count",
         "1\x1a"
         "2 ab b",
         kNotFound, 0, "", Example::Result{"", 1, ended_after(0, 1)}},
        {"ctrl_z_in_the_sequence",
         "3 ab\x1a"
         "c c",
         kNotFound, 0, "", Example::Result{"", 1, ended_after(2, 3)}},
        {"ctrl_z_as_the_target",
         "3 abc \x1a"
         "c",
         kNotFound, 0, "",
         Example::Result{kPrompt, 1, "charsearch: input ended before the character to look for\n"}},
        {"ctrl_z_after_the_target", "3 abc b\x1a", at({1}), 0, ""},
        {"ctrl_z_after_a_crlf",
         "3\r\nab\r\n\x1a"
         "c\r\nc",
         kNotFound, 0, "", Example::Result{"", 1, ended_after(2, 3)}},
        {"ctrl_z_before_the_block_edge", across(kBlock - 1, "\x1a", 1), kNotFound, 0, "",
         Example::Result{"", 1, ended_after(letters_before(kBlock - 1), kEdgeCount)}},
        {"ctrl_z_at_the_block_edge", across(kBlock, "\x1a", 1), kNotFound, 0, "",
         Example::Result{"", 1, ended_after(letters_before(kBlock), kEdgeCount)}},
        // A file's blocks begin after the count.
        {"ctrl_z_at_the_file_block_edge", across(kBlock + 7, "\x1a", 1), kNotFound, 0, "",
         Example::Result{"", 1, ended_after(letters_before(kBlock + 7), kEdgeCount)}},
        // Bad input: one line on standard error, nothing more on standard output.
        {"empty_input", "", "", 1, "charsearch: input ended before the count\n"},
        {"only_white_space", " \n\t\n", "", 1, "charsearch: input ended before the count\n"},
        {"count_not_a_number", "abc\n", "", 1, "charsearch: the count is not a whole number\n"},
        {"count_only_a_sign", "-\n", "", 1, "charsearch: the count is not a whole number\n"},
        {"count_too_large", "2147483648 a a", "", 1, kOutOfRange},
        {"count_too_small", "-99999999999999999999 a", "", 1, kOutOfRange},
        {"sequence_cut_short", "3 ab", "", 1,
         "charsearch: input ended after 2 of the 3 characters\n"},
        {"sequence_missing", "1\n", "", 1, "charsearch: input ended after 0 of the 1 character\n"},
        {"count_at_the_end", "3", "", 1, "charsearch: input ended after 0 of the 3 characters\n"},
        {"target_missing", "3 abc\n", kPrompt, 1,
         "charsearch: input ended before the character to look for\n"},
    };
    return table;
}

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of Example.
void PrintTo(const Example& example, std::ostream* os)
{
    *os << example.name;
}

void append_bytes_that_matter(std::string& to, std::size_t length, std::mt19937& random)
{
    // The length is given because the last byte is a NUL; it must change with the literal. The
    // blank stands twice, so it is drawn twice as often as the others.
    static const std::string alphabet("0123456789+-  \t\n\v\f\rabcxyz,.\x80\xff\0", 30);
    for (std::size_t i = 0; i < length; ++i) {
        // The remainder of a std::mt19937 draw, unlike a standard distribution, gives the same
        // bytes for the same seed with every library.
        to.push_back(alphabet[random() % alphabet.size()]);
    }
}

std::string input_read_on_threads()
{
    const std::size_t count = 6000000;
    std::string input = std::to_string(count) + "\n";
    for (std::size_t i = 0; i < count; ++i) {
        // 7919 leaves 19 over 25, which shares no factor with 25, so each 25 letters in a row hold
        // a to y once. The e falls where i * 19 leaves 4, at 16, 41, 66 and so on. The product
        // reaches about 47.5 billion, so this spacing relies on a std::size_t wider than 32 bits.
        input += static_cast<char>('a' + i * 7919 % 25);
    }
    return input + "\ne\n";
}
