#include "console.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <io.h>
#include <windows.h>

namespace console {
namespace {

// The handle behind descriptor 0, the one the runtime reads: a parent that
// redirects descriptor 0 changes this one, not GetStdHandle's.
HANDLE input_handle()
{
    return reinterpret_cast<HANDLE>(_get_osfhandle(0));
}

// The runtime's text mode changes two things in a pipe or a file: CR LF
// arrives as LF, and the first Ctrl-Z ends the input. CR and LF are both
// white space, skipped before the count and before every character, so
// joining them changes no position, no count and no target; the bytes up to
// the first Ctrl-Z, read raw, are therefore the same input, without the
// runtime's byte-by-byte translation.
std::size_t before_ctrl_z(const char* data, std::size_t size)
{
    const void* ctrl_z = std::memchr(data, '\x1a', size);
    return ctrl_z != nullptr ? static_cast<std::size_t>(static_cast<const char*>(ctrl_z) - data)
                             : size;
}

// The runtime maps a system error to errno only inside its own calls; these
// are the reasons its _read and _write give for the same failures, but for
// a pipe whose reader has gone. Windows tells of that as "the pipe is being
// closed", "broken" or "not connected", which the runtime would mostly call
// EINVAL; the person should read what POSIX says: the reader went away.
int errno_from(DWORD error)
{
    switch (error) {
    case ERROR_ACCESS_DENIED:
    case ERROR_INVALID_HANDLE:
        return EBADF;
    case ERROR_NOT_ENOUGH_MEMORY:
    case ERROR_OUTOFMEMORY:
        return ENOMEM;
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL:
        return ENOSPC;
    case ERROR_NO_DATA:
    case ERROR_BROKEN_PIPE:
    case ERROR_PIPE_NOT_CONNECTED:
        return EPIPE;
    default:
        return EINVAL;
    }
}

DWORD read_size(std::size_t capacity)
{
    return static_cast<DWORD>(std::min<std::size_t>(capacity, MAXDWORD));
}

// A console, or another character device, is read by the runtime itself, in
// text mode: Ctrl-Z at a console is the console's to interpret. Older
// Windows fails console reads above about 64 KiB, so no read asks for more
// than a line could hold.
class RuntimeInput : public ByteSource
{
  public:
    Chunk read(char* buffer, std::size_t capacity) override
    {
        constexpr std::size_t kConsoleRead = std::size_t{16} << 10;
        const int got =
            _read(0, buffer, static_cast<unsigned int>(std::min(capacity, kConsoleRead)));
        if (got < 0) {
            return {0, errno};
        }
        return {static_cast<std::size_t>(got), 0};
    }
};

// A pipe, or a file that is read in order, taken raw in large reads up to
// its first Ctrl-Z.
class RawInput : public ByteSource
{
  public:
    explicit RawInput(HANDLE handle) : handle_(handle) {}

    Chunk read(char* buffer, std::size_t capacity) override
    {
        if (ended_) {
            return {};
        }
        DWORD got = 0;
        if (!ReadFile(handle_, buffer, read_size(capacity), &got, nullptr)) {
            const DWORD error = GetLastError();
            // The writer has closed its end: the input is over.
            return error == ERROR_BROKEN_PIPE ? Chunk{} : Chunk{0, errno_from(error)};
        }
        const std::size_t kept = before_ctrl_z(buffer, got);
        ended_ = kept < got;
        return {kept, 0};
    }

  private:
    const HANDLE handle_;
    bool ended_ = false;
};

// A disk file, read where it lies at any offset. Offsets count from where the
// file stood when the program started, as a stream would begin reading
// there. The input ends at the first Ctrl-Z that a read meets, so reads in
// order from the start see exactly the bytes text mode would hand over.
class InputFile : public FileSource
{
  public:
    InputFile(HANDLE handle, std::uint64_t base) : handle_(handle), base_(base) {}

    std::uint64_t size() override
    {
        LARGE_INTEGER size;
        if (!GetFileSizeEx(handle_, &size) || static_cast<std::uint64_t>(size.QuadPart) < base_) {
            return 0;
        }
        return static_cast<std::uint64_t>(size.QuadPart) - base_;
    }

    ByteSource::Chunk read_at(std::uint64_t offset, char* buffer, std::size_t capacity) override
    {
        if (offset >= end_) {
            return {};
        }
        const std::uint64_t at = base_ + offset;
        OVERLAPPED where = {};
        where.Offset = static_cast<DWORD>(at);
        where.OffsetHigh = static_cast<DWORD>(at >> 32);
        const std::size_t want =
            static_cast<std::size_t>(std::min<std::uint64_t>(capacity, end_ - offset));
        DWORD got = 0;
        if (!ReadFile(handle_, buffer, read_size(want), &got, &where)) {
            const DWORD error = GetLastError();
            return error == ERROR_HANDLE_EOF ? ByteSource::Chunk{}
                                             : ByteSource::Chunk{0, errno_from(error)};
        }
        const std::size_t kept = before_ctrl_z(buffer, got);
        if (kept < got) {
            end_ = offset + kept;
        }
        return {kept, 0};
    }

  private:
    const HANDLE handle_;
    const std::uint64_t base_;
    std::uint64_t end_ = UINT64_MAX; // the first Ctrl-Z met so far
};

// Text mode would turn each line end into CR LF on the way out, a byte at a
// time; here a line at a time, into a block of its own that is written raw.
class StandardOutput : public ByteSink
{
  public:
    int write(const char* data, std::size_t size) override
    {
        const char* const end = data + size;
        while (data != end) {
            std::size_t used = 0;
            while (data != end && used + 2 < sizeof block_) {
                const void* line_end =
                    std::memchr(data, '\n', static_cast<std::size_t>(end - data));
                const char* const stop =
                    line_end != nullptr ? static_cast<const char*>(line_end) : end;
                const std::size_t run =
                    std::min(static_cast<std::size_t>(stop - data), sizeof block_ - 2 - used);
                std::memcpy(block_ + used, data, run);
                used += run;
                data += run;
                if (data == stop && stop != end) {
                    block_[used++] = '\r';
                    block_[used++] = '\n';
                    ++data;
                }
            }
            if (const int error = write_raw(block_, used)) {
                return error;
            }
        }
        return 0;
    }

  private:
    static int write_raw(const char* data, std::size_t size)
    {
        const HANDLE handle = reinterpret_cast<HANDLE>(_get_osfhandle(1));
        while (size > 0) {
            DWORD written = 0;
            if (!WriteFile(handle, data, static_cast<DWORD>(size), &written, nullptr)) {
                return errno_from(GetLastError());
            }
            if (written == 0) {
                return ENOSPC;
            }
            data += written;
            size -= written;
        }
        return 0;
    }

    char block_[std::size_t{64} << 10];
};

} // namespace

void prepare() {}

ByteSource& standard_input()
{
    const HANDLE handle = input_handle();
    const DWORD type = GetFileType(handle);
    if (type == FILE_TYPE_PIPE || type == FILE_TYPE_DISK) {
        static RawInput raw(handle);
        return raw;
    }
    static RuntimeInput input;
    return input;
}

FileSource* standard_input_file()
{
    const HANDLE handle = input_handle();
    LARGE_INTEGER here = {};
    if (GetFileType(handle) != FILE_TYPE_DISK ||
        !SetFilePointerEx(handle, LARGE_INTEGER{}, &here, FILE_CURRENT)) {
        return nullptr;
    }
    static InputFile file(handle, static_cast<std::uint64_t>(here.QuadPart));
    return &file;
}

ByteSink& standard_output()
{
    static StandardOutput output;
    return output;
}

const char* help_switch()
{
    return "/?";
}

} // namespace console
