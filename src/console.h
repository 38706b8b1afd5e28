#pragma once

#include "byte_sink.h"
#include "byte_source.h"
#include "kernels.h"

#include <cstdint>
#include <string_view>

// The console as the program sees it. One face, one body per platform:
// console_posix.cpp or console_win32.cpp.
namespace console {

// Readies the standard streams before the first read or write. Where input
// ends at a byte of its own (on Windows, the first Ctrl-Z of a pipe or a
// file), `scan`, the scan kernel in use, may look for it in what is read.
void prepare(ScanKernel scan);

// Standard input, as a stream would see it (on Windows: ending at the first
// Ctrl-Z of a pipe or a file, as text mode ends it).
ByteSource& standard_input();

// Standard input again, when it is a file that can be read at any offset;
// null otherwise, and null when standard output writes into that same file:
// the run's own output would overwrite what it has yet to read, so it must
// read the input once, as a stream does.
FileSource* standard_input_file();

// Leaves standard input's position just past the `used` bytes that the run
// took from it, counted from where it stood at the start, as a C stream
// leaves a file at exit: the next program reading the same input, as in
// `{ charsearch; cat; } < f`, begins there. `looked_further` says that the
// run also looked at the byte after them, as a stream peeks at the byte that
// stops a read that fails, or finds the input's end there; a run that read
// all it needed did not. Where standard input has no position of its own to
// set, nothing happens.
void leave_standard_input_at(std::uint64_t used, bool looked_further);

// How a line ends on the way out, as a text stream writes "\n": CR LF on
// Windows.
std::string_view line_end();

// Standard output as a text stream writes it: every "\n" goes out as
// line_end().
ByteSink& standard_output();

// Standard output for lines that already end with line_end(), as the
// report's do: written as they are, without the pass over every byte that
// standard_output() makes where the line end is not "\n".
ByteSink& raw_standard_output();

// Standard error, waited on like standard output, so that a message is not
// lost to a descriptor that its opener left non-blocking.
ByteSink& standard_error();

// The platform's own way to ask a program for help besides --help ("/?" on
// Windows), or null.
const char* help_switch();

} // namespace console
