// The program where the system, not the person, lets it down: output that
// cannot be written, input that cannot be read, memory that cannot be had.

#include "process.h"

#include <gtest/gtest.h>

#include <string>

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
                         [](const testing::TestParamInfo<Case>& info) { return info.param.name; });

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
        options.address_space_mib = 256;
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
