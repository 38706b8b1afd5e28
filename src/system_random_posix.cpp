/*
 * Takes random bytes from the kernel and makes up any shortfall from the clock and process id.
 * drawn() returns how many leading bytes it filled, so system_random() hands spread_seed() the
 * tail alone.
 */
#include "system_random.h"

#include "system_random_fallback.h"

#include <cerrno>
#include <ctime>
#include <fcntl.h>
#include <unistd.h>
#if defined(__linux__)
#include <sys/random.h>
#endif

namespace {

// As many bytes as the system gives, up to `size`.
std::size_t drawn(unsigned char* to, std::size_t size)
{
    std::size_t done = 0;
#if defined(__linux__)
    while (done < size) {
        const ssize_t got = getrandom(to + done, size - done, 0);
        // Interrupted by a signal's handler before any byte came: asked again, not given up.
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got <= 0) {
            break;
        }
        done += static_cast<std::size_t>(got);
    }
    if (done == size) {
        return done;
    }
#endif
    // On Linux reached only when getrandom fell short; its bytes are kept, so 10 of 32 leave 22 to
    // read here.
    const int device = open("/dev/urandom", O_RDONLY | O_CLOEXEC);
    if (device < 0) {
        return done;
    }
    while (done < size) {
        const ssize_t got = read(device, to + done, size - done);
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got <= 0) {
            break;
        }
        done += static_cast<std::size_t>(got);
    }
    close(device);
    return done;
}

} // namespace

void system_random(void* to, std::size_t size)
{
    unsigned char* const bytes = static_cast<unsigned char*>(to);
    const std::size_t done = drawn(bytes, size);
    if (done < size) {
        struct timespec now = {};
        clock_gettime(CLOCK_REALTIME, &now);
        // Nanoseconds since the epoch, with the process id added from bit 40 up, so processes
        // reading the same time differ.
        const std::uint64_t seed = static_cast<std::uint64_t>(now.tv_sec) * 1000000000u +
                                   static_cast<std::uint64_t>(now.tv_nsec) +
                                   (static_cast<std::uint64_t>(getpid()) << 40);
        spread_seed(seed, bytes + done, size - done);
    }
}
