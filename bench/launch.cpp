// Starts one measured program and prints what it cost, so that the peak
// memory reported is the program's own: a child forked from a large process
// starts with that process's size, and this one is small.
//
//   charsearch_launch [--pipe] INPUT OUTPUT PROGRAM [ARG ...]
//
// Standard input is INPUT itself, or with --pipe a pipe that a second child
// fills from INPUT, as `cat INPUT | PROGRAM` would. Standard output goes to
// OUTPUT. Prints "SECONDS PEAK_KIB STATUS" on its own standard output.

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

double now()
{
    struct timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

// The feeder of --pipe: copies INPUT into the pipe.
[[noreturn]] void feed(const char* input, int pipe_end)
{
    static char block[1 << 16];
    const int in = open(input, O_RDONLY);
    for (ssize_t got; in >= 0 && (got = read(in, block, sizeof block)) > 0;) {
        for (ssize_t done = 0; done < got;) {
            const ssize_t put = write(pipe_end, block + done, static_cast<size_t>(got - done));
            if (put <= 0) {
                _exit(0);
            }
            done += put;
        }
    }
    _exit(0);
}

} // namespace

int main(int argc, char** argv)
{
    const bool piped = argc > 1 && std::strcmp(argv[1], "--pipe") == 0;
    char** rest = argv + (piped ? 2 : 1);
    if (argc - (rest - argv) < 3) {
        std::fprintf(stderr, "usage: charsearch_launch [--pipe] INPUT OUTPUT PROGRAM [ARG ...]\n");
        return 2;
    }
    const char* input = rest[0];
    const char* output = rest[1];
    char** command = rest + 2;

    // Opened, and emptied, before the clock starts: giving back the pages of
    // an earlier, larger output is not the program's cost.
    const int out = open(output, O_WRONLY | O_CREAT | O_TRUNC, 0644);
    const int null = open("/dev/null", O_WRONLY);
    if (out < 0 || null < 0) {
        std::perror(output);
        return 1;
    }
    const double start = now();
    int in = -1;
    pid_t feeder = -1;
    if (piped) {
        int ends[2];
        if (pipe(ends) != 0) {
            return 1;
        }
        feeder = fork();
        if (feeder == 0) {
            close(ends[0]);
            feed(input, ends[1]);
        }
        close(ends[1]);
        in = ends[0];
    } else {
        in = open(input, O_RDONLY);
    }
    const pid_t pid = fork();
    if (pid == 0) {
        dup2(in, STDIN_FILENO);
        dup2(out, STDOUT_FILENO);
        dup2(null, STDERR_FILENO);
        execv(command[0], command);
        _exit(127);
    }
    close(in);
    int status = 0;
    struct rusage usage;
    while (wait4(pid, &status, 0, &usage) < 0 && errno == EINTR) {
    }
    const double seconds = now() - start;
    if (feeder > 0) {
        waitpid(feeder, nullptr, 0);
    }
    std::printf("%.6f %ld %d\n", seconds, usage.ru_maxrss,
                WIFEXITED(status) ? WEXITSTATUS(status) : -1);
    return 0;
}
