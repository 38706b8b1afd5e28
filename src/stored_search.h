#pragma once

#include "kernels.h"
#include "output_writer.h"
#include "report.h"

#include <cstddef>

// How a stored sequence is searched. Its first `long_sequence` characters
// are searched by the main thread alone; where they held a match in every
// `sparse` characters or more, the rest's matches are counted `stretch`
// characters at a time on the report's threads, then searched and
// formatted on them. Where matches are sparser, the rest is cut into parts
// of at least `ahead` characters that threads search at once, each
// recording up to `recorded` positions.
struct StoredSearchShape
{
    std::size_t long_sequence = 1 << 21; // characters searched alone before the threads may
    std::size_t sparse = 1 << 10;        // characters a match at most there, for threads
    std::size_t stretch = 1 << 14;       // characters of it whose matches are counted at once
    std::size_t ahead = 1 << 22;
    std::size_t recorded = 1 << 14;
};

// Every place in sequence[0 .. count), which holds characters only, that
// holds `target`, found with `scan`: the report's next matches, after
// those so far.
void report_matches(Report& report, const char* sequence, std::size_t count, char target,
                    ScanKernel scan, const StoredSearchShape& shape = {});

// Reports every place in sequence[0 .. count) that holds `target`, found
// with `scan`, on at most `threads` threads.
void report_positions(const char* sequence, std::size_t count, char target, OutputWriter& output,
                      ScanKernel scan, unsigned threads);
