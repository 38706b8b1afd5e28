#pragma once

#include "byte_sink.h"
#include "byte_source.h"

// The console as the program sees it. One face, one body per platform:
// console_posix.cpp or console_win32.cpp.
namespace console {

// Readies the standard streams before the first read or write.
void prepare();

// Standard input, as the C runtime's own reads see it (on Windows: in text
// mode, with line ends already joined).
ByteSource& standard_input();

// Standard input again, when it is a file that can be read at any offset
// and its bytes arrive untranslated; null otherwise.
FileSource* standard_input_file();

ByteSink& standard_output();

// Standard error, waited on like standard output, so that a message is not
// lost to a descriptor that its opener left non-blocking.
ByteSink& standard_error();

// The platform's own way to ask a program for help besides --help ("/?" on
// Windows), or null.
const char* help_switch();

} // namespace console
