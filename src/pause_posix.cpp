#include "pause.h"

#include "descriptor_posix.h"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

namespace console {
namespace {

// What the handlers below need: the terminal settings that the pause found,
// and the one-key settings it uses.
struct termios found_settings;
struct termios one_key_settings;

// Every signal whose default action ends the process. Ignored ones and those
// the program ignores itself (SIGPIPE, SIGXFSZ) are left as they are.
const int kDeadlySignals[] = {
    SIGHUP,    SIGINT,  SIGQUIT, SIGILL,  SIGTRAP, SIGABRT,   SIGBUS,  SIGFPE, SIGUSR1,
    SIGSEGV,   SIGUSR2, SIGALRM, SIGTERM, SIGXCPU, SIGVTALRM, SIGPROF, SIGIO,  SIGSYS,
#ifdef SIGSTKFLT
    SIGSTKFLT,
#endif
#ifdef SIGPWR
    SIGPWR,
#endif
};

void restore_and_die(int signal_number)
{
    tcsetattr(STDIN_FILENO, TCSANOW, &found_settings);
    // The handler was reset on entry (SA_RESETHAND), so once it returns the
    // signal, pending again, ends the process as it would have.
    raise(signal_number);
}

// Ctrl-Z: the shell gets the terminal back as it was, and the program stops;
// continued, it takes one-key mode again and goes on waiting.
void restore_and_stop(int)
{
    const int saved_errno = errno;
    tcsetattr(STDIN_FILENO, TCSANOW, &found_settings);
    signal(SIGTSTP, SIG_DFL);
    sigset_t stop;
    sigemptyset(&stop);
    sigaddset(&stop, SIGTSTP);
    sigprocmask(SIG_UNBLOCK, &stop, nullptr);
    raise(SIGTSTP);
    // Continued.
    struct sigaction again;
    std::memset(&again, 0, sizeof again);
    again.sa_handler = restore_and_stop;
    sigemptyset(&again.sa_mask);
    sigaction(SIGTSTP, &again, nullptr);
    tcsetattr(STDIN_FILENO, TCSANOW, &one_key_settings);
    errno = saved_errno;
}

// Continued after a stop that could not be caught (SIGSTOP).
void take_one_key_mode(int)
{
    const int saved_errno = errno;
    tcsetattr(STDIN_FILENO, TCSANOW, &one_key_settings);
    errno = saved_errno;
}

class PauseSignals
{
  public:
    PauseSignals()
    {
        for (int number : kDeadlySignals) {
            take(number, restore_and_die, SA_RESETHAND);
        }
        for (int number = SIGRTMIN; number <= SIGRTMAX; ++number) {
            take(number, restore_and_die, SA_RESETHAND);
        }
        take(SIGTSTP, restore_and_stop, 0);
        take(SIGCONT, take_one_key_mode, 0);
    }

    ~PauseSignals()
    {
        for (std::size_t i = 0; i < taken_; ++i) {
            sigaction(numbers_[i], &previous_[i], nullptr);
        }
    }

    PauseSignals(const PauseSignals&) = delete;
    PauseSignals& operator=(const PauseSignals&) = delete;

  private:
    // A signal that the caller ignored stays ignored.
    void take(int number, void (*handler)(int), int flags)
    {
        struct sigaction previous;
        if (sigaction(number, nullptr, &previous) != 0 || previous.sa_handler == SIG_IGN ||
            taken_ == kMost) {
            return;
        }
        struct sigaction action;
        std::memset(&action, 0, sizeof action);
        action.sa_handler = handler;
        action.sa_flags = flags;
        sigfillset(&action.sa_mask);
        sigdelset(&action.sa_mask, SIGCONT);
        if (sigaction(number, &action, nullptr) == 0) {
            numbers_[taken_] = number;
            previous_[taken_++] = previous;
        }
    }

    static constexpr std::size_t kMost = 64;
    int numbers_[kMost];
    struct sigaction previous_[kMost];
    std::size_t taken_ = 0;
};

// Where the pause text goes: the terminal that the key comes from, even when
// standard output is a file or a pipe.
class TerminalText
{
  public:
    TerminalText()
    {
        const char* name = ttyname(STDIN_FILENO);
        fd_ = name != nullptr ? open(name, O_WRONLY | O_NOCTTY | O_CLOEXEC) : -1;
    }
    ~TerminalText()
    {
        if (fd_ >= 0) {
            close(fd_);
        }
    }
    TerminalText(const TerminalText&) = delete;
    TerminalText& operator=(const TerminalText&) = delete;

    void show(const char* text) const
    {
        descriptor::write_all(fd_ >= 0 ? fd_ : STDIN_FILENO, text, std::strlen(text));
    }

  private:
    int fd_;
};

} // namespace

// There is no PAUSE command here, and asking a shell for one would run
// whatever program of that name PATH happens to hold. So: wait for one key,
// unechoed and without Enter, when a person is at the terminal; when input
// comes from a pipe or a file there is nobody to wait for.
void pause()
{
    if (!isatty(STDIN_FILENO) || tcgetattr(STDIN_FILENO, &found_settings) != 0) {
        return;
    }
    const TerminalText terminal;
    terminal.show("Press any key to continue . . . ");

    one_key_settings = found_settings;
    one_key_settings.c_lflag &= static_cast<tcflag_t>(~(ICANON | ECHO));
    one_key_settings.c_cc[VMIN] = 1;
    one_key_settings.c_cc[VTIME] = 0;
    {
        const PauseSignals signals;
        if (tcsetattr(STDIN_FILENO, TCSANOW, &one_key_settings) == 0) {
            char key;
            descriptor::read_some(STDIN_FILENO, &key, 1);
            // A key such as an arrow sends several bytes; the rest of them
            // must not spill into the shell once the program has ended.
            tcflush(STDIN_FILENO, TCIFLUSH);
            tcsetattr(STDIN_FILENO, TCSANOW, &found_settings);
        }
    }
    terminal.show("\n");
}

} // namespace console
