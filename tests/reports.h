#pragma once

// Reports written into a string, as the tests of the report and of the
// stored search make them: the shapes they are cut in, and what plain
// formatting gives.

#include "output_writer.h"
#include "report.h"
#include "stored_search.h"
#include "string_sink.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <string>
#include <vector>

// What the report's threads are given: how many, after how many lines,
// the matches they take at once and a piece at a time, and their buffers.
struct Shape
{
    unsigned threads;
    std::size_t before_threads, gathered, piece, buffer;
};

// One thread alone, threads that start at once or late, pieces of one
// match and of many, buffers of one line, of a few and of many.
extern const std::vector<Shape> kShapes;

ReportShape shape_of(const Shape& row);
// A stored sequence is cut like the gathered matches.
StoredSearchShape stored_shape_of(const Shape& row);
std::string told(const Shape& row);
// ", LF" or ", CR LF", for a trace.
std::string told_line_end(const std::string& line_end);

// "the index is N" for every position, each with `line_end`.
std::string plainly_formatted(const std::vector<std::size_t>& positions,
                              const std::string& line_end = "\n");

// A sequence of 'x' and 'y' with matches of 'x' alone, in runs, at the
// edges of powers of two, and in long stretches with none.
std::string mixed_sequence();

// What a report of `shape` writes through an output block of `block`
// bytes with lines ending in `line_end`, when `fill` has given it its
// matches: fill(report), then the report's end.
template <class Fill>
std::string reported(const ReportShape& shape, std::size_t block, const std::string& line_end,
                     Fill fill)
{
    StringSink sink;
    std::vector<char> buffer(block);
    OutputWriter output(sink, buffer.data(), buffer.size(), line_end);
    Report report(output, shape);
    fill(report);
    report.finish();
    EXPECT_TRUE(output.flush());
    return sink.text;
}
