/*
 * Exercises the program's input parser over in-memory sources that count how often they are read.
 * Each test reads in the program's order, first the count, then the sequence, then the target,
 * through one reader, because buffered bytes and a failure met earlier carry over to the next
 * call. The count is also checked against what a standard stream extracts from the same text. The
 * number of source reads shows when the reader goes back for more input.
 */
#include "chunked_source.h"
#include "input_reader.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <sstream>
#include <string>
#include <vector>

namespace {

using Status = InputReader::Status;

class FailingSource : public ByteSource
{
  public:
    // Leaves the buffer untouched and hands over no bytes, only the error. Counting the calls lets
    // a test tell a remembered error from a second failed read.
    Chunk read(char*, std::size_t) override
    {
        ++reads;
        return {0, EIO};
    }
    int reads = 0;
};

// A reader with its own small buffer, so that the tests cross its edges.
struct Reader
{
    // The reader works in this object's own array, so a copy of a Reader would still use the first
    // one's buffer.
    explicit Reader(ByteSource& source) : reader(source, buffer, sizeof buffer) {}
    char buffer[16];
    InputReader reader;
};

Status read_count(const std::string& input, int& count)
{
    ChunkedSource source(input);
    // The temporary Reader and its buffer live until the end of this statement, long enough
    // because the status is returned by value.
    return Reader(source).reader.read_int(count);
}

TEST(InputReaderTest, ReadsTheCountAsAStreamDoes)
{
    struct Case
    {
        std::string input;
        Status status;
        // Compared only where the status is ok; the zeros in the failing rows are placeholders.
        int count;
    };
    // Digits are decimal even after a leading zero, so "010" is 10, and "0x5" stops at the x and
    // gives 0. The lowest int is written as a difference because 2147483648 alone does not fit an
    // int. The NUL byte needs the string constructor, since a literal would end at it.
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

// At a terminal each read hands over one line; the reader must not ask for
// another line while the one it has still holds what a step needs.
TEST(InputReaderTest, AsksTheSourceOnlyWhenItHasNothingLeft)
{
    // The source hands over "4\n", "ab\n", "cd\n" and "x y\n". The newline ends the count without
    // a second read, four characters take two more, and both targets come from the fourth.
    ChunkedSource source("4\nab\ncd\nx y\n", {2, 3, 3, 4});
    Reader r(source);
    InputReader& reader = r.reader;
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
    ChunkedSource source("2 a", {}, "bc");
    Reader r(source);
    InputReader& reader = r.reader;
    int count = 0;
    ASSERT_EQ(reader.read_int(count), Status::ok);
    char sequence[2];
    std::size_t stored = 0;
    EXPECT_EQ(reader.read_chars(sequence, 2, stored), Status::end_of_input);
    // The one character found before the end is still stored and counted, although the call as a
    // whole fails.
    EXPECT_EQ(stored, 1u);
    char target = 0;
    EXPECT_EQ(reader.read_char(target), Status::end_of_input);
    EXPECT_EQ(source.reads, 2u);
}

// The end can come while the count is still being read, as with 3 and
// Ctrl-D at a terminal: the count stands, and the next read fails at once.
TEST(InputReaderTest, StaysAtTheEndThatCameDuringTheCount)
{
    ChunkedSource source("3", {}, "abc z");
    Reader r(source);
    InputReader& reader = r.reader;
    int count = 0;
    ASSERT_EQ(reader.read_int(count), Status::ok);
    EXPECT_EQ(count, 3);
    char sequence[3];
    std::size_t stored = 0;
    EXPECT_EQ(reader.read_chars(sequence, 3, stored), Status::end_of_input);
    EXPECT_EQ(stored, 0u);
    // One read gave the digit and the second, needed to see whether more digits follow, met the
    // end. The sequence adds none, so "abc z" is never reached.
    EXPECT_EQ(source.reads, 2u);
}

// What the reads have used up, wherever the buffer's edges fall.
TEST(InputReaderTest, CountsWhatItHasUsedUp)
{
    // The count ends after 2 + 5 = 7 bytes, the sequence after 7 + 40 + 3 = 50, and the target
    // after 50 + 30 + 1 = 81, the whole input. Bytes buffered but not yet used must not be
    // counted, which matters most with chunks of 16 and 100.
    const std::string input =
        "  12345" + std::string(40, ' ') + "abc" + std::string(30, '\n') + "d";
    for (std::size_t chunk_size : {1u, 3u, 16u, 100u}) {
        SCOPED_TRACE("chunks of " + std::to_string(chunk_size));
        ChunkedSource source(input, {chunk_size});
        Reader r(source);
        InputReader& reader = r.reader;
        int count = 0;
        ASSERT_EQ(reader.read_int(count), Status::ok);
        EXPECT_EQ(reader.consumed(), 7u);
        char sequence[3];
        std::size_t stored = 0;
        ASSERT_EQ(reader.read_chars(sequence, 3, stored), Status::ok);
        EXPECT_EQ(reader.consumed(), 50u);
        char target = 0;
        ASSERT_EQ(reader.read_char(target), Status::ok);
        EXPECT_EQ(reader.consumed(), input.size());
    }
}

TEST(InputReaderTest, ReportsAFailedReadOnceAndThenStops)
{
    FailingSource source;
    Reader r(source);
    InputReader& reader = r.reader;
    int count = 0;
    EXPECT_EQ(reader.read_int(count), Status::read_error);
    EXPECT_EQ(reader.error(), EIO);
    char c = 0;
    EXPECT_EQ(reader.read_char(c), Status::read_error);
    EXPECT_EQ(source.reads, 1);
}

TEST(InputReaderTest, KeepsFailingAfterABadCount)
{
    ChunkedSource source("x 3 abc");
    Reader r(source);
    InputReader& reader = r.reader;
    int count = 0;
    EXPECT_EQ(reader.read_int(count), Status::not_a_number);
    // The bad character is not skipped to reach the valid 3 behind it; the first failure decides
    // every later call, whatever it asks for.
    EXPECT_EQ(reader.read_int(count), Status::not_a_number);
    char c = 0;
    EXPECT_EQ(reader.read_char(c), Status::not_a_number);
}

} // namespace
