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

// Input that can be read at any offset: a regular file.
class FileSource
{
  public:
    virtual ~FileSource() = default;

    // The file's size now; it may change while the file is read.
    virtual std::uint64_t size() = 0;

    // Up to `capacity` bytes from `offset`, as pread(2): fewer only at the end.
    virtual ByteSource::Chunk read_at(std::uint64_t offset, char* buffer, std::size_t capacity) = 0;

    // Whether several threads may read at once, each what one reader would.
    virtual bool reads_apart() const { return false; }
};
