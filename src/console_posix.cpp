#include "console.h"

#include "helper_thread_posix.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

namespace console {
namespace {

// Waits until `fd` is ready for `events`: a descriptor that its opener left
// non-blocking must be waited on, not taken as failed.
void wait_for(int fd, short events)
{
    struct pollfd ready = {fd, events, 0};
    while (poll(&ready, 1, -1) < 0 && errno == EINTR) {
    }
}

bool must_wait(int error)
{
    return error == EAGAIN || error == EWOULDBLOCK;
}

// read(2) that goes on after signals and waits where a non-blocking
// descriptor has nothing yet.
ssize_t read_some(int fd, char* buffer, std::size_t capacity)
{
    for (;;) {
        const ssize_t got = ::read(fd, buffer, capacity);
        if (got >= 0 || (errno != EINTR && !must_wait(errno))) {
            return got;
        }
        if (errno != EINTR) {
            wait_for(fd, POLLIN);
        }
    }
}

int write_all(int fd, const char* data, std::size_t size)
{
    while (size > 0) {
        const ssize_t written = ::write(fd, data, size);
        if (written < 0) {
            if (must_wait(errno)) {
                wait_for(fd, POLLOUT);
            } else if (errno != EINTR) {
                return errno;
            }
            continue;
        }
        data += written;
        size -= static_cast<std::size_t>(written);
    }
    return 0;
}

class StandardInput : public ByteSource
{
  public:
    Chunk read(char* buffer, std::size_t capacity) override
    {
        const ssize_t got = read_some(STDIN_FILENO, buffer, capacity);
        if (got < 0) {
            return {0, errno};
        }
        return {static_cast<std::size_t>(got), 0};
    }
};

// A pipe read ahead by a thread of its own, so that the kernel's copying out
// of the pipe goes on while the main thread stores what came before. Only
// for pipes: at a terminal a read ahead would take the key meant for the
// pause.
class ReadAheadInput : public ByteSource
{
  public:
    ReadAheadInput() { started_ = start_helper_thread(thread_, run, this); }

    // The thread may still wait for input that the run did not need.
    ~ReadAheadInput()
    {
        if (started_) {
            pthread_cancel(thread_);
            pthread_join(thread_, nullptr);
        }
    }

    ReadAheadInput(const ReadAheadInput&) = delete;
    ReadAheadInput& operator=(const ReadAheadInput&) = delete;

    // False when no thread could be had; the plain reads serve then.
    bool started() const { return started_; }

    // For a reader that cannot close up borrowed bytes: the same, copied.
    Chunk read(char* buffer, std::size_t capacity) override
    {
        if (unread_ == 0) {
            const Chunk chunk = lend(view_);
            if (chunk.size == 0) {
                return chunk;
            }
            unread_ = chunk.size;
        }
        const std::size_t size = std::min(capacity, unread_);
        std::memcpy(buffer, view_, size);
        view_ += size;
        unread_ -= size;
        return {size, 0};
    }

    // The next slot, which the reader closes up from where it lies; it goes
    // back to the thread at the next call. The end or a failure is handed on
    // once and stays.
    Chunk lend(const char*& data) override
    {
        if (lent_) {
            release();
            lent_ = false;
        }
        const Slot& slot = next_filled();
        data = slot.data;
        if (slot.size == 0) {
            return {0, slot.error};
        }
        lent_ = true;
        return {slot.size, 0};
    }

  private:
    static constexpr std::size_t kSlots = 4;
    static constexpr std::size_t kSlotSize = std::size_t{256} << 10;

    struct Slot
    {
        char data[kSlotSize];
        std::size_t size;
        int error;
    };

    Slot& next_filled()
    {
        pthread_mutex_lock(&lock_);
        while (filled_ == 0) {
            pthread_cond_wait(&changed_, &lock_);
        }
        Slot& slot = slots_[taken_ % kSlots];
        pthread_mutex_unlock(&lock_);
        return slot;
    }

    // The slot in hand is used up: the thread may fill it again.
    void release()
    {
        pthread_mutex_lock(&lock_);
        ++taken_;
        --filled_;
        pthread_cond_signal(&changed_);
        pthread_mutex_unlock(&lock_);
    }

    static void* run(void* self)
    {
        static_cast<ReadAheadInput*>(self)->fill();
        return nullptr;
    }

    void fill()
    {
        for (std::size_t next = 0;; ++next) {
            pthread_mutex_lock(&lock_);
            while (filled_ == kSlots) {
                pthread_cond_wait(&changed_, &lock_);
            }
            pthread_mutex_unlock(&lock_);

            Slot& slot = slots_[next % kSlots];
            const ssize_t got = read_some(STDIN_FILENO, slot.data, kSlotSize);
            slot.size = got > 0 ? static_cast<std::size_t>(got) : 0;
            slot.error = got < 0 ? errno : 0;

            pthread_mutex_lock(&lock_);
            ++filled_;
            pthread_cond_signal(&changed_);
            pthread_mutex_unlock(&lock_);
            if (got <= 0) {
                return;
            }
        }
    }

    Slot slots_[kSlots];
    pthread_mutex_t lock_ = PTHREAD_MUTEX_INITIALIZER;
    pthread_cond_t changed_ = PTHREAD_COND_INITIALIZER;
    std::size_t filled_ = 0; // slots filled and not yet used up
    std::size_t taken_ = 0;  // slots used up
    pthread_t thread_;
    bool started_ = false;
    bool lent_ = false;          // the slot in hand is lent to the reader
    const char* view_ = nullptr; // what read() has yet to copy out of it
    std::size_t unread_ = 0;
};

// Offsets count from where standard input stood when the program started,
// as a stream would begin reading there.
class StandardInputFile : public FileSource
{
  public:
    explicit StandardInputFile(off_t base) : base_(base) {}

    std::uint64_t size() override
    {
        struct stat status;
        if (fstat(STDIN_FILENO, &status) != 0 || status.st_size < base_) {
            return 0;
        }
        return static_cast<std::uint64_t>(status.st_size - base_);
    }

    ByteSource::Chunk read_at(std::uint64_t offset, char* buffer, std::size_t capacity) override
    {
        for (;;) {
            const ssize_t got =
                pread(STDIN_FILENO, buffer, capacity, base_ + static_cast<off_t>(offset));
            if (got >= 0) {
                return {static_cast<std::size_t>(got), 0};
            }
            if (errno != EINTR) {
                return {0, errno};
            }
        }
    }

  private:
    const off_t base_;
};

class StandardOutput : public ByteSink
{
  public:
    int write(const char* data, std::size_t size) override
    {
        return write_all(STDOUT_FILENO, data, size);
    }
};

// --- The pause -------------------------------------------------------------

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
        write_all(fd_ >= 0 ? fd_ : STDIN_FILENO, text, std::strlen(text));
    }

  private:
    int fd_;
};

} // namespace

void prepare()
{
    // A reader that goes away, or a file that may grow no more, must show up
    // as a failed write that the program reports, not as a silent death.
    signal(SIGPIPE, SIG_IGN);
    signal(SIGXFSZ, SIG_IGN);
#ifdef F_SETPIPE_SZ
    // Fewer, larger reads from a pipe, where the system allows it.
    struct stat status;
    if (fstat(STDIN_FILENO, &status) == 0 && S_ISFIFO(status.st_mode)) {
        fcntl(STDIN_FILENO, F_SETPIPE_SZ, 1 << 20);
    }
#endif
}

ByteSource& standard_input()
{
    struct stat status;
    if (fstat(STDIN_FILENO, &status) == 0 && S_ISFIFO(status.st_mode)) {
        static ReadAheadInput ahead;
        if (ahead.started()) {
            return ahead;
        }
    }
    static StandardInput input;
    return input;
}

FileSource* standard_input_file()
{
    struct stat status;
    if (fstat(STDIN_FILENO, &status) != 0 || !S_ISREG(status.st_mode)) {
        return nullptr;
    }
    const off_t base = lseek(STDIN_FILENO, 0, SEEK_CUR);
    if (base < 0) {
        return nullptr;
    }
    static StandardInputFile file(base);
    return &file;
}

ByteSink& standard_output()
{
    static StandardOutput output;
    return output;
}

const char* help_switch()
{
    return nullptr;
}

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
            read_some(STDIN_FILENO, &key, 1);
            // A key such as an arrow sends several bytes; the rest of them
            // must not spill into the shell once the program has ended.
            tcflush(STDIN_FILENO, TCIFLUSH);
            tcsetattr(STDIN_FILENO, TCSANOW, &found_settings);
        }
    }
    terminal.show("\n");
}

} // namespace console
