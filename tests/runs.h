#pragma once

#include "byte_source.h"
#include "kernels.h"
#include "outcome.h"
#include "report.h"

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

// One run of the program's own search, in-process.
struct SearchRun
{
    Outcome outcome;
    bool stores_sequence = false;
    std::string sequence; // what the storage holds, when the run stores it
    std::string out;      // what it wrote
};

// The run that main makes for a pipe or a terminal, the input handed over in
// chunks of the given sizes in turn (whole when `chunk_sizes` is empty), read
// through a buffer of `buffer_size` bytes.
SearchRun run_stream_search(std::string_view input,
                            const std::vector<std::size_t>& chunk_sizes = {},
                            std::size_t buffer_size = 4096);

// The run that main makes for a regular file, with the given scan kernel and
// workspace sizes: `file`, or `input` as a file. With several threads, the
// first pass runs on them however small the file, and their blocks' notes
// add up every `window_blocks` blocks. The first pass keeps up to
// `kept_budget` bytes of positions beyond the workspace's: by default none,
// so that positions that overflow the workspace take a second pass, whose
// threads format into buffers of `report_buffer` bytes.
SearchRun run_file_search(FileSource& file, ScanKernel scan, std::size_t block_size = 4096,
                          std::size_t positions = 64, unsigned threads = 1,
                          std::size_t window_blocks = 8192, std::size_t kept_budget = 0,
                          std::size_t report_buffer = ReportShape{}.buffer);
SearchRun run_file_search(std::string_view input, ScanKernel scan, std::size_t block_size = 4096,
                          std::size_t positions = 64, unsigned threads = 1,
                          std::size_t window_blocks = 8192, std::size_t kept_budget = 0,
                          std::size_t report_buffer = ReportShape{}.buffer);

// Empty when the run took and wrote exactly what the reference says for
// `input`; otherwise what differs.
std::string difference_from_stream(std::string_view input, const SearchRun& run);

// A key for the checksum, the same in every run of the tests.
const ChecksumKey& test_checksum_key();
