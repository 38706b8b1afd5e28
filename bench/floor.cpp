// The floor that no program reading this input can go below: read standard
// input to its end, touching every byte, then write as many bytes as the
// report has.
//
//   charsearch_floor [--map T] [REPORT_BYTES]
//
// Standard input is read as a plain reader reads it, 128 KiB at a time:
// through a pipe, `cat` into that reader. With --map, a file on standard
// input is mapped and its bytes are touched by T threads at once, each
// taking the next block: the floor for a program that reads a file with
// every processor.
//
// Built for Windows as well, without --map: there it is the floor of a pipe
// under Wine, read through the runtime in binary mode.

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#else
#include <functional>
#include <sys/mman.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>
#endif

namespace {

constexpr std::size_t kRead = std::size_t{128} << 10;
alignas(64) char block[kRead];

// Where the sums of the bytes touched go: an atomic, which the compiler
// keeps, so that no byte goes untouched.
std::atomic<std::uint64_t> touched{0};

// Every byte of [data, data + size) read, a word at a time.
std::uint64_t touch(const char* data, std::size_t size)
{
    std::uint64_t sum = 0;
    std::size_t i = 0;
    for (std::uint64_t word; i + sizeof word <= size; i += sizeof word) {
        std::memcpy(&word, data + i, sizeof word);
        sum += word;
    }
    for (; i < size; ++i) {
        sum += static_cast<unsigned char>(data[i]);
    }
    return sum;
}

#ifndef _WIN32
// Blocks of the mapped file, each taken by whichever thread is free, so
// that a thread that starts late holds up no one. A block spans whole page
// tables, which the threads would otherwise contend for (blocks of 256 KiB
// took three times as long). Each thread unmaps the pages of the blocks it
// touched: unmapping a gigabyte at the end, on one thread, took three times
// as long as touching it on 15.
constexpr std::size_t kMapBlock = std::size_t{4} << 20;

void touch_blocks(std::atomic<std::size_t>& next, char* data, std::size_t size)
{
    std::uint64_t sum = 0;
    for (std::size_t at; (at = next.fetch_add(kMapBlock)) < size;) {
        const std::size_t length = std::min(kMapBlock, size - at);
        sum += touch(data + at, length);
        madvise(data + at, length, MADV_DONTNEED);
    }
    touched.fetch_add(sum, std::memory_order_relaxed);
}

// False when standard input is not a file that can be mapped.
bool touch_mapped(int threads)
{
    struct stat status;
    if (threads < 1 || fstat(STDIN_FILENO, &status) != 0 || !S_ISREG(status.st_mode) ||
        status.st_size == 0) {
        return false;
    }
    const auto size = static_cast<std::size_t>(status.st_size);
    void* const mapped = mmap(nullptr, size, PROT_READ, MAP_PRIVATE, STDIN_FILENO, 0);
    if (mapped == MAP_FAILED) {
        return false;
    }
    char* const data = static_cast<char*>(mapped);
    std::atomic<std::size_t> next{0};
    std::vector<std::thread> others;
    for (int i = 1; i < threads; ++i) {
        others.emplace_back(touch_blocks, std::ref(next), data, size);
    }
    touch_blocks(next, data, size);
    for (std::thread& other : others) {
        other.join();
    }
    munmap(mapped, size);
    return true;
}
#else
constexpr int STDIN_FILENO = 0;
constexpr int STDOUT_FILENO = 1;

bool touch_mapped(int)
{
    _setmode(STDIN_FILENO, _O_BINARY);
    _setmode(STDOUT_FILENO, _O_BINARY);
    return false;
}
#endif

} // namespace

int main(int argc, char** argv)
{
    int threads = 0;
    if (argc > 2 && std::strcmp(argv[1], "--map") == 0) {
        threads = std::atoi(argv[2]);
        argc -= 2;
        argv += 2;
    }
    if (!touch_mapped(threads)) {
        for (ssize_t got; (got = read(STDIN_FILENO, block, sizeof block)) > 0;) {
            touched.fetch_add(touch(block, static_cast<std::size_t>(got)),
                              std::memory_order_relaxed);
        }
    }
    long long left = argc > 1 ? std::atoll(argv[1]) : 0;
    std::memset(block, 'x', sizeof block);
    while (left > 0) {
        const ssize_t put =
            write(STDOUT_FILENO, block, left < (1 << 16) ? static_cast<size_t>(left) : 1 << 16);
        if (put <= 0) {
            return 1;
        }
        left -= put;
    }
    return 0;
}
