#include "storage.h"

#include <cstdint>
#include <sys/mman.h>
#include <unistd.h>

// A hundred million characters fill 25,000 pages. Taken by a fault each,
// they cost as much as all the rest of the run; asked for a mebibyte at a
// time, a fraction of that. Where the system cannot do this, the pages are
// simply taken by faults as before.
void prepare_storage(char* room, std::size_t size)
{
#ifdef MADV_POPULATE_WRITE
    static const std::uintptr_t page = static_cast<std::uintptr_t>(sysconf(_SC_PAGESIZE));
    const std::uintptr_t begin = reinterpret_cast<std::uintptr_t>(room) & ~(page - 1);
    const std::uintptr_t end = reinterpret_cast<std::uintptr_t>(room) + size;
    madvise(reinterpret_cast<void*>(begin), end - begin, MADV_POPULATE_WRITE);
#else
    (void)room;
    (void)size;
#endif
}
