#pragma once

#include "byte_source.h"
#include "kernels.h"

#include <cstddef>
#include <cstdint>

// A decimal digit, the only thing a count holds after its sign.
inline bool is_digit(char c)
{
    return static_cast<unsigned char>(c - '0') <= 9;
}

// Reads a count and characters exactly as `std::cin >> int` and
// `std::cin >> char` would at their default settings, but a block at a time.
//
// Like a stream, it takes from its source only when it has nothing left to
// give, so at a terminal it waits for a line only when the line before it is
// used up. Also like a stream, the first read that fails ends the input: every
// later read fails the same way without touching the source.
class InputReader
{
  public:
    enum class Status {
        ok,
        end_of_input, // nothing but white space before the end
        not_a_number, // the count does not start with digits (a sign may lead)
        out_of_range, // the count's digits do not fit in an int
        read_error,   // the source failed; error() tells why
    };

    // Reads through [buffer, buffer + capacity), which the caller owns, so
    // that reading itself never needs memory that may not be there.
    // The characters are closed up by `compact_kernel`.
    InputReader(ByteSource& source, char* buffer, std::size_t capacity,
                CompactKernel compact_kernel = compact);

    Status read_int(int& value);
    Status read_char(char& value);

    // Fills out[0 .. count) as `count` char extractions would. On failure,
    // `stored` tells how many characters arrived before it.
    Status read_chars(char* out, std::size_t count, std::size_t& stored);

    // The errno value behind a read_error.
    int error() const { return error_; }

    // How many bytes of the source the reads so far have used up; what was
    // taken from the source beyond them still waits in the buffer.
    std::uint64_t consumed() const { return taken_ - static_cast<std::uint64_t>(end_ - next_); }

  private:
    bool skip_white_space();
    bool fill();
    Status fail(Status status);

    ByteSource& source_;
    char* const buffer_;
    const std::size_t capacity_;
    const CompactKernel compact_;
    const char* next_ = nullptr;
    const char* end_ = nullptr;
    std::uint64_t taken_ = 0;
    bool source_ended_ = false;
    Status failure_ = Status::ok;
    int error_ = 0;
};
