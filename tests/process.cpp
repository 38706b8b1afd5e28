#include "process.h"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <iterator>
#include <poll.h>
#include <stdexcept>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

std::vector<std::string> the_program_command;

[[noreturn]] void child(const std::vector<std::string>& command, const RunOptions& options,
                        int in_fd, int out_fd, int err_fd)
{
    if (!options.stdin_path.empty()) {
        in_fd = open(options.stdin_path.c_str(), O_RDONLY);
    }
    if (!options.stdout_path.empty()) {
        out_fd = open(options.stdout_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    }
    if (options.stdout_unread) {
        int unread[2];
        if (pipe(unread) == 0) {
            close(unread[0]);
            out_fd = unread[1];
        }
    }
    dup2(in_fd, STDIN_FILENO);
    dup2(err_fd, STDERR_FILENO);
    if (options.close_stdout) {
        close(STDOUT_FILENO);
    } else {
        dup2(out_fd, STDOUT_FILENO);
    }
    if (options.nonblocking) {
        for (int fd : {STDIN_FILENO, STDOUT_FILENO}) {
            fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
        }
    }
    if (options.address_space_kib > 0) {
        struct rlimit limit;
        limit.rlim_cur = limit.rlim_max = static_cast<rlim_t>(options.address_space_kib) << 10;
        setrlimit(RLIMIT_AS, &limit);
    }
    if (options.stack_kib > 0) {
        limit_stack_kib(options.stack_kib);
    }
    if (options.stderr_full) {
        fcntl(STDERR_FILENO, F_SETFL, fcntl(STDERR_FILENO, F_GETFL) | O_NONBLOCK);
        const std::string filler(4096, '.');
        while (write(STDERR_FILENO, filler.data(), filler.size()) > 0) {
        }
    }
    if (options.file_size_limit > 0) {
        struct rlimit limit;
        limit.rlim_cur = limit.rlim_max = static_cast<rlim_t>(options.file_size_limit);
        setrlimit(RLIMIT_FSIZE, &limit);
    }
    signal(SIGPIPE, SIG_DFL);
    signal(SIGXFSZ, SIG_DFL);
    if (options.empty_environment) {
        exec_command(command, &options.environment);
    }
    for (const std::string& setting : options.environment) {
        putenv(const_cast<char*>(setting.c_str()));
    }
    exec_command(command);
}

// True once the child sleeps: with nothing else to wait for, it waits for
// room in a pipe.
bool asleep(pid_t pid)
{
    return process_state(pid).state == 'S';
}

// Takes whatever the pipe holds now; false once it is closed.
bool drain(int fd, std::string& into)
{
    char chunk[65536];
    for (;;) {
        const ssize_t got = read(fd, chunk, sizeof chunk);
        if (got > 0) {
            into.append(chunk, static_cast<std::size_t>(got));
        } else if (got == 0) {
            return false;
        } else {
            return errno == EINTR || errno == EAGAIN;
        }
    }
}

} // namespace

TemporaryFile::TemporaryFile(const std::string& contents)
{
    const char* directory = std::getenv("TMPDIR");
    std::string pattern =
        std::string(directory != nullptr ? directory : "/tmp") + "/charsearch-XXXXXX";
    const int fd = mkstemp(pattern.data());
    if (fd < 0) {
        throw std::runtime_error(std::strerror(errno));
    }
    for (std::size_t done = 0; done < contents.size();) {
        const ssize_t put = write(fd, contents.data() + done, contents.size() - done);
        if (put <= 0) {
            close(fd);
            throw std::runtime_error(std::strerror(errno));
        }
        done += static_cast<std::size_t>(put);
    }
    close(fd);
    path_ = pattern;
}

TemporaryFile::~TemporaryFile()
{
    unlink(path_.c_str());
}

void exec_command(const std::vector<std::string>& command,
                  const std::vector<std::string>* environment)
{
    const auto pointers = [](const std::vector<std::string>& words) {
        std::vector<char*> list;
        for (const std::string& word : words) {
            list.push_back(const_cast<char*>(word.c_str()));
        }
        list.push_back(nullptr);
        return list;
    };
    std::vector<char*> argv = pointers(command);
    if (environment != nullptr) {
        std::vector<char*> envp = pointers(*environment);
        execve(argv[0], argv.data(), envp.data());
    } else {
        execvp(argv[0], argv.data());
    }
    _exit(127);
}

std::string how_it_ended(const RunResult& result)
{
    std::string how = result.timed_out     ? "timed out"
                      : result.signal != 0 ? "signal " + std::to_string(result.signal) + " (" +
                                                 strsignal(result.signal) + ")"
                                           : "status " + std::to_string(result.exit_status);
    return how + ", standard error: \"" + result.err + "\"";
}

void set_program_command(std::vector<std::string> command)
{
    the_program_command = std::move(command);
}

const std::vector<std::string>& program_command()
{
    if (the_program_command.empty()) {
        throw std::runtime_error("no program to test: give its command after the test flags");
    }
    return the_program_command;
}

bool testing_windows_build()
{
    const std::string& program = program_command().back();
    const std::string suffix = ".exe";
    return program.size() >= suffix.size() &&
           program.compare(program.size() - suffix.size(), suffix.size(), suffix) == 0;
}

RunResult run(const std::vector<std::string>& command, const RunOptions& options)
{
    signal(SIGPIPE, SIG_IGN);
    int in[2], out[2], err[2];
    if (pipe(in) != 0 || pipe(out) != 0 || pipe(err) != 0) {
        throw std::runtime_error(std::strerror(errno));
    }
    const pid_t pid = fork();
    if (pid == 0) {
        close(in[1]);
        close(out[0]);
        close(err[0]);
        child(command, options, in[0], out[1], err[1]);
    }
    close(in[0]);
    close(out[1]);
    close(err[1]);
    for (int fd : {in[1], out[0], err[0]}) {
        fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
    }

    RunResult result;
    std::size_t written = 0;
    int to_child = in[1];
    const auto started = std::chrono::steady_clock::now();
    const auto deadline = started + options.timeout;
    // When the whole input is written, and so when standard input may close.
    auto input_done = started;
    bool input_sent = options.input.empty();
    bool out_open = true, err_open = true;
    bool err_read = !options.stderr_full;
    int status = 0;
    struct rusage usage = {};
    bool exited = false;
    while (!exited) {
        if (to_child >= 0 && input_sent &&
            std::chrono::steady_clock::now() >= input_done + options.input_held_open) {
            close(to_child);
            to_child = -1;
        }
        const bool sending = to_child >= 0 && !input_sent;
        struct pollfd fds[3] = {{out[0], POLLIN, 0}, {err[0], POLLIN, 0}, {to_child, POLLOUT, 0}};
        poll(fds, sending ? 3 : 2, 20);
        if (out_open) {
            out_open = drain(out[0], result.out);
        }
        err_read = err_read || asleep(pid);
        if (err_open && err_read) {
            err_open = drain(err[0], result.err);
        }
        if (sending && (fds[2].revents & (POLLOUT | POLLERR | POLLHUP)) != 0) {
            const ssize_t put =
                write(to_child, options.input.data() + written, options.input.size() - written);
            if (put > 0) {
                written += static_cast<std::size_t>(put);
            }
            if (written == options.input.size() || (put < 0 && errno == EPIPE)) {
                input_sent = true;
                input_done = std::chrono::steady_clock::now();
            }
        }
        // A child may leave helpers behind that hold the pipes open (Wine
        // does), so the end of the child, not of its output, ends the run.
        exited = wait4(pid, &status, WNOHANG, &usage) == pid;
        if (!exited && std::chrono::steady_clock::now() > deadline) {
            kill(pid, SIGKILL);
            wait4(pid, &status, 0, &usage);
            result.timed_out = true;
            exited = true;
        }
    }
    result.cpu_seconds = static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
                         static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
    if (out_open) {
        drain(out[0], result.out);
    }
    if (err_open) {
        drain(err[0], result.err);
    }
    for (int fd : {to_child, out[0], err[0]}) {
        if (fd >= 0) {
            close(fd);
        }
    }
    if (WIFEXITED(status)) {
        result.exit_status = WEXITSTATUS(status);
    } else if (WIFSIGNALED(status)) {
        result.signal = WTERMSIG(status);
    }
    return result;
}

std::string contents_of(const std::string& path)
{
    std::ifstream file(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(file), {}};
}

void limit_stack_kib(long kib)
{
    struct rlimit limit;
    getrlimit(RLIMIT_STACK, &limit);
    limit.rlim_cur = static_cast<rlim_t>(kib) << 10;
    setrlimit(RLIMIT_STACK, &limit);
}

ProcessState process_state(int process)
{
    // Read by the system's calls: a process that ends between its open and
    // its read fails the read (ESRCH), which a stream would throw.
    const int stat =
        open(("/proc/" + std::to_string(process) + "/stat").c_str(), O_RDONLY | O_CLOEXEC);
    char text[1024];
    const ssize_t got = stat >= 0 ? read(stat, text, sizeof text) : -1;
    if (stat >= 0) {
        close(stat);
    }
    const std::string line(text, got > 0 ? static_cast<std::size_t>(got) : 0);
    const std::size_t name_end = line.rfind(')');
    ProcessState found;
    if (name_end != std::string::npos && name_end + 4 < line.size()) {
        found.state = line[name_end + 2];
        found.parent = std::atoi(line.c_str() + name_end + 4);
    }
    return found;
}
