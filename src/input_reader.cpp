#include "input_reader.h"

#include "kernels.h"
#include "white_space.h"

#include <limits>

InputReader::InputReader(ByteSource& source, char* buffer, std::size_t capacity,
                         CompactKernel compact_kernel)
    : source_(source), buffer_(buffer), capacity_(capacity), compact_(compact_kernel)
{
}

InputReader::Status InputReader::fail(Status status)
{
    failure_ = status;
    return status;
}

// Refills the buffer once it is used up. Once the source has ended it is not
// asked again, as a stream at its end does not ask: at a terminal the person
// would otherwise have to end the input a second time.
bool InputReader::fill()
{
    if (next_ != end_) {
        return true;
    }
    if (source_ended_ || failure_ != Status::ok) {
        return false;
    }
    const ByteSource::Chunk chunk = source_.read(buffer_, capacity_);
    if (chunk.error != 0) {
        error_ = chunk.error;
        failure_ = Status::read_error;
        return false;
    }
    if (chunk.size == 0) {
        source_ended_ = true;
        return false;
    }
    next_ = buffer_;
    end_ = next_ + chunk.size;
    taken_ += chunk.size;
    return true;
}

bool InputReader::skip_white_space()
{
    while (fill()) {
        next_ += white_space_run(next_, static_cast<std::size_t>(end_ - next_));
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
    stored = 0;
    while (stored != count && failure_ == Status::ok && fill()) {
        const Compacted step =
            compact_(next_, static_cast<std::size_t>(end_ - next_), out + stored, count - stored);
        next_ += step.consumed;
        stored += step.produced;
    }
    if (stored == count && failure_ == Status::ok) {
        return Status::ok;
    }
    return fail(failure_ == Status::ok ? Status::end_of_input : failure_);
}
