#include "console.h"

#include "descriptor_posix.h"

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace console {
namespace {

// Where standard input stood when the program started, when it is a regular
// file or a block device, which a stream reads as a file; -1 otherwise.
// Offsets into it count from there, as a stream would begin reading there.
off_t input_start = -1;

// The size of what `status` describes. A block device has none in it, but
// its end can be sought; the position is put back, though every read names
// its offset.
off_t size_of(int fd, const struct stat& status)
{
    if (!S_ISBLK(status.st_mode)) {
        return status.st_size;
    }
    const off_t here = lseek(fd, 0, SEEK_CUR);
    const off_t end = lseek(fd, 0, SEEK_END);
    lseek(fd, here, SEEK_SET);
    return end;
}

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

class StandardStream : public ByteSink
{
  public:
    explicit StandardStream(int fd) : fd_(fd) {}

    int write(const char* data, std::size_t size) override
    {
        return descriptor::write_all(fd_, data, size);
    }

  private:
    const int fd_;
};

class StandardInputFile : public FileSource
{
  public:
    std::uint64_t size() override
    {
        struct stat status;
        if (fstat(STDIN_FILENO, &status) != 0) {
            return 0;
        }
        const off_t size = size_of(STDIN_FILENO, status);
        return size < input_start ? 0 : static_cast<std::uint64_t>(size - input_start);
    }

    bool reads_apart() const override { return true; }

    FileRecord record() override
    {
        FileRecord record;
        struct stat status;
        if (fstat(STDIN_FILENO, &status) != 0) {
            return record;
        }
        record.known = true;
        record.volume = static_cast<std::uint64_t>(status.st_dev);
        record.number[0] = static_cast<std::uint64_t>(status.st_ino);
        record.size = static_cast<std::uint64_t>(status.st_size);
        record.links = static_cast<std::uint64_t>(status.st_nlink);
        record.written[0] = status.st_mtim.tv_sec;
        record.written[1] = status.st_mtim.tv_nsec;
        record.status_changed[0] = status.st_ctim.tv_sec;
        record.status_changed[1] = status.st_ctim.tv_nsec;
        return record;
    }

    ByteSource::Chunk read_at(std::uint64_t offset, char* buffer, std::size_t capacity) override
    {
        for (;;) {
            const ssize_t got =
                pread(STDIN_FILENO, buffer, capacity, input_start + static_cast<off_t>(offset));
            if (got >= 0) {
                return {static_cast<std::size_t>(got), 0};
            }
            if (errno != EINTR) {
                return {0, errno};
            }
        }
    }
};

// True when standard output writes into the very file that standard input
// reads, as with `charsearch < f 1<> f`.
bool output_is_input(const struct stat& input)
{
    struct stat output;
    return fstat(STDOUT_FILENO, &output) == 0 && output.st_dev == input.st_dev &&
           output.st_ino == input.st_ino;
}

} // namespace

void prepare(ScanKernel)
{
    // A reader that goes away, or a file that may grow no more, must show up
    // as a failed write that the program reports, not as a silent death.
    signal(SIGPIPE, SIG_IGN);
    signal(SIGXFSZ, SIG_IGN);
    struct stat status;
    if (fstat(STDIN_FILENO, &status) != 0) {
        return;
    }
    if (S_ISREG(status.st_mode) || S_ISBLK(status.st_mode)) {
        input_start = lseek(STDIN_FILENO, 0, SEEK_CUR);
    }
#ifdef F_SETPIPE_SZ
    // Fewer, larger reads from a pipe, where the system allows it.
    if (S_ISFIFO(status.st_mode)) {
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
    if (input_start < 0 || fstat(STDIN_FILENO, &status) != 0 || output_is_input(status)) {
        return nullptr;
    }
    static StandardInputFile file;
    return &file;
}

void leave_standard_input_at(std::uint64_t used, bool /*looked_further*/)
{
    if (input_start >= 0) {
        lseek(STDIN_FILENO, input_start + static_cast<off_t>(used), SEEK_SET);
    }
}

std::string_view line_end()
{
    return "\n";
}

ByteSink& standard_output()
{
    static StandardStream output(STDOUT_FILENO);
    return output;
}

ByteSink& raw_standard_output()
{
    return standard_output();
}

ByteSink& standard_error()
{
    static StandardStream error(STDERR_FILENO);
    return error;
}

const char* help_switch()
{
    return nullptr;
}

} // namespace console
