/*
 * Gathers output in a caller's block and hands it to the sink in order, when space runs short, a
 * large run arrives or flush() is called. After a failed write, later bytes are dropped and the
 * first error stays.
 */
#include "output_writer.h"

#include <cstring>

OutputWriter::OutputWriter(ByteSink& sink, char* buffer, std::size_t capacity,
                           std::string_view line_end)
    : sink_(sink), buffer_(buffer), capacity_(capacity), line_end_(line_end)
{
}

void OutputWriter::send(const char* data, std::size_t size)
{
    if (!failed() && size > 0) {
        error_.store(sink_.write(data, size), std::memory_order_relaxed);
    }
}

void OutputWriter::line(std::string_view text)
{
    // The text and its line end must both fit behind what is gathered.
    const std::size_t size = text.size() + line_end_.size();
    if (capacity_ - used_ < size) {
        flush();
        if (capacity_ < size) {
            send(text.data(), text.size());
            send(line_end_.data(), line_end_.size());
            return;
        }
    }
    std::memcpy(buffer_ + used_, text.data(), text.size());
    std::memcpy(buffer_ + used_ + text.size(), line_end_.data(), line_end_.size());
    used_ += size;
}

void OutputWriter::put(const char* data, std::size_t size)
{
    // Copying a large run into the block would cost more than a write of
    // its own.
    if (capacity_ - used_ < size || size >= capacity_ / 4) {
        // What is gathered goes first, to keep the order; with a 64 KiB block, runs from 16 KiB up
        // take this path.
        flush();
        send(data, size);
        return;
    }
    std::memcpy(buffer_ + used_, data, size);
    used_ += size;
}

char* OutputWriter::space_for(std::size_t size)
{
    if (capacity_ - used_ < size) {
        flush();
        if (capacity_ < size) {
            return nullptr;
        }
    }
    // used_ is unchanged here, so bytes written at this place are not yet counted as gathered.
    return buffer_ + used_;
}

bool OutputWriter::flush()
{
    send(buffer_, used_);
    // Emptied even after a failure, so callers still get space.
    used_ = 0;
    return !failed();
}
