#include "pause.h"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

// The pause touches the terminal only from its own flow, never from a signal
// handler: the signals it cares about are blocked except while it waits, so
// nothing can land between two of its steps and undo what the step before
// did. The handlers only note what came.
//
// Everything here lives in static storage: the pause runs at the end of the
// run, where the stack may be nearly all there is.

namespace console {
namespace {

const char kText[] = "Press any key to continue . . . ";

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

// What came while the pause waited.
volatile sig_atomic_t deadly_signal = 0;
volatile sig_atomic_t stop_asked = 0;
volatile sig_atomic_t continued = 0;

void note(int number)
{
    if (number == SIGTSTP) {
        stop_asked = 1;
    } else if (number == SIGCONT) {
        continued = 1;
    } else {
        deadly_signal = number;
    }
}

// The signals the pause took over, the actions they had before, and the
// mask the pause found: the one it waits with.
constexpr std::size_t kMost = 64;
int taken_numbers[kMost];
struct sigaction previous_actions[kMost];
std::size_t taken = 0;
sigset_t handled;
sigset_t found_mask;

void add_handled(int number)
{
    sigaddset(&handled, number);
}

// Blocks the signals first, so that none of them is noted before all are
// taken. A signal that the caller ignored stays ignored.
void take_signals()
{
    sigemptyset(&handled);
    for (int number : kDeadlySignals) {
        add_handled(number);
    }
    for (int number = SIGRTMIN; number <= SIGRTMAX; ++number) {
        add_handled(number);
    }
    add_handled(SIGTSTP);
    add_handled(SIGCONT);
    sigprocmask(SIG_BLOCK, &handled, &found_mask);

    struct sigaction noting;
    std::memset(&noting, 0, sizeof noting);
    noting.sa_handler = note;
    noting.sa_mask = handled;
    taken = 0;
    for (int number = 1; number < NSIG && taken < kMost; ++number) {
        struct sigaction previous;
        if (sigismember(&handled, number) != 1 || sigaction(number, nullptr, &previous) != 0 ||
            previous.sa_handler == SIG_IGN) {
            continue;
        }
        if (sigaction(number, &noting, nullptr) == 0) {
            taken_numbers[taken] = number;
            previous_actions[taken++] = previous;
        }
    }
}

// Still blocked: whatever comes from here on waits for the mask to be put
// back, and then acts as it would have without the pause.
void put_signals_back()
{
    for (std::size_t i = 0; i < taken; ++i) {
        sigaction(taken_numbers[i], &previous_actions[i], nullptr);
    }
}

// The terminal that the key is read from, open for the text, when it is
// this process's controlling terminal: only there can the person see the
// text and answer it, and only from there do Ctrl-C and Ctrl-Z reach the
// program. -1 otherwise, and then there is no pause. Open non-blocking, so
// that a terminal whose output is stopped (Ctrl-S) is waited on where the
// signals come in; the open is the pause's own, nobody else's descriptor.
int controlling_terminal_of_input()
{
    // tcgetsid() answers only for the caller's own controlling terminal.
    if (!isatty(STDIN_FILENO) || tcgetsid(STDIN_FILENO) != getsid(0)) {
        return -1;
    }
    return open("/dev/tty", O_WRONLY | O_NOCTTY | O_CLOEXEC | O_NONBLOCK);
}

enum class Place { foreground, background, gone };

Place where_we_are()
{
    const pid_t foreground = tcgetpgrp(STDIN_FILENO);
    if (foreground < 0) {
        return Place::gone;
    }
    return foreground == getpgrp() ? Place::foreground : Place::background;
}

struct termios found_settings;
bool one_key = false; // the terminal is in one-key mode, set by the pause
// The terminal again, open for the key on a description of the pause's own
// that never waits: the wait is in ppoll, and a read there can never wait
// with the signals blocked.
int key_input = -1;

// From the settings the terminal has now, unless the pause itself set them.
bool take_one_key_mode()
{
    if (!one_key && tcgetattr(STDIN_FILENO, &found_settings) != 0) {
        return false;
    }
    struct termios settings = found_settings;
    settings.c_lflag &= static_cast<tcflag_t>(~(ICANON | ECHO));
    // One byte is enough, but a read of none is no end of input: a shell
    // that gets the terminal back in this mode, after a SIGSTOP that the
    // pause cannot see coming, waits for its line instead of ending.
    settings.c_cc[VMIN] = 1;
    settings.c_cc[VTIME] = 0;
    if (tcsetattr(STDIN_FILENO, TCSANOW, &settings) != 0) {
        return false;
    }
    one_key = true;
    return true;
}

void give_back_the_terminal()
{
    if (one_key) {
        tcsetattr(STDIN_FILENO, TCSANOW, &found_settings);
        one_key = false;
    }
}

// Writes `text` to the terminal. While its output is stopped (Ctrl-S), the
// wait is in ppoll, which lets in the signals that the pause notes, so that
// no signal is held off by it: once a signal that ends the process, or a
// Ctrl-Z, has come, what cannot be written at once is left unwritten.
void show(int terminal, const char* text)
{
    std::size_t left = std::strlen(text);
    while (left > 0) {
        const ssize_t written = write(terminal, text, left);
        if (written > 0) {
            text += written;
            left -= static_cast<std::size_t>(written);
            continue;
        }
        const bool not_now =
            written < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR);
        if (!not_now || deadly_signal != 0 || stop_asked != 0) {
            return;
        }
        struct pollfd output = {terminal, POLLOUT, 0};
        ppoll(&output, 1, nullptr, &found_mask);
    }
}

// Ctrl-Z: the job stops by the signal itself, so that its shell sees it
// stopped as usual. In an orphaned process group, which nobody could
// continue, the system lets it go on instead.
void stop_here()
{
    struct sigaction stop, ours;
    std::memset(&stop, 0, sizeof stop);
    stop.sa_handler = SIG_DFL;
    sigemptyset(&stop.sa_mask);
    sigaction(SIGTSTP, &stop, &ours);
    sigset_t just_the_stop;
    sigemptyset(&just_the_stop);
    sigaddset(&just_the_stop, SIGTSTP);
    raise(SIGTSTP);
    sigprocmask(SIG_UNBLOCK, &just_the_stop, nullptr);
    // Continued.
    sigprocmask(SIG_BLOCK, &just_the_stop, nullptr);
    sigaction(SIGTSTP, &ours, nullptr);
}

// Lets in the signals that came meanwhile, to be noted, without waiting.
void note_what_came()
{
    const struct timespec no_time = {0, 0};
    ppoll(nullptr, 0, &no_time, &found_mask);
}

// A job in the background that wants its terminal stops until it is brought
// to the foreground, as job control stops any reader there. The stop is the
// system's own: a read of no bytes asks for the terminal without taking a
// key from it, and the system looks where the job is and stops it in one
// step, so that an fg coming meanwhile cannot leave the job stopping itself
// in the foreground. In the foreground the read returns at once.
//
// SIGCONT is let in during the read, so that every continue, by bg or by
// the SIGCONT that a shell sends after a signal to a stopped job, ends the
// read and the pause looks at what came; blocked, it would let the system
// restart the read, and the job stop again with that signal unseen. Its
// handler only notes it.
//
// False when nothing can bring the job to the foreground: where the stop
// cannot happen (SIGTTIN ignored or blocked, or a process group that nobody
// could continue), the read fails instead.
bool wait_for_the_foreground()
{
    sigset_t just_continue;
    sigemptyset(&just_continue);
    sigaddset(&just_continue, SIGCONT);
    if (sigismember(&found_mask, SIGCONT) != 1) {
        sigprocmask(SIG_UNBLOCK, &just_continue, nullptr);
    }
    char nothing;
    const ssize_t got = read(STDIN_FILENO, &nothing, 0);
    const bool continued_meanwhile = got < 0 && errno == EINTR;
    sigprocmask(SIG_BLOCK, &just_continue, nullptr);
    note_what_came();
    return got == 0 || continued_meanwhile;
}

enum class Waited { key, again, nothing_to_wait_for };

// The only place where the noted signals can come in: ppoll lets them while
// it waits. A signal, or a key that another reader of the terminal took
// first, sends the caller round again.
Waited wait_for_the_key()
{
    struct pollfd input = {key_input, POLLIN, 0};
    if (ppoll(&input, 1, nullptr, &found_mask) < 0) {
        return errno == EINTR ? Waited::again : Waited::nothing_to_wait_for;
    }
    char key;
    const ssize_t got = read(key_input, &key, 1);
    if (got == 1) {
        return Waited::key;
    }
    const bool nothing_there = got == 0 && (input.revents & (POLLHUP | POLLERR | POLLNVAL)) == 0;
    const bool not_now = got < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK ||
                                     (errno == EIO && where_we_are() == Place::background));
    return nothing_there || not_now ? Waited::again : Waited::nothing_to_wait_for;
}

} // namespace

// There is no PAUSE command here, and asking a shell for one would run
// whatever program of that name PATH happens to hold. So: wait for one key,
// unechoed and without Enter, when a person is at the controlling terminal;
// when input comes from a pipe or a file there is nobody to wait for.
void pause()
{
    const int terminal = controlling_terminal_of_input();
    if (terminal < 0) {
        return;
    }
    key_input = open("/dev/tty", O_RDONLY | O_NOCTTY | O_CLOEXEC | O_NONBLOCK);
    if (key_input < 0) {
        close(terminal);
        return;
    }
    take_signals();
    bool text_shown = false;
    Waited waited = Waited::again;
    while (deadly_signal == 0) {
        if (stop_asked != 0) {
            give_back_the_terminal();
            if (text_shown) {
                // The shell's word that the job stopped gets a line of its
                // own, unless the terminal's output is stopped just then.
                show(terminal, "\n");
                text_shown = false;
            }
            stop_asked = 0;
            stop_here();
            continue;
        }
        const Place place = where_we_are();
        if (place == Place::gone) {
            break;
        }
        if (place == Place::background) {
            // The terminal belongs to the foreground job: nothing is changed.
            if (!wait_for_the_foreground()) {
                break;
            }
            continue;
        }
        if (!one_key || continued != 0) {
            // Continued after a stop the pause could not see coming (SIGSTOP),
            // the terminal may have been set by someone else meanwhile.
            continued = 0;
            if (!take_one_key_mode()) {
                break;
            }
        }
        if (!text_shown) {
            show(terminal, kText);
            text_shown = true;
            continue; // to see first what came while it was written
        }
        waited = wait_for_the_key();
        if (waited != Waited::again) {
            break;
        }
    }
    put_signals_back();
    if (waited == Waited::key) {
        // A key such as an arrow sends several bytes; the rest of them must
        // not spill into the shell once the program has ended.
        tcflush(STDIN_FILENO, TCIFLUSH);
    }
    give_back_the_terminal();
    if (text_shown) {
        show(terminal, "\n");
    }
    close(terminal);
    close(key_input);
    if (deadly_signal != 0) {
        // Blocked still: it ends the process once the mask is back, as it
        // would have without the pause.
        raise(deadly_signal);
    }
    sigprocmask(SIG_SETMASK, &found_mask, nullptr);
}

} // namespace console
