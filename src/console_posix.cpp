#include "console.h"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <termios.h>
#include <unistd.h>

namespace console {
namespace {

class StandardInput : public ByteSource
{
  public:
    Chunk read(char* buffer, std::size_t capacity) override
    {
        for (;;) {
            const ssize_t got = ::read(STDIN_FILENO, buffer, capacity);
            if (got >= 0) {
                return {static_cast<std::size_t>(got), 0};
            }
            if (errno != EINTR) {
                return {0, errno};
            }
        }
    }
};

// The terminal settings that the pause found, for the signal handler to put
// back if the pause is cut short.
struct termios saved_settings;

void restore_and_die(int signal_number)
{
    tcsetattr(STDIN_FILENO, TCSANOW, &saved_settings);
    // The handler was reset on entry (SA_RESETHAND), so once it returns the
    // signal, pending again, ends the process as it would have.
    raise(signal_number);
}

const int kStopSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};

void catch_stop_signals()
{
    struct sigaction action;
    std::memset(&action, 0, sizeof action);
    action.sa_handler = restore_and_die;
    action.sa_flags = SA_RESETHAND;
    sigemptyset(&action.sa_mask);
    for (int signal_number : kStopSignals) {
        sigaddset(&action.sa_mask, signal_number);
    }
    for (int signal_number : kStopSignals) {
        sigaction(signal_number, &action, nullptr);
    }
}

void release_stop_signals()
{
    for (int signal_number : kStopSignals) {
        signal(signal_number, SIG_DFL);
    }
}

} // namespace

void prepare()
{
    // A reader that goes away must show up as a failed write that the program
    // reports, not as a silent death.
    signal(SIGPIPE, SIG_IGN);
}

ByteSource& standard_input()
{
    static StandardInput input;
    return input;
}

int write_standard_output(const char* data, std::size_t size)
{
    while (size > 0) {
        const ssize_t written = ::write(STDOUT_FILENO, data, size);
        if (written < 0) {
            if (errno == EINTR) {
                continue;
            }
            return errno;
        }
        data += written;
        size -= static_cast<std::size_t>(written);
    }
    return 0;
}

// There is no PAUSE command here, and asking a shell for one would run
// whatever program of that name PATH happens to hold. So: wait for one key,
// unechoed and without Enter, when a person is at the terminal; when input
// comes from a pipe or a file there is nobody to wait for.
void pause()
{
    if (!isatty(STDIN_FILENO) || tcgetattr(STDIN_FILENO, &saved_settings) != 0) {
        return;
    }
    static const char prompt[] = "Press any key to continue . . . ";
    write_standard_output(prompt, sizeof prompt - 1);

    catch_stop_signals();
    struct termios one_key = saved_settings;
    one_key.c_lflag &= static_cast<tcflag_t>(~(ICANON | ECHO));
    one_key.c_cc[VMIN] = 1;
    one_key.c_cc[VTIME] = 0;
    if (tcsetattr(STDIN_FILENO, TCSANOW, &one_key) == 0) {
        char key;
        while (::read(STDIN_FILENO, &key, 1) < 0 && errno == EINTR) {
        }
        // A key such as an arrow sends several bytes; the rest of them must
        // not spill into the shell once the program has ended.
        tcflush(STDIN_FILENO, TCIFLUSH);
        tcsetattr(STDIN_FILENO, TCSANOW, &saved_settings);
    }
    release_stop_signals();
    write_standard_output("\n", 1);
}

} // namespace console
