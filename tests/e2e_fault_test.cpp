// The program where the system, not the person, lets it down: output that
// cannot be written, input that cannot be read, memory that cannot be had.

#include "examples.h"
#include "process.h"
#include "reference_stream.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstddef>
#include <random>
#include <string>
#include <utility>
#include <vector>

namespace {

const std::string kInput = "5\nhello\nl\n";

struct Case
{
    const char* name;
    RunOptions options;
    std::string err;
};

RunOptions with(std::string input, void (*adjust)(RunOptions&))
{
    RunOptions options;
    options.input = std::move(input);
    adjust(options);
    return options;
}

const Case kCases[] = {
    {"output_device_full", with(kInput, [](RunOptions& o) { o.stdout_path = "/dev/full"; }),
     "charsearch: cannot write output: No space left on device\n"},
    {"output_closed", with(kInput, [](RunOptions& o) { o.close_stdout = true; }),
     "charsearch: cannot write output: Bad file descriptor\n"},
    {"output_reader_gone", with(kInput, [](RunOptions& o) { o.stdout_unread = true; }),
     "charsearch: cannot write output: Broken pipe\n"},
    {"input_is_a_directory", with("", [](RunOptions& o) { o.stdin_path = "/"; }),
     "charsearch: cannot read input: Is a directory\n"},
};

void PrintTo(const Case& c, std::ostream* os)
{
    *os << c.name;
}

class FaultTest : public testing::TestWithParam<Case>
{
};

TEST_P(FaultTest, SaysWhatFailedAndExitsWithOne)
{
    const RunResult result = run_program(GetParam().options);
    EXPECT_EQ(result.signal, 0);
    EXPECT_EQ(result.exit_status, 1);
    EXPECT_EQ(result.err, GetParam().err);
    EXPECT_EQ(result.out, "");
}

INSTANTIATE_TEST_SUITE_P(Table, FaultTest, testing::ValuesIn(kCases),
                         [](const testing::TestParamInfo<Case>& param_info) {
                             return param_info.param.name;
                         });

// The same failures of the output, met by the prompt, the first thing the run
// writes: the run ends at once, and does not wait for a character to look
// for that is never typed (through a pipe held open), nor read one from a
// file first.
TEST(FaultTest, APromptThatCannotBeWrittenEndsTheRunAtOnce)
{
    const std::string input = "3 abc";
    const TemporaryFile file(input);
    for (const Case& fault : kCases) {
        if (!fault.options.stdin_path.empty()) {
            continue; // a failure of the input, not of the output
        }
        for (const bool from_file : {false, true}) {
            SCOPED_TRACE(std::string(fault.name) + (from_file ? ", from a file" : ", from a pipe"));
            RunOptions options = fault.options;
            if (from_file) {
                options.input.clear();
                options.stdin_path = file.path();
            } else {
                options.input = input;
                options.input_held_open = std::chrono::hours(1);
            }
            options.timeout = std::chrono::seconds(30);
            const RunResult result = run_program(options);
            EXPECT_FALSE(result.timed_out) << "the run waited for the character to look for";
            EXPECT_EQ(result.exit_status, 1) << how_it_ended(result);
            EXPECT_EQ(result.err, fault.err);
        }
    }
}

// Runs whose work is shared out on threads, and their long reports.
struct RunOnThreads
{
    const char* what;
    std::string input;
    bool from_file;
};

std::vector<RunOnThreads> runs_on_threads()
{
    // A match in every character: more positions than are kept apart, so
    // that the blocks are read again on threads where the guess is right
    // and walked again where it is not (after the target, the last
    // character is another); fewer, and the report is formatted from
    // memory.
    const std::string dense = "7000000\n" + std::string(7000000, 'a') + "\na\n";
    return {
        {"a large file, its first pass on threads", input_read_on_threads(), true},
        {"a long report from a file, formatted from memory",
         "5000000\n" + std::string(5000000, 'a') + "\na\n", true},
        {"a long report from a file, its blocks read again", dense, true},
        {"a long report from a file, walked again", dense + "z\n", true},
        {"a dense sequence through a pipe, stored", dense, false},
    };
}

// The reader of a long report on threads quits at any moment: the run
// stops with a broken pipe, after what it wrote until then, and never
// waits for the threads that formatted what can no longer be written.
TEST(FaultTest, AReaderThatQuitsDuringAReportOnThreadsIsABrokenPipe)
{
    std::minstd_rand moments(20261226);
    const char* const threads[] = {"2", "8", "15"};
    for (const RunOnThreads& with : runs_on_threads()) {
        SCOPED_TRACE(with.what);
        const TemporaryFile file(with.input);
        const std::string expected = expected_output(with.input);
        for (std::size_t attempt = 0; attempt < 8; ++attempt) {
            // The first bytes, the first lines, or anywhere in the report.
            const std::size_t read =
                attempt < 2 ? std::size_t{1} + 99 * attempt : 1 + moments() % (expected.size() - 1);
            SCOPED_TRACE("the reader quits after " + std::to_string(read) + " bytes");
            RunOptions options = piped_or_from_file(with.input, file, with.from_file);
            options.stdout_read_then_closed = read;
            options.environment = {std::string("CHARSEARCH_THREADS=") + threads[attempt % 3]};
            options.timeout = std::chrono::seconds(60);
            const RunResult result = run_program(options);
            ASSERT_FALSE(result.timed_out) << result.why;
            ASSERT_EQ(result.exit_status, 1) << how_it_ended(result);
            ASSERT_EQ(result.err, "charsearch: cannot write output: Broken pipe\n");
            ASSERT_TRUE(expected.compare(0, result.out.size(), result.out) == 0)
                << "the first " << result.out.size() << " bytes differ";
        }
    }
}

// A report of about 10 MB: every position of a 600,000-character sequence.
std::string input_with_a_long_report()
{
    return "600000\n" + std::string(600000, 'a') + "\na\n";
}

// A size limit on files ends the output as a full disk would: said and
// counted as a failure, never a silent death by SIGXFSZ.
TEST(LimitTest, FileSizeLimitIsAFailedWrite)
{
    const TemporaryFile output("");
    RunOptions options;
    options.input = input_with_a_long_report();
    options.stdout_path = output.path();
    options.file_size_limit = 100 * 512;
    const RunResult result = run_program(options);
    EXPECT_EQ(result.signal, 0);
    EXPECT_EQ(result.exit_status, 1);
    EXPECT_EQ(result.err, "charsearch: cannot write output: File too large\n");
}

// Left non-blocking by the parent, input and output are waited on, not
// taken as failed: nothing is lost, from a pipe or from a file.
TEST(LimitTest, NonBlockingDescriptorsAreWaitedOn)
{
    const std::string input = input_with_a_long_report();
    for (const bool from_file : {false, true}) {
        SCOPED_TRACE(from_file ? "from a file" : "through a pipe");
        const TemporaryFile file(input);
        RunOptions options = piped_or_from_file(input, file, from_file);
        options.nonblocking = true;
        const RunResult result = run_program(options);
        EXPECT_EQ(result.err, "");
        EXPECT_EQ(result.exit_status, 0);
        EXPECT_TRUE(result.out == expected_output(input)) << result.out.size() << " bytes";
    }
}

// Waiting on an empty non-blocking input is sleeping until more comes, not
// asking again and again: a second spent waiting costs next to no processor
// time.
TEST(LimitTest, NonBlockingInputIsWaitedOnAsleep)
{
    RunOptions options;
    options.input = "3 ab";
    options.input_held_open = std::chrono::seconds(1);
    options.nonblocking = true;
    const RunResult result = run_program(options);
    EXPECT_EQ(result.err, "charsearch: input ended after 2 of the 3 characters\n");
    EXPECT_EQ(result.exit_status, 1);
    EXPECT_LT(result.cpu_seconds, 0.25);
}

// Standard error left non-blocking by the parent, and full when the message
// comes: the message waits for room, as the output does, and is not lost.
TEST(LimitTest, FullNonBlockingStandardErrorIsWaitedOn)
{
    const TemporaryFile input("x");
    RunOptions options;
    options.stdin_path = input.path();
    options.stderr_full = true;
    const RunResult result = run_program(options);
    EXPECT_EQ(result.exit_status, 1);
    const std::string message = "charsearch: the count is not a whole number\n";
    ASSERT_GT(result.err.size(), message.size());
    const std::size_t filler = result.err.size() - message.size();
    EXPECT_EQ(result.err.substr(filler), message);
    EXPECT_EQ(result.err.find_first_not_of('.'), filler);
}

// A stack as small as `ulimit -s 16` leaves is enough for a stream program
// of this kind, so it must be for this one, from a pipe and from a file, run
// after run: where the stack starts moves from run to run. The environment
// is emptied in the exec call, since its strings take their room from the
// same stack, whatever the program, and no other program runs under the
// limit first.
TEST(LimitTest, SmallStackIsEnough)
{
    if (CHARSEARCH_SANITIZED) {
        GTEST_SKIP() << "the sanitizers need more stack than the limits tried here";
    }
    const std::string input = "3 abc a";
    const TemporaryFile file(input);
    for (const long kib : {16, 20}) {
        for (const bool from_file : {false, true}) {
            SCOPED_TRACE(std::to_string(kib) + " KiB, " +
                         (from_file ? "from a file" : "from a pipe"));
            int failed = 0;
            std::string first_failure;
            for (int attempt = 0; attempt < 20; ++attempt) {
                RunOptions options = piped_or_from_file(input, file, from_file);
                options.stack_kib = kib;
                options.empty_environment = true;
                const RunResult result = run_program(options);
                if (result.exit_status != 0 || result.out != expected_output(input) ||
                    !result.err.empty()) {
                    if (failed++ == 0) {
                        first_failure = how_it_ended(result) + ", output: \"" + result.out + "\"";
                    }
                }
            }
            EXPECT_EQ(failed, 0) << "of 20 runs; the first: " << first_failure;
        }
    }
}

// Every thread's stack is as small as the limit makes it: a file large
// enough for its first pass and its long report to run on threads, and the
// same through a pipe.
TEST(LimitTest, SmallStackIsEnoughForTheThreads)
{
    if (CHARSEARCH_SANITIZED) {
        GTEST_SKIP() << "the sanitizers need more stack than the limit tried here";
    }
    const std::string input = input_read_on_threads();
    const std::string expected = expected_output(input);
    const TemporaryFile file(input);
    for (const bool from_file : {true, false}) {
        SCOPED_TRACE(from_file ? "from a file" : "from a pipe");
        for (int attempt = 0; attempt < 3; ++attempt) {
            RunOptions options = piped_or_from_file(input, file, from_file);
            options.stack_kib = 16;
            options.empty_environment = true;
            const RunResult result = run_program(options);
            EXPECT_EQ(result.exit_status, 0) << how_it_ended(result);
            EXPECT_TRUE(result.out == expected) << result.out.substr(0, 200);
        }
    }
}

// The least address space, in KiB, under which the program loads and
// answers --version, with a stack limit of `stack_kib` when not 0.
long least_address_space_that_loads(long stack_kib)
{
    for (long kib = 1024; kib <= 32768; kib += 64) {
        std::vector<std::string> command = program_command();
        command.push_back("--version");
        RunOptions options;
        options.address_space_kib = kib;
        options.stack_kib = stack_kib;
        if (run(command, options).exit_status == 0) {
            return kib;
        }
    }
    return 0;
}

// A run under a limit ended with the whole report, or with status 1 and a
// message of its own; never by a signal.
testing::AssertionResult ran_or_said_why(const RunResult& result, const std::string& expected)
{
    if (result.signal != 0 || (result.exit_status != 0 && result.exit_status != 1)) {
        return testing::AssertionFailure() << how_it_ended(result);
    }
    if (result.exit_status == 0 && result.out != expected) {
        return testing::AssertionFailure()
               << result.out.size() << " bytes written of " << expected.size();
    }
    if (result.exit_status == 1 && result.err.rfind("charsearch: ", 0) != 0) {
        return testing::AssertionFailure() << "status 1, standard error: " << result.err;
    }
    return testing::AssertionSuccess();
}

// However little memory there is, the program runs, or says that it cannot
// and exits with 1; it never dies of it.
TEST(LimitTest, TightAddressSpaceIsARunOrAMessage)
{
    if (CHARSEARCH_SANITIZED) {
        GTEST_SKIP() << "the sanitizers need more address space than any limit tried here";
    }
    // Below some limit the system cannot even load the program; from the
    // first at which it answers --version, every run must end cleanly.
    const long loads = least_address_space_that_loads(0);
    ASSERT_GT(loads, 0);
    for (long kib = loads; kib <= loads + 8192; kib += 32) {
        SCOPED_TRACE(std::to_string(kib) + " KiB");
        RunOptions options;
        options.input = "3 abc a";
        options.address_space_kib = kib;
        const RunResult result = run_program(options);
        ASSERT_EQ(result.signal, 0) << result.err;
        if (result.exit_status == 0) {
            EXPECT_EQ(result.out, expected_output(options.input));
        } else {
            EXPECT_EQ(result.exit_status, 1);
            EXPECT_EQ(result.err.rfind("charsearch: ", 0), 0u) << result.err;
        }
    }
}

// Just above the least address space that loads the program, the C++
// runtime may have had no room for its emergency exceptions: memory asked
// of it the usual way, even without exceptions, then aborts the program. A
// file with more positions than the workspace holds (whose report the
// threads format) and one large enough for its first pass to run on
// threads ask for memory at this point; at every limit across the window
// the run ends with its report or with a message.
TEST(LimitTest, TightAddressSpaceWithThreadsIsARunOrAMessage)
{
    if (CHARSEARCH_SANITIZED) {
        GTEST_SKIP() << "the sanitizers need more address space than any limit tried here";
    }
    const std::string many = "100000 " + std::string(100000, 'a') + " a";
    std::string large = std::to_string(5 << 20) + "\n";
    for (int i = 0; i < (5 << 20); ++i) {
        large += i % 1000 == 7 ? 'b' : 'a';
    }
    large += "\nb\n";
    const long loads = least_address_space_that_loads(0);
    ASSERT_GT(loads, 0);
    const std::pair<const char*, const std::string*> inputs[] = {{"many positions", &many},
                                                                 {"a large file", &large}};
    for (const auto& [what, input] : inputs) {
        SCOPED_TRACE(what);
        const TemporaryFile file(*input);
        const std::string expected = expected_output(*input);
        for (long kib = loads - 64; kib <= loads + 512; kib += 8) {
            SCOPED_TRACE(std::to_string(kib) + " KiB");
            RunOptions options;
            options.stdin_path = file.path();
            options.address_space_kib = kib;
            options.empty_environment = true;
            const RunResult result = run_program(options);
            if (result.exit_status == 127) {
                continue; // the system could not load the program at all
            }
            EXPECT_TRUE(ran_or_said_why(result, expected));
        }
    }
}

// A file whose report is formatted from the positions its first pass kept,
// with a match in every fourth character, the guess right and wrong (after
// the character looked for stands another): under limits from the least
// that loads the program to where the kept positions' room, the report's
// buffers and every thread's stack fit, each thread's stack small so that
// the window is narrow, any of them may be refused, in any mix.
TEST(LimitTest, TightAddressSpaceAcrossAReportOfKeptPositionsIsARunOrAMessage)
{
    if (CHARSEARCH_SANITIZED) {
        GTEST_SKIP() << "the sanitizers need more address space than any limit tried here";
    }
    constexpr long kStackKib = 64;
    std::string right = "4800000\n";
    for (int i = 0; i < 1200000; ++i) {
        right += "xbcd";
    }
    right += "\nx\n";
    const std::pair<const char*, std::string> inputs[] = {{"the guess right", right},
                                                          {"the guess wrong", right + "z\n"}};
    const long loads = least_address_space_that_loads(kStackKib);
    ASSERT_GT(loads, 0);
    for (const auto& [what, input] : inputs) {
        SCOPED_TRACE(what);
        const TemporaryFile file(input);
        const std::string expected = expected_output(input);
        for (long kib = loads; kib <= loads + 12288; kib += 160) {
            SCOPED_TRACE(std::to_string(kib) + " KiB");
            RunOptions options;
            options.stdin_path = file.path();
            options.address_space_kib = kib;
            options.stack_kib = kStackKib;
            options.environment = {"CHARSEARCH_THREADS=15"};
            options.empty_environment = true;
            const RunResult result = run_program(options);
            ASSERT_TRUE(ran_or_said_why(result, expected));
        }
    }
}

// A long sequence from a pipe is stored, and threads beside the main one
// prepare its pages and search it. Under limits at which its room fits but
// none, some or all of those threads can start (each takes a stack of the
// stack limit's size), the main thread does what they cannot, and the
// report is whole; below them, the room cannot be had.
TEST(LimitTest, ThreadsThatCannotStartLeaveTheirWorkToTheMainThread)
{
    if (CHARSEARCH_SANITIZED) {
        GTEST_SKIP() << "the sanitizers need more address space than any limit tried here";
    }
    constexpr long kStackKib = 64;
    constexpr long kCharacters = 12L << 20;
    std::string input = std::to_string(kCharacters) + "\n";
    for (long i = 0; i < kCharacters; ++i) {
        input += i % 99991 == 5 ? 'z' : static_cast<char>('a' + i % 23);
        if (i % 100 == 99) {
            input += '\n';
        }
    }
    input += "z\n";
    const std::string expected = expected_output(input);
    const std::string no_room =
        "charsearch: not enough memory for " + std::to_string(kCharacters) + " characters\n";
    const long loads = least_address_space_that_loads(kStackKib);
    ASSERT_GT(loads, 0);
    const long room = kCharacters >> 10;
    long runs = 0;
    for (long kib = loads + room - 256; kib <= loads + room + 1024; kib += 16) {
        SCOPED_TRACE(std::to_string(kib) + " KiB");
        RunOptions options;
        options.input = input;
        options.address_space_kib = kib;
        options.stack_kib = kStackKib;
        const RunResult result = run_program(options);
        ASSERT_EQ(result.signal, 0) << result.err;
        if (result.exit_status == 0) {
            ++runs;
            ASSERT_EQ(result.out, expected);
        } else {
            ASSERT_EQ(result.exit_status, 1);
            ASSERT_EQ(result.err, no_room);
            ASSERT_EQ(runs, 0) << "a run failed at a limit above one that ran";
        }
    }
    EXPECT_GT(runs, 0);
}

// Under a limit on the processes of its user, none, some or all of the
// threads that a run wants can start: the first pass's walkers, the
// formatting threads, the stored sequence's preparers and counters. What
// each thread that cannot start would have done is done on the main
// thread, and the report is whole.
TEST(LimitTest, ThreadsThatTheProcessLimitRefusesLeaveTheirWorkToTheMainThread)
{
    if (CHARSEARCH_SANITIZED) {
        GTEST_SKIP() << "the sanitizers start threads of their own";
    }
    for (const RunOnThreads& with : runs_on_threads()) {
        SCOPED_TRACE(with.what);
        const TemporaryFile file(with.input);
        const std::string expected = expected_output(with.input);
        for (const long threads : {0L, 1L, 2L, 3L, 4L, 5L, 6L, 8L, 11L}) {
            SCOPED_TRACE(std::to_string(threads) + " threads beside the main one");
            RunOptions options = piped_or_from_file(with.input, file, with.from_file);
            options.threads_limit = threads;
            options.environment = {"CHARSEARCH_THREADS=4"};
            options.empty_environment = true;
            const RunResult result = run_program(options);
            ASSERT_EQ(result.exit_status, 0) << how_it_ended(result);
            ASSERT_EQ(result.err, "");
            ASSERT_TRUE(result.out == expected)
                << result.out.size() << " bytes of " << expected.size();
        }
    }
}

TEST(MemoryTest, RoomThatCannotBeHadIsAnError)
{
    RunOptions options;
    options.input = "1000000000 abc";
    if (CHARSEARCH_SANITIZED) {
        // The sanitizers reserve far more address space than any limit that
        // would stop the program, but they can be told to refuse the room.
        options.environment = {
            "ASAN_OPTIONS=allocator_may_return_null=1:max_allocation_size_mb=256"};
    } else {
        options.address_space_kib = 256 * 1024;
    }
    const RunResult result = run_program(options);
    EXPECT_EQ(result.exit_status, 1);
    const std::string message = "charsearch: not enough memory for 1000000000 characters\n";
    std::string err = result.err;
    if (CHARSEARCH_SANITIZED && err.size() > message.size()) {
        err.erase(0, err.size() - message.size()); // after the sanitizer's own warning
    }
    EXPECT_EQ(err, message);
    EXPECT_EQ(result.out, "");
}

} // namespace
