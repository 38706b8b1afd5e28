#pragma once

#include "byte_source.h"

#include <cstddef>

// The console as the program sees it. One face, one body per platform:
// console_posix.cpp or console_win32.cpp.
namespace console {

// Readies the standard streams before the first read or write.
void prepare();

// Standard input, as the C runtime's own reads see it (on Windows: in text
// mode, with line ends already joined).
ByteSource& standard_input();

// Writes all of [data, data + size) to standard output. Returns 0, or the
// errno value of the write that failed.
int write_standard_output(const char* data, std::size_t size);

// The closing "press any key" pause.
void pause();

} // namespace console
