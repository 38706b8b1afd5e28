#pragma once

#include "byte_source.h"
#include "kernels.h"
#include "outcome.h"
#include "output_writer.h"
#include "report.h"

#include <cstddef>
#include <cstdint>

// The memory the file search works in, owned by the caller. Its size does
// not depend on the file's.
struct FileWorkspace
{
    char* block;
    std::size_t block_size;
    std::uint32_t* positions;
    std::size_t positions_capacity; // how many positions fit
    // The run's key for the checksum that tells whether the file's bytes
    // read twice were the same both times.
    const ChecksumKey* key;
    // Threads for the passes, where what follows the count is at least
    // `threads_from` bytes, each taking a slice of `block`, and for the report.
    unsigned threads = 1;
    std::uint64_t threads_from = std::uint64_t{4} << 20;
    // Blocks the threads walk before their notes add up: the notes' memory
    // stays the same however large the file.
    std::size_t window_blocks = 8192;
    // The most memory that the first pass takes to keep the positions that
    // do not fit `positions`, about a byte for each, so that the report
    // needs no second pass; its pages are touched only as they fill.
    std::size_t kept_budget = std::size_t{6} << 20;
    // Bytes of each of a report thread's two buffers: twice a stored
    // report's, since each hand-over of a thread's buffers to the writer
    // costs a thread's waking, and what a file saves by not being stored
    // pays for them.
    std::size_t report_buffer = 2 * ReportShape{}.buffer;
};

// The same run as search_stream, with the same outcome and output byte for
// byte, but without storing the sequence: the file itself is the storage.
Outcome search_file(FileSource& file, OutputWriter& output, ScanKernel scan,
                    const FileWorkspace& work);
