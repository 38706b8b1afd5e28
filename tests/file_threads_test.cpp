// The file's first pass on several threads, which take its blocks in
// turn, against the reference stream: windows and blocks so small that every
// edge between them is crossed, and positions that overflow their shares and
// the memory kept for them apart.

#include "examples.h"
#include "file_search.h"
#include "memory_file.h"
#include "runs.h"
#include "worker_threads.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <random>
#include <string>
#include <vector>

namespace {

struct Shape
{
    unsigned threads;
    std::size_t block, positions;
    std::size_t window = 8192; // blocks noted at once
    std::size_t kept = 0;      // bytes of positions kept beyond the workspace's
    std::size_t report_buffer = ReportShape{}.buffer;
};

std::string difference(const std::string& input, const Shape& shape)
{
    return difference_from_stream(
        input, run_file_search(input, kernels_for(nullptr).scan, shape.block, shape.positions,
                               shape.threads, shape.window, shape.kept, shape.report_buffer));
}

// One thread, two, three, the program's own choice and more than the
// blocks; blocks of a few bytes and of many; positions that fit their
// shares, that fill them, and fewer than the threads, so that some have
// none; a long report's buffers of a few lines, so that its blocks hold
// more lines than a thread's buffers and are read again in stretches.
const Shape kShapes[] = {
    {1, 16, 64},
    {2, 16, 64},
    {3, 16, 4},
    {8, 16, 64},
    {2, 64, 4096},
    {3, 17, 1},
    {5, 4096, 64},
    {64, 16, 64},
    {4, 16, 2},
    {0, 16, 64},
    {3, 128, 4, 8192, 0, 50},
    {2, 128, 2, 8192, 0, 25},
};

// Windows of one block and of a few, so that the sequence ends in a later
// one, for inputs small enough that a start of threads for every window
// stays cheap.
const Shape kWindowShapes[] = {{3, 16, 64, 1}, {2, 16, 4, 3}, {8, 32, 64, 2}};

// No memory for positions beyond the workspace's, a few bytes of it, which
// they fill on the way, and room for all: runs of blocks that fill their
// table too, where the blocks are tiny.
const std::size_t kKept[] = {0, 24, 1 << 16};

Shape with_kept(Shape shape, std::size_t kept)
{
    shape.kept = kept;
    return shape;
}

Shape resolved(Shape shape)
{
    if (shape.threads == 0) {
        shape.threads = default_threads();
    }
    return shape;
}

std::string told(const Shape& shape)
{
    return std::to_string(shape.threads) + " threads, blocks of " + std::to_string(shape.block) +
           ", " + std::to_string(shape.positions) + " positions, windows of " +
           std::to_string(shape.window) + ", " + std::to_string(shape.kept) +
           " bytes kept apart, report buffers of " + std::to_string(shape.report_buffer);
}

TEST(FileThreadsTest, AgreeWithTheStreamOnTheExamples)
{
    for (const Example& example : examples()) {
        for (const Shape& shape : kShapes) {
            for (const std::size_t kept : kKept) {
                const Shape tried = resolved(with_kept(shape, kept));
                SCOPED_TRACE(std::string(example.name) + ", " + told(tried));
                EXPECT_EQ(difference(example.input, tried), "");
            }
        }
    }
}

// Random inputs of the bytes that matter, some long enough for many blocks;
// counts that end the sequence early, late or never.
TEST(FileThreadsTest, AgreeWithTheStreamOnRandomInputs)
{
    std::mt19937 random(20261223);
    for (int round = 0; round < 400; ++round) {
        const std::size_t length = round % 20 == 0 ? 20000 : random() % 300;
        std::string input = std::to_string(static_cast<int>(random() % (length + 20)) - 5) + " ";
        append_bytes_that_matter(input, length, random);
        const Shape& shape =
            round % 4 == 3
                ? kWindowShapes[static_cast<std::size_t>(round / 4) % std::size(kWindowShapes)]
                : kShapes[static_cast<std::size_t>(round) % std::size(kShapes)];
        const Shape tried = resolved(
            with_kept(shape, kKept[static_cast<std::size_t>(round / 7) % std::size(kKept)]));
        ASSERT_EQ(difference(input, tried), "") << "round " << round << ", " << told(tried);
    }
}

// The guess right and its positions spread over every thread's share: the first
// pass is the whole search, with the positions kept apart, a block's at a
// time, or in the workspace.
TEST(FileThreadsTest, TheGuessesPositionsComeInOrderFromEveryThread)
{
    std::string input = "3000\n";
    for (std::size_t i = 0; i < 3000; ++i) {
        input += i % 7 == 0 ? 'x' : 'y';
        if (i % 13 == 0) {
            input += "  \n";
        }
    }
    input += "\nx\n";
    for (const Shape& shape : {Shape{2, 16, 4096, 8192, 1 << 16}, Shape{3, 64, 4096, 8192, 1 << 16},
                               Shape{8, 32, 4096, 8192, 1 << 16}, Shape{8, 32, 200, 8192, 1 << 16},
                               Shape{0, 16, 4096, 8192, 1 << 16}, Shape{3, 16, 4, 8192, 1 << 16},
                               Shape{3, 16, 4, 2, 1 << 16}, Shape{2, 4096, 8, 8192, 1 << 16},
                               Shape{1, 16, 4, 8192, 1 << 16}}) {
        SCOPED_TRACE(told(resolved(shape)));
        EXPECT_EQ(difference(input, resolved(shape)), "");
    }
}

// Threads read the file while it changes, or one of their reads fails,
// at moments spread over the whole run, also while they read it again for a
// report too long to hold: each run tells what the reference stream tells
// of one version, says that the file changed, or says that a read failed.
TEST(FileThreadsTest, AChangeOrAFailedReadWhileThreadsReadIsToldOrHarmless)
{
    std::string input = "3000\n";
    for (std::size_t i = 0; i < 3000; ++i) {
        input += i % 5 == 0 ? 'x' : 'y';
        if (i % 11 == 0) {
            input += ' ';
        }
    }
    input += "\nx\n";
    struct Change
    {
        const char* what;
        std::string after;
        bool fails;
        // Made in two places: a reading in order may take one before the
        // change and the other after it, a version of neither, which only a
        // second reading can tell.
        bool in_two_places = false;
    };
    std::string flipped = input, filled = input, two_flipped = input;
    flipped[1500] = flipped[1500] == 'x' ? 'y' : 'x';
    filled[input.find(' ', 2000)] = 'x';
    // Far apart, so that a reading may take one before the change and the
    // other after it; the count of characters stays.
    two_flipped[input.find('x', 300)] = 'y';
    two_flipped[input.find('y', 2700)] = 'x';
    const Change changes[] = {
        {"a character flipped", flipped, false},
        {"two far-apart characters flipped", two_flipped, false, true},
        {"a blank filled", filled, false},
        {"cut short", input.substr(0, 2500), false},
        {"grown", input + "xxxx", false},
        {"a read failed", input, true},
    };
    for (const Shape& shape :
         {Shape{3, 16, 4}, Shape{4, 64, 4096, 8192, 1 << 16}, Shape{3, 16, 4, 2},
          Shape{3, 16, 4, 2, 1 << 16}, Shape{3, 16, 4, 2, 40}, Shape{3, 128, 4, 8192, 0, 50}}) {
        // Room for every position of the guess, which is right: the
        // sequence is read once.
        const bool read_once = shape.kept >= 3000 / 5 * 5;
        for (const Change& change : changes) {
            if (change.in_two_places && read_once) {
                continue;
            }
            MemoryFile whole(input);
            run_file_search(whole, kernels_for(nullptr).scan, shape.block, shape.positions,
                            shape.threads, shape.window, shape.kept, shape.report_buffer);
            const std::size_t reads = whole.reads;
            // Moments spread over the run, and one after its last read.
            std::vector<std::size_t> moments;
            for (std::size_t at = 1; at <= reads; at += reads / 40 + 1) {
                moments.push_back(at);
            }
            moments.push_back(reads + 1);
            for (const std::size_t at : moments) {
                SCOPED_TRACE(std::string(change.what) + " at read " + std::to_string(at) + ", " +
                             told(shape));
                SwitchingFile file(input, change.after, at, change.fails);
                // Only the bytes tell, as when the writer puts the times back.
                file.times_put_back = true;
                const SearchRun run =
                    run_file_search(file, kernels_for(nullptr).scan, shape.block, shape.positions,
                                    shape.threads, shape.window, shape.kept, shape.report_buffer);
                if (file.reads < at) {
                    // Nothing read saw the change: it cannot matter, and
                    // giving up would be wrong.
                    EXPECT_EQ(difference_from_stream(input, run), "");
                    continue;
                }
                if (run.outcome.failed == Outcome::Step::changed) {
                    continue;
                }
                if (run.outcome.status == InputReader::Status::read_error) {
                    EXPECT_TRUE(change.fails);
                    EXPECT_EQ(run.outcome.error, EIO);
                    continue;
                }
                const std::string as_it_was = difference_from_stream(input, run);
                const std::string as_it_became = difference_from_stream(change.after, run);
                EXPECT_TRUE(as_it_was.empty() || as_it_became.empty())
                    << "as it was: " << as_it_was << "\nas it became: " << as_it_became;
            }
        }
    }
}

} // namespace
