// A stored sequence searched on threads against one search.

#include "report.h"
#include "reports.h"
#include "stored_search.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

constexpr std::size_t kBlock = 32;

// A stored sequence searched in stretches, with matches at their edges,
// none, or nothing but matches.
TEST(StoredSearchTest, SeveralThreadsSearchASequenceAsOneDoes)
{
    for (const std::string& sequence :
         {mixed_sequence(), std::string(1000, 'x'), std::string(1000, 'y')}) {
        std::vector<std::size_t> positions;
        for (std::size_t i = 0; i < sequence.size(); ++i) {
            if (sequence[i] == 'x') {
                positions.push_back(i);
            }
        }
        for (const std::string line_end : {"\n", "\r\n"}) {
            const std::string expected = positions.empty() ? "Not found!" + line_end
                                                           : plainly_formatted(positions, line_end);
            for (const Shape& row : kShapes) {
                for (std::size_t block : {32u, 4096u}) {
                    SCOPED_TRACE(told(row) + ", a block of " + std::to_string(block) +
                                 told_line_end(line_end));
                    EXPECT_EQ(reported(shape_of(row), block, line_end,
                                       [&](Report& report) {
                                           report_matches(report, sequence.data(), sequence.size(),
                                                          'x', kernels_for(nullptr).scan,
                                                          stored_shape_of(row));
                                       }),
                              expected);
                }
            }
        }
    }
}

// A stored sequence with few matches, searched in parts on threads: parts
// of one character and more, threads that record one position and more, so
// that matches fall at every part's edges and overflow what a thread
// records; none, one at either end, and runs of them.
TEST(StoredSearchTest, ThreadsSearchingAheadReportASparseSequenceAsOneDoes)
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
            for (const std::size_t ahead : {1u, 7u, 100u, 1000u}) {
                for (const std::size_t recorded : {1u, 3u, 1000u}) {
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
