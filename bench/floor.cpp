// The floor that no program reading this input can go below: read standard
// input to its end and drop it, then write as many bytes as the report has.
//
//   charsearch_floor [REPORT_BYTES]

#include <cstdlib>
#include <cstring>
#include <unistd.h>

int main(int argc, char** argv)
{
    static char block[1 << 20];
    while (read(STDIN_FILENO, block, sizeof block) > 0) {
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
