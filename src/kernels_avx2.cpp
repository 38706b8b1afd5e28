// The scan kernel for processors with AVX2: 64 bytes a step, each of them
// classed at once. Compiled with -mavx2 -mpopcnt and run only where the
// processor says it has both (kernels_select.cpp).

#include "kernels.h"

#include <algorithm>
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

std::uint64_t lane_total(__m256i lanes)
{
    const __m128i half =
        _mm_add_epi64(_mm256_castsi256_si128(lanes), _mm256_extracti128_si256(lanes, 1));
    // Through memory, since a 32-bit build has no 64-bit moves out of a
    // vector register; the compiler keeps it in registers on x86-64.
    std::uint64_t parts[2];
    _mm_storeu_si128(reinterpret_cast<__m128i*>(parts), half);
    return parts[0] + parts[1];
}

// The checksum of whole steps as the portable kernel takes it byte by byte,
// kept in lanes. In a step of 64 bytes byte i weighs 64 - i in the running
// sum: 64 times the sum before the step, 32 times the first half's sum, and
// each half's bytes weighted 32 down to 1.
class StepChecksum
{
  public:
    static constexpr std::size_t kSteps = std::size_t{1} << 16;

    void add(__m256i low, __m256i high)
    {
        const __m256i zero = _mm256_setzero_si256();
        const __m256i low_sum = _mm256_sad_epu8(low, zero);
        before_ = _mm256_add_epi64(before_, sum_);
        sum_ = _mm256_add_epi64(sum_, _mm256_add_epi64(low_sum, _mm256_sad_epu8(high, zero)));
        low_ = _mm256_add_epi64(low_, low_sum);
        const __m256i weights =
            _mm256_setr_epi8(32, 31, 30, 29, 28, 27, 26, 25, 24, 23, 22, 21, 20, 19, 18, 17, 16, 15,
                             14, 13, 12, 11, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1);
        // At most 2 * 255 * (32 + 31) in a lane of 16 bits, and twice that
        // more in one of 32 bits each step, so that kSteps steps cannot wrap.
        const __m256i pairs = _mm256_add_epi16(_mm256_maddubs_epi16(low, weights),
                                               _mm256_maddubs_epi16(high, weights));
        weighted_ = _mm256_add_epi32(weighted_, _mm256_madd_epi16(pairs, _mm256_set1_epi16(1)));
    }

    // Moves the weighted sums of 32 bits into lanes of 64, at least once
    // every kSteps steps.
    void widen()
    {
        weighted_wide_ = _mm256_add_epi64(
            weighted_wide_,
            _mm256_add_epi64(_mm256_cvtepu32_epi64(_mm256_castsi256_si128(weighted_)),
                             _mm256_cvtepu32_epi64(_mm256_extracti128_si256(weighted_, 1))));
        weighted_ = _mm256_setzero_si256();
    }

    Checksum total()
    {
        Checksum checksum;
        checksum.sum = lane_total(sum_);
        checksum.running =
            64 * lane_total(before_) + 32 * lane_total(low_) + lane_total(weighted_wide_);
        return checksum;
    }

  private:
    __m256i sum_ = _mm256_setzero_si256();    // of the bytes so far
    __m256i before_ = _mm256_setzero_si256(); // of the sums before each step
    __m256i low_ = _mm256_setzero_si256();    // of the first halves' bytes
    __m256i weighted_ = _mm256_setzero_si256();
    __m256i weighted_wide_ = _mm256_setzero_si256();
};

// For each pattern of white space in eight bytes, the shuffle that moves
// the other bytes to the front, in order.
struct CompactShuffles
{
    unsigned char lanes[256][8];
};

constexpr CompactShuffles make_compact_shuffles()
{
    CompactShuffles shuffles{};
    for (int white = 0; white < 256; ++white) {
        int kept = 0;
        for (int i = 0; i < 8; ++i) {
            if ((white >> i & 1) == 0) {
                shuffles.lanes[white][kept++] = static_cast<unsigned char>(i);
            }
        }
        for (; kept < 8; ++kept) {
            shuffles.lanes[white][kept] = 0x80;
        }
    }
    return shuffles;
}

constexpr CompactShuffles kCompactShuffles = make_compact_shuffles();

} // namespace

Scan scan_avx2(const char* block, std::size_t size, std::size_t wanted, char target,
               std::uint32_t first, std::uint32_t* positions, std::size_t capacity)
{
    const __m256i target_bytes = _mm256_set1_epi8(target);
    std::size_t walked = 0;
    std::size_t characters = 0;
    std::size_t found = 0;
    StepChecksum checksum;
    for (bool stopped = false; !stopped && size - walked >= 64;) {
        const std::size_t steps = std::min((size - walked) / 64, StepChecksum::kSteps);
        for (std::size_t step = 0; step < steps; ++step) {
            const __m256i low =
                _mm256_loadu_si256(reinterpret_cast<const __m256i*>(block + walked));
            const __m256i high =
                _mm256_loadu_si256(reinterpret_cast<const __m256i*>(block + walked + 32));
            const std::uint64_t kept = ~(white_space_bits(low) | white_space_bits(high) << 32);
            const std::size_t kept_count = count_bits(kept);
            // A step goes whole unless the wanted character lies in it, or
            // ends it with white space behind; however few are wanted, a step
            // of white space goes at once.
            const std::size_t left = wanted - characters;
            if (left < 64 && kept_count >= left) {
                stopped = true;
                break;
            }
            std::uint64_t matches =
                (equal_bits(low, target_bytes) | equal_bits(high, target_bytes) << 32) & kept;
            if (matches != 0) {
                if (count_bits(matches) > capacity - found) {
                    // the portable kernel stops at the match for which no
                    // position is left
                    stopped = true;
                    break;
                }
                const std::uint32_t before = first + static_cast<std::uint32_t>(characters);
                do {
                    const std::uint64_t below = (matches & -matches) - 1;
                    positions[found++] =
                        before + static_cast<std::uint32_t>(count_bits(kept & below));
                    matches &= matches - 1;
                } while (matches != 0);
            }
            checksum.add(low, high);
            characters += kept_count;
            walked += 64;
        }
        checksum.widen();
    }
    const Scan rest = scan_portable(block + walked, size - walked, wanted - characters, target,
                                    first + static_cast<std::uint32_t>(characters),
                                    positions + found, capacity - found);
    Scan scan;
    scan.walked = walked + rest.walked;
    scan.characters = characters + rest.characters;
    scan.found = found + rest.found;
    scan.checksum = checksum.total();
    scan.checksum.append(rest.checksum, rest.walked);
    return scan;
}

// Text holds white space only every few dozen bytes, so most steps of 32
// bytes are stored whole; a step that holds some is closed up eight bytes at
// a time by a shuffle. The rest, shorter than a step or with less room than
// one, goes to the portable loop.
Compacted compact_avx2(const char* from, std::size_t size, char* to, std::size_t capacity)
{
    std::size_t in = 0;
    std::size_t out = 0;
    while (size - in >= 32 && capacity - out >= 32) {
        const __m256i bytes = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(from + in));
        const std::uint64_t white = white_space_bits(bytes);
        if (white == 0) {
            _mm256_storeu_si256(reinterpret_cast<__m256i*>(to + out), bytes);
            out += 32;
        } else {
            for (int lane = 0; lane < 4; ++lane) {
                const unsigned int pattern = static_cast<unsigned int>(white >> (8 * lane)) & 0xff;
                const __m128i word =
                    _mm_loadl_epi64(reinterpret_cast<const __m128i*>(from + in + 8 * lane));
                const __m128i shuffle = _mm_loadl_epi64(
                    reinterpret_cast<const __m128i*>(kCompactShuffles.lanes[pattern]));
                _mm_storel_epi64(reinterpret_cast<__m128i*>(to + out),
                                 _mm_shuffle_epi8(word, shuffle));
                out += 8 - count_bits(pattern);
            }
        }
        in += 32;
    }
    const Compacted rest = compact(from + in, size - in, to + out, capacity - out);
    return {in + rest.consumed, out + rest.produced};
}
