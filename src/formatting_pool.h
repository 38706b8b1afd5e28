#pragma once

#include "output_writer.h"
#include "worker_threads.h"

#include <cstddef>
#include <cstdint>
#include <memory>

// Threads that format the report's lines, each piece of the matches into
// a small buffer of its own, which the main thread writes out in order:
// the output is byte for byte what one thread would write, and memory is
// bounded by two pieces a thread.
class FormattingPool
{
  public:
    // Null when not even one thread, or the buffers, could be had.
    static std::unique_ptr<FormattingPool> start(unsigned threads, std::size_t piece);
    ~FormattingPool();

    // Writes the lines of positions[0 .. count) to `output`.
    void write(const std::uint32_t* positions, std::size_t count, OutputWriter& output);

  private:
    struct Worker;

    explicit FormattingPool(std::size_t piece);
    static void work(void* worker);

    std::unique_ptr<Worker[]> workers_;
    unsigned started_ = 0;
    const std::size_t piece_;
    // The matches being written, and whether the threads are to end; set
    // before `start` is posted.
    const std::uint32_t* positions_ = nullptr;
    std::size_t count_ = 0;
    bool stopping_ = false;
    Semaphore done_; // a thread has formatted its pieces of the matches
};
