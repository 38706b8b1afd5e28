// The formatting pool itself: its threads once a write has failed, and how
// far ahead of the writer they format.

#include "formatting_pool.h"
#include "output_writer.h"
#include "string_sink.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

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

// Pieces of lines of 2 bytes, each as many buffers long as `buffers` says,
// that tell each buffer's formatting to whoever waits for it.
class PiecesOfBuffers : public ReportPieces
{
  public:
    PiecesOfBuffers(std::vector<std::size_t> buffers, std::size_t lines_a_buffer)
        : buffers_(std::move(buffers)), lines_a_buffer_(lines_a_buffer)
    {
    }

    std::size_t count() const override { return buffers_.size(); }
    std::size_t size(std::size_t index) const override { return buffers_[index] * lines_a_buffer_; }
    std::size_t format(std::size_t index, std::size_t& done, char* to,
                       std::size_t capacity) const override
    {
        const std::size_t lines = std::min(size(index) - done, capacity / 2);
        for (std::size_t i = 0; i < lines; ++i) {
            std::memcpy(to + 2 * i, "x\n", 2);
        }
        done += lines;
        {
            const std::lock_guard<std::mutex> hold(lock_);
            ++formatted_;
        }
        changed_.notify_all();
        return 2 * lines;
    }

    // True once `buffers` buffers are formatted; false when they were not
    // within a time that only a thread that waits for the caller misses.
    bool formatted(std::size_t buffers) const
    {
        std::unique_lock<std::mutex> hold(lock_);
        return changed_.wait_for(hold, std::chrono::seconds(10),
                                 [&] { return formatted_ >= buffers; });
    }

  private:
    const std::vector<std::size_t> buffers_;
    const std::size_t lines_a_buffer_;
    mutable std::mutex lock_;
    mutable std::condition_variable changed_;
    mutable std::size_t formatted_ = 0;
};

// Writes that each first wait for what `before` waits for.
class WritesThatWait : public ByteSink
{
  public:
    explicit WritesThatWait(std::function<void()> before) : before_(std::move(before)) {}

    int write(const char*, std::size_t) override
    {
        before_();
        return 0;
    }

  private:
    const std::function<void()> before_;
};

// A piece that fits a thread's two buffers is formatted whole while the
// writer writes its first buffer, whatever the pieces before it held: a
// piece of one buffer before it too. A thread that waited on that write to
// format the piece's second buffer would have the writer wait on it in turn.
TEST(FormattingPoolTest, APieceOfTwoBuffersIsFormattedWholeWhileItsFirstIsWritten)
{
    constexpr std::size_t kBuffer = 200; // lines of 2 bytes: 100 a buffer
    for (const std::vector<std::size_t>& shape :
         {std::vector<std::size_t>{2, 2, 2}, {1, 2, 2}, {1, 1, 2, 2}, {2, 1, 2, 1, 2}}) {
        const PiecesOfBuffers pieces(shape, kBuffer / 2);
        // Each write waits until its whole piece is formatted.
        std::vector<std::size_t> formatted_by_then;
        std::size_t all = 0;
        for (const std::size_t buffers : shape) {
            all += buffers;
            formatted_by_then.insert(formatted_by_then.end(), buffers, all);
        }
        std::size_t writes = 0;
        bool held = false;
        WritesThatWait sink([&] {
            held = held || !pieces.formatted(formatted_by_then[writes]);
            ++writes;
        });
        char block[16]; // every buffer a write of its own
        OutputWriter output(sink, block, sizeof block);
        const std::unique_ptr<FormattingPool> pool = FormattingPool::start(1, kBuffer);
        ASSERT_TRUE(pool);
        pool->write(pieces, output);
        EXPECT_FALSE(held) << "pieces of " << testing::PrintToString(shape) << " buffers";
        EXPECT_EQ(writes, all);
    }
}

} // namespace
