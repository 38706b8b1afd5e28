// Threads: how many a setting asks for, and a run on several of them.

#include "worker_threads.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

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
    EXPECT_LE(fallback, kMostThreads);
}

// Every index is run once, and the run returns only when all have: the
// counts are read without waiting.
TEST(WorkerThreadsTest, ARunOnThreadsMakesEachRunOnceBeforeItReturns)
{
    for (const std::size_t threads :
         {std::size_t{1}, std::size_t{2}, std::size_t{3}, std::size_t{8}}) {
        SCOPED_TRACE(threads);
        std::vector<std::atomic<int>> runs(threads);
        std::vector<std::thread::id> ran_on(threads);
        run_on_threads(threads, [&](std::size_t index) {
            runs[index].fetch_add(1);
            ran_on[index] = std::this_thread::get_id();
        });
        for (std::size_t i = 0; i < threads; ++i) {
            EXPECT_EQ(runs[i].load(), 1) << "index " << i;
        }
        EXPECT_EQ(ran_on[0], std::this_thread::get_id());
    }
}

} // namespace
