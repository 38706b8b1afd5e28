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
