#include "kernels.h"

#include <cstdlib>
#include <cstring>

// Asked here, in a file compiled for every processor, never in the vector
// file itself.
ScanKernel vector_scan_kernel()
{
#ifdef CHARSEARCH_AVX2
    if (__builtin_cpu_supports("avx2") && __builtin_cpu_supports("popcnt")) {
        return scan_avx2;
    }
#endif
    return nullptr;
}

ScanKernel scan_kernel_for(const char* setting, ScanKernel vector)
{
    if ((setting != nullptr && std::strcmp(setting, "portable") == 0) || vector == nullptr) {
        return scan_portable;
    }
    return vector;
}

ScanKernel chosen_scan_kernel()
{
    static const ScanKernel chosen =
        scan_kernel_for(std::getenv("CHARSEARCH_KERNELS"), vector_scan_kernel());
    return chosen;
}

CompactKernel vector_compact_kernel()
{
#ifdef CHARSEARCH_AVX2
    if (vector_scan_kernel() == scan_avx2) {
        return compact_avx2;
    }
#endif
    return nullptr;
}

CompactKernel chosen_compact_kernel()
{
    const CompactKernel vector = vector_compact_kernel();
    return vector != nullptr && chosen_scan_kernel() != scan_portable ? vector : compact;
}
