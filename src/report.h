#pragma once

#include "output_writer.h"

#include <cstddef>

// Writes "the index is " and the position for every place in
// sequence[0 .. count) that holds `target`, in ascending order, or
// "Not found!" when there is none.
void report_positions(const char* sequence, std::size_t count, char target, OutputWriter& output);
