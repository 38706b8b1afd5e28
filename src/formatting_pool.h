#pragma once

#include "output_writer.h"
#include "worker_threads.h"

#include <cstddef>
#include <memory>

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
};

// Threads that format the report's lines, each piece into small buffers of
// its own, which the main thread writes out in order: the output is byte
// for byte what one thread would write, and memory is bounded by two
// buffers a thread.
class FormattingPool
{
  public:
    // Null when not even one thread, or the buffers, could be had.
    static std::unique_ptr<FormattingPool> start(unsigned threads, std::size_t buffer);
    ~FormattingPool();

    // Writes every piece to `output`, in order; how many bytes they took.
    std::size_t write(const ReportPieces& pieces, OutputWriter& output);

  private:
    struct Worker;

    explicit FormattingPool(std::size_t buffer);
    static void work(void* worker);

    std::unique_ptr<Worker[]> workers_;
    unsigned started_ = 0;
    const std::size_t buffer_;
    // The pieces being written, and whether the threads are to end; set
    // before `start` is posted.
    const ReportPieces* pieces_ = nullptr;
    std::size_t count_ = 0;
    bool stopping_ = false;
    Semaphore done_; // a thread has formatted its share of the pieces
};
