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
                return written == 0 ? ENOSPC : errno;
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
