#pragma once

#include "paced_thread.h"

#include <atomic>
#include <cstddef>
#include <memory>

// Room for the sequence: reserved whole once the count is known, then
// handed out a span at a time just before characters are read into it, so
// that room no character reaches costs next to nothing. Where the room is
// large, helper threads prepare the spans ahead of the characters, and at
// the end share the giving back of what was used.
class Storage
{
  public:
    // Prepared by helpers when large, at most `threads` of them.
    explicit Storage(unsigned threads = default_threads()) : threads_(threads) {}
    Storage(const Storage&) = delete;
    Storage& operator=(const Storage&) = delete;
    ~Storage();

    // Reserves room for `size` characters. False when it cannot be had.
    bool reserve(std::size_t size);

    struct Span
    {
        char* data;       // null when the system cannot hand it over
        std::size_t size; // 0 once the whole room has been handed out
    };

    // The next span of the room, ready to be written.
    Span next_span();

    const char* data() const { return room_; }

  private:
    static constexpr std::size_t kMostHelpers = 2;

    // What one helper does: it prepares every helpers_-th span, from the
    // one its index numbers, and gives back its share of the room at the end.
    struct Share
    {
        Storage* storage = nullptr;
        std::size_t index = 0;
        std::atomic<std::size_t> prepared{0}; // where its last prepared span ends
        std::unique_ptr<PacedThread> helper;
    };

    static void prepare_ahead(PacedThread& helper, void* share);
    void give_back_share(std::size_t share) const;

    char* room_ = nullptr;
    std::size_t size_ = 0;
    std::size_t handed_out_ = 0;
    Share shares_[kMostHelpers];
    std::size_t helpers_ = 0;         // how many started
    unsigned threads_;                // how many may
    std::atomic<bool> ending_{false}; // the helpers are to give back their shares
};
