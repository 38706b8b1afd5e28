// Threads: how many a setting asks for.

#include "worker_threads.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(WorkerThreadsTest, ASettingOfThreadsIsAWholeNumberFromOneToSixtyFour)
{
    const unsigned fallback = default_threads();
    struct Row
    {
        const char* setting;
        unsigned threads;
    };
    const Row rows[] = {
        {nullptr, fallback}, {"", fallback}, {"0", fallback}, {"-3", fallback},
        {"many", fallback},  {"1", 1},       {"3", 3},        {" 2", 2},
        {"8 threads", 8},    {"64", 64},     {"65", 64},      {"99999999999999999999", 64},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.setting != nullptr ? std::string("'") + row.setting + "'" : "(not set)");
        EXPECT_EQ(threads_for(row.setting), row.threads);
    }
    EXPECT_GE(fallback, 1u);
    EXPECT_LE(fallback, 8u);
}

} // namespace
