#pragma once

#include "byte_sink.h"

#include <cerrno>
#include <functional>
#include <string>
#include <utility>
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

// Writes that succeed `good` times, then fail with EPIPE, as a pipe whose
// reader has gone; `at_failure` runs at the first that fails.
class SinkWhoseReaderGoes : public ByteSink
{
  public:
    SinkWhoseReaderGoes(int good, std::function<void()> at_failure)
        : good_(good), at_failure_(std::move(at_failure))
    {
    }

    int write(const char*, std::size_t) override
    {
        if (writes_++ < good_) {
            return 0;
        }
        if (writes_ == good_ + 1) {
            at_failure_();
        }
        return EPIPE;
    }

  private:
    const int good_;
    const std::function<void()> at_failure_;
    int writes_ = 0;
};
