#include "process.h"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <fstream>
#include <grp.h>
#include <iterator>
#include <poll.h>
#include <stdexcept>
#include <string>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

std::vector<std::string> the_program_command;

// Puts `fd` at `target`, open across the exec: as dup2() does, but also
// when it is there already, where dup2() would leave it closed on exec.
void put_at(int fd, int target)
{
    if (fd == target) {
        fcntl(fd, F_SETFD, 0);
    } else {
        dup2(fd, target);
    }
}

// The processes and threads that run as `user`, as its limit counts them.
rlim_t tasks_of_user(uid_t user)
{
    rlim_t tasks = 0;
    for (int process : numbered_entries("/proc")) {
        const std::string directory = "/proc/" + std::to_string(process);
        struct stat status;
        if (stat(directory.c_str(), &status) == 0 && status.st_uid == user) {
            tasks += numbered_entries(directory + "/task").size();
        }
    }
    return tasks;
}

// Every descriptor it opens is closed on exec, but for the standard streams.
[[noreturn]] void child(const std::vector<std::string>& command, const RunOptions& options,
                        int in_fd, int out_fd, int err_fd, rlim_t tasks)
{
    if (!options.stdin_path.empty()) {
        in_fd = open(options.stdin_path.c_str(), O_RDONLY | O_CLOEXEC);
    }
    if (!options.stdout_path.empty()) {
        out_fd = open(options.stdout_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    }
    if (options.stdout_unread) {
        int unread[2];
        if (pipe2(unread, O_CLOEXEC) == 0) {
            close(unread[0]);
            out_fd = unread[1];
        }
    }
    put_at(in_fd, STDIN_FILENO);
    put_at(err_fd, STDERR_FILENO);
    if (options.close_stdout) {
        close(STDOUT_FILENO);
    } else {
        put_at(out_fd, STDOUT_FILENO);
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
    int program = -1;
    if (tasks > 0) {
        struct rlimit limit;
        limit.rlim_cur = limit.rlim_max = tasks;
        setrlimit(RLIMIT_NPROC, &limit);
        if (geteuid() == 0) {
            // Its files are open already, and so is the program, which its
            // new user may run though the directories on its path (a home
            // of root's) would not let that user reach it.
            program = open(command[0].c_str(), O_PATH | O_CLOEXEC);
            const auto own = static_cast<uid_t>(40000 + getpid() % 20000);
            if (setgroups(0, nullptr) != 0 || setresgid(own, own, own) != 0 ||
                setresuid(own, own, own) != 0) {
                _exit(127);
            }
        }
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
        exec_command(command, &options.environment, program);
    }
    for (const std::string& setting : options.environment) {
        putenv(const_cast<char*>(setting.c_str()));
    }
    exec_command(command, nullptr, program);
}

// True once the child sleeps: with nothing else to wait for, it waits for
// room in a pipe.
bool asleep(pid_t pid)
{
    return process_state(pid).state == 'S';
}

// The whole of a file under /proc, read by the system's calls: a process
// that ends between the open and the read fails the read (ESRCH), which a
// stream would throw.
std::string proc_text(const std::string& path)
{
    std::string text;
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        return text;
    }
    char chunk[4096];
    for (ssize_t got; (got = read(fd, chunk, sizeof chunk)) > 0;) {
        text.append(chunk, static_cast<std::size_t>(got));
    }
    close(fd);
    return text;
}

// A process's command line, its words separated by blanks; the name it runs
// under when it has none, as a zombie has not.
std::string command_line(int process)
{
    const std::string at = "/proc/" + std::to_string(process);
    std::string line = proc_text(at + "/cmdline");
    for (char& c : line) {
        c = c == '\0' ? ' ' : c;
    }
    while (!line.empty() && line.back() == ' ') {
        line.pop_back();
    }
    if (line.empty()) {
        std::string name = proc_text(at + "/comm");
        while (!name.empty() && name.back() == '\n') {
            name.pop_back();
        }
        line = "[" + name + "]";
    }
    return line;
}

// Whether a process, or a thread of it (/proc/N/task/T), reads or writes
// where its descriptor `fd` leads.
std::string way_open(const std::string& process, int fd)
{
    const std::string info = proc_text(process + "/fdinfo/" + std::to_string(fd));
    const std::size_t at = info.find("flags:");
    const long flags = at != std::string::npos ? std::strtol(info.c_str() + at + 6, nullptr, 8) : 0;
    switch (flags & O_ACCMODE) {
    case O_WRONLY:
        return "writing";
    case O_RDWR:
        return "reading and writing";
    default:
        return "reading";
    }
}

// True once a thread of the child waits to write into a full pipe, or the
// child has ended.
bool waits_to_write(pid_t pid)
{
    const std::string tasks = "/proc/" + std::to_string(pid) + "/task";
    DIR* directory = opendir(tasks.c_str());
    if (directory == nullptr) {
        return true;
    }
    bool waits = process_state(pid).state == 'Z';
    while (const dirent* entry = readdir(directory)) {
        waits = waits || proc_text(tasks + "/" + entry->d_name + "/wchan").find("pipe_write") !=
                             std::string::npos;
    }
    closedir(directory);
    return waits;
}

// Fills the pipe that `fd` writes into until it holds no more; how much
// that took.
std::size_t fill_pipe(int fd)
{
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
    const std::string filler(4096, '.');
    std::size_t filled = 0;
    for (ssize_t put; (put = write(fd, filler.data(), filler.size())) > 0;) {
        filled += static_cast<std::size_t>(put);
    }
    for (ssize_t put; (put = write(fd, filler.data(), 1)) > 0;) {
        filled += static_cast<std::size_t>(put);
    }
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    return filled;
}

// Takes whatever the pipe holds now; false once it is closed.
bool drain(int fd, std::string& into, std::size_t up_to = SIZE_MAX)
{
    char chunk[65536];
    while (into.size() < up_to) {
        const ssize_t got = read(fd, chunk, sizeof chunk);
        if (got > 0) {
            into.append(chunk, static_cast<std::size_t>(got));
        } else if (got == 0) {
            return false;
        } else {
            return errno == EINTR || errno == EAGAIN;
        }
    }
    return true;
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

RunOptions piped_or_from_file(const std::string& input, const TemporaryFile& file, bool from_file)
{
    RunOptions options;
    if (from_file) {
        options.stdin_path = file.path();
    } else {
        options.input = input;
    }
    return options;
}

void exec_command(const std::vector<std::string>& command,
                  const std::vector<std::string>* environment, int program)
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
        if (program >= 0) {
            fexecve(program, argv.data(), envp.data());
        } else {
            execve(argv[0], argv.data(), envp.data());
        }
    } else if (program >= 0) {
        fexecve(program, argv.data(), environ);
    } else {
        execvp(argv[0], argv.data());
    }
    _exit(127);
}

std::string how_it_ended(const RunResult& result)
{
    std::string how = result.timed_out     ? "timed out (" + result.why + ")"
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
    // Closed on exec, but for the copies the child puts in place of its
    // standard streams: no helper that the child starts, such as a Wine
    // server, inherits a spare end.
    int in[2], out[2], err[2];
    if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0 || pipe2(err, O_CLOEXEC) != 0) {
        throw std::runtime_error(std::strerror(errno));
    }
    const auto given = [](const char* name, int fd) {
        return given_file(name, "/proc/self/fd/" + std::to_string(fd));
    };
    const std::vector<GivenFile> pipes = {given("standard input", in[0]),
                                          given("standard output", out[1]),
                                          given("standard error", err[1])};
    const std::size_t filled = options.while_output_waits ? fill_pipe(out[1]) : 0;
    bool held = filled > 0;
    // The child's process and the threads it may start, with those its user
    // runs already unless it runs as a user of its own.
    rlim_t tasks = 0;
    if (options.threads_limit >= 0) {
        tasks = static_cast<rlim_t>(options.threads_limit) + 1 +
                (geteuid() == 0 ? 0 : tasks_of_user(getuid()));
    }
    const pid_t pid = fork();
    if (pid == 0) {
        close(in[1]);
        close(out[0]);
        close(err[0]);
        child(command, options, in[0], out[1], err[1], tasks);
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
        // Standard output is left alone while it is held; the input is
        // watched only while there is more of it to send.
        const nfds_t first = held ? 1 : 0;
        const nfds_t end = sending ? 3 : 2;
        poll(fds + first, end - first, held ? 1 : 20);
        if (held && (waits_to_write(pid) ||
                     std::chrono::steady_clock::now() > started + std::chrono::seconds(20))) {
            options.while_output_waits();
            held = false;
        }
        if (out_open && !held) {
            out_open = drain(out[0], result.out,
                             options.stdout_read_then_closed > 0 ? options.stdout_read_then_closed
                                                                 : SIZE_MAX);
        }
        if (out_open && options.stdout_read_then_closed > 0 &&
            result.out.size() >= options.stdout_read_then_closed) {
            close(out[0]);
            out[0] = -1;
            out_open = false;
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
            // Said here too, so that it shows whatever the test looks at.
            result.why = why_not_ended(pid, pipes);
            std::fprintf(stderr, "gave up waiting for the child to end after %lld s: %s\n",
                         static_cast<long long>(options.timeout.count()), result.why.c_str());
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
    result.out.erase(0, filled);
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
    const std::string line = proc_text("/proc/" + std::to_string(process) + "/stat");
    const std::size_t name_end = line.rfind(')');
    ProcessState found;
    if (name_end != std::string::npos && name_end + 4 < line.size()) {
        found.state = line[name_end + 2];
        found.parent = std::atoi(line.c_str() + name_end + 4);
    }
    return found;
}

std::vector<int> numbered_entries(const std::string& directory)
{
    std::vector<int> numbers;
    DIR* entries = opendir(directory.c_str());
    while (const struct dirent* entry = entries != nullptr ? readdir(entries) : nullptr) {
        if (entry->d_name[0] >= '0' && entry->d_name[0] <= '9') {
            numbers.push_back(std::atoi(entry->d_name));
        }
    }
    if (entries != nullptr) {
        closedir(entries);
    }
    return numbers;
}

GivenFile given_file(const std::string& name, const std::string& path)
{
    GivenFile file;
    file.name = name;
    struct stat found;
    if (stat(path.c_str(), &found) == 0) {
        file.device = found.st_dev;
        file.inode = found.st_ino;
    }
    return file;
}

std::string why_not_ended(int process, const std::vector<GivenFile>& files)
{
    std::string why = "process " + std::to_string(process);
    const ProcessState state = process_state(process);
    if (state.state == 0) {
        why += " is gone";
    } else {
        why += " (" + command_line(process) + ") is in state " + state.state;
        std::string threads;
        for (int thread : numbered_entries("/proc/" + std::to_string(process) + "/task")) {
            if (thread != process) {
                threads += " " + std::to_string(thread) + " " + process_state(thread).state;
            }
        }
        if (!threads.empty()) {
            why += ", its other threads (pid and state):" + threads;
        }
    }
    // Each file's holders, each with the descriptors that it holds it by.
    std::vector<std::string> holders(files.size());
    for (int holder : numbered_entries("/proc")) {
        if (holder == getpid()) {
            continue;
        }
        std::vector<std::string> held(files.size());
        const std::string at = "/proc/" + std::to_string(holder);
        // A zombie's descriptors are seen through a thread that is left.
        std::string task = at;
        for (int thread : numbered_entries(at + "/task")) {
            if (!numbered_entries(task + "/fd").empty()) {
                break;
            }
            task = at + "/task/" + std::to_string(thread);
        }
        for (int fd : numbered_entries(task + "/fd")) {
            struct stat found;
            if (stat((task + "/fd/" + std::to_string(fd)).c_str(), &found) != 0) {
                continue;
            }
            for (std::size_t i = 0; i < files.size(); ++i) {
                if (found.st_dev == files[i].device && found.st_ino == files[i].inode) {
                    held[i] += (held[i].empty() ? " at fd " : " and fd ") + std::to_string(fd) +
                               " (" + way_open(task, fd) + ")";
                }
            }
        }
        for (std::size_t i = 0; i < files.size(); ++i) {
            if (!held[i].empty()) {
                holders[i] += (holders[i].empty() ? "" : ", ") + std::to_string(holder) + " (" +
                              command_line(holder) + ")" + held[i];
            }
        }
    }
    for (std::size_t i = 0; i < files.size(); ++i) {
        why += "; " + files[i].name + " held open by " +
               (holders[i].empty() ? "no other process" : holders[i]);
    }
    return why;
}
