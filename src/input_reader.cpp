#include "input_reader.h"

#include <cstdint>
#include <cstring>
#include <limits>

namespace {

// Large enough that a hundred megabytes take only a few thousand reads; a pipe
// hands over at most this much at a time anyway.
constexpr std::size_t kBufferSize = std::size_t{64} * 1024;

// White space as the classic locale classes it: blank, \t, \n, \v, \f, \r.
bool is_white_space(char c)
{
    return c == ' ' || static_cast<unsigned char>(c - '\t') <= '\r' - '\t';
}

bool is_digit(char c)
{
    return static_cast<unsigned char>(c - '0') <= 9;
}

// True when some byte of `word` is below 0x21: every white space byte is. It
// never misses one; it may also fire on control bytes, which the caller then
// looks at one by one.
bool may_hold_white_space(std::uint64_t word)
{
    constexpr std::uint64_t ones = 0x0101010101010101;
    constexpr std::uint64_t high_bits = 0x8080808080808080;
    return ((word - ones * 0x21) & ~word & high_bits) != 0;
}

// Copies the bytes of [from, from_end) that are not white space to `to`,
// until either the input or the room up to `to_end` is used up. This is the
// hot loop of the program: text holds white space only every few dozen bytes,
// so most words of eight bytes go across whole, and only a word that may hold
// white space is looked at byte by byte.
void copy_without_white_space(const char*& from_io, const char* from_end, char*& to_io,
                              char* to_end)
{
    // Locals, so that the stores through `to` cannot be taken to change them.
    const char* from = from_io;
    char* to = to_io;
    while (from_end - from >= 8 && to_end - to >= 8) {
        std::uint64_t word;
        std::memcpy(&word, from, 8);
        if (!may_hold_white_space(word)) {
            std::memcpy(to, &word, 8);
            to += 8;
        } else {
            for (int i = 0; i < 8; ++i) {
                to[0] = from[i];
                to += !is_white_space(from[i]);
            }
        }
        from += 8;
    }
    while (from != from_end && to != to_end) {
        const char c = *from++;
        *to = c;
        to += !is_white_space(c);
    }
    from_io = from;
    to_io = to;
}

} // namespace

InputReader::InputReader(ByteSource& source) : source_(source), buffer_(new char[kBufferSize]) {}

InputReader::Status InputReader::fail(Status status)
{
    failure_ = status;
    return status;
}

// Refills the buffer once it is used up. Once the source has ended it is not
// asked again, as a stream at its end does not ask.
bool InputReader::fill()
{
    if (next_ != end_) {
        return true;
    }
    if (source_ended_ || failure_ != Status::ok) {
        return false;
    }
    ByteSource::Chunk chunk = source_.read(buffer_.get(), kBufferSize);
    if (chunk.error != 0) {
        error_ = chunk.error;
        failure_ = Status::read_error;
        return false;
    }
    if (chunk.size == 0) {
        source_ended_ = true;
        return false;
    }
    next_ = buffer_.get();
    end_ = next_ + chunk.size;
    return true;
}

bool InputReader::skip_white_space()
{
    while (fill()) {
        while (next_ != end_ && is_white_space(*next_)) {
            ++next_;
        }
        if (next_ != end_) {
            return true;
        }
    }
    return false;
}

InputReader::Status InputReader::read_int(int& value)
{
    if (failure_ != Status::ok) {
        return failure_;
    }
    if (!skip_white_space()) {
        return fail(failure_ == Status::ok ? Status::end_of_input : failure_);
    }

    bool negative = false;
    if (*next_ == '-' || *next_ == '+') {
        negative = *next_ == '-';
        ++next_;
    }

    // As the stream does, take every digit, also past an overflow, and judge
    // the number only when it has ended.
    const std::uint64_t limit = negative ? std::uint64_t{1} + std::numeric_limits<int>::max()
                                         : std::uint64_t{std::numeric_limits<int>::max()};
    std::uint64_t magnitude = 0;
    bool any_digit = false;
    bool too_large = false;
    while (fill() && is_digit(*next_)) {
        any_digit = true;
        magnitude = magnitude * 10 + static_cast<unsigned>(*next_ - '0');
        too_large = too_large || magnitude > limit;
        if (too_large) {
            magnitude = limit;
        }
        ++next_;
    }
    if (failure_ != Status::ok) {
        return failure_;
    }
    if (!any_digit) {
        return fail(Status::not_a_number);
    }
    if (too_large) {
        return fail(Status::out_of_range);
    }
    value = negative ? static_cast<int>(-static_cast<std::int64_t>(magnitude))
                     : static_cast<int>(magnitude);
    return Status::ok;
}

InputReader::Status InputReader::read_char(char& value)
{
    std::size_t stored = 0;
    return read_chars(&value, 1, stored);
}

InputReader::Status InputReader::read_chars(char* out, std::size_t count, std::size_t& stored)
{
    char* to = out;
    char* const to_end = out + count;
    while (to != to_end && failure_ == Status::ok && fill()) {
        copy_without_white_space(next_, end_, to, to_end);
    }
    stored = static_cast<std::size_t>(to - out);
    if (to == to_end && failure_ == Status::ok) {
        return Status::ok;
    }
    return fail(failure_ == Status::ok ? Status::end_of_input : failure_);
}
