#include "storage.h"

#include <sys/mman.h>

namespace {

// The size of a huge page on the machines that have them.
constexpr std::size_t kHugePage = std::size_t{2} << 20;

} // namespace

Storage take_storage(std::size_t size)
{
    if (size < kHugePage) {
        return Storage(static_cast<char*>(std::malloc(size)));
    }
    // A hundred million characters in 4 KiB pages take 25,000 page faults,
    // as long as the whole search besides; in huge pages, fifty.
    void* room = nullptr;
    if (posix_memalign(&room, kHugePage, size) != 0) {
        return nullptr;
    }
#ifdef MADV_HUGEPAGE
    madvise(room, size, MADV_HUGEPAGE);
#endif
    return Storage(static_cast<char*>(room));
}
