#pragma once

#include "byte_sink.h"

#include <string>
#include <vector>

// Keeps what is written, and the size of every write.
class StringSink : public ByteSink
{
  public:
    int write(const char* data, std::size_t size) override
    {
        text.append(data, size);
        writes.push_back(size);
        return 0;
    }

    std::string text;
    std::vector<std::size_t> writes;
};

// Fails every write with `error`, and counts them.
class FailingSink : public ByteSink
{
  public:
    explicit FailingSink(int error) : error_(error) {}

    int write(const char*, std::size_t) override
    {
        ++writes;
        return error_;
    }

    int writes = 0;

  private:
    const int error_;
};
