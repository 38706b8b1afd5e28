#pragma once

#include "byte_source.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdint>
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

// A file held in memory, which nothing changes.
class MemoryFile : public FileSource
{
  public:
    explicit MemoryFile(std::string held) : contents(std::move(held)) {}

    std::uint64_t size() override { return contents.size(); }
    bool reads_apart() const override { return true; }

    FileRecord record() override
    {
        FileRecord record;
        record.known = true;
        record.size = contents.size();
        return record;
    }

    ByteSource::Chunk read_at(std::uint64_t offset, char* buffer, std::size_t capacity) override
    {
        ++reads;
        const ByteSource::Chunk chunk = read_of(contents, offset, buffer, capacity);
        bytes_read += chunk.size;
        return chunk;
    }

    std::string contents;
    // Counted for several threads at once.
    std::atomic<std::size_t> reads{0};
    std::atomic<std::size_t> bytes_read{0};
};

// A file that several threads may read at once and that becomes another
// from its `at`-th read on, or whose `at`-th read fails, as a file that
// another process changes, or a failing disk, would.
class SwitchingFile : public FileSource
{
  public:
    SwitchingFile(std::string before, std::string after, std::size_t at, bool fails)
        : before_(std::move(before)), after_(std::move(after)), at_(at), fails_(fails)
    {
    }

    std::uint64_t size() override { return now().size(); }
    bool reads_apart() const override { return true; }

    // As the system records it: the switch moves it on, though the bytes
    // be the same, unless `times_put_back`, as a writer that sets the
    // file's times back after it has written would leave it; the size is
    // the true one. Not `recorded`, it tells nothing, as the system tells
    // nothing that moves of a device.
    FileRecord record() override
    {
        FileRecord record;
        if (!recorded) {
            return record;
        }
        record.known = true;
        record.size = now().size();
        record.written[0] = switched() && !times_put_back ? 1 : 0;
        return record;
    }

    ByteSource::Chunk read_at(std::uint64_t offset, char* buffer, std::size_t capacity) override
    {
        const std::size_t read = ++reads;
        if (fails_ && read == at_) {
            return {0, EIO};
        }
        return read_of(read >= at_ && !fails_ ? after_ : before_, offset, buffer, capacity);
    }

    std::atomic<std::size_t> reads{0};
    bool times_put_back = false;
    bool recorded = true;

  private:
    bool switched() const { return reads >= at_ && !fails_; }
    const std::string& now() const { return switched() ? after_ : before_; }

    const std::string before_, after_;
    const std::size_t at_;
    const bool fails_;
};
