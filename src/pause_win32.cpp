#include "pause.h"

#include <cstdlib>
#include <windows.h>

namespace console {
namespace {

// A console, not a pipe, a file or NUL (for which _isatty is true as well).
bool input_is_a_console()
{
    DWORD mode = 0;
    return GetConsoleMode(GetStdHandle(STD_INPUT_HANDLE), &mode) != 0;
}

} // namespace

// The command processor's own PAUSE, where a person can answer it; from a
// pipe it would only read the pipe and add its text to the output.
void pause()
{
    if (input_is_a_console()) {
        std::system("PAUSE");
    }
}

} // namespace console
