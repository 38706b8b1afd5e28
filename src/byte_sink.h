#pragma once

#include <cstddef>

// Where the output goes: standard output in the program, a string in the
// tests.
class ByteSink
{
  public:
    virtual ~ByteSink() = default;

    // Writes all of [data, data + size). Returns 0, or the errno value of the
    // write that failed.
    virtual int write(const char* data, std::size_t size) = 0;
};
