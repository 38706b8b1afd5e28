#pragma once

#include <cstddef>
#include <cstdint>

// The loops that every byte of the input passes through. The portable ones
// (kernels_portable.cpp) are the reference; kernels_avx2.cpp holds faster
// ones for processors that have AVX2, which must agree with them exactly.
// A "character" is a byte that is not white space.

// Copies the characters of [from, from + size) to `to`, until the input is used
// up or `capacity` characters are written.
struct Compacted
{
    std::size_t consumed; // bytes of `from` used up
    std::size_t produced; // characters written to `to`
};
Compacted compact(const char* from, std::size_t size, char* to, std::size_t capacity);
using CompactKernel = Compacted (*)(const char* from, std::size_t size, char* to,
                                    std::size_t capacity);

// How many bytes of white space [from, from + size) begins with.
std::size_t white_space_run(const char* from, std::size_t size);

// A checksum of bytes, cheap enough to be taken on the way through them: the
// sum of the bytes, and the sum of the running sums after each byte, both
// modulo 2^64. Any one byte changed, and any two swapped, change it.
struct Checksum
{
    std::uint64_t sum = 0;
    std::uint64_t running = 0;

    // Extends the checksum over `later`, the checksum of the next `size` bytes.
    void append(const Checksum& later, std::uint64_t size)
    {
        running += size * sum + later.running;
        sum += later.sum;
    }

    bool operator==(const Checksum& other) const
    {
        return sum == other.sum && running == other.running;
    }
    bool operator!=(const Checksum& other) const { return !(*this == other); }
};

// Walks [block, block + size) and counts its characters; each one equal to
// `target` is recorded in `positions` as `first` plus the characters before
// it. Stops after the `wanted`-th character, at a match when `capacity`
// positions are already recorded, or at the end of the block.
struct Scan
{
    std::size_t walked = 0;     // bytes of the block passed
    std::size_t characters = 0; // characters among them
    std::size_t found = 0;      // positions recorded
    Checksum checksum;          // of the bytes passed
};
using ScanKernel = Scan (*)(const char* block, std::size_t size, std::size_t wanted, char target,
                            std::uint32_t first, std::uint32_t* positions, std::size_t capacity);

Scan scan_portable(const char* block, std::size_t size, std::size_t wanted, char target,
                   std::uint32_t first, std::uint32_t* positions, std::size_t capacity);

// The same with AVX2; only in builds for x86 (32 or 64 bits), and only for processors
// that have it.
Scan scan_avx2(const char* block, std::size_t size, std::size_t wanted, char target,
               std::uint32_t first, std::uint32_t* positions, std::size_t capacity);

// compact() with AVX2, 32 bytes a step, under the same conditions.
Compacted compact_avx2(const char* from, std::size_t size, char* to, std::size_t capacity);

// The vector kernel, where this build has one and the processor runs it;
// null otherwise.
ScanKernel vector_scan_kernel();

// The kernel for a setting of CHARSEARCH_KERNELS (null when it is not set)
// and the vector kernel at hand (null when there is none): the portable one
// when the setting names it or there is no other, the vector one otherwise.
ScanKernel scan_kernel_for(const char* setting, ScanKernel vector);

// The vector compaction, where there is a vector kernel; null otherwise.
CompactKernel vector_compact_kernel();

// The kernels that the program uses, for a setting of CHARSEARCH_KERNELS
// (null when it is not set): the scan kernel as scan_kernel_for() chooses
// it, and the compaction that goes with it, the vector one beside the
// vector kernel, the portable one beside the portable kernel.
struct Kernels
{
    ScanKernel scan;
    CompactKernel compact;
};
Kernels kernels_for(const char* setting);
