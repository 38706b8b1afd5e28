#include "console.h"
#include "errors_win32.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <io.h>
#include <windows.h>

namespace console {

// The runtime maps a system error to errno only inside its own calls; these
// are the reasons its _read and _write give for the same failures, but for
// a pipe whose reader has gone. Windows tells of that as "the pipe is being
// closed", "broken" or "not connected", which the runtime would mostly call
// EINVAL; the person should read what POSIX says: the reader went away.
int errno_from(unsigned long error)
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

namespace {

// The handle behind descriptor 0, the one the runtime reads: a parent that
// redirects descriptor 0 changes this one, not GetStdHandle's.
HANDLE input_handle()
{
    return reinterpret_cast<HANDLE>(_get_osfhandle(0));
}

// Where standard input stood when the program started, when it is a disk
// file; -1 otherwise. Offsets into it count from there, as a stream would
// begin reading there.
std::int64_t input_start = -1;

// The offset of the first Ctrl-Z that a read has met, where input ends.
// Threads that read a file apart may meet Ctrl-Zs in any order; the first
// one in the file stays.
std::atomic<std::uint64_t> ctrl_z_at{UINT64_MAX};

void met_ctrl_z(std::uint64_t at)
{
    std::uint64_t first = ctrl_z_at.load();
    while (at < first && !ctrl_z_at.compare_exchange_weak(first, at)) {
    }
}

// The runtime's text mode changes two things in a pipe or a file: CR LF
// arrives as LF, and the first Ctrl-Z ends the input. CR and LF are both
// white space, skipped before the count and before every character, so
// joining them changes no position, no count and no target; the bytes up to
// the first Ctrl-Z, read raw, are therefore the same input, without the
// runtime's byte-by-byte translation.
//
// Every byte read passes through this search. The runtime's memchr takes
// one byte at a time (Wine's took 66 ms of 100 million piped characters,
// two thirds of what their reads took); the vector scan kernel, which
// stops at the first match when it may record none, took 4 to 8 ms, and
// the portable search a word at a time, where there is no vector kernel,
// 13 to 20 (the portable scan kernel looks at more than this search
// needs). The vector scan kernel in use; null where it is the portable one.
ScanKernel vector_scan = nullptr;

std::size_t before_ctrl_z(const char* data, std::size_t size)
{
    if (vector_scan != nullptr) {
        return vector_scan(data, size, 0, SIZE_MAX, '\x1a', 0, nullptr, 0, nullptr).walked;
    }
    return before_byte(data, size, '\x1a');
}

DWORD read_size(std::size_t capacity)
{
    return static_cast<DWORD>(std::min<std::size_t>(capacity, MAXDWORD));
}

// Ctrl-C or Ctrl-Break at the console ends the run as interrupted, as
// Windows' own handler would, but at once, from the handler's thread, and
// with the same status under Wine, whose own handler ends it with 0. The
// pause puts a handler of its own before this one while it waits.
BOOL WINAPI end_interrupted(DWORD event)
{
    if (event != CTRL_C_EVENT && event != CTRL_BREAK_EVENT) {
        return FALSE; // closing or logging off: the process ends as usual
    }
    // Not ExitProcess: nothing is left to write, and the main thread,
    // stopped anywhere, may hold what the runtime's own ending would wait for.
    TerminateProcess(GetCurrentProcess(), static_cast<UINT>(STATUS_CONTROL_C_EXIT));
    return TRUE;
}

// Windows 7 and older fail a console read or write above about 64 KiB: none
// asks for more than a line could hold.
constexpr std::size_t kConsoleTransfer = std::size_t{16} << 10;

// A console, or another character device, is read by the runtime itself, in
// text mode: Ctrl-Z at a console is the console's to interpret.
class RuntimeInput : public ByteSource
{
  public:
    Chunk read(char* buffer, std::size_t capacity) override
    {
        SetLastError(ERROR_SUCCESS);
        const int got =
            _read(0, buffer, static_cast<unsigned int>(std::min(capacity, kConsoleTransfer)));
        if (got <= 0 && GetLastError() == ERROR_OPERATION_ABORTED) {
            // Ctrl-C cut the line short, and the console ends the read
            // before the handler's thread has started: it is given the time
            // to end the run. Only where it never comes, in a process
            // started to ignore Ctrl-C, is this the input's end.
            Sleep(kHandlerWait);
        }
        if (got < 0) {
            return {0, errno};
        }
        return {static_cast<std::size_t>(got), 0};
    }

  private:
    static constexpr DWORD kHandlerWait = 2000; // milliseconds
};

// A pipe, or a file that is read in order, taken raw in large reads up to
// its first Ctrl-Z.
class RawInput : public ByteSource
{
  public:
    explicit RawInput(HANDLE handle) : handle_(handle) {}

    Chunk read(char* buffer, std::size_t capacity) override
    {
        if (ctrl_z_at != UINT64_MAX) {
            return {};
        }
        DWORD got = 0;
        if (!ReadFile(handle_, buffer, read_size(capacity), &got, nullptr)) {
            const DWORD error = GetLastError();
            // The writer has closed its end: the input is over.
            return error == ERROR_BROKEN_PIPE ? Chunk{} : Chunk{0, errno_from(error)};
        }
        const std::size_t kept = before_ctrl_z(buffer, got);
        if (kept < got) {
            met_ctrl_z(taken_ + kept);
        }
        taken_ += got;
        return {kept, 0};
    }

  private:
    const HANDLE handle_;
    std::uint64_t taken_ = 0;
};

// A file's volume and number within it. FileIdInfo is what Windows 8 and
// later (and Wine, for the handles it inherits) answer; older Windows
// answers the older question.
struct FileIdentity
{
    std::uint64_t volume = 0;
    unsigned char id[16] = {};
};

bool identify(HANDLE handle, FileIdentity& identity)
{
    FILE_ID_INFO info;
    if (GetFileInformationByHandleEx(handle, FileIdInfo, &info, sizeof info)) {
        identity.volume = info.VolumeSerialNumber;
        std::memcpy(identity.id, info.FileId.Identifier, sizeof identity.id);
        return true;
    }
    BY_HANDLE_FILE_INFORMATION old;
    if (GetFileInformationByHandle(handle, &old)) {
        identity.volume = old.dwVolumeSerialNumber;
        std::memcpy(identity.id, &old.nFileIndexLow, sizeof old.nFileIndexLow);
        std::memcpy(identity.id + 4, &old.nFileIndexHigh, sizeof old.nFileIndexHigh);
        return true;
    }
    return false;
}

// A disk file, read where it lies at any offset. The input ends at the first
// Ctrl-Z that a read meets, so reads in order from the start see exactly the
// bytes text mode would hand over. Threads may read it apart: a read that
// meets a Ctrl-Z is cut short there, which ends the input for whoever adds
// the reads up in order, and what lies beyond it is never used.
class InputFile : public FileSource
{
  public:
    explicit InputFile(HANDLE handle) : handle_(handle) {}

    bool reads_apart() const override { return true; }

    FileRecord record() override
    {
        FileRecord record;
        FileIdentity identity;
        FILE_BASIC_INFO times;
        FILE_STANDARD_INFO standard;
        if (!identify(handle_, identity) ||
            !GetFileInformationByHandleEx(handle_, FileBasicInfo, &times, sizeof times) ||
            !GetFileInformationByHandleEx(handle_, FileStandardInfo, &standard, sizeof standard)) {
            return record;
        }
        record.known = true;
        record.volume = identity.volume;
        std::memcpy(record.number, identity.id, sizeof record.number);
        record.size = static_cast<std::uint64_t>(standard.EndOfFile.QuadPart);
        record.links = standard.NumberOfLinks;
        record.written[0] = times.LastWriteTime.QuadPart;
        record.status_changed[0] = times.ChangeTime.QuadPart;
        return record;
    }

    std::uint64_t size() override
    {
        LARGE_INTEGER size;
        if (!GetFileSizeEx(handle_, &size) || size.QuadPart < input_start) {
            return 0;
        }
        return static_cast<std::uint64_t>(size.QuadPart - input_start);
    }

    ByteSource::Chunk read_at(std::uint64_t offset, char* buffer, std::size_t capacity) override
    {
        const std::uint64_t end = ctrl_z_at.load();
        if (offset >= end) {
            return {};
        }
        const std::uint64_t at = static_cast<std::uint64_t>(input_start) + offset;
        OVERLAPPED where = {};
        where.Offset = static_cast<DWORD>(at);
        where.OffsetHigh = static_cast<DWORD>(at >> 32);
        const std::size_t want =
            static_cast<std::size_t>(std::min<std::uint64_t>(capacity, end - offset));
        DWORD got = 0;
        if (!ReadFile(handle_, buffer, read_size(want), &got, &where)) {
            const DWORD error = GetLastError();
            return error == ERROR_HANDLE_EOF ? ByteSource::Chunk{}
                                             : ByteSource::Chunk{0, errno_from(error)};
        }
        const std::size_t kept = before_ctrl_z(buffer, got);
        if (kept < got) {
            met_ctrl_z(offset + kept);
        }
        return {kept, 0};
    }

  private:
    const HANDLE handle_;
};

// True when standard output writes into the very file that standard input
// reads, as with `charsearch < f 1<> f`.
bool output_is_input(HANDLE input)
{
    const HANDLE output = reinterpret_cast<HANDLE>(_get_osfhandle(1));
    FileIdentity in, out;
    return GetFileType(output) == FILE_TYPE_DISK && identify(input, in) && identify(output, out) &&
           in.volume == out.volume && std::memcmp(in.id, out.id, sizeof in.id) == 0;
}

// Writes all of [data, data + size) to the handle behind descriptor `fd`,
// as it is; 0, or the errno value of the write that failed.
int write_all(int fd, const char* data, std::size_t size)
{
    const HANDLE handle = reinterpret_cast<HANDLE>(_get_osfhandle(fd));
    DWORD mode = 0;
    const std::size_t most = GetFileType(handle) == FILE_TYPE_CHAR && GetConsoleMode(handle, &mode)
                                 ? kConsoleTransfer
                                 : MAXDWORD;
    while (size > 0) {
        DWORD written = 0;
        if (!WriteFile(handle, data, static_cast<DWORD>(std::min(size, most)), &written, nullptr)) {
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

// Standard output or standard error, written as it is.
class RawOutput : public ByteSink
{
  public:
    explicit RawOutput(int fd) : fd_(fd) {}

    int write(const char* data, std::size_t size) override { return write_all(fd_, data, size); }

  private:
    const int fd_;
};

// Standard output or standard error as the runtime's text mode writes it,
// each "\n" as CR LF, but without its translation a byte at a time: here a
// line at a time, into a block of its own that is written raw.
class TextOutput : public ByteSink
{
  public:
    explicit TextOutput(int fd) : fd_(fd) {}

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
            if (const int error = write_all(fd_, block_, used)) {
                return error;
            }
        }
        return 0;
    }

  private:
    char block_[std::size_t{64} << 10];
    const int fd_;
};

} // namespace

void prepare(ScanKernel scan)
{
    vector_scan = scan != scan_portable ? scan : nullptr;
    SetConsoleCtrlHandler(end_interrupted, TRUE);
    const HANDLE handle = input_handle();
    LARGE_INTEGER here = {};
    if (GetFileType(handle) == FILE_TYPE_DISK &&
        SetFilePointerEx(handle, LARGE_INTEGER{}, &here, FILE_CURRENT)) {
        input_start = here.QuadPart;
    }
}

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
    if (input_start < 0 || output_is_input(handle)) {
        return nullptr;
    }
    static InputFile file(handle);
    return &file;
}

// The runtime's stream reads a file through a buffer of 4 KiB and leaves
// it, at exit, where its last fill ended: just past the buffer that holds
// the last byte it looked at, or at the end of the file. A run that read all
// it needed looked last at the character it looked for; one that failed
// looked at the byte after those it took: the byte that is not a digit, or
// the Ctrl-Z or the end where the input ran out.
void leave_standard_input_at(std::uint64_t used, bool looked_further)
{
    constexpr std::uint64_t kStreamBuffer = 4096;
    LARGE_INTEGER size;
    if (input_start < 0 || !GetFileSizeEx(input_handle(), &size) || size.QuadPart < input_start) {
        return;
    }
    const std::uint64_t looked_at = used + (looked_further ? 1 : 0);
    const std::uint64_t filled = (looked_at + kStreamBuffer - 1) / kStreamBuffer * kStreamBuffer;
    LARGE_INTEGER left;
    left.QuadPart =
        input_start + static_cast<std::int64_t>(std::min<std::uint64_t>(
                          filled, static_cast<std::uint64_t>(size.QuadPart - input_start)));
    SetFilePointerEx(input_handle(), left, nullptr, FILE_BEGIN);
}

std::string_view line_end()
{
    return "\r\n";
}

ByteSink& standard_output()
{
    static TextOutput output(1);
    return output;
}

ByteSink& raw_standard_output()
{
    static RawOutput output(1);
    return output;
}

ByteSink& standard_error()
{
    static TextOutput error(2);
    return error;
}

const char* help_switch()
{
    return "/?";
}

} // namespace console
