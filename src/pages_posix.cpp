#include "pages.h"

#include <cstdint>
#include <cstdlib>
#include <sys/mman.h>
#include <unistd.h>

namespace pages {

// The system overcommits: malloc only reserves, and a page is handed over
// when it is first written.
char* reserve(std::size_t size)
{
    return static_cast<char*>(std::malloc(size));
}

bool commit(char*, std::size_t)
{
    return true;
}

// Where the system cannot populate, the pages are taken by faults as the
// characters arrive.
void populate(char* data, std::size_t size)
{
#ifdef MADV_POPULATE_WRITE
    static const std::uintptr_t page = static_cast<std::uintptr_t>(sysconf(_SC_PAGESIZE));
    const std::uintptr_t begin = reinterpret_cast<std::uintptr_t>(data) & ~(page - 1);
    const std::uintptr_t end = reinterpret_cast<std::uintptr_t>(data) + size;
    madvise(reinterpret_cast<void*>(begin), end - begin, MADV_POPULATE_WRITE);
#else
    (void)data;
    (void)size;
#endif
}

void release(char* data, std::size_t)
{
    std::free(data);
}

} // namespace pages
