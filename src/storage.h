#pragma once

#include "helper_thread.h"

#include <atomic>
#include <cstddef>
#include <memory>

// Room for the sequence: reserved whole once the count is known, then
// handed out a piece at a time just before characters are read into it, so
// that room no character reaches costs next to nothing. Where the room is
// large, a helper thread prepares the pieces ahead of the characters.
class Storage
{
  public:
    Storage() = default;
    Storage(const Storage&) = delete;
    Storage& operator=(const Storage&) = delete;
    ~Storage();

    // Reserves room for `size` characters. False when it cannot be had.
    bool reserve(std::size_t size);

    struct Piece
    {
        char* data;       // null when the system cannot hand it over
        std::size_t size; // 0 once the whole room has been handed out
    };

    // The next piece of the room, ready to be written.
    Piece next_piece();

    const char* data() const { return room_; }

  private:
    static void prepare_ahead(HelperThread& helper, void* self);

    char* room_ = nullptr;
    std::size_t size_ = 0;
    std::size_t handed_out_ = 0;
    std::atomic<std::size_t> prepared_{0}; // by the helper, from the start
    std::unique_ptr<HelperThread> helper_;
};
