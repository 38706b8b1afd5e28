#pragma once

#include "reference_stream.h"

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

// A fuzzer's bytes as a run's input: the first byte says how it arrives,
// the rest is the input itself.
struct FuzzInput
{
    FuzzInput(const std::uint8_t* data, std::size_t size)
    {
        if (size == 0) {
            return;
        }
        const std::size_t how = data[0];
        if (how != 0) {
            chunk_sizes = {how % 16 + 1, how / 16 + 1};
        }
        buffer_size = how % 8 == 0 ? 4096 : how % 8 * 8;
        positions = how / 32 + 1;
        threads = 1 + how / 8 % 4;
        window_blocks = how % 3 == 0 ? 8192 : how % 3;
        kept_budget = how % 5 == 0 ? 0 : std::size_t{1} << (how % 5 * 4);
        input = std::string_view(reinterpret_cast<const char*>(data) + 1, size - 1);
        valid = true;
    }

    // A count that no input of a fuzzer's size can fill would only make
    // every run take and give back room that nothing reaches; the end-to-end
    // tests cover it.
    bool worth_running() const { return valid && trace_with_stream(input).count <= (1 << 24); }

    std::string_view input;
    std::vector<std::size_t> chunk_sizes;
    std::size_t buffer_size = 4096;
    std::size_t positions = 64;
    unsigned threads = 1;             // for the file's first pass
    std::size_t window_blocks = 8192; // the threads' blocks noted at once
    std::size_t kept_budget = 0;      // bytes of positions kept beyond the workspace's
    bool valid = false;
};
