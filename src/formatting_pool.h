#pragma once

#include "output_writer.h"
#include "plain_memory.h"
#include "worker_threads.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string_view>

// A report cut into pieces that can be formatted apart, each perhaps into
// several buffers.
class ReportPieces
{
  public:
    virtual ~ReportPieces() = default;
    virtual std::size_t count() const = 0;
    // Writes lines of piece `index` to [to, to + capacity), from where
    // `done` says and moving it on, until the piece ends or the next lines
    // might not fit; how many bytes they took. The piece has ended when
    // `done` reaches its size.
    virtual std::size_t format(std::size_t index, std::size_t& done, char* to,
                               std::size_t capacity) const = 0;
    virtual std::size_t size(std::size_t index) const = 0;
    // True once the pieces can give nothing more that holds, as a file that
    // changed while read again: what is formatted is written no further.
    virtual bool failed() const { return false; }
};

// Threads that format the report's lines, each piece into small buffers of
// its own, and one more that writes the buffers out in order: the output
// is byte for byte what one thread would write, and memory is bounded by
// two buffers a thread. The writing may go on while the caller gathers
// the next matches. Once a write or the pieces have failed, the threads
// stop formatting at once, and whatever is begun after that writes nothing.
class FormattingPool : public PlainlyAllocated
{
  public:
    // Null when not even one thread, or the buffers, could be had.
    static std::unique_ptr<FormattingPool> start(unsigned threads, std::size_t buffer);
    ~FormattingPool();

    // Starts writing every piece to `output`, in order, and returns at
    // once: the pieces and the output belong to the pool until wait().
    void begin(const ReportPieces& pieces, OutputWriter& output);
    // Waits until what begin() started is written; how many bytes it took.
    std::size_t wait();

    std::size_t write(const ReportPieces& pieces, OutputWriter& output)
    {
        begin(pieces, output);
        return wait();
    }

  private:
    struct Worker;

    explicit FormattingPool(std::size_t buffer);
    static void work(void* worker);
    static void write_all(void* pool);
    std::size_t write_in_order();
    void abandon();

    std::unique_ptr<Worker[]> workers_;
    unsigned started_ = 0;
    const std::size_t buffer_;
    // The pieces being written, where to, and whether the threads are to
    // end; set before `begun_` or a worker's `start` is posted.
    const ReportPieces* pieces_ = nullptr;
    std::size_t count_ = 0;
    OutputWriter* output_ = nullptr;
    bool stopping_ = false;
    std::atomic<bool> abandoned_{false}; // a write failed: nothing more is formatted
    std::size_t bytes_ = 0;              // what the last pieces took, once `written_`
    Semaphore done_;                     // a thread has formatted its pieces
    Semaphore begun_;                    // pieces are there to write, or the pool stops
    Semaphore written_;                  // the pieces are written
    WorkerThread writer_;
};
