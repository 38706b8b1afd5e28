// The vector kernel against the portable one, the reference; the portable
// kernels against the plainest loops that say the same.

#include "kernels.h"
#include "runs.h"
#include "system_random.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <map>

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
    std::size_t past_capacity = 0; // places written after the capacity's

    bool operator==(const Result& other) const
    {
        return scan.walked == other.scan.walked && scan.characters == other.scan.characters &&
               scan.found == other.scan.found && scan.checksum == other.scan.checksum &&
               positions == other.positions && past_capacity == other.past_capacity;
    }
};

// A run of `kernel` on the block, which lies at `offset` in the input,
// with the tests' key or none; the places after the capacity's are watched.
Result run(ScanKernel kernel, const char* block, std::size_t size, std::size_t wanted, char target,
           std::size_t capacity, std::uint64_t offset = 0,
           const ChecksumKey* key = &test_checksum_key())
{
    constexpr std::size_t kWatched = 80;
    constexpr std::uint32_t kUntouched = 0xdeadbeef;
    Result result;
    result.positions.assign(capacity + kWatched, kUntouched);
    result.scan =
        kernel(block, size, offset, wanted, target, 1000, result.positions.data(), capacity, key);
    result.past_capacity = static_cast<std::size_t>(std::count_if(
        result.positions.begin() + static_cast<std::ptrdiff_t>(capacity), result.positions.end(),
        [](std::uint32_t place) { return place != kUntouched; }));
    result.positions.resize(result.scan.found);
    return result;
}

std::string describe(const Result& result)
{
    return "walked " + std::to_string(result.scan.walked) + ", characters " +
           std::to_string(result.scan.characters) + ", found " + std::to_string(result.scan.found) +
           (result.past_capacity > 0
                ? ", " + std::to_string(result.past_capacity) + " places written past the capacity"
                : "");
}

__extension__ typedef unsigned __int128 Wide;

constexpr std::uint64_t kPrime = (std::uint64_t{1} << 61) - 1;

std::uint64_t times(std::uint64_t a, std::uint64_t b)
{
    return static_cast<std::uint64_t>(static_cast<Wide>(a) * b % kPrime);
}

std::uint64_t power(std::uint64_t base, std::uint64_t exponent)
{
    std::uint64_t result = 1;
    for (; exponent != 0; exponent >>= 1, base = times(base, base)) {
        result = exponent % 2 == 1 ? times(result, base) : result;
    }
    return result;
}

// The checksum as its definition has it, one byte at a time: in each chunk
// of 4096 bytes of the input the sum modulo 2^64 of b * 256^(i mod 4) * K[(i
// mod 4096) / 4] over its bytes; a chunk covered whole weighed, its halves
// times r^(2c) and r^(2c + 1) modulo 2^61 - 1, the others kept as sums.
Checksum checksum_of(const char* bytes, std::size_t size, std::uint64_t offset = 0,
                     const ChecksumKey& key = test_checksum_key())
{
    Checksum checksum;
    if (size == 0) {
        return checksum;
    }
    checksum.begin = offset;
    checksum.end = offset + size;
    std::map<std::uint64_t, std::uint64_t> sums;
    for (std::size_t i = 0; i < size; ++i) {
        const std::uint64_t at = offset + i;
        const std::uint64_t byte = static_cast<unsigned char>(bytes[i]);
        sums[at / 4096] += (byte << (at % 4 * 8)) * key.words[at % 4096 / 4];
    }
    const std::uint64_t point = key.point % kPrime;
    for (const auto& [chunk, sum] : sums) {
        if (checksum.begin <= chunk * 4096 && checksum.end >= (chunk + 1) * 4096) {
            const std::uint64_t halves = ((sum & 0xffffffff) + times(sum >> 32, point)) % kPrime;
            checksum.whole = (checksum.whole + times(halves, power(point, 2 * chunk))) % kPrime;
        } else if (chunk == offset / 4096) {
            checksum.head = sum;
        } else {
            checksum.tail = sum;
        }
    }
    return checksum;
}

// Where a block lies in the input: anywhere, just before or after the end
// of a chunk of the key, or far into a file larger than 4 GiB.
std::uint64_t some_offset(std::mt19937& random)
{
    switch (random() % 4) {
    case 0:
        return random() % 100000;
    case 1:
        return (random() % 50 + 1) * 4096 - random() % 200;
    case 2:
        return (random() % 50) * 4096 + random() % 8;
    default:
        return (std::uint64_t{random()} << 12) + random() % 4096;
    }
}

// What a scan of the block, which lies at `offset` in the input, walks,
// counts and records of 'q', one byte at a time, with room for `capacity`
// positions; and the checksum of exactly the bytes it walked.
Result by_bytes(const char* block, std::size_t size, std::size_t wanted, std::size_t capacity,
                std::uint64_t offset)
{
    Result expected;
    std::size_t& walked = expected.scan.walked;
    std::size_t& characters = expected.scan.characters;
    for (; walked < size && characters < wanted; ++walked) {
        if (!is_blank(block[walked])) {
            if (block[walked] == 'q') {
                if (expected.positions.size() == capacity) {
                    break;
                }
                expected.positions.push_back(1000 + static_cast<std::uint32_t>(characters));
            }
            ++characters;
        }
    }
    expected.scan.found = expected.positions.size();
    expected.scan.checksum = checksum_of(block, walked, offset);
    return expected;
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
    std::uint64_t offset() { return some_offset(random_); }

  private:
    std::mt19937 random_;
    std::vector<char> memory_;
};

// Blocks of every length up to several steps at every alignment in memory
// and in the input, across the ends of the key's chunks; the wanted count
// and the capacity at and around every edge, and counts smaller than a step
// with long runs of white space, which go a word or a step at once; with
// the checksum and without.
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
        const std::uint64_t offset = blocks.offset();
        const ChecksumKey* key = round % 7 == 0 ? nullptr : &test_checksum_key();
        const Result expected =
            run(scan_portable, block, size, wanted, target, capacity, offset, key);
        const Result actual = run(vector, block, size, wanted, target, capacity, offset, key);
        ASSERT_EQ(actual, expected)
            << "round " << round << ": size " << size << ", wanted " << wanted << ", capacity "
            << capacity << ", at " << offset << (key ? "" : ", no key") << ": " << describe(actual)
            << " != " << describe(expected);
    }
}

// Steps of 64 characters with none, a few, as many as the vector kernel
// records without counting, one or two more, and every one of them a match,
// some with white space among them, with room for every number of positions
// up to all of them: each kernel records what a byte loop does, and writes
// nothing past the room.
TEST(KernelTest, KernelsRecordAStepsMatchesWithinTheirRoom)
{
    std::vector<std::pair<const char*, ScanKernel>> kernels = {{"portable", scan_portable}};
    if (const ScanKernel vector = vector_scan_kernel()) {
        kernels.push_back({"vector", vector});
    }
    std::mt19937 random(23);
    constexpr std::size_t kSteps = 4;
    const std::size_t counts[] = {0, 1, 4, 5, 6, 7, 8, 13, 61, 63, 64};
    const std::size_t blank_counts[] = {0, 1, 3};
    for (const std::size_t matches : counts) {
        for (const std::size_t blanks : blank_counts) {
            std::string block;
            for (std::size_t step = 0; step < kSteps; ++step) {
                std::string bytes = std::string(matches, 'q') + std::string(64 - matches, 'a');
                std::shuffle(bytes.begin(), bytes.end(), random);
                for (std::size_t b = 0; b < blanks && b < 64 - matches; ++b) {
                    bytes[bytes.find('a')] = b % 2 == 0 ? '\n' : ' ';
                }
                std::shuffle(bytes.begin(), bytes.end(), random);
                block += bytes;
            }
            for (const std::uint64_t offset : {std::uint64_t{0}, std::uint64_t{4096 - 64 - 20}}) {
                for (std::size_t capacity = 1; capacity <= kSteps * matches + 1; ++capacity) {
                    const Result expected =
                        by_bytes(block.data(), block.size(), block.size(), capacity, offset);
                    for (const auto& [name, kernel] : kernels) {
                        const Result actual = run(kernel, block.data(), block.size(), block.size(),
                                                  'q', capacity, offset);
                        ASSERT_EQ(actual, expected)
                            << name << ": " << matches << " matches a step, " << blanks
                            << " blanks, capacity " << capacity << ", at " << offset << ": "
                            << describe(actual) << " != " << describe(expected);
                    }
                }
            }
        }
    }
}

// Blocks of the highest byte value and of random bytes across many chunks
// of the key, where the products' sums are largest: both kernels give the
// checksum as its definition has it.
TEST(KernelTest, ChecksumHoldsOverALongBlock)
{
    std::vector<std::pair<const char*, ScanKernel>> kernels = {{"portable", scan_portable}};
    if (const ScanKernel vector = vector_scan_kernel()) {
        kernels.push_back({"vector", vector});
    }
    std::mt19937 random(5);
    std::string noise(std::size_t{1} << 20, ' ');
    for (char& c : noise) {
        c = static_cast<char>(random());
    }
    for (const std::string& block : {std::string(std::size_t{1} << 20, '\xff'), noise}) {
        for (const std::uint64_t offset :
             {std::uint64_t{0}, std::uint64_t{4093}, (std::uint64_t{1} << 33) + 61}) {
            const Checksum expected = checksum_of(block.data(), block.size(), offset);
            for (const auto& [name, kernel] : kernels) {
                SCOPED_TRACE(std::string(name) + " at " + std::to_string(offset));
                const Result result =
                    run(kernel, block.data(), block.size(), block.size() + 1, ' ', 1, offset);
                EXPECT_EQ(result.scan.walked, block.size());
                EXPECT_EQ(result.scan.checksum, expected);
            }
        }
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
        const std::uint64_t offset = blocks.offset();
        const Result expected = by_bytes(block, size, wanted, size + 1, offset);
        const Result result = run(scan_portable, block, size, wanted, 'q', size + 1, offset);
        ASSERT_EQ(result, expected)
            << "round " << round << ", wanted " << wanted << ", at " << offset << ": "
            << describe(result) << " != " << describe(expected);
    }
}

// The kernels' checksum of a text at `offset`, with `key`.
Checksum kernel_checksum(const std::string& text, std::uint64_t offset, const ChecksumKey& key)
{
    return scan_portable(text.data(), text.size(), offset, text.size() + 1, ' ', 0, nullptr, 0,
                         &key)
        .checksum;
}

// Checksums of two parts add up to that of the whole wherever the text is
// cut; any one byte changed, two different bytes swapped, and the changes
// that keep a sum of the bytes and of their running sums (anagrams swapped,
// two lines of the same letters swapped, three bytes changed by +1, -2, +1,
// in the count too) change it, with every one of several keys.
TEST(KernelTest, ChecksumSeesChangesAndAdds)
{
    const std::string text = "40 abcdefghij klmnopqrst\n\tuvwxyz0123 456789ABCD x";
    for (const std::uint64_t offset : {std::uint64_t{0}, std::uint64_t{4090}}) {
        const Checksum whole = kernel_checksum(text, offset, test_checksum_key());
        for (std::size_t at = 0; at < text.size(); ++at) {
            Checksum parts = kernel_checksum(text.substr(0, at), offset, test_checksum_key());
            parts.append(kernel_checksum(text.substr(at), offset + at, test_checksum_key()),
                         test_checksum_key());
            EXPECT_EQ(parts, whole) << at;
            std::string changed = text;
            changed[at] = static_cast<char>(changed[at] ^ 0x01);
            EXPECT_NE(kernel_checksum(changed, offset, test_checksum_key()), whole) << at;
            for (std::size_t other = at + 1; other < text.size(); ++other) {
                if (text[other] != text[at]) {
                    std::string swapped = text;
                    std::swap(swapped[at], swapped[other]);
                    EXPECT_NE(kernel_checksum(swapped, offset, test_checksum_key()), whole)
                        << at << " " << other;
                }
            }
        }
    }
    const std::pair<std::string, std::string> changes[] = {
        {"4 abba a zzz", "4 baab a zzz"},
        {"4 abba a zzz", "5 baab a zzz"},
        {"12 listen silent s zz", "12 silent listen s zz"},
        {"21\nGATTACA\nCCGGTTA\nATTACAG\nG\nT", "21\nATTACAG\nCCGGTTA\nGATTACA\nG\nT"},
        {"09 xcccyzwvu d q", "09 xdadyzwvu d q"},
        {"09 xcccyzwvu d q", "10 xdadyzwvu d q"},
    };
    std::mt19937 random(17);
    for (int round = 0; round < 100; ++round) {
        ChecksumKey key;
        for (std::uint32_t& word : key.words) {
            word = static_cast<std::uint32_t>(random());
        }
        key.point = std::uint64_t{random()} << 32 | random();
        key.ready();
        for (const auto& [before, after] : changes) {
            // Also far apart, in chunks of their own, each change undone by
            // nothing but its place.
            for (const std::size_t gap : {std::size_t{0}, std::size_t{4096}, std::size_t{8191}}) {
                std::string one = before, other = after;
                one.insert(one.size() / 2, gap, ' ');
                other.insert(other.size() / 2, gap, ' ');
                EXPECT_NE(kernel_checksum(one, 0, key), kernel_checksum(other, 0, key))
                    << "\"" << before << "\", gap " << gap << ", round " << round;
            }
        }
        // A word moved by a whole chunk, where the same key weighs it.
        std::string moved(3 * 4096, ' ');
        moved.replace(100, 4, "abcd");
        std::string there = moved;
        there.replace(100, 4, "    ").replace(100 + 4096, 4, "abcd");
        EXPECT_NE(kernel_checksum(moved, 0, key), kernel_checksum(there, 0, key)) << round;
    }
}

// Two draws of the system's randomness differ, as two runs' keys must.
TEST(KernelTest, SystemRandomnessDiffersFromDrawToDraw)
{
    ChecksumKey one, other;
    system_random(one.words, sizeof one.words);
    system_random(other.words, sizeof other.words);
    EXPECT_NE(std::memcmp(one.words, other.words, sizeof one.words), 0);
    EXPECT_FALSE(std::all_of(std::begin(one.words), std::end(one.words),
                             [](std::uint32_t word) { return word == 0; }));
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

// The count of one byte's matches against std::count, and the search for
// its first against std::find: every length to a few words past a word,
// every byte value below, above and at the high bit's edge, and a run of
// matches long enough to fill the counting's lanes.
TEST(KernelTest, CountBytesAndBeforeByteAgreeWithStd)
{
    const char targets[] = {'x', '\0', '\x7f', '\x80', '\xff', '\x01'};
    std::mt19937 random(7);
    for (const char target : targets) {
        for (std::size_t size = 0; size < 40; ++size) {
            for (int round = 0; round < 50; ++round) {
                std::string bytes(size, 'a');
                for (char& byte : bytes) {
                    const unsigned draw = random() % 4;
                    byte = draw == 0   ? target
                           : draw == 1 ? static_cast<char>(target ^ 0x80)
                           : draw == 2 ? static_cast<char>(target + 1)
                                       : static_cast<char>(random());
                }
                ASSERT_EQ(count_bytes(bytes.data(), size, target),
                          static_cast<std::size_t>(std::count(bytes.begin(), bytes.end(), target)))
                    << "size " << size << ", round " << round;
                ASSERT_EQ(before_byte(bytes.data(), size, target),
                          static_cast<std::size_t>(std::find(bytes.begin(), bytes.end(), target) -
                                                   bytes.begin()))
                    << "size " << size << ", round " << round;
            }
        }
        const std::string all(8 * 300 + 5, target);
        EXPECT_EQ(count_bytes(all.data(), all.size(), target), all.size());
        // The first one in every place, after words of bytes next to it.
        for (std::size_t at = 0; at <= 40; ++at) {
            std::string near(40, static_cast<char>(target ^ (at % 2 == 0 ? 0x80 : 0x01)));
            if (at < near.size()) {
                near[at] = target;
            }
            EXPECT_EQ(before_byte(near.data(), near.size(), target), at);
        }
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
Scan some_vector_kernel(const char*, std::size_t, std::uint64_t, std::size_t, char, std::uint32_t,
                        std::uint32_t*, std::size_t, const ChecksumKey*)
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
