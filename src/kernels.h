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

// How many bytes of [bytes, bytes + size) are `target`, without their
// positions, which the scan kernel would find.
std::size_t count_bytes(const char* bytes, std::size_t size, char target);

// How many bytes of [bytes, bytes + size) come before the first that is
// `target`: all of them where none is.
std::size_t before_byte(const char* bytes, std::size_t size, char target);

// The key of the checksum below, drawn afresh for each run from the
// system's randomness, so that no change of the bytes, however it was
// made, keeps the checksum but by a chance of about one in 2^32.
struct ChecksumKey
{
    // The bytes that one set of word keys covers; each such chunk is
    // weighed by its own power of `point`.
    static constexpr std::size_t kChunk = 4096;
    static constexpr std::size_t kWords = kChunk / 4;

    // Drawn: a key for each 4-byte word of a chunk, and the point at which
    // the chunks' polynomial is taken (modulo 2^61 - 1).
    std::uint32_t words[kWords];
    std::uint64_t point;
    // Made from them by ready(): the words' keys as the vector kernel takes
    // them, for each 64 bytes the even and then the odd words of each half,
    // one to a 64-bit lane; and r^(2 d 16^j) for each hexadecimal digit d of
    // a chunk's number at each place j, whose products weigh the chunks.
    alignas(32) std::uint64_t lanes[kWords];
    std::uint64_t digit_powers[16][16];

    void ready();
    // Draws the words and the point from the system's randomness, as each
    // run does, and makes the rest ready.
    void draw();
};

// A checksum of the bytes of the input, taken on the way through them. In
// each chunk of 4096 bytes (counted from where the input starts) every
// 4-byte word, its first byte lowest, is multiplied by its own key of the
// key's words, and the products are summed modulo 2^64; the chunks' sums,
// each as two 32-bit halves, low first, are the coefficients of a
// polynomial in the key's point r modulo p = 2^61 - 1, chunk c's at
// r^(2c) and r^(2c + 1). Two different inputs of n bytes have the same
// checksum for at most 2^-32 + n / 2^72 of the keys: a chunk that differs
// changes its sum unless its key for a differing word takes the one value
// that undoes it, and a polynomial that differs has at most n / 2048 roots.
// A checksum covers the bytes from `begin` to `end`; a chunk that it
// covers only in part is kept as its sum, so that the checksum of a part
// appended to that of the part before it is that of both, wherever they
// were cut.
struct Checksum
{
    std::uint64_t begin = 0, end = 0;
    std::uint64_t head = 0;  // the sum of the chunk that holds `begin`, where it is not whole
    std::uint64_t tail = 0;  // the sum of the chunk that holds `end - 1`, where it is
                             // another one, not whole
    std::uint64_t whole = 0; // the chunks it covers whole, weighed, modulo p

    // Extends the checksum over the bytes that follow it, which `later`
    // covers.
    void append(const Checksum& later, const ChecksumKey& key);

    bool operator==(const Checksum& other) const
    {
        return begin == other.begin && end == other.end && head == other.head &&
               tail == other.tail && whole == other.whole;
    }
    bool operator!=(const Checksum& other) const { return !(*this == other); }
};

// The chunks as a kernel gathers them: the chunk at hand's products of
// words and keys, summed modulo 2^64, and the chunks before it. Not inline,
// so that kernels compiled for other instructions share it.
class ChunkSums
{
  public:
    // For bytes from `offset` on.
    ChunkSums(const ChecksumKey& key, std::uint64_t offset);

    // The chunk at hand, with the products' `sum`, ends at `at`: on to the
    // next one.
    void close(std::uint64_t sum, std::uint64_t at);

    // The checksum of all up to `end`, the chunk at hand's `sum` included.
    Checksum total(std::uint64_t sum, std::uint64_t end) const;

  private:
    const ChecksumKey& key_;
    std::uint64_t from_;      // where the chunk at hand's part begins
    std::uint64_t power_ = 0; // r^(2c) for the chunk at hand, c, once it was needed
    Checksum closed_;
};

// Walks [block, block + size), which lies at `offset` in the input, and
// counts its characters; each one equal to `target` is recorded in
// `positions` as `first` plus the characters before it. Stops after the
// `wanted`-th character, at a match when `capacity` positions are already
// recorded, or at the end of the block. The places of `positions` after
// those it records, up to `capacity`, it may write too. With a `key`, it
// takes the checksum of the bytes it passes; without one, it only searches.
struct Scan
{
    std::size_t walked = 0;     // bytes of the block passed
    std::size_t characters = 0; // characters among them
    std::size_t found = 0;      // positions recorded
    Checksum checksum;          // of the bytes passed
};
using ScanKernel = Scan (*)(const char* block, std::size_t size, std::uint64_t offset,
                            std::size_t wanted, char target, std::uint32_t first,
                            std::uint32_t* positions, std::size_t capacity, const ChecksumKey* key);

Scan scan_portable(const char* block, std::size_t size, std::uint64_t offset, std::size_t wanted,
                   char target, std::uint32_t first, std::uint32_t* positions, std::size_t capacity,
                   const ChecksumKey* key);

// The checksum alone of [bytes, bytes + size), which lies at `offset` in the
// input, as scan_portable takes it.
Checksum checksum_portable(const char* bytes, std::size_t size, std::uint64_t offset,
                           const ChecksumKey& key);

// The same with AVX2; only in builds for x86 (32 or 64 bits), and only for processors
// that have it.
Scan scan_avx2(const char* block, std::size_t size, std::uint64_t offset, std::size_t wanted,
               char target, std::uint32_t first, std::uint32_t* positions, std::size_t capacity,
               const ChecksumKey* key);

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
