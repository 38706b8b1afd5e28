// The output in blocks: lines at the block's edges, and a failed write.

#include "output_writer.h"
#include "string_sink.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <string>
#include <vector>

namespace {

constexpr std::size_t kBlock = 32;

// A line that ends one byte before the block's end, at it, and one byte
// past it, and lines too long for any block; a CR LF may also be cut
// between its two bytes by the block's end.
TEST(OutputWriterTest, LinesMeetTheBlockEdgeExactly)
{
    for (const std::string line_end : {"\n", "\r\n"}) {
        for (std::size_t first = 1; first <= 2 * kBlock + 2; ++first) {
            for (std::size_t second : {0u, 1u, 2u, 29u, 30u, 31u, 32u, 33u}) {
                SCOPED_TRACE("lines of " + std::to_string(first) + " and " +
                             std::to_string(second) + (line_end == "\n" ? ", LF" : ", CR LF"));
                StringSink sink;
                std::vector<char> buffer(kBlock);
                OutputWriter output(sink, buffer.data(), buffer.size(), line_end);
                const std::string one(first - 1, 'x'), two(second, 'y');
                output.line(one);
                output.line(two);
                output.line("z");
                ASSERT_TRUE(output.flush());
                EXPECT_EQ(sink.text, one + line_end + two + line_end + "z" + line_end);
                for (std::size_t size : sink.writes) {
                    EXPECT_TRUE(size <= kBlock || size == one.size() || size == two.size())
                        << "a write of " << size << " bytes from a block of " << kBlock;
                }
            }
        }
    }
}

TEST(OutputWriterTest, TheFirstFailureEndsTheOutput)
{
    FailingSink sink(ENOSPC);
    char buffer[kBlock];
    OutputWriter output(sink, buffer, sizeof buffer);
    for (int i = 0; i < 20; ++i) {
        output.line("a line of text");
    }
    EXPECT_FALSE(output.flush());
    EXPECT_EQ(output.error(), ENOSPC);
    EXPECT_EQ(sink.writes, 1);
}

} // namespace
