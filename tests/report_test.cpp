// The report's lines against plain formatting.

#include "output_writer.h"
#include "report.h"
#include "reports.h"
#include "stored_search.h"
#include "string_sink.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

constexpr std::size_t kBlock = 32;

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

// A stored sequence with few matches, searched in parts on threads: parts
// of one character and more, threads that record one position and more, so
// that matches fall at every part's edges and overflow what a thread
// records; none, one at either end, and runs of them.
TEST(ReportTest, ThreadsSearchingAheadReportASparseSequenceAsOneDoes)
{
    const std::string none(1000, 'y');
    const std::string sequences[] = {mixed_sequence(), none, none + 'x', 'x' + none,
                                     none + "xx" + none};
    for (const std::string& sequence : sequences) {
        std::string expected;
        for (std::size_t i = 0; i < sequence.size(); ++i) {
            if (sequence[i] == 'x') {
                expected += "the index is " + std::to_string(i) + "\n";
            }
        }
        if (expected.empty()) {
            expected = "Not found!\n";
        }
        for (const unsigned threads : {1u, 2u, 3u, 8u}) {
            for (const std::size_t ahead : {1, 7, 100, 1000}) {
                for (const std::size_t recorded : {1, 3, 1000}) {
                    SCOPED_TRACE(std::to_string(threads) + " threads, parts of at least " +
                                 std::to_string(ahead) + ", " + std::to_string(recorded) +
                                 " recorded, " + std::to_string(sequence.size()) + " characters");
                    ReportShape shape;
                    shape.threads = threads;
                    StoredSearchShape search;
                    // A sample too short to find the matches dense.
                    search.long_sequence = 10;
                    search.sparse = 1;
                    search.ahead = ahead;
                    search.recorded = recorded;
                    EXPECT_EQ(reported(shape, kBlock, "\n",
                                       [&](Report& report) {
                                           report_matches(report, sequence.data(), sequence.size(),
                                                          'x', kernels_for(nullptr).scan, search);
                                       }),
                              expected);
                }
            }
        }
    }
}

} // namespace
