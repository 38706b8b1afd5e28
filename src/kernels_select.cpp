#include "kernels.h"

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

CompactKernel vector_compact_kernel()
{
#ifdef CHARSEARCH_AVX2
    if (vector_scan_kernel() == scan_avx2) {
        return compact_avx2;
    }
#endif
    return nullptr;
}

Kernels kernels_for(const char* setting)
{
    const ScanKernel scan = scan_kernel_for(setting, vector_scan_kernel());
    const CompactKernel vector = vector_compact_kernel();
    return {scan, vector != nullptr && scan != scan_portable ? vector : compact};
}
