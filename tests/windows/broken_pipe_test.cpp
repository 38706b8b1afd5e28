// Every error that a write to a pipe whose reader has gone can give on
// Windows is told as the reader gone: "Broken pipe", as on POSIX, through
// the program's own mapping and the runtime's text for it.

#include "errors_win32.h"

#include <cstdio>
#include <cstring>
#include <windows.h>

int main()
{
    const struct
    {
        const char* name;
        DWORD error;
    } errors[] = {
        {"ERROR_BROKEN_PIPE", ERROR_BROKEN_PIPE},
        {"ERROR_NO_DATA", ERROR_NO_DATA},
        {"ERROR_PIPE_NOT_CONNECTED", ERROR_PIPE_NOT_CONNECTED},
    };
    int failed = 0;
    for (const auto& error : errors) {
        const char* told = std::strerror(console::errno_from(error.error));
        const bool right = std::strcmp(told, "Broken pipe") == 0;
        std::printf("%s %s is told as \"%s\"\n", right ? "[       OK ]" : "[  FAILED  ]",
                    error.name, told);
        failed += right ? 0 : 1;
    }
    return failed == 0 ? 0 : 1;
}
