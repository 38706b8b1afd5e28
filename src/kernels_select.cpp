#include "kernels.h"

#include <cstring>
#ifdef CHARSEARCH_AVX2
#if defined(__has_include)
#if __has_include(<sys/platform/x86.h>)
// A C header, whose _Bool clang does not take in C++.
#define _Bool bool
#include <sys/platform/x86.h>
#undef _Bool
#endif
#endif

namespace {

// What the C library found out about the processor as it loaded (glibc
// 2.33 on), where it says so. The compiler's own question brings a
// constructor that asks the processor again at every start, a dozen
// `cpuid`s, each of which a virtual machine can take 6 us over.
bool runs_avx2()
{
#ifdef CPU_FEATURE_ACTIVE
    return CPU_FEATURE_ACTIVE(AVX2) && CPU_FEATURE_ACTIVE(POPCNT);
#else
    return __builtin_cpu_supports("avx2") && __builtin_cpu_supports("popcnt");
#endif
}

} // namespace
#endif

// Asked here, in a file compiled for every processor, never in the vector
// file itself.
ScanKernel vector_scan_kernel()
{
#ifdef CHARSEARCH_AVX2
    if (runs_avx2()) {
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
