#include "kernels.h"
#include "system_random.h"
#include "white_space.h"

#include <algorithm>
#include <cstring>

namespace {

constexpr std::uint64_t kOnes = 0x0101010101010101;
constexpr std::uint64_t kHighBits = 0x8080808080808080;

// True when some byte of `word` is below 0x21: every white space byte is. It
// never misses one; it may also fire on control bytes, which the caller then
// looks at closer.
bool may_hold_white_space(std::uint64_t word)
{
    return ((word - kOnes * 0x21) & ~word & kHighBits) != 0;
}

bool holds_byte(std::uint64_t word, unsigned char byte)
{
    const std::uint64_t matches = word ^ (kOnes * byte);
    return ((matches - kOnes) & ~matches & kHighBits) != 0;
}

// The high bit of every byte of `word` equal to `byte`, exactly: each byte
// is judged on its own, with no carry from one into the next.
std::uint64_t equal_bits(std::uint64_t word, unsigned char byte)
{
    const std::uint64_t from = word ^ (kOnes * byte);
    return ~(((from & ~kHighBits) + kOnes * 0x7f) | from) & kHighBits;
}

// The high bit of every byte of `word` that is white space, exactly.
std::uint64_t white_space_bits(std::uint64_t word)
{
    const std::uint64_t low = word & ~kHighBits;
    const std::uint64_t blank = equal_bits(word, ' ');
    const std::uint64_t from_tab = low + kOnes * (0x80 - '\t');
    const std::uint64_t below_cr = ~(low + kOnes * (0x80 - '\r' - 1));
    return (blank | (from_tab & below_cr & ~word)) & kHighBits;
}

std::size_t white_space_count(std::uint64_t word)
{
    return static_cast<std::size_t>(((white_space_bits(word) >> 7) * kOnes) >> 56);
}

constexpr bool kBigEndian = __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__;

// The bytes in memory order, the first one lowest, whatever the machine's
// own order: the checksum weighs them by place, and a byte's bits are found
// by its place. One load, whatever the optimiser makes of a loop.
std::uint64_t load(const char* from)
{
    std::uint64_t word;
    std::memcpy(&word, from, sizeof word);
    return kBigEndian ? __builtin_bswap64(word) : word;
}

constexpr std::size_t kChunk = ChecksumKey::kChunk;
constexpr std::uint64_t kPrime = (std::uint64_t{1} << 61) - 1;

#ifdef __SIZEOF_INT128__
__extension__ typedef unsigned __int128 Wide;
#endif

// x modulo 2^61 - 1.
std::uint64_t reduced(std::uint64_t x)
{
    x = (x & kPrime) + (x >> 61);
    return x >= kPrime ? x - kPrime : x;
}

// a * b modulo 2^61 - 1, for a and b below it; in four products where the
// compiler has no wider type (the 32-bit build).
std::uint64_t times(std::uint64_t a, std::uint64_t b)
{
#ifdef __SIZEOF_INT128__
    const Wide product = static_cast<Wide>(a) * b;
    const std::uint64_t low = static_cast<std::uint64_t>(product);
    const std::uint64_t high = static_cast<std::uint64_t>(product >> 64);
#else
    const std::uint64_t a0 = a & 0xffffffff, a1 = a >> 32, b0 = b & 0xffffffff, b1 = b >> 32;
    const std::uint64_t middle = a0 * b1 + a1 * b0;
    const std::uint64_t low = a0 * b0 + (middle << 32);
    const std::uint64_t high = a1 * b1 + (middle >> 32) + (low < (middle << 32) ? 1 : 0);
#endif
    return reduced((low & kPrime) + ((low >> 61) | (high << 3)));
}

// A chunk's sum weighed: its halves times `power` = r^(2c) and r^(2c + 1).
std::uint64_t weighed(std::uint64_t sum, std::uint64_t power, const ChecksumKey& key)
{
    return times(power, reduced((sum & 0xffffffff) + times(sum >> 32, key.point)));
}

// r^(2c) for chunk c.
std::uint64_t chunk_power(std::uint64_t chunk, const ChecksumKey& key)
{
    std::uint64_t power = 1;
    for (std::size_t place = 0; chunk != 0; ++place, chunk >>= 4) {
        if ((chunk & 15) != 0) {
            power = times(power, key.digit_powers[place][chunk & 15]);
        }
    }
    return power;
}

std::uint64_t plus(std::uint64_t a, std::uint64_t b)
{
    return reduced(a + b);
}

// The checksum as the portable kernel takes it, a word or a byte at a time;
// or nothing, where no key is given. The chunk at hand's sum is the
// caller's, to stay in a register.
template <bool kTaken> class PortableChecksum
{
  public:
    PortableChecksum(const ChecksumKey* key, std::uint64_t offset)
        : words_(key->words), chunks_(*key, offset), chunk_end_(offset - offset % kChunk + kChunk)
    {
    }

    // The eight bytes at `at`, a multiple of 8: two of the input's words.
    void word(std::uint64_t& sum, std::uint64_t word, std::uint64_t at)
    {
        next_chunk_at(sum, at);
        const std::uint32_t* keys = words_ + at % kChunk / 4;
        sum += (word & 0xffffffff) * keys[0] + (word >> 32) * keys[1];
    }

    void byte(std::uint64_t& sum, char c, std::uint64_t at)
    {
        next_chunk_at(sum, at);
        const std::uint64_t byte = static_cast<unsigned char>(c);
        sum += (byte << (at % 4 * 8)) * words_[at % kChunk / 4];
    }

    // Of the bytes up to `end`.
    Checksum total(std::uint64_t sum, std::uint64_t end) const { return chunks_.total(sum, end); }

  private:
    void next_chunk_at(std::uint64_t& sum, std::uint64_t at)
    {
        if (at == chunk_end_) {
            chunks_.close(sum, at);
            sum = 0;
            chunk_end_ += kChunk;
        }
    }

    const std::uint32_t* words_;
    ChunkSums chunks_;
    std::uint64_t chunk_end_;
};

template <> class PortableChecksum<false>
{
  public:
    PortableChecksum(const ChecksumKey*, std::uint64_t) {}
    void word(std::uint64_t&, std::uint64_t, std::uint64_t) {}
    void byte(std::uint64_t&, char, std::uint64_t) {}
    Checksum total(std::uint64_t, std::uint64_t) const { return {}; }
};

template <bool kChecksum>
Scan scan_bytes(const char* block, std::size_t size, std::uint64_t offset, std::size_t wanted,
                char target, std::uint32_t first, std::uint32_t* positions, std::size_t capacity,
                const ChecksumKey* key)
{
    Scan scan;
    PortableChecksum<kChecksum> checksum(key, offset);
    std::uint64_t sum = 0;
    const unsigned char byte = static_cast<unsigned char>(target);
    while (scan.walked < size && scan.characters < wanted) {
        // With a checksum, words lie at multiples of 8 in the input, so
        // that each holds two of the checksum's words whole.
        const std::size_t misaligned =
            kChecksum ? static_cast<std::size_t>((offset + scan.walked) % 8) : 0;
        // Whole words without a match, as long as they cannot pass the
        // wanted character: those of characters alone at once, others by
        // counting their white space, so that a long run of it goes as fast
        // however few characters are still wanted.
        while (misaligned == 0 && size - scan.walked >= 8) {
            const std::uint64_t word = load(block + scan.walked);
            if (holds_byte(word, byte)) {
                break;
            }
            const std::size_t left = wanted - scan.characters;
            std::size_t characters = 8;
            if (may_hold_white_space(word)) {
                characters -= white_space_count(word);
                if (characters >= left) {
                    break;
                }
            } else if (left < 8) {
                break;
            }
            checksum.word(sum, word, offset + scan.walked);
            scan.walked += 8;
            scan.characters += characters;
        }
        // Then the word that stopped them: where it holds characters alone,
        // with room for eight positions, each byte's is written and kept
        // where it matches, since a branch on each byte was mistaken at
        // most of the matches; otherwise byte by byte.
        if (misaligned == 0 && size - scan.walked >= 8 && wanted - scan.characters >= 8 &&
            capacity - scan.found >= 8) {
            const std::uint64_t word = load(block + scan.walked);
            if (!may_hold_white_space(word)) {
                const std::uint64_t matches = equal_bits(word, byte);
                const std::uint32_t before = first + static_cast<std::uint32_t>(scan.characters);
                for (unsigned i = 0; i < 8; ++i) {
                    positions[scan.found] = before + i;
                    scan.found += static_cast<std::size_t>(matches >> (8 * i + 7) & 1);
                }
                checksum.word(sum, word, offset + scan.walked);
                scan.walked += 8;
                scan.characters += 8;
                continue;
            }
        }
        const std::size_t stop = size - scan.walked < 8 ? size : scan.walked + 8 - misaligned;
        for (; scan.walked < stop && scan.characters < wanted; ++scan.walked) {
            const char c = block[scan.walked];
            if (is_white_space(c)) {
                checksum.byte(sum, c, offset + scan.walked);
                continue;
            }
            if (c == target) {
                if (scan.found == capacity) {
                    scan.checksum = checksum.total(sum, offset + scan.walked);
                    return scan;
                }
                positions[scan.found++] = first + static_cast<std::uint32_t>(scan.characters);
            }
            checksum.byte(sum, c, offset + scan.walked);
            ++scan.characters;
        }
    }
    scan.checksum = checksum.total(sum, offset + scan.walked);
    return scan;
}

} // namespace

// Text holds white space only every few dozen bytes, so most words of eight
// bytes go across whole, a word of white space alone is passed over, and
// only a word that holds both is looked at byte by byte.
Compacted compact(const char* from, std::size_t size, char* to, std::size_t capacity)
{
    const char* in = from;
    const char* const in_end = from + size;
    char* out = to;
    char* const out_end = to + capacity;
    while (in_end - in >= 8 && out_end - out >= 8) {
        const std::uint64_t word = load(in);
        if (!may_hold_white_space(word)) {
            std::memcpy(out, in, 8);
            out += 8;
        } else if (const std::uint64_t white = white_space_bits(word); white != kHighBits) {
            for (int i = 0; i < 8; ++i) {
                out[0] = in[i];
                out += !(white >> (8 * i + 7) & 1);
            }
        }
        in += 8;
    }
    // The last few bytes, or space for only a few more characters: white
    // space between them still goes a word at a time.
    while (in != in_end && out != out_end) {
        in += white_space_run(in, static_cast<std::size_t>(in_end - in));
        if (in == in_end) {
            break;
        }
        *out++ = *in++;
    }
    return {static_cast<std::size_t>(in - from), static_cast<std::size_t>(out - to)};
}

std::size_t white_space_run(const char* from, std::size_t size)
{
    std::size_t run = 0;
    while (size - run >= 8 && white_space_bits(load(from + run)) == kHighBits) {
        run += 8;
    }
    while (run < size && is_white_space(from[run])) {
        ++run;
    }
    return run;
}

Scan scan_portable(const char* block, std::size_t size, std::uint64_t offset, std::size_t wanted,
                   char target, std::uint32_t first, std::uint32_t* positions, std::size_t capacity,
                   const ChecksumKey* key)
{
    return key != nullptr ? scan_bytes<true>(block, size, offset, wanted, target, first, positions,
                                             capacity, key)
                          : scan_bytes<false>(block, size, offset, wanted, target, first, positions,
                                              capacity, key);
}

Checksum checksum_portable(const char* bytes, std::size_t size, std::uint64_t offset,
                           const ChecksumKey& key)
{
    PortableChecksum<true> checksum(&key, offset);
    std::uint64_t sum = 0;
    std::size_t done = 0;
    for (; done < size && (offset + done) % 8 != 0; ++done) {
        checksum.byte(sum, bytes[done], offset + done);
    }
    for (; size - done >= 8; done += 8) {
        checksum.word(sum, load(bytes + done), offset + done);
    }
    for (; done < size; ++done) {
        checksum.byte(sum, bytes[done], offset + done);
    }
    return checksum.total(sum, offset + size);
}

void ChecksumKey::ready()
{
    point = reduced(point);
    for (std::size_t step = 0; step < kWords; step += 16) {
        for (std::size_t half = 0; half < 16; half += 8) {
            for (std::size_t lane = 0; lane < 4; ++lane) {
                lanes[step + half + lane] = words[step + half + 2 * lane];
                lanes[step + half + 4 + lane] = words[step + half + 2 * lane + 1];
            }
        }
    }
    std::uint64_t place = times(point, point);
    for (auto& digits : digit_powers) {
        digits[0] = 1;
        for (std::size_t digit = 1; digit < 16; ++digit) {
            digits[digit] = times(digits[digit - 1], place);
        }
        place = times(digits[15], place);
    }
}

void ChecksumKey::draw()
{
    system_random(words, sizeof words);
    system_random(&point, sizeof point);
    ready();
}

void Checksum::append(const Checksum& later, const ChecksumKey& key)
{
    if (later.begin == later.end) {
        return;
    }
    if (begin == end) {
        *this = later;
        return;
    }
    // The chunks that either covers in part, with their sums: the one where
    // they meet may be among them twice.
    struct Part
    {
        std::uint64_t chunk, sum;
    };
    Part parts[4];
    std::size_t count = 0;
    const Checksum* const both_parts[] = {this, &later};
    for (const Checksum* checksum : both_parts) {
        const std::uint64_t first = checksum->begin / kChunk, last = (checksum->end - 1) / kChunk;
        if (checksum->begin % kChunk != 0 || checksum->end < (first + 1) * kChunk) {
            parts[count++] = {first, checksum->head};
        }
        if (first != last && checksum->end % kChunk != 0) {
            parts[count++] = {last, checksum->tail};
        }
    }
    Checksum both;
    both.begin = begin;
    both.end = later.end;
    both.whole = plus(whole, later.whole);
    for (std::size_t i = 0; i < count; ++i) {
        if (i + 1 < count && parts[i + 1].chunk == parts[i].chunk) {
            parts[i + 1].sum += parts[i].sum;
            continue;
        }
        const Part& part = parts[i];
        if (both.begin <= part.chunk * kChunk && both.end >= (part.chunk + 1) * kChunk) {
            both.whole = plus(both.whole, weighed(part.sum, chunk_power(part.chunk, key), key));
        } else if (part.chunk == both.begin / kChunk) {
            both.head = part.sum;
        } else {
            both.tail = part.sum;
        }
    }
    *this = both;
}

ChunkSums::ChunkSums(const ChecksumKey& key, std::uint64_t offset) : key_(key), from_(offset) {}

void ChunkSums::close(std::uint64_t sum, std::uint64_t at)
{
    if (from_ % kChunk != 0) {
        closed_.begin = from_;
        closed_.head = sum;
    } else {
        if (closed_.begin == closed_.end) {
            closed_.begin = from_;
        }
        if (power_ == 0) {
            power_ = chunk_power(from_ / kChunk, key_);
        }
        closed_.whole = plus(closed_.whole, weighed(sum, power_, key_));
    }
    if (power_ != 0) {
        power_ = times(power_, key_.digit_powers[0][1]);
    }
    closed_.end = from_ = at;
}

Checksum ChunkSums::total(std::uint64_t sum, std::uint64_t end) const
{
    Checksum all = closed_;
    if (end > from_) {
        Checksum part;
        part.begin = from_;
        part.end = end;
        if (from_ % kChunk == 0 && end - from_ == kChunk) {
            part.whole =
                weighed(sum, power_ != 0 ? power_ : chunk_power(from_ / kChunk, key_), key_);
        } else {
            part.head = sum;
        }
        all.append(part, key_);
    }
    return all;
}

// Eight bytes at a time, in plain words, which any processor has.
std::size_t count_bytes(const char* bytes, std::size_t size, char target)
{
    std::size_t count = 0, at = 0;
    while (size - at >= 8) {
        // A byte a lane: up to 255 words at a time.
        std::uint64_t lanes = 0;
        for (const std::size_t end = at + std::min<std::size_t>(255, (size - at) / 8) * 8; at < end;
             at += 8) {
            lanes += equal_bits(load(bytes + at), static_cast<unsigned char>(target)) >> 7;
        }
        const std::uint64_t pairs =
            (lanes & 0x00ff00ff00ff00ff) + ((lanes >> 8) & 0x00ff00ff00ff00ff);
        count += static_cast<std::size_t>((pairs * 0x0001000100010001) >> 48);
    }
    return count + static_cast<std::size_t>(std::count(bytes + at, bytes + size, target));
}

std::size_t before_byte(const char* bytes, std::size_t size, char target)
{
    std::size_t at = 0;
    while (size - at >= 8 && !holds_byte(load(bytes + at), static_cast<unsigned char>(target))) {
        at += 8;
    }
    while (at < size && bytes[at] != target) {
        ++at;
    }
    return at;
}
