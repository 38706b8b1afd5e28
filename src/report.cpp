/*
 * Turns match positions into output lines in batches, first on the calling thread and, once enough
 * lines have gone out, on a pool of threads. With a pool, two halves of one array alternate, so
 * one batch is formatted while the next gathers. From begin() until wait() the output is the
 * pool's, so later writes here wait first.
 */
#include "report.h"

#include "formatting_pool.h"
#include "lines.h"
#include "worker_threads.h"

#include <algorithm>
#include <iterator>
#include <new>

std::size_t PositionPieces::size(std::size_t index) const
{
    // The last piece may be short: 10000 positions in pieces of 4096 give 4096, 4096 and 1808. The
    // index must be below count(), or the subtraction can wrap.
    return std::min(piece_, count_ - index * piece_);
}

std::size_t PositionPieces::format(std::size_t index, std::size_t& done, char* to,
                                   std::size_t capacity) const
{
    const std::size_t lines = std::min(size(index) - done, capacity / kLongestLine);
    const std::size_t bytes =
        format_lines(positions_ + index * piece_ + done, lines, to, line_end_);
    done += lines;
    return bytes;
}

Report::Report(OutputWriter& output, const ReportShape& shape)
    : output_(output), shape_(shape),
      capacity_(std::clamp<std::size_t>(shape.before_threads, 1, std::size(few_))),
      being_written_(output.line_end())
{
}

Report::~Report()
{
    write_gathered();
    wait_until_written();
}

void Report::write_on_this_thread()
{
    if (char* at = output_.space_for(count_ * kLongestLine)) {
        output_.added(format_lines(gathered_, count_, at, output_.line_end()));
        return;
    }
    // A block too small for them all.
    for (std::size_t i = 0; i < count_; ++i) {
        char line[kLongestLine];
        output_.put(line, format_lines(gathered_ + i, 1, line, output_.line_end()));
    }
}

void Report::write_gathered()
{
    if (count_ == 0) {
        return;
    }
    if (failed()) {
        count_ = 0;
        return;
    }
    found_ = true;
    if (pool_) {
        // The pool may still be reading being_written_ and the half that gathers next, so neither
        // may change before this wait.
        wait_until_written();
        being_written_.hold(gathered_, count_, shape_.piece);
        pool_->begin(being_written_, output_);
        writing_ = true;
        half_ ^= 1;
        gathered_ = many_.get() + half_ * shape_.gathered;
    } else {
        write_on_this_thread();
    }
    written_ += count_;
    count_ = 0;
    // With the default shape, batches of 256 reach 65536 lines after 256 of them. count_ is
    // already 0 here, so gathered_ can move without losing matches.
    if (!tried_threads_ && written_ >= shape_.before_threads) {
        start_threads();
    }
}

std::size_t Report::buffer_size() const
{
    return std::max(shape_.buffer, kLongestLine);
}

std::size_t Report::lines_a_thread_holds() const
{
    return 2 * (buffer_size() / kLongestLine);
}

unsigned Report::threads() const
{
    return shape_.threads != 0 ? shape_.threads : default_threads();
}

// Called with nothing gathered. A report this long is likely to go on: the
// threads' start is small beside what is still to format.
void Report::start_threads()
{
    // Set before the attempt, so that a failed start is not tried again and the report stays on
    // this thread.
    tried_threads_ = true;
    const unsigned threads = this->threads();
    if (threads < 2) {
        return;
    }
    many_ = plain_array<std::uint32_t>(2 * shape_.gathered);
    if (many_) {
        pool_ = FormattingPool::start(threads, buffer_size());
    }
    if (pool_) {
        gathered_ = many_.get();
        capacity_ = shape_.gathered;
    }
}

// Waits until the matches the pool writes are written: until then the
// output is the pool's.
void Report::wait_until_written()
{
    if (writing_) {
        pool_->wait();
        writing_ = false;
    }
}

bool Report::write_pieces(const ReportPieces& pieces)
{
    write_gathered();
    if (!tried_threads_) {
        start_threads();
    }
    if (!pool_) {
        return false;
    }
    wait_until_written();
    // The call stands left of ||, since a found_ that is already true would otherwise skip the
    // writing.
    found_ = pool_->write(pieces, output_) > 0 || found_;
    return true;
}

void Report::finish()
{
    write_gathered();
    wait_until_written();
    if (!found_) {
        output_.line("Not found!");
    }
}
