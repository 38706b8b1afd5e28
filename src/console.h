#pragma once

#include "byte_sink.h"
#include "byte_source.h"

// The console as the program sees it. One face, one body per platform:
// console_posix.cpp or console_win32.cpp.
namespace console {

// Readies the standard streams before the first read or write.
void prepare();

// Standard input, as a stream would see it (on Windows: ending at the first
// Ctrl-Z of a pipe or a file, as text mode ends it).
ByteSource& standard_input();

// Standard input again, when it is a file that can be read at any offset;
// null otherwise.
FileSource* standard_input_file();

ByteSink& standard_output();

// The platform's own way to ask a program for help besides --help ("/?" on
// Windows), or null.
const char* help_switch();

} // namespace console
