// The report formatted on several threads against plain formatting, with
// pieces, batches and output blocks small enough that every edge between
// them is crossed.

#include "file_search.h"
#include "memory_file.h"
#include "output_writer.h"
#include "reference_stream.h"
#include "report.h"
#include "reports.h"
#include "runs.h"
#include "stored_search.h"
#include "string_sink.h"
#include "worker_threads.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <functional>
#include <limits>
#include <memory>
#include <string>
#include <utility>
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

// With either line end: CR LF makes the longest line one byte longer
// than the buffers of one line above.
TEST(FormattingPoolTest, SeveralThreadsWriteWhatOneWrites)
{
    const std::vector<std::size_t> positions = many_positions();
    for (const std::string line_end : {"\n", "\r\n"}) {
        const std::string expected = plainly_formatted(positions, line_end);
        for (const Shape& row : kShapes) {
            for (std::size_t block : {32, 100, 4096}) {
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

// A stored sequence searched in stretches, with matches at their edges,
// none, or nothing but matches.
TEST(FormattingPoolTest, SeveralThreadsSearchASequenceAsOneDoes)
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
                for (std::size_t block : {32, 4096}) {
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
TEST(FormattingPoolTest, AFailedWriteEndsTheOutput)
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

// Both runs as main makes them, with the threads main gives them on this
// machine: a stored sequence long enough to be searched on them, and a
// file with more matches than one thread formats alone, its first pass on
// one thread and on those.
TEST(FormattingPoolTest, BothRunsReportALongSequenceAsTheStreamDoes)
{
    std::string input = "2200000\n";
    for (std::size_t i = 0; i < 2200000; ++i) {
        input += i % 3 == 0 ? 'x' : static_cast<char>('a' + i % 11);
        if (i % 100 == 99) {
            input += '\n';
        }
    }
    input += " x\n";
    EXPECT_EQ(difference_from_stream(input, run_stream_search(input)), "");
    EXPECT_EQ(difference_from_stream(input, run_file_search(input, scan_portable)), "");
    EXPECT_EQ(difference_from_stream(
                  input, run_file_search(input, scan_portable, 4096, 64, default_threads())),
              "");
}

// A file's report too long for the workspace, read again on the threads,
// ends its lines as the output does.
TEST(FormattingPoolTest, AFileReadAgainOnTheThreadsEndsItsLinesAsTheOutputDoes)
{
    std::string input = "300000\n";
    for (std::size_t i = 0; i < 300000; ++i) {
        input += i % 5 == 0 ? 'y' : 'x';
    }
    input += " x";
    const std::string expected = with_crlf(expected_output(input));
    MemoryFile file{input};
    std::vector<char> block(4096), buffer(4096);
    std::vector<std::uint32_t> positions(64);
    StringSink sink;
    OutputWriter output(sink, buffer.data(), buffer.size(), "\r\n");
    FileWorkspace work = {block.data(), block.size(), positions.data(), positions.size(), 4};
    work.parts_from = 0;
    EXPECT_EQ(search_file(file, output, scan_portable, work).failed, Outcome::Step::none);
    ASSERT_TRUE(output.flush());
    EXPECT_TRUE(sink.text == expected) << sink.text.size() << " bytes";
}

// Writes that succeed `good` times, then fail with EPIPE, as a pipe whose
// reader has gone; `at_failure` runs at the first that fails.
class SinkWhoseReaderGoes : public ByteSink
{
  public:
    SinkWhoseReaderGoes(int good, std::function<void()> at_failure)
        : good_(good), at_failure_(std::move(at_failure))
    {
    }

    int write(const char*, std::size_t) override
    {
        if (writes_++ < good_) {
            return 0;
        }
        if (writes_ == good_ + 1) {
            at_failure_();
        }
        return EPIPE;
    }

  private:
    const int good_;
    const std::function<void()> at_failure_;
    int writes_ = 0;
};

// Pieces of lines that count how many buffers the threads formatted.
class CountedPieces : public ReportPieces
{
  public:
    std::size_t count() const override { return 2000; }
    std::size_t size(std::size_t) const override { return 1000; }
    std::size_t format(std::size_t, std::size_t& done, char* to,
                       std::size_t capacity) const override
    {
        ++formatted;
        const std::size_t lines = std::min(size(0) - done, capacity / 2);
        for (std::size_t i = 0; i < lines; ++i) {
            std::memcpy(to + 2 * i, "x\n", 2);
        }
        done += lines;
        return 2 * lines;
    }

    mutable std::atomic<std::size_t> formatted{0};
};

// Once a write has failed, the threads stop at once: each formats at most
// the buffers it had begun or was free to begin, not what was left of the
// report, and what is begun after that formats nothing.
TEST(FormattingPoolTest, AFailedWriteStopsTheThreads)
{
    constexpr unsigned kThreads = 4;
    constexpr std::size_t kBuffer = 200; // lines of 2 bytes: 100 a buffer
    std::size_t at_failure = 0;
    const CountedPieces pieces;
    SinkWhoseReaderGoes sink(3, [&] { at_failure = pieces.formatted; });
    char block[64];
    OutputWriter output(sink, block, sizeof block);
    const std::unique_ptr<FormattingPool> pool = FormattingPool::start(kThreads, kBuffer);
    ASSERT_TRUE(pool);
    pool->write(pieces, output);
    EXPECT_EQ(output.error(), EPIPE);
    const std::size_t all = pieces.count() * pieces.size(0) / 100;
    EXPECT_LE(pieces.formatted - at_failure, 3 * kThreads)
        << "of " << all << " buffers, " << at_failure << " before the failure";
    const std::size_t after = pieces.formatted;
    pool->write(pieces, output);
    EXPECT_EQ(pieces.formatted, after);
}

// A file's second pass stops at the first failed write, on the threads or
// on the main one: the blocks it reads after that are few beside those of
// the whole pass.
TEST(FormattingPoolTest, AFailedWriteStopsReadingTheFile)
{
    constexpr std::size_t kCharacters = 4000000;
    const std::string input =
        std::to_string(kCharacters) + " " + std::string(kCharacters, 'a') + " a";
    for (const unsigned threads : {1u, 4u}) {
        SCOPED_TRACE(std::to_string(threads) + " threads");
        std::size_t reads[2] = {0, 0};
        for (const bool fails : {false, true}) {
            MemoryFile file{input};
            std::size_t reads_at_failure = 0;
            SinkWhoseReaderGoes sink(fails ? 2 : std::numeric_limits<int>::max(),
                                     [&] { reads_at_failure = file.reads; });
            std::vector<char> block(4096), buffer(4096);
            std::vector<std::uint32_t> positions(64);
            OutputWriter output(sink, buffer.data(), buffer.size());
            FileWorkspace work = {block.data(), block.size(), positions.data(), positions.size(),
                                  threads};
            work.parts_from = 0;
            const Outcome outcome = search_file(file, output, scan_portable, work);
            EXPECT_EQ(outcome.failed, fails ? Outcome::Step::output : Outcome::Step::none);
            reads[fails] = fails ? file.reads - reads_at_failure : file.reads.load();
        }
        EXPECT_LT(reads[1] * 10, reads[0])
            << reads[1] << " reads after the failure, " << reads[0] << " in a whole run";
    }
}

} // namespace
