// The scan kernel for processors with AVX2: 64 bytes a step, each of them
// classed at once. Compiled with -mavx2 -mpopcnt and run only where the
// processor says it has both (kernels_select.cpp).

#include "kernels.h"

#include <algorithm>
#include <immintrin.h>
#include <type_traits>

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

constexpr std::size_t kChunk = ChecksumKey::kChunk;

// The checksum of whole steps of 64 bytes, at multiples of 64 in the input,
// as the portable kernel takes it: each 4-byte word times its key, the
// products summed in lanes. The lanes' sums are the caller's, to stay in a
// register.
class StepChecksum
{
  public:
    StepChecksum(const ChecksumKey* key, std::uint64_t offset)
        : lanes_(key->lanes), chunks_(*key, offset)
    {
    }

    // The keys of the step at `at`, and of the steps after it in its chunk.
    const std::uint64_t* keys_at(std::uint64_t at) const
    {
        return lanes_ + static_cast<std::size_t>(at % kChunk / 4);
    }

    __m256i add(__m256i sum, __m256i low, __m256i high, const std::uint64_t* step_keys) const
    {
        const __m256i* keys = reinterpret_cast<const __m256i*>(step_keys);
        const __m256i even = _mm256_add_epi64(_mm256_mul_epu32(low, _mm256_load_si256(keys)),
                                              _mm256_mul_epu32(high, _mm256_load_si256(keys + 2)));
        const __m256i odd = _mm256_add_epi64(
            _mm256_mul_epu32(_mm256_srli_epi64(low, 32), _mm256_load_si256(keys + 1)),
            _mm256_mul_epu32(_mm256_srli_epi64(high, 32), _mm256_load_si256(keys + 3)));
        return _mm256_add_epi64(sum, _mm256_add_epi64(even, odd));
    }

    // At `at`, the end of a chunk.
    void close(__m256i sum, std::uint64_t at) { chunks_.close(lane_total(sum), at); }

    Checksum total(__m256i sum, std::uint64_t end) const
    {
        return chunks_.total(lane_total(sum), end);
    }

  private:
    const std::uint64_t* lanes_;
    ChunkSums chunks_;
};

// No checksum, where no key is given.
class NoChecksum
{
  public:
    NoChecksum(const ChecksumKey*, std::uint64_t) {}
    const std::uint64_t* keys_at(std::uint64_t) const { return nullptr; }
    __m256i add(__m256i sum, __m256i, __m256i, const std::uint64_t*) const { return sum; }
    void close(__m256i, std::uint64_t) {}
    Checksum total(__m256i, std::uint64_t) const { return {}; }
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

// The position of the lowest of `matches`: `before_step` plus the kept
// bytes below it; with no match, that of the step's end.
[[gnu::always_inline]] inline std::uint32_t
lowest_position(std::uint64_t matches, std::uint64_t kept, std::uint32_t before_step)
{
    return before_step + static_cast<std::uint32_t>(count_bits(kept & ((matches & -matches) - 1)));
}

// How many positions a step with matches writes, however many it has, where
// there is room for them: a loop over the matches ends where the branch
// predictor cannot tell, as often as not where the character is common (2.5
// matches a step in text of 25 letters, five or fewer in all but one step in
// 25 there; six took the steps without a match 4% longer). The places past
// its own matches hold what the next step writes over.
constexpr std::size_t kWrittenAlways = 5;

// Records the `count` matches of a step, the characters before which are
// `kept`, at `to`, with `room` places there.
[[gnu::always_inline]] inline void record(std::uint64_t matches, std::size_t count,
                                          std::uint64_t kept, std::uint32_t before_step,
                                          std::uint32_t* to, std::size_t room)
{
    if (matches == kept && room >= 64) {
        // Every character a match: their positions in a row.
        const __m256i eight = _mm256_set1_epi32(8);
        __m256i row = _mm256_add_epi32(_mm256_set1_epi32(static_cast<int>(before_step)),
                                       _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7));
        for (std::size_t i = 0; i < 64; i += 8) {
            _mm256_storeu_si256(reinterpret_cast<__m256i*>(to + i), row);
            row = _mm256_add_epi32(row, eight);
        }
        return;
    }
    if (room >= kWrittenAlways) {
        for (std::size_t i = 0; i < kWrittenAlways; ++i) {
            to[i] = lowest_position(matches, kept, before_step);
            matches &= matches - 1;
        }
        if (count <= kWrittenAlways) {
            return;
        }
        to += kWrittenAlways;
    }
    do {
        *to++ = lowest_position(matches, kept, before_step);
        matches &= matches - 1;
    } while (matches != 0);
}

// Whether a step holds a match. The 32-bit build, short of registers, is
// told that it mostly does not, so that the steps without one keep theirs:
// without it those took 9% longer than before the positions were written
// five at a time; told the same, the 64-bit build took them 8% longer.
[[gnu::always_inline]] inline bool holds_match(std::uint64_t matches)
{
#ifdef __x86_64__
    return matches != 0;
#else
    return __builtin_expect(matches != 0, 0) != 0;
#endif
}

// Takes the bytes of a step that `in_step` marks: counts its characters
// and records its matches, as the portable kernel would. False, with
// nothing taken, where the wanted character lies among them, or ends them
// with white space behind (however few are wanted, white space goes at
// once), or where there is no room for their matches: the portable kernel
// then takes them, to stop exactly where it stops. Inline even where the
// compiler would rather call it, as the 32-bit build would, through memory.
[[gnu::always_inline]] inline bool take_step(__m256i low, __m256i high, std::uint64_t in_step,
                                             __m256i target_bytes, std::size_t wanted,
                                             std::size_t& characters, std::uint32_t first,
                                             std::uint32_t* positions, std::size_t capacity,
                                             std::size_t& found)
{
    const std::uint64_t kept = ~(white_space_bits(low) | white_space_bits(high) << 32) & in_step;
    const std::size_t kept_count = count_bits(kept);
    const std::size_t left = wanted - characters;
    if (left < 64 && kept_count >= left) {
        return false;
    }
    const std::uint64_t matches =
        (equal_bits(low, target_bytes) | equal_bits(high, target_bytes) << 32) & kept;
    if (holds_match(matches)) {
        const std::size_t count = count_bits(matches);
        const std::size_t room = capacity - found;
        if (count > room) {
            return false;
        }
        record(matches, count, kept, first + static_cast<std::uint32_t>(characters),
               positions + found, room);
        found += count;
    }
    characters += kept_count;
    return true;
}

template <bool kChecksum>
Scan scan_steps(const char* block, std::size_t size, std::uint64_t offset, std::size_t wanted,
                char target, std::uint32_t first, std::uint32_t* positions, std::size_t capacity,
                const ChecksumKey* key)
{
    const __m256i target_bytes = _mm256_set1_epi8(target);
    // With a checksum, steps lie at multiples of 64 in the input, so that
    // each takes its keys whole and no chunk ends inside one. The bytes
    // before the first are taken as the first of a step that goes on past
    // them, their checksum apart.
    const std::size_t before =
        kChecksum ? static_cast<std::size_t>((64 - offset % 64) % 64) : std::size_t{0};
    Scan head;
    if (before > 0) {
        if (size - std::min(size, before) < 64) {
            return scan_portable(block, size, offset, wanted, target, first, positions, capacity,
                                 key);
        }
        const __m256i low = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(block));
        const __m256i high = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(block + 32));
        if (take_step(low, high, (std::uint64_t{1} << before) - 1, target_bytes, wanted,
                      head.characters, first, positions, capacity, head.found)) {
            head.walked = before;
            head.checksum = checksum_portable(block, before, offset, *key);
        } else {
            head = scan_portable(block, before, offset, wanted, target, first, positions, capacity,
                                 key);
            if (head.walked < before) {
                return head;
            }
        }
    }
    std::size_t walked = head.walked;
    std::size_t characters = head.characters;
    std::size_t found = head.found;
    std::conditional_t<kChecksum, StepChecksum, NoChecksum> checksum(key, offset + walked);
    __m256i sum = _mm256_setzero_si256();
    for (bool stopped = false; !stopped && size - walked >= 64;) {
        std::size_t steps = (size - walked) / 64;
        if (kChecksum) {
            steps =
                std::min(steps, static_cast<std::size_t>(kChunk - (offset + walked) % kChunk) / 64);
        }
        const std::uint64_t* keys = checksum.keys_at(offset + walked);
        for (std::size_t step = 0; step < steps; ++step) {
            const __m256i low =
                _mm256_loadu_si256(reinterpret_cast<const __m256i*>(block + walked));
            const __m256i high =
                _mm256_loadu_si256(reinterpret_cast<const __m256i*>(block + walked + 32));
            if (!take_step(low, high, ~std::uint64_t{0}, target_bytes, wanted, characters, first,
                           positions, capacity, found)) {
                stopped = true;
                break;
            }
            sum = checksum.add(sum, low, high, keys);
            keys += kChecksum ? 16 : 0;
            walked += 64;
        }
        if ((offset + walked) % kChunk == 0) {
            checksum.close(sum, offset + walked);
            sum = _mm256_setzero_si256();
        }
    }
    const Scan rest = scan_portable(
        block + walked, size - walked, offset + walked, wanted - characters, target,
        first + static_cast<std::uint32_t>(characters), positions + found, capacity - found, key);
    Scan scan;
    scan.walked = walked + rest.walked;
    scan.characters = characters + rest.characters;
    scan.found = found + rest.found;
    if (kChecksum) {
        scan.checksum = head.checksum;
        scan.checksum.append(checksum.total(sum, offset + walked), *key);
        scan.checksum.append(rest.checksum, *key);
    }
    return scan;
}

} // namespace

Scan scan_avx2(const char* block, std::size_t size, std::uint64_t offset, std::size_t wanted,
               char target, std::uint32_t first, std::uint32_t* positions, std::size_t capacity,
               const ChecksumKey* key)
{
    return key != nullptr ? scan_steps<true>(block, size, offset, wanted, target, first, positions,
                                             capacity, key)
                          : scan_steps<false>(block, size, offset, wanted, target, first, positions,
                                              capacity, key);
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
