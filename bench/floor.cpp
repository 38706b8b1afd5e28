// The floor that no program reading this input can go below: read standard
// input to its end and drop it, then write as many bytes as the report has.
//
//   charsearch_floor [--threads T] [REPORT_BYTES]
//
// With --threads, a file on standard input is read by T threads at once,
// each taking the next block with pread: the floor for a program that
// reads with every core.

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

constexpr std::size_t kBlock = std::size_t{1} << 20;
char block[kBlock];

// Blocks of a file read on several threads, each taken by whichever thread
// is free, so that a thread that starts late holds up no one; each thread
// reads into its own slice of the block, whose pages a first read of the
// whole brought in.
constexpr std::size_t kPartBlock = std::size_t{128} << 10;

void read_blocks(std::atomic<off_t>& next, off_t size, char* slice)
{
    for (off_t at; (at = next.fetch_add(kPartBlock)) < size;) {
        if (pread(STDIN_FILENO, slice, kPartBlock, at) <= 0) {
            return;
        }
    }
}

// False when standard input is not a file that can be read in parts.
bool read_in_parts(int threads)
{
    struct stat status;
    if (threads < 2 || fstat(STDIN_FILENO, &status) != 0 || !S_ISREG(status.st_mode)) {
        return false;
    }
    threads = std::min<int>(threads, kBlock / kPartBlock);
    if (pread(STDIN_FILENO, block, kBlock, 0) < 0) {
        return false;
    }
    std::atomic<off_t> next{0};
    std::vector<std::thread> readers;
    for (int i = 1; i < threads; ++i) {
        readers.emplace_back(read_blocks, std::ref(next), status.st_size, block + i * kPartBlock);
    }
    read_blocks(next, status.st_size, block);
    for (std::thread& reader : readers) {
        reader.join();
    }
    return true;
}

} // namespace

int main(int argc, char** argv)
{
    int threads = 1;
    if (argc > 2 && std::strcmp(argv[1], "--threads") == 0) {
        threads = std::atoi(argv[2]);
        argc -= 2;
        argv += 2;
    }
    if (!read_in_parts(threads)) {
        while (read(STDIN_FILENO, block, sizeof block) > 0) {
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
