#include "console.h"

#include <cerrno>
#include <climits>
#include <io.h>
#include <windows.h>

namespace console {
namespace {

// _read and _write work in the C runtime's text mode, as the standard streams
// do: a carriage return and line feed read in arrive as one line end, a line
// end written goes out as both, and a Ctrl-Z ends piped input.
class StandardInput : public ByteSource
{
  public:
    Chunk read(char* buffer, std::size_t capacity) override
    {
        const unsigned int want =
            capacity > INT_MAX ? INT_MAX : static_cast<unsigned int>(capacity);
        const int got = _read(0, buffer, want);
        if (got < 0) {
            return {0, errno};
        }
        return {static_cast<std::size_t>(got), 0};
    }
};

// Windows tells of a pipe whose reader has gone as "the pipe is being
// closed", "broken" or "not connected", and the runtime turns all but the
// second into EINVAL. The person should read what POSIX says: the reader went away.
int write_error()
{
    switch (_doserrno) {
    case ERROR_NO_DATA:
    case ERROR_BROKEN_PIPE:
    case ERROR_PIPE_NOT_CONNECTED:
        return EPIPE;
    default:
        return errno;
    }
}

class StandardOutput : public ByteSink
{
  public:
    // Standard output, or standard error.
    explicit StandardOutput(int fd) : fd_(fd) {}

    int write(const char* data, std::size_t size) override
    {
        while (size > 0) {
            const unsigned int want = size > INT_MAX ? INT_MAX : static_cast<unsigned int>(size);
            const int written = _write(fd_, data, want);
            if (written <= 0) {
                return written == 0 ? ENOSPC : write_error();
            }
            data += written;
            size -= static_cast<std::size_t>(written);
        }
        return 0;
    }

  private:
    const int fd_;
};

} // namespace

void prepare() {}

ByteSource& standard_input()
{
    static StandardInput input;
    return input;
}

// Text-mode input must go through the runtime's translation of line ends.
FileSource* standard_input_file()
{
    return nullptr;
}

// Input from a file is read as from a pipe, through the runtime's text
// mode, and its position is left where those reads left it.
void leave_standard_input_at(std::uint64_t) {}

ByteSink& standard_output()
{
    static StandardOutput output(1);
    return output;
}

ByteSink& standard_error()
{
    static StandardOutput error(2);
    return error;
}

const char* help_switch()
{
    return "/?";
}

} // namespace console
