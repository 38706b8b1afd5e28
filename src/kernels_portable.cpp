#include "kernels.h"
#include "white_space.h"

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

// The high bit of every byte of `word` that is white space, exactly: each
// byte is judged on its own, with no carry from one into the next.
std::uint64_t white_space_bits(std::uint64_t word)
{
    const std::uint64_t low = word & ~kHighBits;
    const std::uint64_t from_blank = word ^ (kOnes * ' ');
    const std::uint64_t blank = ~(((from_blank & ~kHighBits) + kOnes * 0x7f) | from_blank);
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

// The exact sum of a chunk's products modulo 2^61 - 1, from their sum
// modulo 2^64 and the sum of their high halves: the low halves' sum, far
// below 2^64, is what the high halves leave of the first.
std::uint64_t chunk_value(std::uint64_t sum, std::uint64_t high)
{
    const std::uint64_t low = sum - (high << 32);
    const std::uint64_t high_part = ((high & ((std::uint64_t{1} << 29) - 1)) << 32) + (high >> 29);
    return reduced(reduced(low) + high_part);
}

// The checksum as the portable kernel takes it, a word or a byte at a time;
// or nothing, where no key is given.
template <bool kTaken> class PortableChecksum
{
  public:
    PortableChecksum(const ChecksumKey* key, std::uint64_t offset)
        : key_(*key), chunks_(*key, offset), chunk_end_(offset - offset % kChunk + kChunk)
    {
    }

    // The eight bytes at `at`, a multiple of 8: two of the input's words.
    void word(std::uint64_t word, std::uint64_t at)
    {
        next_chunk_at(at);
        const std::uint32_t* keys = key_.words + at % kChunk / 4;
        add((word & 0xffffffff) * keys[0]);
        add((word >> 32) * keys[1]);
    }

    void byte(char c, std::uint64_t at)
    {
        next_chunk_at(at);
        const std::uint64_t byte = static_cast<unsigned char>(c);
        add((byte << (at % 4 * 8)) * key_.words[at % kChunk / 4]);
    }

    Checksum total() const { return chunks_.total(sum_, high_); }

  private:
    void next_chunk_at(std::uint64_t at)
    {
        if (at == chunk_end_) {
            chunks_.close(sum_, high_);
            sum_ = high_ = 0;
            chunk_end_ += kChunk;
        }
    }

    void add(std::uint64_t product)
    {
        sum_ += product;
        high_ += product >> 32;
    }

    const ChecksumKey& key_;
    ChunkSums chunks_;
    std::uint64_t chunk_end_;
    std::uint64_t sum_ = 0, high_ = 0;
};

template <> class PortableChecksum<false>
{
  public:
    PortableChecksum(const ChecksumKey*, std::uint64_t) {}
    void word(std::uint64_t, std::uint64_t) {}
    void byte(char, std::uint64_t) {}
    Checksum total() const { return {}; }
};

template <bool kChecksum>
Scan scan_bytes(const char* block, std::size_t size, std::uint64_t offset, std::size_t wanted,
                char target, std::uint32_t first, std::uint32_t* positions, std::size_t capacity,
                const ChecksumKey* key)
{
    Scan scan;
    PortableChecksum<kChecksum> checksum(key, offset);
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
            checksum.word(word, offset + scan.walked);
            scan.walked += 8;
            scan.characters += characters;
        }
        // Then the word that stopped them, byte by byte.
        const std::size_t stop = size - scan.walked < 8 ? size : scan.walked + 8 - misaligned;
        for (; scan.walked < stop && scan.characters < wanted; ++scan.walked) {
            const char c = block[scan.walked];
            if (is_white_space(c)) {
                checksum.byte(c, offset + scan.walked);
                continue;
            }
            if (c == target) {
                if (scan.found == capacity) {
                    scan.checksum = checksum.total();
                    return scan;
                }
                positions[scan.found++] = first + static_cast<std::uint32_t>(scan.characters);
            }
            checksum.byte(c, offset + scan.walked);
            ++scan.characters;
        }
    }
    scan.checksum = checksum.total();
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
    powers[0] = point;
    for (std::size_t j = 1; j < 64; ++j) {
        powers[j] = times(powers[j - 1], powers[j - 1]);
    }
}

Checksum& Checksum::operator+=(const Checksum& part)
{
    value = reduced(value + part.value);
    return *this;
}

ChunkSums::ChunkSums(const ChecksumKey& key, std::uint64_t offset) : key_(key), power_(1)
{
    std::uint64_t chunk = offset / kChunk;
    for (std::size_t bit = 0; chunk != 0; ++bit, chunk >>= 1) {
        if ((chunk & 1) != 0) {
            power_ = times(power_, key.powers[bit]);
        }
    }
}

void ChunkSums::close(std::uint64_t sum, std::uint64_t high)
{
    closed_ += Checksum{times(chunk_value(sum, high), power_)};
    power_ = times(power_, key_.point);
}

Checksum ChunkSums::total(std::uint64_t sum, std::uint64_t high) const
{
    Checksum all = closed_;
    all += Checksum{times(chunk_value(sum, high), power_)};
    return all;
}
