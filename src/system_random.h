#pragma once

#include <cstddef>

// Fills [to, to + size) with bytes from the system's own source of
// randomness. Where the system cannot give them, the bytes are made from
// the time, the process and where its memory lies, which still differ from
// one run to the next. One face, one body per platform:
// system_random_posix.cpp or system_random_win32.cpp.
void system_random(void* to, std::size_t size);
