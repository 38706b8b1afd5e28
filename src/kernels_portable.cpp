#include "kernels.h"
#include "white_space.h"

#include <cstring>

namespace {

constexpr std::uint64_t kOnes = 0x0101010101010101;
constexpr std::uint64_t kHighBits = 0x8080808080808080;

// True when some byte of `word` is below 0x21: every white space byte is. It
// never misses one; it may also fire on control bytes, which the caller then
// looks at one by one.
bool may_hold_white_space(std::uint64_t word)
{
    return ((word - kOnes * 0x21) & ~word & kHighBits) != 0;
}

bool holds_byte(std::uint64_t word, unsigned char byte)
{
    const std::uint64_t matches = word ^ (kOnes * byte);
    return ((matches - kOnes) & ~matches & kHighBits) != 0;
}

std::uint64_t load(const char* from)
{
    std::uint64_t word;
    std::memcpy(&word, from, 8);
    return word;
}

} // namespace

// Text holds white space only every few dozen bytes, so most words of eight
// bytes go across whole, and only a word that may hold white space is looked
// at byte by byte.
Compacted compact(const char* from, std::size_t size, char* to, std::size_t capacity)
{
    const char* in = from;
    const char* const in_end = from + size;
    char* out = to;
    char* const out_end = to + capacity;
    while (in_end - in >= 8 && out_end - out >= 8) {
        const std::uint64_t word = load(in);
        if (!may_hold_white_space(word)) {
            std::memcpy(out, &word, 8);
            out += 8;
        } else {
            for (int i = 0; i < 8; ++i) {
                out[0] = in[i];
                out += !is_white_space(in[i]);
            }
        }
        in += 8;
    }
    while (in != in_end && out != out_end) {
        const char c = *in++;
        *out = c;
        out += !is_white_space(c);
    }
    return {static_cast<std::size_t>(in - from), static_cast<std::size_t>(out - to)};
}

Scan scan_portable(const char* block, std::size_t size, std::size_t wanted, char target,
                   std::uint32_t first, std::uint32_t* positions, std::size_t capacity)
{
    Scan scan = {0, 0, 0};
    const unsigned char byte = static_cast<unsigned char>(target);
    while (scan.walked < size && scan.characters < wanted) {
        // Whole words of characters without a match, as long as they cannot
        // pass the wanted character.
        while (size - scan.walked >= 8 && wanted - scan.characters >= 8) {
            const std::uint64_t word = load(block + scan.walked);
            if (may_hold_white_space(word) || holds_byte(word, byte)) {
                break;
            }
            scan.walked += 8;
            scan.characters += 8;
        }
        // Then the word that stopped them, byte by byte.
        const std::size_t stop = size - scan.walked < 8 ? size : scan.walked + 8;
        for (; scan.walked < stop && scan.characters < wanted; ++scan.walked) {
            const char c = block[scan.walked];
            if (is_white_space(c)) {
                continue;
            }
            if (c == target) {
                if (scan.found == capacity) {
                    return scan;
                }
                positions[scan.found++] = first + static_cast<std::uint32_t>(scan.characters);
            }
            ++scan.characters;
        }
    }
    return scan;
}
