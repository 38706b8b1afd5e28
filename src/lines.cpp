#include "lines.h"

#include <cstring>

namespace {

constexpr char kMatch[] = "the index is ";
constexpr std::size_t kPrefix = sizeof kMatch - 1;

constexpr bool kLittleEndian = __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__;
constexpr std::uint64_t kZeros = 0x3030303030303030; // '0' in every byte

// The eight decimal digits of `value` (below 10^8), one a byte, the first
// in the lowest byte. Each step splits every lane in two at once, so that
// no loop runs a digit at a time.
std::uint64_t eight_digits(std::uint32_t value)
{
    // Two lanes of four digits, then four of two, then eight of one.
    std::uint64_t lanes = value / 10000 | std::uint64_t{value % 10000} << 32;
    const std::uint64_t hundreds = (lanes * 10486 >> 20) & 0x0000007F0000007F;
    lanes = hundreds | (lanes - hundreds * 100) << 16;
    const std::uint64_t tens = (lanes * 103 >> 10) & 0x000F000F000F000F;
    return tens | (lanes - tens * 10) << 8;
}

// Stores the bytes of `word`, the lowest first.
void store(char* to, std::uint64_t word)
{
    if (!kLittleEndian) {
        word = __builtin_bswap64(word);
    }
    std::memcpy(to, &word, sizeof word);
}

// How many decimal digits `value` has: from its bits, without dividing.
std::size_t digit_count(std::uint32_t value)
{
    static constexpr std::uint32_t kPowers[] = {1,      10,      100,      1000,      10000,
                                                100000, 1000000, 10000000, 100000000, 1000000000};
    const unsigned bits = 32 - static_cast<unsigned>(__builtin_clz(value | 1));
    const unsigned guess = bits * 1233 >> 12; // bits * log10(2), rounded down
    return guess + ((value | 1) >= kPowers[guess]);
}

// One line, in at most kLongestLine bytes, ending with the kLineEnd bytes
// of `line_end`; how many it took. Its length is known before its digits,
// so that the next line need not wait for them.
template <std::size_t kLineEnd>
std::size_t format_line(char* to, std::uint32_t position, const char* line_end)
{
    const std::size_t size = kPrefix + digit_count(position);
    char* const end = to + size;
    // The digits end where the number does; the zeros they lead with fall
    // where the prefix then goes.
    if (position >= 100000000) {
        // Positions fit 31 bits: one or two digits above the last eight.
        const std::uint32_t high = position / 100000000;
        end[-10] = static_cast<char>('0' + high / 10);
        end[-9] = static_cast<char>('0' + high % 10);
        store(end - 8, eight_digits(position % 100000000) + kZeros);
    } else {
        store(end - 8, eight_digits(position) + kZeros);
    }
    std::memcpy(to, kMatch, kPrefix);
    std::memcpy(end, line_end, kLineEnd);
    return size + kLineEnd;
}

template <std::size_t kLineEnd>
std::size_t format_each(const std::uint32_t* positions, std::size_t count, char* to,
                        const char* line_end)
{
    char* at = to;
    for (std::size_t i = 0; i < count; ++i) {
        at += format_line<kLineEnd>(at, positions[i], line_end);
    }
    return static_cast<std::size_t>(at - to);
}

} // namespace

std::size_t format_lines(const std::uint32_t* positions, std::size_t count, char* to,
                         std::string_view line_end)
{
    // The line end's size fixed when compiled, so that it is one store.
    return line_end.size() == 2 ? format_each<2>(positions, count, to, line_end.data())
                                : format_each<1>(positions, count, to, line_end.data());
}
