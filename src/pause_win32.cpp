#include "pause.h"

#include <cstring>
#include <io.h>
#include <windows.h>

namespace console {
namespace {

// What the Ctrl-C handler shares with the pause: set, it records that the
// interrupt came and wakes the wait, so that the console's mode is touched
// by the pause alone, never by the handler's thread.
HANDLE interrupted = nullptr;

BOOL WINAPI record_interruption(DWORD event)
{
    if (event != CTRL_C_EVENT && event != CTRL_BREAK_EVENT) {
        return FALSE; // closing or logging off: the process ends as usual
    }
    SetEvent(interrupted);
    return TRUE;
}

// The console's screen itself, wherever standard output has been sent.
class ConsoleScreen
{
  public:
    ConsoleScreen()
        : handle_(CreateFileA("CONOUT$", GENERIC_READ | GENERIC_WRITE,
                              FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0,
                              nullptr))
    {
    }
    ~ConsoleScreen()
    {
        if (handle_ != INVALID_HANDLE_VALUE) {
            CloseHandle(handle_);
        }
    }
    ConsoleScreen(const ConsoleScreen&) = delete;
    ConsoleScreen& operator=(const ConsoleScreen&) = delete;

    bool show(const char* text) const
    {
        const DWORD size = static_cast<DWORD>(std::strlen(text));
        DWORD shown = 0;
        return handle_ != INVALID_HANDLE_VALUE &&
               WriteConsoleA(handle_, text, size, &shown, nullptr) && shown == size;
    }

  private:
    HANDLE handle_;
};

// Shift, Ctrl, Alt, the Windows keys and the locks only change what the next
// key means; the person has not answered yet.
bool answers(const INPUT_RECORD& record)
{
    if (record.EventType != KEY_EVENT || !record.Event.KeyEvent.bKeyDown) {
        return false;
    }
    switch (record.Event.KeyEvent.wVirtualKeyCode) {
    case VK_SHIFT:
    case VK_CONTROL:
    case VK_MENU:
    case VK_LWIN:
    case VK_RWIN:
    case VK_CAPITAL:
    case VK_NUMLOCK:
    case VK_SCROLL:
        return false;
    default:
        return true;
    }
}

// Waits for a key to be pressed. Ends early when Ctrl-C or Ctrl-Break comes
// instead, or when the console can no longer be read, since waiting on then
// would be a silent wait.
void wait_for_a_key(HANDLE input)
{
    const HANDLE waits[] = {interrupted, input};
    for (;;) {
        if (WaitForMultipleObjects(2, waits, FALSE, INFINITE) != WAIT_OBJECT_0 + 1) {
            return;
        }
        INPUT_RECORD record;
        DWORD got = 0;
        if (!ReadConsoleInputW(input, &record, 1, &got) || (got == 1 && answers(record))) {
            return;
        }
    }
}

} // namespace

// There is no PAUSE command here that can be trusted: the command processor
// would write its text into redirected output, and asking for it by COMSPEC
// or by name would run whatever program that names. So: wait for one key,
// unechoed and without Enter, when a person is at the console; when input
// comes from a pipe, a file or NUL there is nobody to wait for.
void pause()
{
    // Asked of the C runtime's descriptor 0, the handle that the program's
    // reads use, which a parent that set up the runtime's descriptors may
    // have pointed elsewhere than the process's standard input handle; and
    // asked for a console, not a pipe, a file or NUL (for which _isatty is
    // true as well).
    const HANDLE input = reinterpret_cast<HANDLE>(_get_osfhandle(0));
    DWORD found_mode = 0;
    if (input == INVALID_HANDLE_VALUE || !GetConsoleMode(input, &found_mode)) {
        return;
    }
    interrupted = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    if (interrupted == nullptr || !SetConsoleCtrlHandler(record_interruption, TRUE)) {
        return;
    }
    const ConsoleScreen screen;
    if (screen.show("Press any key to continue . . . ")) {
        // No line input and no echo: one key, unseen, without Enter. No
        // virtual-terminal input: an arrow is one key event, not an escape
        // sequence whose rest would be left for the command processor.
        // Ctrl-C stays the interrupt.
        const DWORD one_key_mode =
            found_mode & ~static_cast<DWORD>(ENABLE_LINE_INPUT | ENABLE_ECHO_INPUT |
                                             ENABLE_VIRTUAL_TERMINAL_INPUT);
        // The key events come without that mode too, so a console that
        // refuses it is still waited on.
        const bool changed = SetConsoleMode(input, one_key_mode) != 0;
        wait_for_a_key(input);
        // Keys typed together with the one that answered must not spill
        // into the command processor once the program has ended.
        FlushConsoleInputBuffer(input);
        if (changed) {
            SetConsoleMode(input, found_mode);
        }
        screen.show("\r\n");
    }
    SetConsoleCtrlHandler(record_interruption, FALSE);

    // The console is as it was; the program ends as Ctrl-C or Ctrl-Break
    // ends a console program.
    if (WaitForSingleObject(interrupted, 0) == WAIT_OBJECT_0) {
        ExitProcess(static_cast<UINT>(STATUS_CONTROL_C_EXIT));
    }
}

} // namespace console
