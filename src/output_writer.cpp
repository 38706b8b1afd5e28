#include "output_writer.h"

#include "console.h"

#include <charconv>
#include <cstring>
#include <string>

namespace {

// A report of millions of lines goes out in a few thousand writes.
constexpr std::size_t kBufferSize = 64 * 1024;

// "-2147483648"
constexpr std::size_t kLongestInt = 11;

} // namespace

OutputWriter::OutputWriter() : buffer_(new char[kBufferSize]) {}

// Where `size` more bytes can go, making room first if need be; null when
// they are more than the buffer holds.
char* OutputWriter::room_for(std::size_t size)
{
    if (kBufferSize - used_ < size) {
        flush();
    }
    return size <= kBufferSize ? buffer_.get() + used_ : nullptr;
}

void OutputWriter::append(std::string_view text)
{
    if (char* room = room_for(text.size())) {
        std::memcpy(room, text.data(), text.size());
        used_ += text.size();
    } else if (error_ == 0) {
        error_ = console::write_standard_output(text.data(), text.size());
    }
}

void OutputWriter::line(std::string_view text)
{
    append(text);
    append("\n");
}

void OutputWriter::line(std::string_view text, int number)
{
    char* const room = room_for(text.size() + kLongestInt + 1);
    if (room == nullptr) {
        append(text);
        line(std::to_string(number));
        return;
    }
    std::memcpy(room, text.data(), text.size());
    char* const digits = room + text.size();
    char* end = std::to_chars(digits, digits + kLongestInt, number).ptr;
    *end++ = '\n';
    used_ += static_cast<std::size_t>(end - room);
}

bool OutputWriter::flush()
{
    if (error_ == 0 && used_ > 0) {
        error_ = console::write_standard_output(buffer_.get(), used_);
    }
    used_ = 0;
    return error_ == 0;
}
