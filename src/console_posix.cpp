#include "console.h"

#include "descriptor_posix.h"

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace console {
namespace {

class StandardInput : public ByteSource
{
  public:
    Chunk read(char* buffer, std::size_t capacity) override
    {
        const ssize_t got = descriptor::read_some(STDIN_FILENO, buffer, capacity);
        if (got < 0) {
            return {0, errno};
        }
        return {static_cast<std::size_t>(got), 0};
    }
};

class StandardOutput : public ByteSink
{
  public:
    int write(const char* data, std::size_t size) override
    {
        return descriptor::write_all(STDOUT_FILENO, data, size);
    }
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

} // namespace console
