// The floor that no program reading this input can go below: read standard
// input to its end and drop it, then write as many bytes as the report has.
//
//   charsearch_floor [--threads T] [REPORT_BYTES]
//
// With --threads, a file on standard input is read by T threads at once,
// each its own part with pread: the floor for a program that reads with
// every core.

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

constexpr std::size_t kBlock = std::size_t{1} << 20;

void read_part(off_t from, off_t to)
{
    std::vector<char> block(kBlock);
    while (from < to) {
        const ssize_t got =
            pread(STDIN_FILENO, block.data(),
                  std::min<std::size_t>(kBlock, static_cast<std::size_t>(to - from)), from);
        if (got <= 0) {
            return;
        }
        from += got;
    }
}

// False when standard input is not a file that can be read in parts.
bool read_in_parts(int threads)
{
    struct stat status;
    if (threads < 2 || fstat(STDIN_FILENO, &status) != 0 || !S_ISREG(status.st_mode)) {
        return false;
    }
    const off_t part = (status.st_size + threads - 1) / threads;
    std::vector<std::thread> readers;
    for (int i = 0; i < threads; ++i) {
        const off_t from = std::min<off_t>(status.st_size, part * i);
        readers.emplace_back(read_part, from, std::min<off_t>(status.st_size, from + part));
    }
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
    static char block[kBlock];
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
