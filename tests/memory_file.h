#pragma once

#include "byte_source.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <functional>
#include <string>
#include <utility>

// What reading `contents` as a file at `offset` gives.
inline ByteSource::Chunk read_of(const std::string& contents, std::uint64_t offset, char* buffer,
                                 std::size_t capacity)
{
    if (offset >= contents.size()) {
        return {0, 0};
    }
    const std::size_t size =
        std::min<std::size_t>(capacity, contents.size() - static_cast<std::size_t>(offset));
    contents.copy(buffer, size, static_cast<std::size_t>(offset));
    return {size, 0};
}

// A file held in memory. `before_read`, when set, runs before every read
// and may change the contents or make the read fail by returning an errno
// value, as a file that another process changes, or a failing disk, would.
class MemoryFile : public FileSource
{
  public:
    explicit MemoryFile(std::string contents) : contents(std::move(contents)) {}

    std::uint64_t size() override { return contents.size(); }

    // Nothing may change it while threads read it.
    bool reads_apart() const override { return !before_read; }

    ByteSource::Chunk read_at(std::uint64_t offset, char* buffer, std::size_t capacity) override
    {
        ++reads;
        if (before_read) {
            if (const int error = before_read(*this, offset)) {
                return {0, error};
            }
        }
        return read_of(contents, offset, buffer, capacity);
    }

    std::string contents;
    std::function<int(MemoryFile&, std::uint64_t offset)> before_read;
    // Counted for several threads at once, which may read a file that
    // nothing changes.
    std::atomic<std::size_t> reads{0};
};
