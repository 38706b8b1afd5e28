// The report against plain formatting, its lines alone and on several
// threads, with pieces, batches and output blocks small enough that every
// edge between them is crossed.

#include "output_writer.h"
#include "report.h"
#include "reports.h"
#include "stored_search.h"
#include "string_sink.h"

#include <cerrno>
#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

constexpr std::size_t kBlock = 32;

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

// Every number of digits, the carries at every digit, and matches far apart
// and next to each other, across the edges of a small block.
TEST(ReportTest, WritesEveryPositionAsPlainFormattingDoes)
{
    std::vector<std::size_t> positions;
    for (std::size_t power = 1; power <= std::size_t{1000000000}; power *= 10) {
        for (std::size_t near : {power - 1, power, power + 1, 2 * power - 1, 9 * power + 9}) {
            if ((positions.empty() || near > positions.back()) && near < 2147482000) {
                positions.push_back(near);
            }
        }
    }
    for (std::size_t position = 0; position < 1200; ++position) {
        positions.push_back(std::size_t{2147482000} + position);
    }
    positions.insert(positions.begin(), 0);

    for (const std::string line_end : {"\n", "\r\n"}) {
        const std::string expected = plainly_formatted(positions, line_end);
        // Blocks too small for a whole line's copy, and large ones.
        for (std::size_t block : {kBlock, 2 * kBlock, std::size_t{4096}}) {
            SCOPED_TRACE("a block of " + std::to_string(block) + told_line_end(line_end));
            EXPECT_EQ(reported({}, block, line_end,
                               [&](Report& report) {
                                   for (std::size_t position : positions) {
                                       report.match(position);
                                   }
                               }),
                      expected);
        }
    }
}

TEST(ReportTest, SaysNotFoundOnlyWithoutAMatch)
{
    StringSink sink;
    char buffer[kBlock];
    OutputWriter output(sink, buffer, sizeof buffer);
    report_positions("abc", 3, 'z', output, scan_portable, 1);
    report_positions("abc", 3, 'c', output, scan_portable, 1);
    report_positions("", 0, 'a', output, scan_portable, 1);
    ASSERT_TRUE(output.flush());
    EXPECT_EQ(sink.text, "Not found!\nthe index is 2\nNot found!\n");
}

// With either line end: CR LF makes the longest line one byte longer
// than the buffers of one line above.
TEST(ReportTest, SeveralThreadsWriteWhatOneWrites)
{
    const std::vector<std::size_t> positions = many_positions();
    for (const std::string line_end : {"\n", "\r\n"}) {
        const std::string expected = plainly_formatted(positions, line_end);
        for (const Shape& row : kShapes) {
            for (std::size_t block : {32u, 100u, 4096u}) {
                SCOPED_TRACE(told(row) + ", a block of " + std::to_string(block) +
                             told_line_end(line_end));
                EXPECT_EQ(reported(shape_of(row), block, line_end,
                                   [&](Report& report) {
                                       for (std::size_t position : positions) {
                                           report.match(position);
                                       }
                                   }),
                          expected);
            }
        }
    }
}

// The threads hand pieces to each other at varied moments when the runs
// are many; a lost or doubled hand-over shows as a different report.
TEST(ReportTest, ManyRunsAgree)
{
    std::vector<std::size_t> positions;
    for (std::size_t position = 0; position < 3000; position += 1 + position % 7) {
        positions.push_back(position);
    }
    const std::string expected = plainly_formatted(positions);
    for (std::size_t run = 0; run < 200; ++run) {
        const Shape row = {2 + static_cast<unsigned>(run % 3), 1 + run % 5, 50 + run, 1 + run % 13,
                           24 + run % 50};
        ASSERT_EQ(reported(shape_of(row), 64, "\n",
                           [&](Report& report) {
                               for (std::size_t position : positions) {
                                   report.match(position);
                               }
                           }),
                  expected)
            << told(row);
    }
}

// Once a write has failed, the threads' pieces go nowhere and the report
// still ends.
TEST(ReportTest, AFailedWriteEndsTheOutput)
{
    FailingSink sink(EPIPE);
    char buffer[64];
    OutputWriter output(sink, buffer, sizeof buffer);
    Report report(output, shape_of({3, 1, 100, 10, 50}));
    for (std::size_t position = 0; position < 5000; ++position) {
        report.match(position);
    }
    report.finish();
    EXPECT_FALSE(output.flush());
    EXPECT_EQ(output.error(), EPIPE);
    EXPECT_EQ(sink.writes, 1);
}

} // namespace
