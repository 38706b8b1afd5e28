// The storage and the helper thread that prepares its room ahead: gone,
// with everything it held, when the storage is.

#include "storage.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <fstream>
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

// A room far larger than a piece, so that a helper prepares it, and filled
// only a little way, so that the helper is still ahead when it is told to stop.
void fill_a_little(std::size_t pieces)
{
    Storage storage;
    ASSERT_TRUE(storage.reserve(std::size_t{64} << 20));
    for (std::size_t i = 0; i < pieces; ++i) {
        const Storage::Piece piece = storage.next_piece();
        ASSERT_NE(piece.data, nullptr);
        std::memset(piece.data, 'a', piece.size);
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
        // An ended thread leaves the system's count a moment after its join.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (process_status("Threads") != threads &&
               std::chrono::steady_clock::now() < deadline) {
            std::this_thread::yield();
        }
        ASSERT_EQ(process_status("Threads"), threads) << "round " << round;
    }
    EXPECT_LT(process_status("VmSize") - address_space_kib, 32 * 1024);
}

} // namespace
