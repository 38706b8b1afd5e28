/*
 * Tries each read or write first and sleeps in poll, with no time limit, only when the descriptor
 * would block, then tries again.
 */
#include "descriptor_posix.h"

#include <cerrno>
#include <poll.h>
#include <unistd.h>

namespace descriptor {
namespace {

void wait_for(int fd, short events)
{
    struct pollfd ready = {fd, events, 0};
    // What poll found is not looked at: an error or hang-up also ends the wait, and shows in the
    // caller's retried call.
    while (poll(&ready, 1, -1) < 0 && errno == EINTR) {
    }
}

bool must_wait(int error)
{
    return error == EAGAIN || error == EWOULDBLOCK;
}

} // namespace

ssize_t read_some(int fd, char* buffer, std::size_t capacity)
{
    for (;;) {
        const ssize_t got = ::read(fd, buffer, capacity);
        if (got >= 0 || (errno != EINTR && !must_wait(errno))) {
            return got;
        }
        if (errno != EINTR) {
            wait_for(fd, POLLIN);
        }
    }
}

int write_all(int fd, const char* data, std::size_t size)
{
    while (size > 0) {
        const ssize_t written = ::write(fd, data, size);
        if (written < 0) {
            if (must_wait(errno)) {
                wait_for(fd, POLLOUT);
            } else if (errno != EINTR) {
                return errno;
            }
            continue;
        }
        // A write may take only part: 10 of 25 bytes leave 15 for the next turn.
        data += written;
        size -= static_cast<std::size_t>(written);
    }
    return 0;
}

} // namespace descriptor
