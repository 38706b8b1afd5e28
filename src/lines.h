#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

// The longest line of the report, with the longest line end, CR LF.
inline constexpr std::size_t kLongestLine = 25;

// Writes the lines of `count` positions to `to`, which has space for
// kLongestLine bytes a line, each ending with `line_end` ("\n" or
// "\r\n"); returns how many bytes they took.
std::size_t format_lines(const std::uint32_t* positions, std::size_t count, char* to,
                         std::string_view line_end);
