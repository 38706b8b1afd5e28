/*
 * Asks RtlGenRandom for the bytes in one call; if that fails, spread_seed() fills the whole
 * buffer.
 */
#include "system_random.h"

#include "system_random_fallback.h"

#include <windows.h>

#include <ntsecapi.h>

void system_random(void* to, std::size_t size)
{
    if (RtlGenRandom(to, static_cast<ULONG>(size))) {
        return;
    }
    LARGE_INTEGER now = {};
    QueryPerformanceCounter(&now);
    FILETIME time = {};
    GetSystemTimeAsFileTime(&time);
    // The process id, from bit 44 up, tells apart processes that read equal times.
    const std::uint64_t seed = static_cast<std::uint64_t>(now.QuadPart) ^
                               (std::uint64_t{time.dwHighDateTime} << 32 | time.dwLowDateTime) ^
                               (std::uint64_t{GetCurrentProcessId()} << 44);
    spread_seed(seed, static_cast<unsigned char*>(to), size);
}
