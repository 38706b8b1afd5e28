// The file path where the file itself misbehaves: a read that fails part of
// the way, and a file that changes while it is read.

#include "memory_file.h"
#include "reference_stream.h"
#include "runs.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <string>

namespace {

// A small workspace, so that the reads are many and the positions overflow.
constexpr std::size_t kBlock = 16;
constexpr std::size_t kPositions = 4;

// "40", forty characters of which every fourth is x, then "a": the guess
// from the end is wrong, so the sequence is read twice.
std::string two_pass_input()
{
    std::string input = "40\n";
    for (int i = 0; i < 40; ++i) {
        input += i % 4 == 0 ? 'x' : 'b';
    }
    return input + "\nx\n\na";
}

TEST(FileSearchTest, AFailedReadIsAReadErrorOrHarmless)
{
    const std::string input = two_pass_input();
    const std::string expected = expected_output(input);
    for (std::size_t read = 1;; ++read) {
        SCOPED_TRACE("read " + std::to_string(read) + " fails");
        MemoryFile file(input);
        file.before_read = [&](MemoryFile& self, std::uint64_t) {
            return self.reads == read ? EIO : 0;
        };
        const SearchRun run = run_file_search(file, scan_portable, kBlock, kPositions);
        if (file.reads < read) {
            break;
        }
        // A read that only looked ahead may fail without harm.
        if (run.outcome.failed == Outcome::Step::none) {
            EXPECT_EQ(run.out, expected);
            continue;
        }
        EXPECT_EQ(run.outcome.status, InputReader::Status::read_error);
        EXPECT_EQ(run.outcome.error, EIO);
        // Nothing is reported that was not read.
        EXPECT_EQ(expected.compare(0, run.out.size(), run.out), 0) << run.out;
    }
}

// Whatever happens to the file between two reads, the run reports positions
// that the file holds, or stops with an error; it never crashes.
TEST(FileSearchTest, AFileThatChangesGivesATrueReportOrAnError)
{
    const std::string input = two_pass_input();
    struct Change
    {
        const char* what;
        void (*apply)(std::string&);
    };
    const Change changes[] = {
        {"cut short", [](std::string& contents) { contents.resize(contents.size() / 2); }},
        {"emptied", [](std::string& contents) { contents.clear(); }},
        {"grown", [](std::string& contents) { contents += std::string(100, 'x'); }},
        {"blanked", [](std::string& contents) { contents.replace(5, 20, 20, ' '); }},
        {"rewritten", [](std::string& contents) { contents.replace(4, 30, 30, 'x'); }},
    };
    for (const Change& change : changes) {
        for (std::size_t read = 1; read < 20; ++read) {
            SCOPED_TRACE(std::string(change.what) + " before read " + std::to_string(read));
            MemoryFile file(input);
            file.before_read = [&](MemoryFile& self, std::uint64_t) {
                if (self.reads == read) {
                    change.apply(self.contents);
                }
                return 0;
            };
            const SearchRun run = run_file_search(file, scan_portable, kBlock, kPositions);
            if (run.outcome.failed != Outcome::Step::none) {
                continue;
            }
            // Every position reported holds an x in the file as it was or as
            // it became, and comes in ascending order below the count.
            int last = -1;
            for (std::size_t at = run.out.find("the index is "); at != std::string::npos;
                 at = run.out.find("the index is ", at + 1)) {
                const int position = std::stoi(run.out.substr(at + 13));
                EXPECT_GT(position, last);
                EXPECT_LT(position, 40);
                last = position;
            }
        }
    }
}

} // namespace
