#pragma once

#include <cstddef>
#include <sys/types.h>

// Reads and writes on a descriptor as the program needs them: a signal does
// not cut them short, and a descriptor that its opener left non-blocking is
// waited on, not taken as failed.
namespace descriptor {

// read(2) that goes on after signals and waits where a non-blocking
// descriptor has nothing yet. -1 with errno set when the read fails.
ssize_t read_some(int fd, char* buffer, std::size_t capacity);

// Writes all of [data, data + size). Returns 0, or the errno value of the
// write that failed.
int write_all(int fd, const char* data, std::size_t size);

} // namespace descriptor
