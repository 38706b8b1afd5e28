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

// The checksum of a word's eight bytes. Byte i weighs 8 - i in the running
// sum; in lanes of 16 bits, one product gathers each half's weighted lanes
// in its top lane, where no carry from below can reach.
Checksum word_checksum(std::uint64_t word)
{
    constexpr std::uint64_t kEvenBytes = 0x00ff00ff00ff00ff;
    const std::uint64_t even = word & kEvenBytes;     // bytes 0, 2, 4, 6
    const std::uint64_t odd = word >> 8 & kEvenBytes; // bytes 1, 3, 5, 7
    Checksum checksum;
    checksum.sum = ((even + odd) * 0x0001000100010001) >> 48;
    checksum.running = ((even * 0x0008000600040002) >> 48) + ((odd * 0x0007000500030001) >> 48);
    return checksum;
}

void add_byte(Checksum& checksum, char c)
{
    const unsigned char byte = static_cast<unsigned char>(c);
    checksum.append({byte, byte}, 1);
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

Scan scan_portable(const char* block, std::size_t size, std::size_t wanted, char target,
                   std::uint32_t first, std::uint32_t* positions, std::size_t capacity)
{
    Scan scan;
    const unsigned char byte = static_cast<unsigned char>(target);
    while (scan.walked < size && scan.characters < wanted) {
        // Whole words without a match, as long as they cannot pass the
        // wanted character: those of characters alone at once, others by
        // counting their white space, so that a long run of it goes as fast
        // however few characters are still wanted.
        while (size - scan.walked >= 8) {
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
            scan.walked += 8;
            scan.characters += characters;
            scan.checksum.append(word_checksum(word), 8);
        }
        // Then the word that stopped them, byte by byte.
        const std::size_t stop = size - scan.walked < 8 ? size : scan.walked + 8;
        for (; scan.walked < stop && scan.characters < wanted; ++scan.walked) {
            const char c = block[scan.walked];
            if (is_white_space(c)) {
                add_byte(scan.checksum, c);
                continue;
            }
            if (c == target) {
                if (scan.found == capacity) {
                    return scan;
                }
                positions[scan.found++] = first + static_cast<std::uint32_t>(scan.characters);
            }
            add_byte(scan.checksum, c);
            ++scan.characters;
        }
    }
    return scan;
}
