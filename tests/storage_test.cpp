// The storage and the helper thread that prepares its room ahead: gone,
// with everything it held, when the storage is.

#include "pages.h"
#include "storage.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <fstream>
#include <sched.h>
#include <string>
#include <thread>

namespace {

// A number from this process's /proc status: "Threads", or "VmSize" in KiB.
long process_status(const std::string& field)
{
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);) {
        if (line.rfind(field + ":", 0) == 0) {
            return std::stol(line.substr(field.size() + 1));
        }
    }
    ADD_FAILURE() << field << " not found in /proc/self/status";
    return -1;
}

// This process's threads once those that were joined have left the
// system's count, which they leave a moment after their join: `threads`,
// or what the count is after a long wait for it.
long threads_once_joined(long threads)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (process_status("Threads") != threads && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::yield();
    }
    return process_status("Threads");
}

// A room far larger than a span, so that a helper prepares it, and filled
// only a little way, so that the helper is still ahead when it is told to stop.
void fill_a_little(std::size_t spans)
{
    Storage storage;
    ASSERT_TRUE(storage.reserve(std::size_t{64} << 20));
    for (std::size_t i = 0; i < spans; ++i) {
        const Storage::Span span = storage.next_span();
        ASSERT_NE(span.data, nullptr);
        std::memset(span.data, 'a', span.size);
    }
}

// Storages left at varied moments of their helper's work: each time the
// helper ends, and is joined. A thread that is not joined keeps its stack
// for ever, though it has ended, so that over many storages the address
// space would grow by a stack each time; joined, the stack serves the next.
TEST(StorageTest, HelperThreadIsJoinedWithTheStorage)
{
    const long threads = process_status("Threads");
    // The first rounds may leave what the allocator keeps for later.
    for (std::size_t round = 0; round < 8; ++round) {
        fill_a_little(1);
    }
    const long address_space_kib = process_status("VmSize");
    for (std::size_t round = 0; round < 64; ++round) {
        fill_a_little(round % 4);
        ASSERT_EQ(threads_once_joined(threads), threads) << "round " << round;
    }
    EXPECT_LT(process_status("VmSize") - address_space_kib, 32 * 1024);
}

// The program's one number of threads bounds the storage's helpers too:
// with one allowed, one thread at most runs beside the main one.
TEST(StorageTest, StartsNoMoreHelpersThanItIsAllowed)
{
    const long before = process_status("Threads");
    for (const unsigned allowed : {1u, 2u, 8u}) {
        SCOPED_TRACE(std::to_string(allowed) + " allowed");
        ASSERT_EQ(threads_once_joined(before), before);
        Storage storage(allowed);
        ASSERT_TRUE(storage.reserve(std::size_t{64} << 20));
        const std::size_t expected =
            std::min<std::size_t>({allowed, 2, pages::preparers(), available_processors() - 1});
        EXPECT_EQ(process_status("Threads") - before, static_cast<long>(expected));
    }
}

// The processors this thread may run on, the first `count` of them while it
// lives.
class FewerProcessors
{
  public:
    explicit FewerProcessors(int count)
    {
        sched_getaffinity(0, sizeof all_, &all_);
        CPU_ZERO(&few_);
        int taken = 0;
        for (std::size_t cpu = 0; cpu < CPU_SETSIZE && taken < count; ++cpu) {
            if (CPU_ISSET(cpu, &all_)) {
                CPU_SET(cpu, &few_);
                ++taken;
            }
        }
        applied_ = CPU_COUNT(&few_) == count && sched_setaffinity(0, sizeof few_, &few_) == 0;
    }
    ~FewerProcessors()
    {
        if (applied_) {
            sched_setaffinity(0, sizeof all_, &all_);
        }
    }
    FewerProcessors(const FewerProcessors&) = delete;
    FewerProcessors& operator=(const FewerProcessors&) = delete;

    bool applied() const { return applied_; }

  private:
    cpu_set_t all_;
    cpu_set_t few_;
    bool applied_ = false;
};

// The main thread fills the room while the helpers prepare it: on one
// processor a helper only takes turns with it, and on two one helper
// leaves each a processor; three leave room for every helper.
TEST(StorageTest, StartsNoMoreHelpersThanProcessorsBesideTheMainThread)
{
    const long before = process_status("Threads");
    for (const int processors : {1, 2, 3}) {
        const FewerProcessors few(processors);
        if (!few.applied()) {
            GTEST_SKIP() << "this process may not run on " << processors << " processors";
        }
        ASSERT_EQ(threads_once_joined(before), before);
        Storage storage;
        ASSERT_TRUE(storage.reserve(std::size_t{64} << 20));
        EXPECT_EQ(process_status("Threads") - before,
                  std::min<long>(processors - 1, static_cast<long>(pages::preparers())))
            << "processors allowed: " << processors;
    }
}

} // namespace
