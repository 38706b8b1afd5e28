#pragma once

#include "output_writer.h"

#include <cstddef>

// The report: "the index is " and the position for every match, in
// ascending order, or "Not found!" when there is none.
class Report
{
  public:
    explicit Report(OutputWriter& output);

    // The next match; positions come in ascending order.
    void match(std::size_t position);

    // Ends the report; writes "Not found!" if no match came.
    void finish();

  private:
    void advance(std::size_t distance);
    void grow();

    static constexpr char kMatch[] = "the index is ";
    static constexpr std::size_t kPrefix = sizeof kMatch - 1;

    OutputWriter& output_;
    // The line of the latest match with its line end, kept as text, and
    // copied whole: a copy of fixed size is cheaper than one that fits.
    char text_[kPrefix + 27];
    std::size_t digits_ = 1;
    std::size_t position_ = 0;
    bool found_ = false;
};

// Reports every place in sequence[0 .. count) that holds `target`.
void report_positions(const char* sequence, std::size_t count, char target, OutputWriter& output);
