#include "input_reader.h"
#include "read_trace.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <random>
#include <sstream>
#include <string>
#include <vector>

namespace {

using Status = InputReader::Status;

// Hands out its pieces one per read, then reports the end, then (should it
// be asked again) whatever `after_end` holds.
class ScriptedSource : public ByteSource
{
  public:
    explicit ScriptedSource(std::vector<std::string> pieces, std::string after_end = "")
        : pieces_(std::move(pieces)), after_end_(std::move(after_end))
    {
    }

    Chunk read(char* buffer, std::size_t capacity) override
    {
        ++reads;
        std::string piece;
        if (next_ < pieces_.size()) {
            piece = pieces_[next_++];
        } else if (reads > pieces_.size() + 1) {
            piece = after_end_;
        }
        const std::size_t size = std::min(piece.size(), capacity);
        piece.copy(buffer, size);
        return {size, 0};
    }

    std::size_t reads = 0;

  private:
    std::vector<std::string> pieces_;
    std::string after_end_;
    std::size_t next_ = 0;
};

class FailingSource : public ByteSource
{
  public:
    Chunk read(char*, std::size_t) override
    {
        ++reads;
        return {0, EIO};
    }
    int reads = 0;
};

Status read_count(const std::string& input, int& count)
{
    ScriptedSource source({input});
    InputReader reader(source);
    return reader.read_int(count);
}

TEST(InputReaderTest, ReadsTheCountAsAStreamDoes)
{
    struct Case
    {
        std::string input;
        Status status;
        int count;
    };
    const Case cases[] = {
        {"5", Status::ok, 5},
        {" \t\r\n\v\f42\n", Status::ok, 42},
        {"010", Status::ok, 10},
        {"+3", Status::ok, 3},
        {"-2", Status::ok, -2},
        {"-0", Status::ok, 0},
        {"0x5", Status::ok, 0},
        {"1,000", Status::ok, 1},
        {"3abc", Status::ok, 3},
        {"12.5", Status::ok, 12},
        {"2147483647", Status::ok, 2147483647},
        {"-2147483648", Status::ok, -2147483647 - 1},
        {"000000000000000000000000000012", Status::ok, 12},
        {"2147483648", Status::out_of_range, 0},
        {"-2147483649", Status::out_of_range, 0},
        {"99999999999999999999999999", Status::out_of_range, 0},
        {"", Status::end_of_input, 0},
        {" \n\t ", Status::end_of_input, 0},
        {"abc", Status::not_a_number, 0},
        {"-", Status::not_a_number, 0},
        {"- 3", Status::not_a_number, 0},
        {"+-3", Status::not_a_number, 0},
        {"\xe9", Status::not_a_number, 0},
        {std::string(1, '\0') + "3", Status::not_a_number, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("input \"" + c.input + "\"");
        int count = 0;
        EXPECT_EQ(read_count(c.input, count), c.status);
        std::istringstream stream(c.input);
        int streamed = 0;
        const bool stream_ok = static_cast<bool>(stream >> streamed);
        EXPECT_EQ(c.status == Status::ok, stream_ok);
        if (c.status == Status::ok) {
            EXPECT_EQ(count, c.count);
            EXPECT_EQ(count, streamed);
        }
    }
}

// The examples of the description, and the shapes around them.
TEST(InputReaderTest, AgreesWithTheStreamOnKnownInputs)
{
    const std::string inputs[] = {
        "5\nhello\nl\n",
        "3\nabc\nz\n",
        "5\nh e l l o\no\n",
        "4\nab\ncd\nd\n",
        "3abc\nb",
        "3 abcd",
        "3\naAa\nA\n",
        "6\naaaaaa\na\n",
        "0\nx\n",
        "-2\nx\n",
        "0x5",
        "1,000",
        "010 abcdefghij j",
        "+3 abc c",
        "3 \xe9\xff\x80 \xff",
        std::string("3 a\0b \0", 7),
        "3\r\nabc\r\nc\r\n",
        "3\t\v\fa\fb\rc\n b",
        "3 ab",
        "5",
        "3 abc",
        "",
        "2147483647 abcdefghij",
        "-",
    };
    const std::vector<std::vector<std::size_t>> piecings = {{}, {1}, {2, 1, 3}};
    for (const std::string& input : inputs) {
        for (const auto& pieces : piecings) {
            SCOPED_TRACE("input \"" + input + "\", pieces " + std::to_string(pieces.size()));
            const ReadTrace expected = trace_with_stream(input);
            const ReadTrace actual = trace_with_reader(input, pieces);
            EXPECT_EQ(actual, expected) << describe(actual) << " != " << describe(expected);
        }
    }
}

// Random inputs built from the bytes that matter: digits, signs, every kind
// of white space, letters, bytes above 127 and NUL; some long enough to cross
// the reader's buffer many times, all cut into pieces of random sizes.
TEST(InputReaderTest, AgreesWithTheStreamOnRandomInputs)
{
    std::string alphabet = "0123456789+-  \t\n\v\f\rabcxyz,.\x80\xff";
    alphabet.push_back('\0');
    std::mt19937 random(20261222);
    for (int round = 0; round < 3000; ++round) {
        const std::size_t length = round % 100 == 0 ? 300000 : random() % 40;
        std::string input = std::to_string(static_cast<int>(random() % 60) - 5);
        if (round % 100 == 0) {
            input = std::to_string(length / 2) + " ";
        }
        for (std::size_t i = 0; i < length; ++i) {
            input.push_back(alphabet[random() % alphabet.size()]);
        }
        std::vector<std::size_t> pieces;
        for (std::size_t i = random() % 4; i > 0; --i) {
            pieces.push_back(1 + random() % 100000);
        }
        const ReadTrace expected = trace_with_stream(input);
        const ReadTrace actual = trace_with_reader(input, pieces);
        ASSERT_EQ(actual, expected)
            << "round " << round << ": " << describe(actual) << " != " << describe(expected);
    }
}

// At a terminal each read hands over one line; the reader must not ask for
// another line while the one it has still holds what a step needs.
TEST(InputReaderTest, AsksTheSourceOnlyWhenItHasNothingLeft)
{
    ScriptedSource source({"4\n", "ab\n", "cd\n", "x y\n"});
    InputReader reader(source);
    int count = 0;
    ASSERT_EQ(reader.read_int(count), Status::ok);
    EXPECT_EQ(source.reads, 1u);
    char sequence[4];
    std::size_t stored = 0;
    ASSERT_EQ(reader.read_chars(sequence, 4, stored), Status::ok);
    EXPECT_EQ(source.reads, 3u);
    char target = 0;
    ASSERT_EQ(reader.read_char(target), Status::ok);
    EXPECT_EQ(target, 'x');
    ASSERT_EQ(reader.read_char(target), Status::ok);
    EXPECT_EQ(target, 'y');
    EXPECT_EQ(source.reads, 4u);
}

// A stream at its end stays there: after Ctrl-D at a terminal nothing more
// is read, even if the person types on.
TEST(InputReaderTest, StaysAtTheEndOnceTheSourceHasEnded)
{
    ScriptedSource source({"2 a"}, "bc");
    InputReader reader(source);
    int count = 0;
    ASSERT_EQ(reader.read_int(count), Status::ok);
    char sequence[2];
    std::size_t stored = 0;
    EXPECT_EQ(reader.read_chars(sequence, 2, stored), Status::end_of_input);
    EXPECT_EQ(stored, 1u);
    char target = 0;
    EXPECT_EQ(reader.read_char(target), Status::end_of_input);
    EXPECT_EQ(source.reads, 2u);
}

TEST(InputReaderTest, ReportsAFailedReadOnceAndThenStops)
{
    FailingSource source;
    InputReader reader(source);
    int count = 0;
    EXPECT_EQ(reader.read_int(count), Status::read_error);
    EXPECT_EQ(reader.error(), EIO);
    char c = 0;
    EXPECT_EQ(reader.read_char(c), Status::read_error);
    EXPECT_EQ(source.reads, 1);
}

TEST(InputReaderTest, KeepsFailingAfterABadCount)
{
    ScriptedSource source({"x 3 abc"});
    InputReader reader(source);
    int count = 0;
    EXPECT_EQ(reader.read_int(count), Status::not_a_number);
    EXPECT_EQ(reader.read_int(count), Status::not_a_number);
    char c = 0;
    EXPECT_EQ(reader.read_char(c), Status::not_a_number);
}

} // namespace
