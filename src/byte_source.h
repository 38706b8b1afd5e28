#pragma once

#include <cstddef>
#include <cstdint>

// Where the input comes from: standard input in the program, a string or a
// fuzzer's bytes in the tests.
class ByteSource
{
  public:
    struct Chunk
    {
        std::size_t size = 0; // 0 with error 0: the input has ended
        int error = 0;        // an errno value when reading failed
    };

    virtual ~ByteSource() = default;

    // Puts up to `capacity` bytes into `buffer`, as read(2) does: whatever is
    // ready, without waiting for the buffer to fill.
    virtual Chunk read(char* buffer, std::size_t capacity) = 0;
};

// What the system records of a file, which every write, truncation or
// change of its status moves on: its identity, size and links, and the
// times of its last write and of its last change of status, in the
// system's own units. Equal records before and after a reading mean that
// no ordinary writer touched the file in between.
struct FileRecord
{
    bool known = false; // false where the system would not say
    std::uint64_t volume = 0;
    std::uint64_t number[2] = {}; // the file's number on its volume
    std::uint64_t size = 0;
    std::uint64_t links = 0;
    std::int64_t written[2] = {};
    std::int64_t status_changed[2] = {};
};

// Input that can be read at any offset: a regular file.
class FileSource
{
  public:
    virtual ~FileSource() = default;

    // What the system records of the file now.
    virtual FileRecord record() = 0;

    // The file's size now; it may change while the file is read.
    virtual std::uint64_t size() = 0;

    // Up to `capacity` bytes from `offset`, as pread(2): fewer only at the end.
    virtual ByteSource::Chunk read_at(std::uint64_t offset, char* buffer, std::size_t capacity) = 0;

    // Whether several threads may read at once, each what one reader would.
    virtual bool reads_apart() const { return false; }
};
