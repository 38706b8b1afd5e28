// The report formatted on several threads against plain formatting, with
// pieces, batches and output blocks small enough that every edge between
// them is crossed.

#include "output_writer.h"
#include "report.h"
#include "string_sink.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <string>
#include <vector>

namespace {

// Every number of digits with its neighbours, then a long run of
// neighbours, as a report with many matches has.
std::vector<std::size_t> many_positions()
{
    std::vector<std::size_t> positions = {0};
    for (std::size_t power = 10; power <= std::size_t{1000000000}; power *= 10) {
        for (std::size_t near : {power - 1, power, power + 1}) {
            positions.push_back(near);
        }
    }
    for (std::size_t position = 0; position < 700; ++position) {
        positions.push_back(std::size_t{2147483647} - 699 + position);
    }
    return positions;
}

std::string plainly_formatted(const std::vector<std::size_t>& positions)
{
    std::string text;
    for (std::size_t position : positions) {
        text += "the index is " + std::to_string(position) + "\n";
    }
    return text;
}

std::string report(const std::vector<std::size_t>& positions, const ReportShape& shape,
                   std::size_t block)
{
    StringSink sink;
    std::vector<char> buffer(block);
    OutputWriter output(sink, buffer.data(), buffer.size());
    Report report(output, shape);
    for (std::size_t position : positions) {
        report.match(position);
    }
    report.finish();
    EXPECT_TRUE(output.flush());
    return sink.text;
}

TEST(FormattingPoolTest, SeveralThreadsWriteWhatOneWrites)
{
    const std::vector<std::size_t> positions = many_positions();
    const std::string expected = plainly_formatted(positions);
    struct Row
    {
        unsigned threads;
        std::size_t alone, gathered, piece;
    };
    const Row rows[] = {
        {1, 1, 1, 1},     {2, 1, 1, 1},       {2, 1, 7, 3},
        {3, 5, 64, 1},    {3, 1, 100, 7},     {4, 300, 64, 64},
        {8, 1, 1000, 9},  {2, 1, 5000, 64},   {3, 1, 4, 16},
        {0, 1, 31, 5},    {5, 257, 250, 250}, {2, 2000, 8, 2},
        {3, 1, 777, 777}, {2, 1, 2, 1},       {0, 1, 1 << 18, 1 << 13},
    };
    for (const Row& row : rows) {
        for (std::size_t block : {32, 100, 4096}) {
            ReportShape shape;
            shape.threads = row.threads;
            shape.alone = row.alone;
            shape.gathered = row.gathered;
            shape.piece = row.piece;
            SCOPED_TRACE(std::to_string(row.threads) + " threads after " +
                         std::to_string(row.alone) + " lines, " + std::to_string(row.gathered) +
                         " gathered in pieces of " + std::to_string(row.piece) + ", a block of " +
                         std::to_string(block));
            EXPECT_EQ(report(positions, shape, block), expected);
        }
    }
}

// The threads hand pieces to each other at varied moments when the runs
// are many; a lost or doubled hand-over shows as a different report.
TEST(FormattingPoolTest, ManyRunsAgree)
{
    std::vector<std::size_t> positions;
    for (std::size_t position = 0; position < 3000; position += 1 + position % 7) {
        positions.push_back(position);
    }
    const std::string expected = plainly_formatted(positions);
    for (std::size_t run = 0; run < 200; ++run) {
        ReportShape shape;
        shape.threads = 2 + run % 3;
        shape.alone = 1 + run % 5;
        shape.gathered = 50 + run;
        shape.piece = 1 + run % 13;
        ASSERT_EQ(report(positions, shape, 64), expected) << "run " << run;
    }
}

// Once a write has failed, the threads' pieces go nowhere and the report
// still ends.
TEST(FormattingPoolTest, AFailedWriteEndsTheOutput)
{
    FailingSink sink(EPIPE);
    char buffer[64];
    OutputWriter output(sink, buffer, sizeof buffer);
    ReportShape shape;
    shape.threads = 3;
    shape.alone = 1;
    shape.gathered = 100;
    shape.piece = 10;
    Report report(output, shape);
    for (std::size_t position = 0; position < 5000; ++position) {
        report.match(position);
    }
    report.finish();
    EXPECT_FALSE(output.flush());
    EXPECT_EQ(output.error(), EPIPE);
    EXPECT_EQ(sink.writes, 1);
}

} // namespace
