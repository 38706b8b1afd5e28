// The vector kernel against the portable one, the reference.

#include "kernels.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

namespace {

struct Result
{
    Scan scan;
    std::vector<std::uint32_t> positions;

    bool operator==(const Result& other) const
    {
        return scan.walked == other.scan.walked && scan.characters == other.scan.characters &&
               scan.found == other.scan.found && positions == other.positions;
    }
};

Result run(ScanKernel kernel, const char* block, std::size_t size, std::size_t wanted, char target,
           std::size_t capacity)
{
    Result result;
    result.positions.assign(capacity, 0);
    result.scan = kernel(block, size, wanted, target, 1000, result.positions.data(), capacity);
    result.positions.resize(result.scan.found);
    return result;
}

std::string describe(const Result& result)
{
    return "walked " + std::to_string(result.scan.walked) + ", characters " +
           std::to_string(result.scan.characters) + ", found " + std::to_string(result.scan.found);
}

// Blocks of every length up to a few hundred bytes at every alignment, drawn
// from every byte value or mostly from the bytes that matter; the wanted
// count and the capacity at and around every edge.
TEST(KernelTest, VectorKernelAgreesWithThePortableOne)
{
    const ScanKernel vector = vector_scan_kernel();
    if (vector == nullptr) {
        GTEST_SKIP() << "no vector kernel in this build or on this processor";
    }
    std::mt19937 random(7);
    std::vector<char> memory(600);
    const std::string likely = " \t\n\v\f\rq\x08\x0e\x1f!q\xff\x80";
    for (int round = 0; round < 20000; ++round) {
        const std::size_t offset = random() % 64;
        const std::size_t size = random() % 400;
        for (std::size_t i = 0; i < size; ++i) {
            memory[offset + i] =
                round % 2 == 0 ? static_cast<char>(random()) : likely[random() % likely.size()];
        }
        const char* block = memory.data() + offset;
        const char target = round % 3 == 0 ? static_cast<char>(random()) : 'q';
        const std::size_t wanted_choices[] = {size,
                                              size + 1,
                                              random() % (size + 1) + 1,
                                              std::size_t{64},
                                              std::size_t{63},
                                              std::size_t{65},
                                              std::size_t{1}};
        const std::size_t capacity_choices[] = {size + 1, random() % 80 + 1, std::size_t{1},
                                                std::size_t{64}};
        const std::size_t wanted = wanted_choices[random() % 7];
        const std::size_t capacity = capacity_choices[random() % 4];
        const Result expected = run(scan_portable, block, size, wanted, target, capacity);
        const Result actual = run(vector, block, size, wanted, target, capacity);
        ASSERT_EQ(actual, expected)
            << "round " << round << ": size " << size << ", wanted " << wanted << ", capacity "
            << capacity << ": " << describe(actual) << " != " << describe(expected);
    }
}

// The reference itself, on a block small enough to follow by hand.
TEST(KernelTest, PortableKernelCountsAndRecords)
{
    const std::string block = "ab a\n\nba  aaa";
    const Result all = run(scan_portable, block.data(), block.size(), 100, 'a', 10);
    EXPECT_EQ(describe(all), "walked 13, characters 8, found 6");
    EXPECT_EQ(all.positions, (std::vector<std::uint32_t>{1000, 1002, 1004, 1005, 1006, 1007}));

    // Stops after the wanted character, or at the match for which no position is left.
    EXPECT_EQ(describe(run(scan_portable, block.data(), block.size(), 4, 'a', 10)),
              "walked 7, characters 4, found 2");
    EXPECT_EQ(describe(run(scan_portable, block.data(), block.size(), 100, 'a', 3)),
              "walked 10, characters 5, found 3");
}

} // namespace
