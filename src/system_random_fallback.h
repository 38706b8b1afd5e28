#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

// Bytes for system_random where the system gave none: `seed`, what the
// platform knows that differs between runs, spread by SplitMix64 over
// [to, to + size). Inline, for the two bodies of system_random alone.
inline void spread_seed(std::uint64_t seed, unsigned char* to, std::size_t size)
{
    // Where this function, the stack and the heap lie differs from run to
    // run where addresses are randomised.
    seed ^= reinterpret_cast<std::uintptr_t>(&spread_seed) * 0x9e3779b97f4a7c15;
    seed ^= reinterpret_cast<std::uintptr_t>(&seed) * 0xbf58476d1ce4e5b9;
    for (std::size_t done = 0; done < size;) {
        std::uint64_t word = (seed += 0x9e3779b97f4a7c15);
        word = (word ^ (word >> 30)) * 0xbf58476d1ce4e5b9;
        word = (word ^ (word >> 27)) * 0x94d049bb133111eb;
        word ^= word >> 31;
        const std::size_t part = size - done < sizeof word ? size - done : sizeof word;
        std::memcpy(to + done, &word, part);
        done += part;
    }
}
