#include "output_writer.h"

#include "console.h"

#include <cstring>

namespace {

// A report of millions of lines goes out in a few thousand writes.
constexpr std::size_t kBufferSize = std::size_t{64} * 1024;

} // namespace

OutputWriter::OutputWriter() : buffer_(new char[kBufferSize]) {}

void OutputWriter::send(const char* data, std::size_t size)
{
    if (error_ == 0 && size > 0) {
        error_ = console::write_standard_output(data, size);
    }
}

void OutputWriter::line(std::string_view text)
{
    if (kBufferSize - used_ <= text.size()) {
        flush();
        if (kBufferSize <= text.size()) {
            send(text.data(), text.size());
            send("\n", 1);
            return;
        }
    }
    std::memcpy(buffer_.get() + used_, text.data(), text.size());
    used_ += text.size();
    buffer_[used_++] = '\n';
}

bool OutputWriter::flush()
{
    send(buffer_.get(), used_);
    used_ = 0;
    return error_ == 0;
}
