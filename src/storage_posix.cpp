#include "storage.h"

#include <cstdint>
#include <cstdlib>
#include <sys/mman.h>
#include <unistd.h>

namespace {

// A hundred million characters fill 25,000 pages. Taken by a fault each,
// they cost as much as all the rest of the run; asked for a piece at a
// time, just ahead of the characters, a fraction of that.
constexpr std::size_t kPiece = std::size_t{256} * 1024;

// Asks for the pages of [data, data + size) in one go. Where the system
// cannot do this, they are taken by faults as before.
void populate(char* data, std::size_t size)
{
#ifdef MADV_POPULATE_WRITE
    static const std::uintptr_t page = static_cast<std::uintptr_t>(sysconf(_SC_PAGESIZE));
    const std::uintptr_t begin = reinterpret_cast<std::uintptr_t>(data) & ~(page - 1);
    const std::uintptr_t end = reinterpret_cast<std::uintptr_t>(data) + size;
    madvise(reinterpret_cast<void*>(begin), end - begin, MADV_POPULATE_WRITE);
#else
    (void)data;
    (void)size;
#endif
}

} // namespace

Storage::~Storage()
{
    std::free(room_);
}

// The system overcommits: malloc only reserves, and a page is handed over
// when it is first written.
bool Storage::reserve(std::size_t size)
{
    room_ = size > 0 ? static_cast<char*>(std::malloc(size)) : nullptr;
    size_ = room_ != nullptr ? size : 0;
    return room_ != nullptr || size == 0;
}

Storage::Piece Storage::next_piece()
{
    const std::size_t left = size_ - handed_out_;
    const Piece piece = {room_ + handed_out_, left < kPiece ? left : kPiece};
    populate(piece.data, piece.size);
    handed_out_ += piece.size;
    return piece;
}
