#include "storage.h"

#include <windows.h>

namespace {

// Windows commits what it allocates: reserve the address range whole, and
// commit it a piece at a time as the characters arrive.
constexpr std::size_t kPiece = std::size_t{1} << 20;

} // namespace

Storage::~Storage()
{
    if (room_ != nullptr) {
        VirtualFree(room_, 0, MEM_RELEASE);
    }
}

bool Storage::reserve(std::size_t size)
{
    room_ = size > 0 ? static_cast<char*>(VirtualAlloc(nullptr, size, MEM_RESERVE, PAGE_NOACCESS))
                     : nullptr;
    size_ = room_ != nullptr ? size : 0;
    return room_ != nullptr || size == 0;
}

Storage::Piece Storage::next_piece()
{
    const std::size_t left = size_ - handed_out_;
    Piece piece = {room_ + handed_out_, left < kPiece ? left : kPiece};
    if (piece.size > 0 &&
        VirtualAlloc(piece.data, piece.size, MEM_COMMIT, PAGE_READWRITE) == nullptr) {
        piece.data = nullptr;
        return piece;
    }
    handed_out_ += piece.size;
    return piece;
}
