// The whole program on a regular file as a script uses one: several runs on
// one input, each taking up where the last one stopped; input that starts
// after a line the caller has read; standard output into the input file.

#include "examples.h"
#include "process.h"
#include "reference_stream.h"
#include "search.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <iterator>
#include <linux/loop.h>
#include <string>
#include <sys/ioctl.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

// Runs `script` in a shell, with the program as "$@" and `path` in $F.
RunResult run_script_on(const std::string& script, const std::string& path)
{
    std::vector<std::string> command = {"sh", "-c", script, "sh"};
    const std::vector<std::string>& program = program_command();
    command.insert(command.end(), program.begin(), program.end());
    RunOptions options;
    options.environment = {"F=" + path};
    return run(command, options);
}

RunResult run_script(const std::string& script, const TemporaryFile& file)
{
    return run_script_on(script, file.path());
}

RunResult run_script(const std::string& script, const std::string& input)
{
    return run_script(script, TemporaryFile(input));
}

// Output as the build writes it: the Windows build writes its line ends as
// CR LF.
std::string as_written(const std::string& output)
{
    return testing_windows_build() ? with_crlf(output) : output;
}

// Two problems in one file, answered one run at a time.
TEST(FileTest, EachRunTakesUpWhereTheLastStopped)
{
    const RunResult result = run_script(
        "{ \"$@\"; echo \"status $?\"; \"$@\"; echo \"status $?\"; } < \"$F\"", "1 a a 2 xb b");
    EXPECT_EQ(result.out,
              expected_output("1 a a") + "status 0\n" + expected_output("2 xb b") + "status 0\n");
    EXPECT_EQ(result.err, "");
}

// After every example of the table, and after runs that stop early, what
// follows in the file is what a stream would have left unread: the next
// reader gets exactly that.
TEST(FileTest, LeavesTheRestToTheNextReader)
{
    std::vector<std::string> inputs = {"5 hello l rest of it\nline 2\n",
                                       "xyz rest",
                                       "-x rest",
                                       "99999999999 rest",
                                       "3 ab",
                                       "3 abc   ",
                                       "   ",
                                       "0 q q",
                                       "2147483647 abc"};
    for (const Example& example : examples()) {
        inputs.push_back(example.input + " after");
    }
    for (const std::string& input : inputs) {
        SCOPED_TRACE("input \"" + input + "\"");
        const RunResult result = run_script("{ \"$@\"; cat; } < \"$F\"", input);
        const ReadTrace trace = trace_with_stream(input);
        EXPECT_EQ(result.out, expected_output(trace) + input.substr(trace.used));
    }
}

// Around the edges of a stream's buffer: the Windows runtime's stream reads
// a file 4 KiB at a time and leaves it where its last read ended, past the
// 4 KiB that hold the last byte it looked at (a Ctrl-Z that ended the input
// among them), or at the end. Each row's rest on Windows is what a stream
// program built with the same runtime leaves, as seen under Wine; elsewhere
// the rest begins just past the last byte the reference stream took.
TEST(FileTest, LeavesTheRestWhereTheRuntimesStreamDoes)
{
    const std::string blanks(5000, ' ');
    const struct
    {
        std::string input;
        std::size_t rest_from_on_windows;
    } rows[] = {
        {"3 abc b" + blanks + "rest", 4096},
        {std::string(4090, ' ') + "3 abc b" + blanks + "rest", 8192},
        {"3 abc" + std::string(4090, ' ') + "b" + blanks + "rest", 4096},
        {"3 abc" + std::string(4091, ' ') + "b" + blanks + "rest", 8192},
        {"9999 " + std::string(4091, 'a') + "\x1a" + blanks + "rest", 8192},
        {"3 ab\x1a" + blanks + "rest", 4096},
        {"abc" + blanks + "rest", 4096},
        {std::string(4095, ' ') + "abc" + blanks + "rest", 4096},
        {std::string(4096, ' ') + "abc" + blanks + "rest", 8192},
        {std::string(4085, ' ') + "99999999999" + blanks + "rest", 8192},
        {std::string(4095, ' ') + "3\x1a" + blanks + "rest", 8192},
        {"3 abc b rest", 12},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE("input \"" + row.input.substr(0, 20) + "...\", " +
                     std::to_string(row.input.size()) + " bytes");
        const RunResult result = run_script("{ \"$@\" >/dev/null 2>&1; cat; } < \"$F\"", row.input);
        const std::size_t rest_from =
            testing_windows_build() ? row.rest_from_on_windows : trace_with_stream(row.input).used;
        EXPECT_EQ(result.out, row.input.substr(rest_from));
    }
}

// The character looked for is the last byte of a block, of the stream's
// buffer or of the program's own reads, and a Ctrl-Z the first of the next:
// the run has read all it needs without looking at the Ctrl-Z, so the rest
// begins there, on Windows as the runtime's stream leaves it, and elsewhere
// since the Ctrl-Z is only a character after the input. Before the
// character looked for stand blanks or a sequence that fills the block,
// which in the largest file is read on threads.
TEST(FileTest, ATargetEndingABlockLeavesTheRestAtTheNextByte)
{
    const std::string rest = "\x1a" + std::string(5000, ' ') + "rest";
    for (const std::size_t edge :
         {std::size_t{4} << 10, std::size_t{16} << 10, std::size_t{64} << 10,
          std::size_t{128} << 10, std::size_t{1} << 20, std::size_t{8} << 20}) {
        std::size_t count = edge;
        while (std::to_string(count).size() + 1 + count + 2 > edge) {
            --count;
        }
        std::string sequence = std::to_string(count) + "\n";
        for (std::size_t i = 0; i < count; ++i) {
            sequence += static_cast<char>('a' + i % 7);
        }
        const struct
        {
            const char* what;
            std::string before;
        } shapes[] = {{"after blanks", "3 abc" + std::string(edge - 6, ' ')},
                      {"after a sequence", sequence + "\n"}};
        for (const auto& shape : shapes) {
            SCOPED_TRACE(std::to_string(edge) + " bytes to the Ctrl-Z, " + shape.what);
            const std::string input = shape.before + "b" + rest;
            ASSERT_EQ(input.find('\x1a'), edge);
            const RunResult result =
                run_script("{ \"$@\" >/dev/null 2>&1; echo \"status $?\"; cat; } < \"$F\"", input);
            EXPECT_TRUE(result.out == "status 0\n" + rest)
                << result.out.size() << " bytes out, not " << rest.size() + 9;
        }
    }
}

// A loop device over a file, free again once the object has closed it;
// why not, when the machine gives none.
class LoopDevice
{
  public:
    explicit LoopDevice(const std::string& backing)
    {
        const int control = open("/dev/loop-control", O_RDWR | O_CLOEXEC);
        const int file = open(backing.c_str(), O_RDWR | O_CLOEXEC);
        if (control < 0 || file < 0) {
            why_not_ = std::string(control < 0 ? "/dev/loop-control" : backing.c_str()) + ": " +
                       std::strerror(errno);
        }
        // Another process may take the free device first.
        for (int attempt = 0; why_not_.empty() && attempt < 20; ++attempt) {
            const int number = ioctl(control, LOOP_CTL_GET_FREE);
            if (number < 0) {
                why_not_ = std::string("no free loop device: ") + std::strerror(errno);
                break;
            }
            path_ = "/dev/loop" + std::to_string(number);
            device_ = open(path_.c_str(), O_RDWR | O_CLOEXEC);
            struct loop_config config;
            std::memset(&config, 0, sizeof config);
            config.fd = static_cast<std::uint32_t>(file);
            config.info.lo_flags = LO_FLAGS_AUTOCLEAR;
            if (device_ >= 0 && ioctl(device_, LOOP_CONFIGURE, &config) == 0) {
                break;
            }
            const int error = errno;
            if (device_ >= 0) {
                close(device_);
                device_ = -1;
            }
            if (error != EBUSY) {
                why_not_ = path_ + ": " + std::strerror(error);
            }
        }
        if (why_not_.empty() && device_ < 0) {
            why_not_ = "every free loop device was taken first";
        }
        for (const int fd : {control, file}) {
            if (fd >= 0) {
                close(fd);
            }
        }
    }
    ~LoopDevice()
    {
        if (device_ >= 0) {
            close(device_);
        }
    }
    LoopDevice(const LoopDevice&) = delete;
    LoopDevice& operator=(const LoopDevice&) = delete;

    const std::string& path() const { return path_; }
    const std::string& why_not() const { return why_not_; }

  private:
    std::string path_;
    std::string why_not_;
    int device_ = -1;
};

// A block device is read as a file is: each run takes up where the last one
// stopped, and what follows is left to the next reader, whether the first
// pass runs on threads or not. The device ends in the zeros that fill its
// last sector.
TEST(FileTest, ABlockDeviceIsLeftWhereTheRunStopped)
{
    const std::string large = input_read_on_threads();
    for (const std::string& problems :
         {std::string("1 a a 2 xb b rest"), std::string("2 xb b ") + large + " rest"}) {
        SCOPED_TRACE(std::to_string(problems.size()) + " bytes");
        std::string contents = problems;
        contents.resize((contents.size() / 512 + 1) * 512, '\0');
        const TemporaryFile backing(contents);
        const LoopDevice device(backing.path());
        if (!device.why_not().empty()) {
            if (CHARSEARCH_REQUIRE_ALL_TESTS) {
                FAIL() << "no loop device, and every test is required: " << device.why_not();
            }
            GTEST_SKIP() << "no loop device: " << device.why_not();
        }
        const RunResult result = run_script_on(
            "{ \"$@\"; echo \"status $?\"; \"$@\"; echo \"status $?\"; head -c 5; } < \"$F\"",
            device.path());
        const ReadTrace first = trace_with_stream(problems);
        const ReadTrace second = trace_with_stream(problems.substr(first.used));
        const std::string rest = problems.substr(first.used + second.used, 5);
        EXPECT_TRUE(result.out == expected_output(first) + "status 0\n" + expected_output(second) +
                                      "status 0\n" + rest)
            << result.out.substr(0, 200) << "\n"
            << result.err;
        EXPECT_EQ(result.err, "");
    }
}

// The caller has read a first line itself; the run begins where it stopped,
// and leaves the rest behind it.
TEST(FileTest, BeginsWhereTheCallerLeftTheInput)
{
    const RunResult result =
        run_script("{ read -r header; \"$@\"; cat; } < \"$F\"", "3 abc a\n5 hello l\nrest\n");
    EXPECT_EQ(result.out, expected_output("5 hello l") + "\nrest\n");
    EXPECT_EQ(result.exit_status, 0);
}

// Standard output into the input file itself: the run reads the input once,
// before its own output overwrites it, and answers as a stream does.
TEST(FileTest, OutputIntoTheInputFileItself)
{
    const std::string long_sequence = "200 " + std::string(199, 'b') + "l l\n";
    for (const std::string& input : {std::string("5 hello l xyz"), long_sequence}) {
        SCOPED_TRACE("input \"" + input.substr(0, 20) + "\"");
        const TemporaryFile file(input);
        const RunResult result = run_script("\"$@\" < \"$F\" 1<> \"$F\"", file);
        const std::string out = as_written(expected_output(input));
        const std::string rest = out.size() < input.size() ? input.substr(out.size()) : "";
        EXPECT_EQ(contents_of(file.path()), out + rest);
        EXPECT_EQ(result.err, "");
        EXPECT_EQ(result.exit_status, 0);
    }
}

// A file large enough to be read on threads, with a Ctrl-Z far into it:
// on Windows the input ends at the first one, as the runtime's text mode
// ends it, however the threads met them, and the file is left past the
// 4 KiB that hold it; elsewhere it is a character.
TEST(FileTest, ACtrlZFarIntoALargeFileEndsTheInputOnWindows)
{
    const std::string input = input_read_on_threads();
    struct Case
    {
        const char* what;
        std::vector<std::size_t> at; // where Ctrl-Zs replace letters
        bool after_the_end;          // and one after the character looked for
    };
    const Case cases[] = {
        {"in the sequence", {5000000}, false},
        {"two in the sequence", {5500000, 3000001}, false},
        // The later one in the file's last block, which the look for the
        // guess reads before any thread starts; the first on a 4 KiB edge,
        // so that where the file is left shows which of them ended the input.
        {"two, the later one read first", {4096 * 300, 5999000}, false},
        // In neighbouring blocks, which two threads read at once.
        {"two in neighbouring blocks", {4096 * 320, 4096 * 320 + 100}, false},
        {"after the character looked for", {}, true},
    };
    for (const Case& with : cases) {
        SCOPED_TRACE(with.what);
        std::string changed = input;
        for (const std::size_t at : with.at) {
            changed[at] = '\x1a';
        }
        if (with.after_the_end) {
            changed += "\x1a" + std::string(100, 'e');
        }
        const std::string read =
            testing_windows_build() ? changed.substr(0, changed.find('\x1a')) : changed;
        const ReadTrace trace = trace_with_stream(read);
        const TemporaryFile file(changed);
        RunOptions options;
        options.stdin_path = file.path();
        const RunResult result = run_program(options);
        EXPECT_TRUE(result.out == as_written(expected_output(trace))) << result.out.substr(0, 200);
        if (trace.failure == ReadTrace::Failure::none) {
            EXPECT_EQ(result.exit_status, 0);
            EXPECT_EQ(result.err, "");
        } else {
            EXPECT_EQ(result.exit_status, 1);
            EXPECT_EQ(result.err, as_written("charsearch: input ended after " +
                                             std::to_string(trace.sequence.size()) + " of the " +
                                             std::to_string(trace.count) + " characters\n"));
        }
        const std::size_t looked_at =
            trace.failure == ReadTrace::Failure::none ? trace.used : read.size() + 1;
        const std::size_t rest_from =
            testing_windows_build() ? std::min(changed.size(), (looked_at + 4095) / 4096 * 4096)
                                    : trace.used;
        const std::string rest = run_script("{ \"$@\" >/dev/null 2>&1; cat; } < \"$F\"", file).out;
        EXPECT_TRUE(rest == changed.substr(rest_from))
            << rest.size() << " bytes left, not " << changed.size() - rest_from;
    }
}

// Another process flips one byte of the file back and forth, between a
// character and a blank, all the while the program reads it again and again:
// every run tells what a stream tells of one of the two versions, or says
// that the file changed. The blank moves the end of the sequence by one.
// In the small file the character looked for is not the file's last, so
// that the sequence is read twice; the large one is read on threads, and
// its last character, the one looked for, stands so often that the second
// reading runs on threads too.
TEST(FileTest, AByteFlippedWhileReadGivesOneVersionsAnswerOrSaysSo)
{
    struct Case
    {
        std::size_t count;
        const char* end;
    };
    for (const Case& shape : {Case{300000, "bq\na\n"}, Case{5000000, "q\nq\n"}}) {
        SCOPED_TRACE(std::to_string(shape.count) + " characters");
        std::string sequence;
        for (std::size_t i = 0; i < shape.count; ++i) {
            sequence += i % 7 == 0 ? 'q' : 'b';
        }
        const std::string with_character =
            std::to_string(shape.count) + "\n" + sequence + shape.end;
        std::string with_blank = with_character;
        with_blank[10] = ' ';
        const std::string answers[] = {expected_output(with_character),
                                       expected_output(with_blank)};
        ASSERT_NE(answers[0], answers[1]);

        const TemporaryFile file(with_character);
        const int writer = open(file.path().c_str(), O_WRONLY);
        ASSERT_GE(writer, 0);
        std::atomic<bool> done{false};
        std::thread flipper([&] {
            for (bool blank = true; !done; blank = !blank) {
                const char byte = blank ? ' ' : with_character[10];
                if (pwrite(writer, &byte, 1, 10) != 1) {
                    break;
                }
            }
        });
        int changed = 0;
        for (int run = 0; run < 200; ++run) {
            RunOptions options;
            options.stdin_path = file.path();
            const RunResult result = run_program(options);
            if (result.exit_status == 1 &&
                result.err == "charsearch: the input file changed while it was read\n") {
                ++changed;
                continue;
            }
            EXPECT_EQ(result.exit_status, 0) << "run " << run << ": " << result.err;
            EXPECT_TRUE(result.out == answers[0] || result.out == answers[1])
                << "run " << run << ": " << result.out.substr(0, 200);
        }
        done = true;
        flipper.join();
        close(writer);
        RecordProperty("changed_" + std::to_string(shape.count), changed);
    }

    // Flipped once the report has begun, after the run's last read, the byte
    // cannot matter, and the run must not give up: the file's answer as it
    // was read. The character looked for is the file's last one and stands
    // fewer times than the run notes, so the sequence is read once and its
    // report, longer than the pipe holds, waits for the reader.
    std::string sequence;
    for (std::size_t i = 0; i < 300000; ++i) {
        sequence += i % 7 == 0 ? 'q' : 'b';
    }
    const std::string input = "300000\n" + sequence + "q\nq\n";
    const TemporaryFile file(input);
    const RunResult result = run_script(
        "{ \"$@\" < \"$F\"; echo \"status $?\" >&2; } | { dd bs=1 count=100 2>/dev/null; "
        "printf ' ' | dd of=\"$F\" bs=1 seek=10 conv=notrunc 2>/dev/null; cat; }",
        file);
    ASSERT_NE(contents_of(file.path()), input) << "the byte was not flipped";
    EXPECT_EQ(result.err, "status 0\n");
    EXPECT_TRUE(result.out == expected_output(input)) << result.out.substr(0, 200);
}

// The file is changed while the program waits between its two readings of
// the sequence, held there by a full pipe on its output (its first write is
// the prompt, after the first reading), in place or by `cp`, which cuts the
// file and writes it again under the same inode. Each change keeps the sum
// of the bytes and the sum of their running sums, and the second of each
// pair edits the count too, so that a run that trusted the bytes it read
// twice would report what neither file holds: every run answers for one of
// the two files, or says that the file changed. A file renamed over the
// old one leaves the open file as it was, which is read to its end.
TEST(FileTest, AFileChangedBetweenTheReadingsGivesOneFilesAnswerOrSaysSo)
{
    const std::string dense = "7000000\n" + std::string(7000000, 'a') + "\na\n";
    const auto with_byte = [](std::string input, std::size_t at, char byte) {
        input[at] = byte;
        return input;
    };
    struct Change
    {
        const char* what;
        std::string before, after;
        // More positions than are held back until the second reading is
        // checked: report lines may be out before the change is found.
        bool lines_before_the_check = false;
    };
    const Change changes[] = {
        {"two words swapped", "4 abba a zzz", "4 baab a zzz"},
        {"two words swapped and the count", "4 abba a zzz", "5 baab a zzz"},
        {"anagrams swapped", "12 listen silent s zz", "12 silent listen s zz"},
        {"anagrams swapped and the count", "12 listen silent s zz", "13 silent listen s zz"},
        {"two lines swapped", "21\nGATTACA\nCCGGTTA\nATTACAG\nG\nT",
         "21\nATTACAG\nCCGGTTA\nGATTACA\nG\nT"},
        {"two lines swapped and the count", "21\nGATTACA\nCCGGTTA\nATTACAG\nG\nT",
         "22\nATTACAG\nCCGGTTA\nGATTACA\nG\nT"},
        {"three bytes +1, -2, +1", "09 xcccyzwvu d q", "09 xdadyzwvu d q"},
        {"three bytes +1, -2, +1 and the count", "09 xcccyzwvu d q", "10 xdadyzwvu d q"},
        // On threads, with more positions than are kept apart: the blocks
        // read again where the guess is right, and walked again where not.
        {"a byte of a block read again", dense, with_byte(dense, 5000000, 'b'), true},
        {"a byte of a block walked again", dense + "z\n", with_byte(dense + "z\n", 5000000, 'b'),
         true},
        {"the count of a file on threads", dense, with_byte(dense, 0, '6'), true},
    };
    const std::string message =
        as_written("charsearch: the input file changed while it was read\n");
    for (const Change& change : changes) {
        const std::string answers[] = {as_written(expected_output(change.before)),
                                       as_written(expected_output(change.after))};
        for (const char* how : {"in place", "by cp", "by a rename"}) {
            SCOPED_TRACE(std::string(change.what) + ", " + how);
            const TemporaryFile file(change.before);
            const TemporaryFile replacement(change.after);
            RunOptions options;
            options.stdin_path = file.path();
            options.while_output_waits = [&] {
                if (std::string(how) == "in place") {
                    const int writer = open(file.path().c_str(), O_WRONLY);
                    ASSERT_GE(writer, 0);
                    ASSERT_EQ(pwrite(writer, change.after.data(), change.after.size(), 0),
                              static_cast<ssize_t>(change.after.size()));
                    close(writer);
                } else {
                    const char* tool = std::string(how) == "by cp" ? "cp" : "mv";
                    const RunResult done = run({tool, replacement.path(), file.path()});
                    ASSERT_EQ(done.exit_status, 0) << done.err;
                }
            };
            const RunResult result = run_program(options);
            if (std::string(how) == "by a rename") {
                EXPECT_TRUE(result.out == answers[0]) << result.out.substr(0, 200);
                EXPECT_EQ(result.exit_status, 0) << how_it_ended(result);
            } else if (result.exit_status == 1 && result.err == message) {
                const auto starts = [&](const std::string& answer) {
                    return answer.compare(0, result.out.size(), result.out) == 0;
                };
                EXPECT_TRUE(
                    result.out.empty() || result.out == as_written(std::string(kPrompt) + "\n") ||
                    (change.lines_before_the_check && (starts(answers[0]) || starts(answers[1]))))
                    << result.out.substr(0, 200);
            } else {
                EXPECT_EQ(result.exit_status, 0) << how_it_ended(result);
                EXPECT_TRUE(result.out == answers[0] || result.out == answers[1])
                    << result.out.substr(0, 200) << how_it_ended(result);
            }
        }
    }
}

} // namespace
