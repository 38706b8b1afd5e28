#pragma once

#include <cstddef>

// Address room and the memory behind it, as the system hands them out. One
// face, one body per platform: pages_posix.cpp or pages_win32.cpp.
namespace pages {

// Address room for `size` bytes; null when it cannot be had.
char* reserve(std::size_t size);

// Makes [data, data + size) writable. Cheap, safe to ask again, and from two
// threads at once. False when the system has no memory to give.
bool commit(char* data, std::size_t size);

// Asks for the pages of committed [data, data + size) in one go, which costs
// a fraction of taking them by a fault each as they are first written. It
// leaves their contents alone, so another thread may be writing them.
void populate(char* data, std::size_t size);

// Gives the memory behind committed [data, data + size) back to the system,
// what it held lost; the room stays reserved until release. Safe from
// several threads at once, each on a share of its own, so that a large room is
// given back faster than release alone would.
void discard(char* data, std::size_t size);

// Gives back what reserve took.
void release(char* data, std::size_t size);

// How many threads, at most, prepare pages to advantage at once.
std::size_t preparers();

} // namespace pages
