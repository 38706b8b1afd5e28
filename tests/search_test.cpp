// The program's own run, in-process, against the reference stream: the
// stream path fed in chunks, and the file path with every kernel.

#include "examples.h"
#include "kernels.h"
#include "runs.h"
#include "worker_threads.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

namespace {

// The kernels this machine can run: the portable one always.
std::vector<std::pair<const char*, ScanKernel>> kernels()
{
    std::vector<std::pair<const char*, ScanKernel>> all = {{"portable", scan_portable}};
    if (ScanKernel vector = vector_scan_kernel()) {
        all.emplace_back("vector", vector);
    }
    return all;
}

// Every way of running `input`; empty when all agree with the stream.
std::string differences(std::string_view input, const std::vector<std::size_t>& chunk_sizes,
                        std::size_t buffer_size)
{
    std::string found;
    const std::string stream =
        difference_from_stream(input, run_stream_search(input, chunk_sizes, buffer_size));
    if (!stream.empty()) {
        found += "stream path: " + stream + "\n";
    }
    for (const auto& [name, kernel] : kernels()) {
        const std::string file =
            difference_from_stream(input, run_file_search(input, kernel, buffer_size, 3));
        if (!file.empty()) {
            found += std::string("file path, ") + name + " kernel: " + file + "\n";
        }
    }
    return found;
}

TEST(SearchTest, AgreesWithTheStreamOnTheExamples)
{
    const std::vector<std::vector<std::size_t>> chunkings = {{}, {1}, {2, 1, 3}};
    for (const Example& example : examples()) {
        for (const auto& chunk_sizes : chunkings) {
            for (std::size_t buffer_size : {16u, 4096u}) {
                SCOPED_TRACE(std::string(example.name) + ", " + std::to_string(chunk_sizes.size()) +
                             " chunk sizes, buffer " + std::to_string(buffer_size));
                EXPECT_EQ(differences(example.input, chunk_sizes, buffer_size), "");
                EXPECT_EQ(run_stream_search(example.input, chunk_sizes, buffer_size).out,
                          example.out);
            }
        }
    }
}

// Random inputs built from the bytes that matter: digits, signs, every kind
// of white space, letters, bytes above 127 and NUL; some long enough to cross
// the buffers many times, all cut into chunks of random sizes.
TEST(SearchTest, AgreesWithTheStreamOnRandomInputs)
{
    std::mt19937 random(20261222);
    for (int round = 0; round < 3000; ++round) {
        const std::size_t length = round % 100 == 0 ? 300000 : random() % 40;
        std::string input = std::to_string(static_cast<int>(random() % 60) - 5);
        if (round % 100 == 0) {
            input = std::to_string(length / 2) + " ";
        }
        append_bytes_that_matter(input, length, random);
        std::vector<std::size_t> chunk_sizes;
        for (std::size_t i = random() % 4; i > 0; --i) {
            chunk_sizes.push_back(1 + random() % 100000);
        }
        const std::size_t buffer_size = round % 2 == 0 ? 16 : 4096;
        ASSERT_EQ(differences(input, chunk_sizes, buffer_size), "") << "round " << round;
    }
}

// Long enough that the report crosses the output buffer many times, with
// matches whose positions gain a digit, far apart and next to each other.
TEST(SearchTest, ReportsPositionsOfEveryLength)
{
    std::string sequence(120000, 'a');
    for (std::size_t position : {0u, 1u, 9u, 10u, 11u, 99u, 100u, 101u, 999u, 1000u, 1001u, 9999u,
                                 10000u, 12345u, 99998u, 99999u, 100000u, 100001u, 119999u}) {
        sequence[position] = 'q';
    }
    for (std::size_t position = 50000; position < 50100; ++position) {
        sequence[position] = 'q';
    }
    const std::string input = std::to_string(sequence.size()) + "\n" + sequence + "\nq\n";
    EXPECT_EQ(differences(input, {}, 4096), "");
}

// Both runs as main makes them, with the threads main gives them on this
// machine: a stored sequence long enough to be searched on them, and a
// file with more matches than one thread formats alone, its first pass on
// one thread and on those.
TEST(SearchTest, BothRunsReportALongSequenceAsTheStreamDoes)
{
    std::string input = "2200000\n";
    for (std::size_t i = 0; i < 2200000; ++i) {
        input += i % 3 == 0 ? 'x' : static_cast<char>('a' + i % 11);
        if (i % 100 == 99) {
            input += '\n';
        }
    }
    input += " x\n";
    EXPECT_EQ(difference_from_stream(input, run_stream_search(input)), "");
    EXPECT_EQ(difference_from_stream(input, run_file_search(input, scan_portable)), "");
    EXPECT_EQ(difference_from_stream(
                  input, run_file_search(input, scan_portable, 4096, 64, default_threads())),
              "");
}

} // namespace
