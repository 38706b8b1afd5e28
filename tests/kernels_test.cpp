// The vector kernel against the portable one, the reference; the portable
// kernels against the plainest loops that say the same.

#include "kernels.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <random>
#include <string>
#include <vector>

namespace {

bool is_blank(char c)
{
    return std::string(" \t\n\v\f\r").find(c) != std::string::npos;
}

struct Result
{
    Scan scan;
    std::vector<std::uint32_t> positions;

    bool operator==(const Result& other) const
    {
        return scan.walked == other.scan.walked && scan.characters == other.scan.characters &&
               scan.found == other.scan.found && scan.checksum == other.scan.checksum &&
               positions == other.positions;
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

// The checksum as its definition has it, one byte at a time.
Checksum checksum_of(const char* bytes, std::size_t size)
{
    Checksum checksum;
    for (std::size_t i = 0; i < size; ++i) {
        checksum.sum += static_cast<unsigned char>(bytes[i]);
        checksum.running += checksum.sum;
    }
    return checksum;
}

// Random blocks: from every byte value, from the bytes that matter, or
// mostly long runs of white space with a few characters in them.
class Blocks
{
  public:
    explicit Blocks(unsigned seed) : random_(seed), memory_(1200) {}

    const char* make(int round, std::size_t size)
    {
        const std::size_t offset = random_() % 64;
        const std::string likely = " \t\n\v\f\rq\x08\x0e\x1f!q\xff\x80";
        const std::string sparse = "      \n\n\t\r\v\f                 q!";
        for (std::size_t i = 0; i < size; ++i) {
            char& c = memory_[offset + i];
            switch (round % 3) {
            case 0:
                c = static_cast<char>(random_());
                break;
            case 1:
                c = likely[random_() % likely.size()];
                break;
            default:
                c = random_() % 64 == 0 ? sparse[random_() % sparse.size()] : sparse[0];
            }
        }
        return memory_.data() + offset;
    }

    std::size_t below(std::size_t bound) { return random_() % bound; }

  private:
    std::mt19937 random_;
    std::vector<char> memory_;
};

// Blocks of every length up to several steps at every alignment; the wanted
// count and the capacity at and around every edge, and counts smaller than a
// step with long runs of white space, which go a word or a step at once.
TEST(KernelTest, VectorKernelAgreesWithThePortableOne)
{
    const ScanKernel vector = vector_scan_kernel();
    if (vector == nullptr) {
        GTEST_SKIP() << "no vector kernel in this build or on this processor";
    }
    Blocks blocks(7);
    for (int round = 0; round < 30000; ++round) {
        const std::size_t size = blocks.below(1000);
        const char* block = blocks.make(round, size);
        const char target = round % 5 == 0 ? static_cast<char>(blocks.below(256)) : 'q';
        const std::size_t wanted_choices[] = {size,
                                              size + 1,
                                              blocks.below(size + 1) + 1,
                                              std::size_t{64},
                                              std::size_t{63},
                                              std::size_t{65},
                                              std::size_t{1},
                                              blocks.below(8) + 1};
        const std::size_t capacity_choices[] = {size + 1, blocks.below(80) + 1, std::size_t{1},
                                                std::size_t{64}};
        const std::size_t wanted = wanted_choices[blocks.below(8)];
        const std::size_t capacity = capacity_choices[blocks.below(4)];
        const Result expected = run(scan_portable, block, size, wanted, target, capacity);
        const Result actual = run(vector, block, size, wanted, target, capacity);
        ASSERT_EQ(actual, expected)
            << "round " << round << ": size " << size << ", wanted " << wanted << ", capacity "
            << capacity << ": " << describe(actual) << " != " << describe(expected);
    }
}

// A block of the highest byte value, longer than the vector kernel's
// weighted sums could hold unless they are widened on the way.
TEST(KernelTest, VectorChecksumHoldsOverALongBlock)
{
    const ScanKernel vector = vector_scan_kernel();
    if (vector == nullptr) {
        GTEST_SKIP() << "no vector kernel in this build or on this processor";
    }
    const std::string block(std::size_t{5} << 20, '\xff');
    const Result expected = run(scan_portable, block.data(), block.size(), block.size(), 'q', 1);
    const Result actual = run(vector, block.data(), block.size(), block.size(), 'q', 1);
    EXPECT_EQ(actual, expected);
    EXPECT_EQ(expected.scan.checksum, checksum_of(block.data(), block.size()));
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

// On random blocks, against loops that take one byte at a time: what the
// scan walks, counts and records, and the checksum of exactly the bytes it
// walked.
TEST(KernelTest, PortableKernelAgreesWithAByteLoop)
{
    Blocks blocks(11);
    for (int round = 0; round < 20000; ++round) {
        const std::size_t size = blocks.below(300);
        const char* block = blocks.make(round, size);
        const std::size_t wanted = round % 2 == 0 ? blocks.below(8) + 1 : blocks.below(size + 2);
        Result expected;
        std::size_t& walked = expected.scan.walked;
        std::size_t& characters = expected.scan.characters;
        for (; walked < size && characters < wanted; ++walked) {
            if (!is_blank(block[walked])) {
                if (block[walked] == 'q') {
                    expected.positions.push_back(1000 + static_cast<std::uint32_t>(characters));
                }
                ++characters;
            }
        }
        expected.scan.found = expected.positions.size();
        expected.scan.checksum = checksum_of(block, walked);
        const Result result = run(scan_portable, block, size, wanted, 'q', size + 1);
        ASSERT_EQ(result, expected) << "round " << round << ", wanted " << wanted << ": "
                                    << describe(result) << " != " << describe(expected);
    }
}

// Any one byte changed, and two different bytes swapped, change the checksum;
// checksums of two parts append to that of the whole.
TEST(KernelTest, ChecksumSeesChangesAndAppends)
{
    std::string text = "40 abcdefghij klmnopqrst\n\tuvwxyz0123 456789ABCD x";
    const Checksum whole = checksum_of(text.data(), text.size());
    for (std::size_t at = 0; at < text.size(); ++at) {
        for (const std::size_t split : {std::size_t{0}, at, text.size()}) {
            Checksum parts = checksum_of(text.data(), split);
            parts.append(checksum_of(text.data() + split, text.size() - split),
                         text.size() - split);
            EXPECT_EQ(parts, whole);
        }
        std::string changed = text;
        changed[at] = static_cast<char>(changed[at] ^ 0x01);
        EXPECT_NE(checksum_of(changed.data(), changed.size()), whole) << at;
        for (std::size_t other = at + 1; other < text.size(); ++other) {
            if (text[other] != text[at]) {
                std::string swapped = text;
                std::swap(swapped[at], swapped[other]);
                EXPECT_NE(checksum_of(swapped.data(), swapped.size()), whole) << at << other;
            }
        }
    }
}

// compact() and white_space_run() against byte loops, with space for fewer
// characters than a word holds and long runs of white space.
TEST(KernelTest, CompactAndWhiteSpaceRunAgreeWithByteLoops)
{
    Blocks blocks(3);
    std::vector<char> out(1200);
    for (int round = 0; round < 20000; ++round) {
        const std::size_t size = blocks.below(1000);
        const char* block = blocks.make(round, size);
        const std::size_t capacity = round % 2 == 0 ? blocks.below(9) : blocks.below(size + 2);

        std::string expected;
        std::size_t consumed = 0;
        for (; consumed < size && expected.size() < capacity; ++consumed) {
            if (!is_blank(block[consumed])) {
                expected.push_back(block[consumed]);
            }
        }
        const Compacted compacted = compact(block, size, out.data(), capacity);
        ASSERT_EQ(compacted.consumed, consumed) << "round " << round << ", capacity " << capacity;
        ASSERT_EQ(std::string(out.data(), compacted.produced), expected) << "round " << round;

        std::size_t run_length = 0;
        while (run_length < size && is_blank(block[run_length])) {
            ++run_length;
        }
        ASSERT_EQ(white_space_run(block, size), run_length) << "round " << round;
    }
}

// The vector compaction against the portable one, on blocks of every length
// and alignment, with room for as many characters as a step or two hold and
// at and around the end of the block.
TEST(KernelTest, VectorCompactAgreesWithThePortableOne)
{
    const CompactKernel vector = vector_compact_kernel();
    if (vector == nullptr) {
        GTEST_SKIP() << "no vector kernel in this build or on this processor";
    }
    Blocks blocks(4);
    std::vector<char> ours(1200), theirs(1200);
    for (int round = 0; round < 30000; ++round) {
        const std::size_t size = blocks.below(300);
        const char* block = blocks.make(round, size);
        const std::size_t capacity = round % 2 == 0 ? blocks.below(80) : blocks.below(size + 2);
        const Compacted got = vector(block, size, ours.data(), capacity);
        const Compacted expected = compact(block, size, theirs.data(), capacity);
        ASSERT_EQ(got.consumed, expected.consumed)
            << "round " << round << ", capacity " << capacity;
        ASSERT_EQ(std::string(ours.data(), got.produced),
                  std::string(theirs.data(), expected.produced))
            << "round " << round;
    }
}

// Stands for a vector kernel, so that the choice is seen on any processor.
Scan some_vector_kernel(const char*, std::size_t, std::size_t, char, std::uint32_t, std::uint32_t*,
                        std::size_t)
{
    return {};
}

TEST(KernelChoiceTest, SettingChoosesTheKernelItNames)
{
    const ScanKernel vector = some_vector_kernel;
    struct Row
    {
        const char* setting;
        ScanKernel vector;
        ScanKernel chosen;
    };
    const Row rows[] = {
        {nullptr, vector, vector},
        {"portable", vector, scan_portable},
        {"", vector, vector},
        {"vector", vector, vector},
        {"portable2", vector, vector},
        {nullptr, nullptr, scan_portable},
        {"portable", nullptr, scan_portable},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(std::string(row.setting != nullptr ? row.setting : "(not set)") +
                     (row.vector != nullptr ? ", a vector kernel" : ", no vector kernel"));
        EXPECT_EQ(scan_kernel_for(row.setting, row.vector), row.chosen);
    }
}

// What the system says of the processor: the flag is among those that
// /proc/cpuinfo lists.
bool processor_has(const std::string& flag)
{
    std::ifstream cpuinfo("/proc/cpuinfo");
    for (std::string line; std::getline(cpuinfo, line);) {
        if (line.rfind("flags", 0) == 0) {
            return (line + " ").find(" " + flag + " ") != std::string::npos;
        }
    }
    return false;
}

// Run with and without CHARSEARCH_KERNELS=portable: the program takes the
// kernel that its own environment names, and otherwise the vector kernel
// wherever the processor runs it, with the compaction that goes with each.
TEST(KernelChoiceTest, ProgramTakesTheKernelItsEnvironmentNames)
{
    const char* setting = std::getenv("CHARSEARCH_KERNELS");
    const Kernels chosen = kernels_for(setting);
    if (CHARSEARCH_HAS_AVX2 && processor_has("avx2") && processor_has("popcnt")) {
        EXPECT_NE(vector_scan_kernel(), nullptr);
    }
    if (setting != nullptr && std::string(setting) == "portable") {
        EXPECT_EQ(chosen.scan, scan_portable);
        EXPECT_EQ(chosen.compact, compact);
    } else if (vector_scan_kernel() != nullptr) {
        EXPECT_EQ(chosen.scan, vector_scan_kernel());
        EXPECT_EQ(chosen.compact, vector_compact_kernel());
    } else {
        EXPECT_EQ(chosen.scan, scan_portable);
        EXPECT_EQ(chosen.compact, compact);
    }
}

} // namespace
