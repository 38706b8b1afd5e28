/*
 * Supplies test data for report runs and the text they should give. One table of rows is turned
 * into shapes for the report and for the stored search, and into words for a failing test's trace.
 * The expected text is built by plain concatenation, so it shares no code with the report under
 * test.
 */
#include "reports.h"

const std::vector<Shape> kShapes = {
    {1, 1, 1, 1, 24},          {2, 1, 1, 1, 24},       {2, 1, 7, 3, 24},
    {3, 5, 64, 1, 100},        {3, 1, 100, 7, 47},     {4, 300, 64, 64, 1000},
    {8, 1, 1000, 9, 24},       {2, 1, 5000, 64, 4096}, {3, 1, 4, 16, 72},
    {0, 1, 31, 5, 200},        {5, 257, 250, 250, 23}, {2, 2000, 8, 2, 48},
    {3, 1, 777, 777, 1 << 17}, {2, 1, 2, 1, 25},       {0, 1, 1 << 18, 1 << 13, 1 << 17},
};

ReportShape shape_of(const Shape& row)
{
    ReportShape shape;
    shape.threads = row.threads;
    shape.before_threads = row.before_threads;
    shape.gathered = row.gathered;
    shape.piece = row.piece;
    shape.buffer = row.buffer;
    return shape;
}

StoredSearchShape stored_shape_of(const Shape& row)
{
    StoredSearchShape shape;
    // Only the piece is taken from the row; the other fields stay as StoredSearchShape makes them.
    shape.long_sequence = 1;
    shape.stretch = row.piece;
    return shape;
}

std::string told(const Shape& row)
{
    return std::to_string(row.threads) + " threads after " + std::to_string(row.before_threads) +
           " lines, " + std::to_string(row.gathered) + " gathered in pieces of " +
           std::to_string(row.piece) + ", buffers of " + std::to_string(row.buffer) + " bytes";
}

std::string told_line_end(const std::string& line_end)
{
    return line_end == "\n" ? ", LF" : ", CR LF";
}

std::string plainly_formatted(const std::vector<std::size_t>& positions,
                              const std::string& line_end)
{
    std::string text;
    for (std::size_t position : positions) {
        text += "the index is " + std::to_string(position) + line_end;
    }
    return text;
}

std::string mixed_sequence()
{
    std::string mixed;
    for (std::size_t i = 0; i < 3000; ++i) {
        // The whole chain of || is the condition: 64 gives 'x' since 64 % 64 < 3, 67 passes no
        // test and gives 'y', and 500 to 999 are all 'x'.
        mixed += i % 7 == 0 || i % 64 < 3 || (i / 500) % 2 == 1 ? 'x' : 'y';
    }
    return mixed;
}
