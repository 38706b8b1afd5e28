#pragma once

#include <cstddef>

// Room for the sequence: reserved whole once the count is known, then
// handed out a piece at a time just before characters are read into it, so
// that room no character reaches costs next to nothing. One face, one body
// per platform: storage_posix.cpp or storage_win32.cpp.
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
    class Helper; // where a platform prepares the room from a thread of its own

    Helper* helper_ = nullptr;
    char* room_ = nullptr;
    std::size_t size_ = 0;
    std::size_t handed_out_ = 0;
};
