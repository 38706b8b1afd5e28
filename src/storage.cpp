#include "storage.h"

#include "pages.h"

#include <algorithm>

namespace {

// A hundred million characters fill 25,000 pages. Taken by a fault each,
// they cost as much as all the rest of the run; asked for a piece at a
// time, a fraction of that.
constexpr std::size_t kPiece = std::size_t{256} << 10;

// How far ahead of the characters the helper may prepare the room: enough to
// keep it busy, little enough that a count far beyond the input costs little.
constexpr std::size_t kAhead = std::size_t{8} << 20;

// A room that one read of the input can fill (the program reads 1 MiB at a
// time) is prepared by the main thread alone: a thread would cost more to
// start than it could save.
constexpr std::size_t kHelped = std::size_t{1} << 20;

} // namespace

Storage::~Storage()
{
    helper_.reset();
    if (room_ != nullptr) {
        pages::release(room_, size_);
    }
}

bool Storage::reserve(std::size_t size)
{
    room_ = size > 0 ? pages::reserve(size) : nullptr;
    size_ = room_ != nullptr ? size : 0;
    if (size_ > kHelped) {
        helper_ = start_helper(prepare_ahead, this, kAhead / kPiece);
    }
    return room_ != nullptr || size == 0;
}

// Handing over fresh pages is the largest cost of storing a long sequence,
// so the helper prepares the room, a piece for every piece handed out,
// ahead of the characters while the main thread fills what is ready. Should
// a character reach a piece first, its pages are taken by faults; preparing
// leaves what is written alone, so the two need no other agreement.
void Storage::prepare_ahead(HelperThread& helper, void* self)
{
    Storage& storage = *static_cast<Storage*>(self);
    for (std::size_t done = 0; done < storage.size_ && helper.wait_for_grant();) {
        const std::size_t piece = std::min(kPiece, storage.size_ - done);
        if (!pages::commit(storage.room_ + done, piece)) {
            return; // the main thread meets the failure where it needs the piece
        }
        pages::populate(storage.room_ + done, piece);
        done += piece;
        storage.prepared_.store(done, std::memory_order_release);
    }
}

Storage::Piece Storage::next_piece()
{
    Piece piece = {room_ + handed_out_, std::min(kPiece, size_ - handed_out_)};
    if (piece.size > 0 && prepared_.load(std::memory_order_acquire) < handed_out_ + piece.size) {
        if (!pages::commit(piece.data, piece.size)) {
            piece.data = nullptr;
            return piece;
        }
        if (helper_ == nullptr) {
            pages::populate(piece.data, piece.size);
        }
    }
    handed_out_ += piece.size;
    if (helper_ != nullptr) {
        helper_->grant();
    }
    return piece;
}
