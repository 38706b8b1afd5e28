#include "pages.h"

#include <algorithm>
#include <windows.h>

namespace pages {

// Windows commits what it allocates, so the address range is reserved whole
// and committed a piece at a time, just ahead of the characters.
char* reserve(std::size_t size)
{
    return static_cast<char*>(VirtualAlloc(nullptr, size, MEM_RESERVE, PAGE_NOACCESS));
}

bool commit(char* data, std::size_t size)
{
    return VirtualAlloc(data, size, MEM_COMMIT, PAGE_READWRITE) != nullptr;
}

// Locking pages brings them in without writing them. A process may lock
// only a little at once (its minimum working set), so a step at a time, each
// unlocked at once; should a lock be refused, the pages are simply taken by
// faults.
void populate(char* data, std::size_t size)
{
    constexpr std::size_t kStep = std::size_t{64} << 10;
    for (std::size_t done = 0; done < size; done += kStep) {
        const std::size_t step = std::min(kStep, size - done);
        if (VirtualLock(data + done, step)) {
            VirtualUnlock(data + done, step);
        }
    }
}

void discard(char* data, std::size_t size)
{
    if (size > 0) {
        VirtualFree(data, size, MEM_DECOMMIT);
    }
}

// A second thread measured slower under Wine, where committing and
// populating wait on one lock of the whole process: with one, a piped run
// took 0.89 of its time with two.
std::size_t preparers()
{
    return 1;
}

void release(char* data, std::size_t)
{
    VirtualFree(data, 0, MEM_RELEASE);
}

} // namespace pages
