// The file path where the file itself misbehaves: a read that fails after
// some of the bytes, and a file that changes while it is read.

#include "file_search.h"
#include "memory_file.h"
#include "output_writer.h"
#include "reference_stream.h"
#include "runs.h"
#include "search.h"
#include "string_sink.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <limits>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace {

// A small workspace, so that the reads are many and the positions overflow.
constexpr std::size_t kBlock = 16;
constexpr std::size_t kPositions = 4;

// The count and that many characters, of which every fourth is x.
std::string every_fourth_an_x(std::size_t count)
{
    std::string input = std::to_string(count) + "\n";
    for (std::size_t i = 0; i < count; ++i) {
        input += i % 4 == 0 ? 'x' : 'b';
    }
    return input;
}

// "40", forty characters of which every fourth is x, then "a": the guess
// from the end is wrong, so the sequence is read twice.
std::string two_pass_input()
{
    return every_fourth_an_x(40) + "\nx\n\na";
}

TEST(FileSearchTest, AFailedReadIsAReadErrorOrHarmless)
{
    const std::string input = two_pass_input();
    const std::string expected = expected_output(input);
    for (std::size_t read = 1;; ++read) {
        SCOPED_TRACE("read " + std::to_string(read) + " fails");
        SwitchingFile file(input, input, read, true);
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

// Forty characters, every fourth an x, with a blank after every tenth, then
// the x looked for and an a behind it: the guess is wrong, so the sequence is
// read twice.
std::string changing_input()
{
    std::string input = "40\n";
    for (int i = 0; i < 40; ++i) {
        input += i % 4 == 0 ? 'x' : 'b';
        if (i % 10 == 9) {
            input += ' ';
        }
    }
    return input + "\nx\n\na";
}

// The file changes before one of the run's reads, each in turn: before the
// count, between the passes, before the character looked for, after the
// end. Whatever the change, the run tells exactly what the reference stream
// tells of the file as it was or of the file as it became, or it stops with
// `changed`; with the positions all in the workspace, nothing is reported
// before it knows.
TEST(FileSearchTest, AFileThatChangesGivesATrueReportOrSaysSo)
{
    const std::string input = changing_input();
    struct Change
    {
        const char* what;
        std::string (*apply)(std::string);
        bool whole_reads_only; // a read of part of it may see part of the change
    };
    const Change changes[] = {
        {"a character flipped", [](std::string s) { return s.replace(10, 1, "x"); }, false},
        {"a blank filled", [](std::string s) { return s.replace(13, 1, "b"); }, false},
        {"a character blanked", [](std::string s) { return s.replace(6, 1, " "); }, false},
        {"cut short", [](std::string s) { return s.substr(0, s.size() / 2); }, false},
        {"emptied", [](std::string) { return std::string(); }, false},
        {"grown", [](std::string s) { return s + std::string(100, 'x'); }, false},
        {"rewritten", [](std::string s) { return s.replace(4, 30, 30, 'x'); }, true},
        {"blanked", [](std::string s) { return s.replace(5, 20, 20, ' '); }, true},
        {"a character and the target flipped",
         [](std::string s) { return s.replace(10, 1, "x").replace(s.size() - 4, 1, "b"); }, false},
        {"a digit after the count", [](std::string s) { return s.replace(2, 1, "5"); }, false},
        {"swapped", [](std::string s) { return std::swap(s[6], s[7]), s; }, false},
    };
    struct Workspace
    {
        std::size_t block;
        std::size_t positions;
    };
    const Workspace workspaces[] = {{kBlock, kPositions}, {4096, kPositions}, {4096, 64}};
    std::vector<std::pair<const char*, ScanKernel>> kernels = {{"portable", scan_portable}};
    if (const ScanKernel vector = vector_scan_kernel()) {
        kernels.push_back({"vector", vector});
    }
    for (const Change& change : changes) {
        for (const bool times_put_back : {false, true}) {
            const std::string changed = change.apply(input);
            for (const Workspace& work : workspaces) {
                if (change.whole_reads_only && work.block < input.size()) {
                    continue;
                }
                for (const auto& [name, kernel] : kernels) {
                    for (std::size_t read = 1;; ++read) {
                        SCOPED_TRACE(std::string(change.what) + " before read " +
                                     std::to_string(read) + ", blocks of " +
                                     std::to_string(work.block) + ", " + name +
                                     (times_put_back ? ", the times put back" : ""));
                        SwitchingFile file(input, changed, read, false);
                        file.times_put_back = times_put_back;
                        const SearchRun run =
                            run_file_search(file, kernel, work.block, work.positions);
                        if (run.outcome.failed == Outcome::Step::changed) {
                            if (work.positions > 10) {
                                EXPECT_TRUE(run.out.empty() ||
                                            run.out == std::string(kPrompt) + "\n")
                                    << run.out;
                            }
                        } else {
                            const std::string as_it_was = difference_from_stream(input, run);
                            const std::string as_it_became = difference_from_stream(changed, run);
                            EXPECT_TRUE(as_it_was.empty() || as_it_became.empty())
                                << "as it was: " << as_it_was << "\nas it became: " << as_it_became;
                        }
                        if (file.reads < read) {
                            break;
                        }
                    }
                }
            }
        }
    }
}

// A count of 0, then the file grows to "01 5 5" while it is read: read from
// the start, the grown file holds a count of 1, so a digit just after where
// the count stopped, when the character looked for is read, is a change,
// never a report on the count read first. A change before the count's own
// last read gives the grown file's answer. The system keeps no record of
// this file that moves, as of a device, so that what the run reads alone
// tells: a file's record would tell of any growth.
TEST(FileSearchTest, AFileThatGrowsAfterItsCountIsToldAsAChange)
{
    const std::string grown = "01 5 5";
    for (std::size_t read = 1;; ++read) {
        SCOPED_TRACE("grown before read " + std::to_string(read));
        SwitchingFile file("0", grown, read, false);
        file.recorded = false;
        const SearchRun run = run_file_search(file, scan_portable);
        if (file.reads < read) {
            // Never grown: the run on "0" alone.
            EXPECT_EQ(difference_from_stream("0", run), "");
            break;
        }
        if (run.outcome.count == 1) {
            EXPECT_EQ(difference_from_stream(grown, run), "");
        } else {
            EXPECT_EQ(run.outcome.failed, Outcome::Step::changed);
            EXPECT_TRUE(run.out.empty() || run.out == std::string(kPrompt) + "\n") << run.out;
        }
    }
}

// `input` as a file that, from its read number `from` on, is cut short to
// `cut` bytes, until two reads have met that end, as the run's reads of a
// block meet it: then it has grown back to what it was.
class CutShortOnce : public FileSource
{
  public:
    CutShortOnce(std::string input, std::size_t cut, std::size_t from)
        : input_(std::move(input)), cut_(cut), from_(from)
    {
    }

    std::uint64_t size() override { return cut_now_ ? cut_ : input_.size(); }
    bool reads_apart() const override { return false; }

    // Its writer puts the times back, so that only what the run reads tells.
    FileRecord record() override
    {
        FileRecord record;
        record.known = true;
        record.size = size();
        return record;
    }

    ByteSource::Chunk read_at(std::uint64_t offset, char* buffer, std::size_t capacity) override
    {
        cut_now_ = cut_now_ || ++reads == from_;
        if (!cut_now_) {
            return read_of(input_, offset, buffer, capacity);
        }
        const ByteSource::Chunk chunk = read_of(input_.substr(0, cut_), offset, buffer, capacity);
        ends_met_ += offset >= cut_ ? 1 : 0;
        cut_now_ = ends_met_ < 2;
        return chunk;
    }

    std::size_t reads = 0;

  private:
    const std::string input_;
    const std::size_t cut_;
    const std::size_t from_;
    bool cut_now_ = false;
    int ends_met_ = 0;
};

// The file is cut short while it is read and grows back to what it was
// just after the run has met the cut: the run saw the file end early,
// though its size is as it was. That is a change, never the input's end.
TEST(FileSearchTest, AFileCutShortAndGrownAgainIsAChange)
{
    const std::string input = changing_input();
    const std::string expected = expected_output(input);
    for (std::size_t cut = 0; cut < input.size(); ++cut) {
        for (std::size_t read = 1;; ++read) {
            SCOPED_TRACE("cut to " + std::to_string(cut) + " bytes from read " +
                         std::to_string(read));
            CutShortOnce file(input, cut, read);
            const SearchRun run = run_file_search(file, scan_portable, kBlock, kPositions);
            if (run.outcome.failed != Outcome::Step::changed) {
                EXPECT_EQ(run.outcome.failed, Outcome::Step::none);
                EXPECT_EQ(run.out, expected);
            }
            if (file.reads < read) {
                break;
            }
        }
    }
}

// "2000", two thousand characters of which every fourth is x, then "x":
// the guess from the end is right, and its positions overflow the small
// workspace, so that they are kept apart where there is room for them; their
// lines are more than the output's buffer holds.
std::string kept_apart_input()
{
    return every_fourth_an_x(2000) + "\nx\n";
}

// A file's report too long for the workspace, read again on the threads,
// ends its lines as the output does.
TEST(FileSearchTest, AFileReadAgainOnTheThreadsEndsItsLinesAsTheOutputDoes)
{
    std::string input = "300000\n";
    for (std::size_t i = 0; i < 300000; ++i) {
        input += i % 5 == 0 ? 'y' : 'x';
    }
    input += " x";
    const std::string expected = with_crlf(expected_output(input));
    MemoryFile file{input};
    std::vector<char> block(4096), buffer(4096);
    std::vector<std::uint32_t> positions(64);
    StringSink sink;
    OutputWriter output(sink, buffer.data(), buffer.size(), "\r\n");
    FileWorkspace work = {block.data(),     block.size(),         positions.data(),
                          positions.size(), &test_checksum_key(), 4};
    work.threads_from = 0;
    work.kept_budget = 0;
    EXPECT_EQ(search_file(file, output, scan_portable, work).failed, Outcome::Step::none);
    ASSERT_TRUE(output.flush());
    EXPECT_TRUE(sink.text == expected) << sink.text.size() << " bytes";
}

// Far more positions of the guess than the workspace holds, kept apart by
// the first pass: reported from there, on the formatting threads or on
// the main one, as the stream reports them, with either line end, and the
// sequence read once where the positions overflowing the workspace would
// have it read twice.
TEST(FileSearchTest, PositionsKeptApartAreReportedWithTheSequenceReadOnce)
{
    // Gaps of one byte, and a few of two and three.
    std::string sequence;
    std::size_t characters = 0;
    for (std::size_t i = 0; i < 400000; ++i) {
        sequence += i % 4 == 0 || i % 9999 == 0 ? 'y' : i % 97 == 0 ? ' ' : 'x';
        sequence += i % 70000 == 1 ? std::string(20000, 'x') : "";
        characters += i % 97 == 0 && i % 4 != 0 && i % 9999 != 0 ? 0u : 1u;
    }
    characters += 20000 * (400000 / 70000 + 1);
    const std::string input = std::to_string(characters) + "\n" + sequence + " y";
    for (const unsigned threads : {1u, 4u}) {
        for (const char* line_end : {"\n", "\r\n"}) {
            SCOPED_TRACE(std::to_string(threads) + " threads, line end of " +
                         std::to_string(std::string(line_end).size()));
            const std::string plain = expected_output(input);
            const std::string expected = line_end[1] == 0 ? plain : with_crlf(plain);
            // In bytes: the reads' number depends on how large each is.
            std::size_t read[2] = {0, 0};
            for (const std::size_t kept : {std::size_t{0}, std::size_t{1} << 20}) {
                MemoryFile file{input};
                std::vector<char> block(4096), buffer(4096);
                std::vector<std::uint32_t> positions(64);
                StringSink sink;
                OutputWriter output(sink, buffer.data(), buffer.size(), line_end);
                FileWorkspace work = {block.data(),     block.size(),         positions.data(),
                                      positions.size(), &test_checksum_key(), threads};
                work.threads_from = 0;
                work.kept_budget = kept;
                EXPECT_EQ(search_file(file, output, scan_portable, work).failed,
                          Outcome::Step::none);
                ASSERT_TRUE(output.flush());
                EXPECT_TRUE(sink.text == expected)
                    << sink.text.size() << " bytes, not " << expected.size();
                read[kept > 0] = file.bytes_read;
            }
            EXPECT_LT(read[1] * 3, read[0] * 2)
                << read[1] << " bytes read with the positions kept apart, " << read[0]
                << " without";
        }
    }
}

// Room kept apart at its edges, where the file is read no more than with
// room to spare: room that the longest gaps of a full workspace's positions
// just fill is theirs, on one thread; and on two, a block's own bytes count
// as read when its gaps take room, so that the second block of a match in
// every second character is within its share.
TEST(FileSearchTest, RoomAtItsEdgesKeepsThePositionsApart)
{
    struct Case
    {
        unsigned threads;
        std::size_t characters, every, budget;
    };
    for (const Case& tried : {Case{1, 400, 4, 64 * 5}, Case{2, 4097, 2, 2600}}) {
        SCOPED_TRACE(std::to_string(tried.threads) + " threads");
        std::string input = std::to_string(tried.characters) + "\n";
        for (std::size_t i = 0; i < tried.characters; ++i) {
            input += i % tried.every == 0 ? 'x' : 'b';
        }
        input += "\nx\n";
        std::size_t read[2] = {0, 0};
        for (const bool spare : {false, true}) {
            MemoryFile file{input};
            std::vector<char> block(4096), buffer(4096);
            std::vector<std::uint32_t> positions(64);
            StringSink sink;
            OutputWriter output(sink, buffer.data(), buffer.size());
            FileWorkspace work = {block.data(),     block.size(),         positions.data(),
                                  positions.size(), &test_checksum_key(), tried.threads};
            work.threads_from = 0;
            work.kept_budget = tried.budget + (spare ? 1 << 16 : 0);
            EXPECT_EQ(search_file(file, output, scan_portable, work).failed, Outcome::Step::none);
            ASSERT_TRUE(output.flush());
            EXPECT_TRUE(sink.text == expected_output(input));
            read[spare] = file.bytes_read;
        }
        EXPECT_EQ(read[0], read[1]) << "read twice";
    }
}

// A file whose read at `held_at` waits until the other threads have read
// half of it, as a thread held up by the system between its block's read
// and what it does with it would be. The wait ends on the others' reads,
// or after a few seconds where there are no others.
class FileWithAHeldRead : public MemoryFile
{
  public:
    FileWithAHeldRead(std::string held, std::uint64_t held_at)
        : MemoryFile(std::move(held)), held_at_(held_at)
    {
    }

    ByteSource::Chunk read_at(std::uint64_t offset, char* buffer, std::size_t capacity) override
    {
        if (offset == held_at_ && !held_.exchange(true)) {
            std::unique_lock<std::mutex> lock(mutex_);
            read_more_.wait_for(lock, std::chrono::seconds(5),
                                [&] { return bytes_read * 2 >= contents.size(); });
        }
        const ByteSource::Chunk chunk = MemoryFile::read_at(offset, buffer, capacity);
        {
            const std::lock_guard<std::mutex> lock(mutex_);
        }
        read_more_.notify_all();
        return chunk;
    }

  private:
    const std::uint64_t held_at_;
    std::atomic<bool> held_{false};
    std::mutex mutex_;
    std::condition_variable read_more_;
};

// The first pass's thread that walks the first block is held up until the
// others have read half the file, and then finds the room of their gaps
// taken; or the pass goes a window of 16 blocks at a time, each window's
// reads counted from the pass's start; or the gaps crowd the first 24,000
// characters, more than their share there but for the eighth to spare: the
// gaps so far are still within their share of the budget, as every thread
// has read, and the file is read once.
TEST(FileSearchTest, ABlockHeldUpKeepsItsPositionsApartAllTheSame)
{
    struct Case
    {
        bool held;
        std::size_t window_blocks;
        bool crowded_start;
    };
    for (const Case& tried :
         {Case{true, FileWorkspace{}.window_blocks, false}, Case{false, 16, false},
          Case{false, FileWorkspace{}.window_blocks, true}}) {
        SCOPED_TRACE(std::string(tried.held ? "held" : "not held") + ", windows of " +
                     std::to_string(tried.window_blocks) + " blocks" +
                     (tried.crowded_start ? ", crowded start" : ""));
        // A byte of gap for each y: 100,000 of them, two thirds of the
        // budget, or 118,000 with the crowded start.
        std::string sequence;
        for (std::size_t i = 0; i < 400000; ++i) {
            sequence += i % 4 == 0 || (tried.crowded_start && i < 24000) ? 'y' : 'x';
        }
        const std::string count = std::to_string(sequence.size());
        const std::string input = count + "\n" + sequence + " y";
        FileWithAHeldRead file{input, tried.held ? count.size() : input.size()};
        std::vector<char> block(4096), buffer(4096);
        std::vector<std::uint32_t> positions(64);
        StringSink sink;
        OutputWriter output(sink, buffer.data(), buffer.size());
        FileWorkspace work = {block.data(),     block.size(),         positions.data(),
                              positions.size(), &test_checksum_key(), 4};
        work.threads_from = 0;
        work.window_blocks = tried.window_blocks;
        // An eighth of it to spare is less than half of the gaps.
        work.kept_budget = 150000;
        EXPECT_EQ(search_file(file, output, scan_portable, work).failed, Outcome::Step::none);
        ASSERT_TRUE(output.flush());
        EXPECT_TRUE(sink.text == expected_output(input));
        EXPECT_LT(file.bytes_read, input.size() * 3 / 2) << "read twice";
    }
}

// A file's second pass stops at the first failed write, on the threads or
// on the main one: the blocks it reads after that are few beside those of
// the whole pass.
TEST(FileSearchTest, AFailedWriteStopsReadingTheFile)
{
    constexpr std::size_t kCharacters = 4000000;
    const std::string input =
        std::to_string(kCharacters) + " " + std::string(kCharacters, 'a') + " a";
    for (const unsigned threads : {1u, 4u}) {
        SCOPED_TRACE(std::to_string(threads) + " threads");
        std::size_t reads[2] = {0, 0};
        for (const bool fails : {false, true}) {
            MemoryFile file{input};
            std::size_t reads_at_failure = 0;
            SinkWhoseReaderGoes sink(fails ? 2 : std::numeric_limits<int>::max(),
                                     [&] { reads_at_failure = file.reads; });
            std::vector<char> block(4096), buffer(4096);
            std::vector<std::uint32_t> positions(64);
            OutputWriter output(sink, buffer.data(), buffer.size());
            FileWorkspace work = {block.data(),     block.size(),         positions.data(),
                                  positions.size(), &test_checksum_key(), threads};
            work.threads_from = 0;
            work.kept_budget = 0;
            const Outcome outcome = search_file(file, output, scan_portable, work);
            EXPECT_EQ(outcome.failed, fails ? Outcome::Step::output : Outcome::Step::none);
            reads[fails] = fails ? file.reads - reads_at_failure : file.reads.load();
        }
        EXPECT_LT(reads[1] * 10, reads[0])
            << reads[1] << " reads after the failure, " << reads[0] << " in a whole run";
    }
}

// A write that leaves every byte as it was, before any one of the run's
// reads: the system's record of the file tells of it, whatever the bytes.
TEST(FileSearchTest, AWriteThatTheSystemRecordsIsAChangeWhateverTheBytes)
{
    for (const std::string& input :
         {two_pass_input(), std::string("5 hello l"), kept_apart_input()}) {
        // With the positions that overflow the workspace kept apart, or not,
        // on one thread and on threads.
        for (const std::size_t kept : {std::size_t{0}, std::size_t{1} << 14}) {
            for (const unsigned threads : {1u, 3u}) {
                for (std::size_t read = 1;; ++read) {
                    SCOPED_TRACE("\"" + input.substr(0, 10) + "...\", written before read " +
                                 std::to_string(read) + ", " + std::to_string(kept) +
                                 " bytes kept apart, " + std::to_string(threads) + " threads");
                    SwitchingFile file(input, input, read, false);
                    const SearchRun run = run_file_search(file, scan_portable, kBlock, kPositions,
                                                          threads, 8192, kept);
                    if (file.reads < read) {
                        break;
                    }
                    EXPECT_EQ(run.outcome.failed, Outcome::Step::changed) << run.out;
                    // The positions all held, the first pass the whole search:
                    // nothing is reported before the run is known good.
                    if (kept > 0 && input == kept_apart_input()) {
                        EXPECT_TRUE(run.out.empty() || run.out == std::string(kPrompt) + "\n")
                            << run.out;
                    }
                }
            }
        }
    }
}

// The count changed once it has been read, by a writer that puts the
// file's times back: the second reading takes the checksum of the count's
// bytes too, and tells of it; changed before the first read, the file is
// read as it became.
TEST(FileSearchTest, ACountChangedAfterItWasReadIsTold)
{
    const std::string input = two_pass_input();
    const std::string changed = "41" + input.substr(2);
    for (std::size_t read = 1;; ++read) {
        SCOPED_TRACE("changed before read " + std::to_string(read));
        SwitchingFile file(input, changed, read, false);
        file.times_put_back = true;
        const SearchRun run = run_file_search(file, scan_portable, kBlock, kPositions);
        if (file.reads < read) {
            break;
        }
        if (read == 1) {
            EXPECT_EQ(difference_from_stream(changed, run), "");
        } else {
            EXPECT_EQ(run.outcome.failed, Outcome::Step::changed) << run.out;
        }
    }
}

} // namespace
