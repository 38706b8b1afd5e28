#pragma once

#include <cstddef>
#include <cstdlib>
#include <memory>

// Room for the sequence. One face; prepare_storage has one body per platform,
// storage_posix.cpp or storage_win32.cpp.

struct ReleaseStorage
{
    void operator()(char* room) const { std::free(room); }
};

using Storage = std::unique_ptr<char[], ReleaseStorage>;

// Room for `size` characters, null when it cannot be had. The system hands
// it over only as it is first written, so room that no character reaches
// costs next to nothing.
inline Storage take_storage(std::size_t size)
{
    return Storage(static_cast<char*>(std::malloc(size)));
}

// Says that [room, room + size) is about to be written, so that the system
// may hand it over in one go rather than a page at a time. This is where
// the platforms differ.
void prepare_storage(char* room, std::size_t size);
