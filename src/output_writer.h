#pragma once

#include "byte_sink.h"

#include <atomic>
#include <cstddef>
#include <string_view>

// Output gathered into blocks. Lines between which nothing is read may wait
// in the block; flush() sends them before each read that a person may have
// to answer and before the program ends.
//
// The first write that fails ends the output: nothing more is sent, and
// flush() reports the failure from then on.
class OutputWriter
{
  public:
    // Gathers in [buffer, buffer + capacity), which the caller owns, so that
    // writing itself never needs memory that may not be there. Lines end
    // with `line_end`, "\n" or "\r\n".
    OutputWriter(ByteSink& sink, char* buffer, std::size_t capacity,
                 std::string_view line_end = "\n");

    // Adds `text` and a line end.
    void line(std::string_view text);

    // How the lines end, for text that comes with its line ends made.
    std::string_view line_end() const { return line_end_; }

    // Adds [data, data + size) as it is. What does not fit behind what is
    // gathered, or is large, goes out at once, after it.
    void put(const char* data, std::size_t size);

    // Space for `size` bytes behind what is gathered, sending that first if
    // need be; null when the whole block is smaller. What is written there
    // counts once added() says how much of it.
    char* space_for(std::size_t size);
    void added(std::size_t size) { used_ += size; }

    // Sends what is gathered. False when any write so far has failed.
    bool flush();

    // The errno value behind a failed flush.
    int error() const { return error_.load(std::memory_order_relaxed); }

    // Whether a write has failed, so that work for the output can stop:
    // safe to ask from any thread while another writes.
    bool failed() const { return error() != 0; }

  private:
    void send(const char* data, std::size_t size);

    ByteSink& sink_;
    char* const buffer_;
    const std::size_t capacity_;
    const std::string_view line_end_;
    std::size_t used_ = 0;
    std::atomic<int> error_{0};
};
