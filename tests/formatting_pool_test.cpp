// The formatting pool itself: its threads once a write has failed.

#include "formatting_pool.h"
#include "output_writer.h"
#include "string_sink.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <memory>

namespace {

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

} // namespace
