#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <string>
#include <sys/types.h>
#include <vector>

// Runs the program under test as a child process, as a script would.
struct RunOptions
{
    std::string input;          // written to standard input, which is then closed
    std::string stdin_path;     // instead of input: open this for standard input
    std::string stdout_path;    // instead of a pipe: open this for standard output
    bool close_stdout = false;  // start with standard output closed
    bool stdout_unread = false; // standard output a pipe that nobody reads
    // When not 0, standard output's reader quits, closing the pipe, once it
    // has read this many bytes, or the few more that its last read took.
    std::size_t stdout_read_then_closed = 0;
    long address_space_kib = 0; // a limit on the child's memory, when not 0
    long file_size_limit = 0;   // a limit in bytes on the files it writes, when not 0
    long stack_kib = 0;         // a limit on the child's stack, when not 0
    // When not negative, how many threads beside its main one the child can
    // start: a limit on its user's processes (RLIMIT_NPROC), which does not
    // bind root, so that a child of root runs as a user of its own that
    // runs nothing else; for any other user the limit is set from what it
    // runs now, which its other programs may change meanwhile.
    long threads_limit = -1;
    bool nonblocking = false; // standard input and output left non-blocking
    bool stderr_full = false; // standard error left non-blocking and full; read
                              // only once the child has ended or waits
    // Standard output a pipe filled to the brim before the child starts, so
    // that the child's first write waits for room: once a thread of it waits
    // there (or it has ended), this runs, and only then is the pipe read,
    // the filling left out of `out`.
    std::function<void()> while_output_waits;
    std::vector<std::string> environment; // NAME=value settings added for the child
    // The child's environment is `environment` alone, set in the exec call
    // itself: a test that runs the program under a limit runs no other
    // program (env, a shell) under it first.
    bool empty_environment = false;
    // How long standard input stays open, with nothing more in it, once the
    // input is written: a person or a program that is slow to send the rest.
    std::chrono::milliseconds input_held_open{0};
    // Past this the child is killed and the run counted as timed out: long
    // enough for valgrind or Wine on a busy machine, and a hung child still
    // ends the test instead of the whole run.
    std::chrono::seconds timeout{120};
};

struct RunResult
{
    std::string out;
    std::string err;
    int exit_status = -1; // -1 when the child did not exit normally
    int signal = 0;       // the signal that ended it, if any
    bool timed_out = false;
    double cpu_seconds = 0; // the child's own time on a processor, user and system
    // Why a child that timed out had not ended: its state, and what else
    // holds its pipes open.
    std::string why;
};

// A file that holds `contents` while the object lives.
// The whole of a file, read as bytes.
std::string contents_of(const std::string& path);

// Sets this process's stack limit to `kib` KiB; for a child before it
// starts the program.
void limit_stack_kib(long kib);

// What /proc says of a process: its state letter, such as S for asleep and
// T for stopped, and its parent; a state of 0 when it is gone.
struct ProcessState
{
    char state = 0;
    int parent = 0;
};
ProcessState process_state(int process);

// The numbered entries of a directory under /proc: the processes, or one
// process's threads or descriptors.
std::vector<int> numbered_entries(const std::string& directory);

// A file that a process was given, known by its identity, so that those who
// hold it can be found after its name or descriptor is gone.
struct GivenFile
{
    std::string name; // as a message calls it, such as "standard output"
    dev_t device = 0;
    ino_t inode = 0;
};
// `path` is one that stat() follows to the file, such as a terminal's or
// /proc/self/fd/N for a pipe.
GivenFile given_file(const std::string& name, const std::string& path);

// Why `process` has not ended, for a message: its state and its threads'
// (a process whose first thread has ended but not all the others is a
// zombie that cannot be reaped yet), and every other process that holds one
// of `files` open: its pid, its command line, the descriptor and whether it
// reads or writes there.
std::string why_not_ended(int process, const std::vector<GivenFile>& files);

class TemporaryFile
{
  public:
    explicit TemporaryFile(const std::string& contents);
    ~TemporaryFile();
    TemporaryFile(const TemporaryFile&) = delete;
    TemporaryFile& operator=(const TemporaryFile&) = delete;

    const std::string& path() const { return path_; }

  private:
    std::string path_;
};

// The options that hand the program `input` from `file`, which holds it,
// or, when not `from_file`, through a pipe.
RunOptions piped_or_from_file(const std::string& input, const TemporaryFile& file, bool from_file);

// The command that starts charsearch, such as its path alone, or "wine"
// and the path of charsearch.exe. The tests' main() sets it from its
// arguments.
void set_program_command(std::vector<std::string> command);
const std::vector<std::string>& program_command();

// True when the build under test is the Windows one, charsearch.exe.
bool testing_windows_build();

// Replaces this process with `command`; ends it with status 127 if that
// fails. With `environment`, the command's path is taken as it is and its
// environment is exactly those NAME=value settings. With `program`, an open
// descriptor of the command's file, that file is run, whatever the path
// says to the user it runs as now.
[[noreturn]] void exec_command(const std::vector<std::string>& command,
                               const std::vector<std::string>* environment = nullptr,
                               int program = -1);

RunResult run(const std::vector<std::string>& command, const RunOptions& options = {});

// How a run ended, for a message: its status or signal, and what it said.
std::string how_it_ended(const RunResult& result);

inline RunResult run_program(const RunOptions& options)
{
    return run(program_command(), options);
}
