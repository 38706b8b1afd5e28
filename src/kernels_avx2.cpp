// The scan kernel for processors with AVX2: 64 bytes a step, each of them
// classed at once. Compiled with -mavx2 -mpopcnt and run only where the
// processor says it has both (kernels_select.cpp).

#include "kernels.h"

#include <immintrin.h>

namespace {

// One bit a byte, set where the byte is white space: a blank, or \t to \r.
std::uint64_t white_space_bits(__m256i bytes)
{
    const __m256i blank = _mm256_cmpeq_epi8(bytes, _mm256_set1_epi8(' '));
    const __m256i from_tab = _mm256_sub_epi8(bytes, _mm256_set1_epi8('\t'));
    const __m256i control =
        _mm256_cmpeq_epi8(_mm256_min_epu8(from_tab, _mm256_set1_epi8('\r' - '\t')), from_tab);
    return static_cast<std::uint32_t>(_mm256_movemask_epi8(_mm256_or_si256(blank, control)));
}

// One popcnt on x86-64, two in a 32-bit build, which has no _mm_popcnt_u64.
std::size_t count_bits(std::uint64_t bits)
{
    return static_cast<std::size_t>(__builtin_popcountll(bits));
}

std::uint64_t equal_bits(__m256i bytes, __m256i target)
{
    return static_cast<std::uint32_t>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(bytes, target)));
}

} // namespace

Scan scan_avx2(const char* block, std::size_t size, std::size_t wanted, char target,
               std::uint32_t first, std::uint32_t* positions, std::size_t capacity)
{
    const __m256i target_bytes = _mm256_set1_epi8(target);
    std::size_t walked = 0;
    std::size_t characters = 0;
    std::size_t found = 0;
    while (size - walked >= 64 && wanted - characters >= 64) {
        const __m256i low = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(block + walked));
        const __m256i high =
            _mm256_loadu_si256(reinterpret_cast<const __m256i*>(block + walked + 32));
        const std::uint64_t kept = ~(white_space_bits(low) | white_space_bits(high) << 32);
        std::uint64_t matches =
            (equal_bits(low, target_bytes) | equal_bits(high, target_bytes) << 32) & kept;
        if (matches != 0) {
            if (count_bits(matches) > capacity - found) {
                break; // the portable kernel stops at the match for which no position is left
            }
            const std::uint32_t before = first + static_cast<std::uint32_t>(characters);
            do {
                const std::uint64_t below = (matches & -matches) - 1;
                positions[found++] = before + static_cast<std::uint32_t>(count_bits(kept & below));
                matches &= matches - 1;
            } while (matches != 0);
        }
        characters += count_bits(kept);
        walked += 64;
    }
    const Scan rest = scan_portable(block + walked, size - walked, wanted - characters, target,
                                    first + static_cast<std::uint32_t>(characters),
                                    positions + found, capacity - found);
    return {walked + rest.walked, characters + rest.characters, found + rest.found};
}
