// The file's first pass on several threads, a part each, against the
// reference stream: parts and blocks so small that every edge between them
// is crossed, and positions that overflow their shares.

#include "examples.h"
#include "file_search.h"
#include "runs.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

namespace {

struct Shape
{
    unsigned threads;
    std::size_t block, positions;
};

std::string difference(const std::string& input, const Shape& shape)
{
    return difference_from_stream(input, run_file_search(input, chosen_scan_kernel(), shape.block,
                                                         shape.positions, shape.threads));
}

// One thread, two, three, the program's own choice and more than the
// blocks; blocks of a few bytes and of many; positions that fit their
// shares, that fill them, and fewer than the threads, so that some have
// none.
const Shape kShapes[] = {
    {1, 16, 64}, {2, 16, 64},   {3, 16, 4},   {8, 16, 64}, {2, 64, 4096},
    {3, 17, 1},  {5, 4096, 64}, {64, 16, 64}, {4, 16, 2},  {0, 16, 64},
};

Shape resolved(Shape shape)
{
    if (shape.threads == 0) {
        shape.threads = chosen_file_threads();
    }
    return shape;
}

std::string told(const Shape& shape)
{
    return std::to_string(shape.threads) + " threads, blocks of " + std::to_string(shape.block) +
           ", " + std::to_string(shape.positions) + " positions";
}

TEST(FilePartsTest, AgreeWithTheStreamOnTheExamples)
{
    for (const Example& example : examples()) {
        for (const Shape& shape : kShapes) {
            SCOPED_TRACE(std::string(example.name) + ", " + told(resolved(shape)));
            EXPECT_EQ(difference(example.input, resolved(shape)), "");
        }
    }
}

// Random inputs of the bytes that matter, some long enough for many parts;
// counts that end the sequence early, late or never.
TEST(FilePartsTest, AgreeWithTheStreamOnRandomInputs)
{
    std::string alphabet = "0123456789+-  \t\n\v\f\rabcxyz,.\x80\xff";
    alphabet.push_back('\0');
    std::mt19937 random(20261223);
    for (int round = 0; round < 400; ++round) {
        const std::size_t length = round % 20 == 0 ? 20000 : random() % 300;
        std::string input = std::to_string(static_cast<int>(random() % (length + 20)) - 5) + " ";
        for (std::size_t i = 0; i < length; ++i) {
            input.push_back(alphabet[random() % alphabet.size()]);
        }
        const Shape& shape = kShapes[static_cast<std::size_t>(round) % std::size(kShapes)];
        ASSERT_EQ(difference(input, resolved(shape)), "")
            << "round " << round << ", " << told(resolved(shape));
    }
}

// The guess right and its positions spread over every part: the first
// pass is the whole search.
TEST(FilePartsTest, TheGuessesPositionsComeInOrderFromEveryPart)
{
    std::string input = "3000\n";
    for (std::size_t i = 0; i < 3000; ++i) {
        input += i % 7 == 0 ? 'x' : 'y';
        if (i % 13 == 0) {
            input += "  \n";
        }
    }
    input += "\nx\n";
    for (const Shape& shape : {Shape{2, 16, 4096}, Shape{3, 64, 4096}, Shape{8, 32, 4096},
                               Shape{8, 32, 200}, Shape{0, 16, 4096}}) {
        SCOPED_TRACE(told(resolved(shape)));
        EXPECT_EQ(difference(input, resolved(shape)), "");
    }
}

} // namespace
