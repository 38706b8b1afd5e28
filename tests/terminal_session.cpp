#include "terminal_session.h"

#include <cctype>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include <gtest/gtest.h>

namespace {

void waiter_says(const std::string& text)
{
    const std::string line = "\r\n" + text + "\r\n";
    [[maybe_unused]] const ssize_t put = write(STDOUT_FILENO, line.data(), line.size());
}

// What the waiter does in the child of forkpty(): starts `command` in the seat
// asked for, and ends as it ends, with its exit status (or 128 and the
// signal's number). A stopped job is continued at once, as a person would
// type fg, after a look at whether the stop gave the terminal back as found.
// Sent to the background, the job is continued there first and brought back
// at a moment of the test's choosing, whether it has stopped again by then
// or not, as a person who types fg at once may do.
[[noreturn]] void wait_in_seat(const std::vector<std::string>& command,
                               const std::vector<std::string>* environment, Seat seat,
                               std::chrono::microseconds fg_after)
{
    struct termios found;
    tcgetattr(STDIN_FILENO, &found);
    std::signal(SIGTTOU, SIG_IGN);
    const pid_t job = fork();
    if (job == 0) {
        if (seat != Seat::outside_session) {
            setpgid(0, 0);
            tcsetpgrp(STDIN_FILENO, getpid());
        } else {
            // Opened again without O_NOCTTY: it is the waiter's controlling
            // terminal, so it cannot become this session's as well.
            const std::string name = ttyname(STDIN_FILENO);
            setsid();
            const int terminal = open(name.c_str(), O_RDWR);
            if (terminal < 0 || open("/dev/tty", O_RDWR) >= 0) {
                _exit(126);
            }
            for (int fd : {STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO}) {
                dup2(terminal, fd);
            }
            close(terminal);
        }
        std::signal(SIGTTOU, SIG_DFL);
        exec_command(command, environment);
    }
    if (seat != Seat::outside_session) {
        setpgid(job, job);
        tcsetpgrp(STDIN_FILENO, job);
    }
    bool sent_back = false;
    bool stopped_in_the_background = false;
    for (;;) {
        int status = 0;
        if (waitpid(job, &status, WUNTRACED) < 0) {
            _exit(127);
        }
        if (WIFSTOPPED(status)) {
            struct termios now;
            tcgetattr(STDIN_FILENO, &now);
            if (!same_settings(now, found)) {
                waiter_says(kChangedAtTheStop);
            }
            if (seat == Seat::sent_to_the_background && !sent_back) {
                sent_back = true;
                tcsetpgrp(STDIN_FILENO, getpgrp());
                kill(-job, SIGCONT);
                const auto moment = std::chrono::steady_clock::now() + fg_after;
                while (std::chrono::steady_clock::now() < moment) {
                }
                tcsetpgrp(STDIN_FILENO, job);
                kill(-job, SIGCONT);
                continue;
            }
            if (seat == Seat::background_until_it_stops && !sent_back) {
                sent_back = true;
                tcsetpgrp(STDIN_FILENO, getpgrp());
                kill(-job, SIGCONT);
                continue;
            }
            if (seat == Seat::background_until_it_stops && !stopped_in_the_background) {
                stopped_in_the_background = true;
                waiter_says(kStoppedInTheBackground);
                tcsetpgrp(STDIN_FILENO, job);
                kill(-job, SIGCONT);
                continue;
            }
            if (sent_back) {
                // Back in the foreground, the job has nothing to stop for.
                waiter_says(kStoppedAfterFg);
            }
            kill(job, SIGCONT);
        } else {
            _exit(WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status));
        }
    }
}

} // namespace

bool same_settings(const struct termios& a, const struct termios& b)
{
    return a.c_iflag == b.c_iflag && a.c_oflag == b.c_oflag && a.c_cflag == b.c_cflag &&
           a.c_lflag == b.c_lflag && std::memcmp(a.c_cc, b.c_cc, sizeof a.c_cc) == 0;
}

TerminalSession::TerminalSession(const SessionOptions& options)
{
    struct termios start;
    if (options.stop_background_output) {
        start = default_settings();
        start.c_lflag |= TOSTOP;
    }
    pid_ = forkpty(&master_, nullptr, options.stop_background_output ? &start : nullptr, nullptr);
    if (pid_ == 0) {
        if (!options.stdin_path.empty()) {
            const int input = open(options.stdin_path.c_str(), O_RDWR | O_NOCTTY);
            if (input < 0 || dup2(input, STDIN_FILENO) < 0) {
                _exit(126);
            }
            close(input);
        }
        for (int number : options.ignored_signals) {
            std::signal(number, SIG_IGN);
        }
        if (options.nonblocking) {
            fcntl(STDIN_FILENO, F_SETFL, fcntl(STDIN_FILENO, F_GETFL) | O_NONBLOCK);
        }
        if (options.stack_kib > 0) {
            limit_stack_kib(options.stack_kib);
        }
        // Emptied in the exec call itself, so that under a limit no
        // other program runs first.
        const std::vector<std::string>* environment =
            options.empty_environment ? &options.environment : nullptr;
        if (options.seat != Seat::session_leader) {
            wait_in_seat(options.command, environment, options.seat, options.fg_after);
        }
        exec_command(options.command, environment);
    }
    // So that no later session's program inherits this terminal.
    fcntl(master_, F_SETFD, FD_CLOEXEC);
    seat_ = options.seat;
    if (options.keep_terminal) {
        terminal_ = open(ptsname(master_), O_RDWR | O_NOCTTY | O_CLOEXEC);
    }
    tcgetattr(master_, &found_);
    if (testing_windows_build()) {
        // Keys typed before Wine's console has taken the terminal over
        // are lost, as keys typed before a console window opens are.
        in_one_key_mode();
    }
}

TerminalSession::~TerminalSession()
{
    if (!ended_) {
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
    }
    if (terminal_ >= 0) {
        close(terminal_);
    }
    close(master_);
}

void TerminalSession::type(const std::string& keys)
{
    ASSERT_EQ(write(master_, keys.data(), keys.size()), static_cast<ssize_t>(keys.size()));
}

void TerminalSession::signal(int number)
{
    const pid_t job = tcgetpgrp(master_);
    const bool a_job = seat_ == Seat::foreground_job || seat_ == Seat::background_until_it_stops;
    kill(a_job && job > 0 ? -job : pid_, number);
}

void TerminalSession::signal_foreground_job(int number)
{
    kill(-tcgetpgrp(master_), number);
}

bool TerminalSession::pausing()
{
    if (!shows(kPause, kPatience)) {
        return false;
    }
    if (testing_windows_build()) {
        std::this_thread::sleep_for(kQuiet);
        return running();
    }
    return in_one_key_mode();
}

bool TerminalSession::in_one_key_mode()
{
    return eventually([&] { return (settings().c_lflag & (ICANON | ECHO)) == 0; });
}

bool TerminalSession::waiting_for_input()
{
    // What is left to read first, then the sleep: asleep after taking
    // it all, the program can be waiting for nothing else.
    return eventually([&] { return unread_input() == 0 && asleep(pid_); });
}

bool TerminalSession::output_stopped()
{
    return eventually([&] { return !writable(); });
}

bool TerminalSession::job_stopped()
{
    return eventually([&] { return a_child_stopped(); });
}

bool TerminalSession::running()
{
    read_screen(0);
    if (ended_) {
        return false;
    }
    const pid_t reaped = waitpid(pid_, &status_, WNOHANG);
    ended_ = reaped == pid_;
    return reaped == 0;
}

int TerminalSession::end()
{
    const auto deadline = std::chrono::steady_clock::now() + kPatience;
    while (waitpid(pid_, &status_, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() > deadline) {
            ADD_FAILURE() << "gave up waiting for the program to end after "
                          << std::chrono::duration_cast<std::chrono::seconds>(kPatience).count()
                          << " s: "
                          << why_not_ended(pid_, {given_file("the terminal", ptsname(master_))});
            kill(pid_, SIGKILL);
            waitpid(pid_, &status_, 0);
            break;
        }
        read_screen(10);
    }
    while (read_screen(0) && ready()) {
    }
    ended_ = true;
    return status_;
}

struct termios TerminalSession::settings() const
{
    struct termios now;
    tcgetattr(master_, &now);
    return now;
}

std::string TerminalSession::left_unread()
{
    struct termios raw = settings();
    raw.c_lflag &= static_cast<tcflag_t>(~ICANON);
    raw.c_cc[VMIN] = 0;
    raw.c_cc[VTIME] = 0;
    tcsetattr(terminal_, TCSANOW, &raw);
    char chunk[64];
    const ssize_t got = read(terminal_, chunk, sizeof chunk);
    return got > 0 ? std::string(chunk, static_cast<std::size_t>(got)) : "";
}

struct termios TerminalSession::default_settings()
{
    int master = -1, terminal = -1;
    struct termios settings;
    std::memset(&settings, 0, sizeof settings);
    if (openpty(&master, &terminal, nullptr, nullptr, nullptr) == 0) {
        tcgetattr(terminal, &settings);
        close(terminal);
        close(master);
    }
    return settings;
}

std::size_t TerminalSession::unread_input() const
{
    const int terminal = open(ptsname(master_), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    int count = 0;
    if (terminal < 0 || ioctl(terminal, TIOCINQ, &count) != 0) {
        count = -1;
    }
    if (terminal >= 0) {
        close(terminal);
    }
    return static_cast<std::size_t>(count);
}

bool TerminalSession::writable() const
{
    const int terminal = open(ptsname(master_), O_RDWR | O_NOCTTY | O_NONBLOCK);
    struct pollfd fd = {terminal, POLLOUT, 0};
    const bool can = terminal < 0 || poll(&fd, 1, 0) != 0;
    if (terminal >= 0) {
        close(terminal);
    }
    return can;
}

bool TerminalSession::a_child_stopped() const
{
    bool stopped = false;
    for (int process : numbered_entries("/proc")) {
        const ProcessState found = process_state(process);
        stopped = stopped || (found.parent == pid_ && found.state == 'T');
    }
    return stopped;
}

bool TerminalSession::ready()
{
    struct pollfd fd = {master_, POLLIN, 0};
    return poll(&fd, 1, 0) > 0;
}

bool TerminalSession::read_screen(int timeout_ms)
{
    struct pollfd fd = {master_, POLLIN, 0};
    if (poll(&fd, 1, timeout_ms) <= 0) {
        return true;
    }
    char chunk[4096];
    const ssize_t got = read(master_, chunk, sizeof chunk);
    if (got <= 0) {
        return false;
    }
    raw_.append(chunk, static_cast<std::size_t>(got));
    // Wine's escapes may be cut between reads; elsewhere the text is
    // plain a byte at a time, and a long report is read in linear time.
    if (testing_windows_build()) {
        screen_ = plain_text(raw_);
    } else {
        screen_ += plain_text(std::string(chunk, static_cast<std::size_t>(got)));
    }
    return true;
}

std::string TerminalSession::plain_text(const std::string& drawn)
{
    std::string text;
    for (std::size_t i = 0; i < drawn.size(); ++i) {
        if (drawn[i] == '\x1b' && i + 1 < drawn.size() && drawn[i + 1] == '[' &&
            testing_windows_build()) {
            i += 2;
            const std::size_t start = i;
            while (i < drawn.size() && !std::isalpha(static_cast<unsigned char>(drawn[i]))) {
                ++i;
            }
            if (i < drawn.size() && drawn[i] == 'C') {
                const int cells = std::atoi(drawn.substr(start, i - start).c_str());
                text.append(static_cast<std::size_t>(cells > 0 ? cells : 1), ' ');
            }
        } else if (drawn[i] != '\r') {
            text.push_back(drawn[i]);
        }
    }
    return text;
}
