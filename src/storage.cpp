#include "storage.h"

#include "pages.h"

#include <algorithm>

namespace {

// A hundred million characters fill 25,000 pages. Taken by a fault each,
// they cost as much as all the rest of the run; asked for a piece at a
// time, a fraction of that.
constexpr std::size_t kPiece = std::size_t{256} << 10;

// How far ahead of the characters the helpers may prepare the room: enough
// to keep them busy, little enough that a count far beyond the input costs
// little.
constexpr std::size_t kAhead = std::size_t{8} << 20;

// A room that one read of the input can fill (the program reads 1 MiB at a
// time) is prepared by the main thread alone: a thread would cost more to
// start than it could save.
constexpr std::size_t kHelped = std::size_t{1} << 20;

} // namespace

// Giving back a hundred megabytes of pages costs more than the search
// through them, so the helpers and the main thread each give back a part
// at once.
Storage::~Storage()
{
    ending_.store(true, std::memory_order_release);
    for (std::size_t i = 0; i < helpers_; ++i) {
        shares_[i].helper->grant();
    }
    if (helpers_ > 0) {
        give_back_part(helpers_);
    }
    for (std::size_t i = 0; i < helpers_; ++i) {
        shares_[i].helper.reset();
    }
    if (room_ != nullptr) {
        pages::release(room_, size_);
    }
}

bool Storage::reserve(std::size_t size)
{
    room_ = size > 0 ? pages::reserve(size) : nullptr;
    size_ = room_ != nullptr ? size : 0;
    if (size_ > kHelped) {
        // The helpers learn how many there are only once they are granted
        // their first steps.
        for (Share& share : shares_) {
            if (helpers_ == std::min({kMostHelpers, pages::preparers(), std::size_t{threads_}})) {
                break;
            }
            share.storage = this;
            share.index = helpers_;
            share.helper = start_helper(prepare_ahead, &share);
            if (share.helper == nullptr) {
                break;
            }
            ++helpers_;
        }
        for (std::size_t i = 0; i < helpers_; ++i) {
            for (std::size_t step = 0; step < kAhead / kPiece / helpers_; ++step) {
                shares_[i].helper->grant();
            }
        }
    }
    return room_ != nullptr || size == 0;
}

// Handing over fresh pages is the largest cost of storing a long sequence,
// so the helpers prepare the room, a piece for every piece handed out,
// ahead of the characters while the main thread fills what is ready: two
// take them about twice as fast as one. Should a character reach a piece
// first, its pages are taken by faults; preparing leaves what is written
// alone, so the two need no other agreement.
void Storage::prepare_ahead(HelperThread& helper, void* share)
{
    Share& mine = *static_cast<Share*>(share);
    const Storage& storage = *mine.storage;
    for (std::size_t piece = mine.index; helper.wait_for_grant();) {
        if (storage.ending_.load(std::memory_order_acquire)) {
            storage.give_back_part(mine.index);
            return;
        }
        const std::size_t from = piece * kPiece;
        if (from >= storage.size_) {
            continue; // all of its share is ready; it waits for the end
        }
        const std::size_t size = std::min(kPiece, storage.size_ - from);
        if (!pages::commit(storage.room_ + from, size)) {
            return; // the main thread meets the failure where it needs the piece
        }
        pages::populate(storage.room_ + from, size);
        mine.prepared.store(from + size, std::memory_order_release);
        piece += storage.helpers_;
    }
}

// Part `part` of helpers_ + 1 of the room that may have been used: what was
// handed out, and what the helpers may have prepared beyond it.
void Storage::give_back_part(std::size_t part) const
{
    const std::size_t used = std::min(size_, handed_out_ + kAhead);
    const std::size_t pieces = (used + kPiece - 1) / kPiece;
    const std::size_t each = (pieces + helpers_) / (helpers_ + 1) * kPiece;
    const std::size_t from = std::min(used, part * each);
    pages::discard(room_ + from, std::min(used, from + each) - from);
}

Storage::Piece Storage::next_piece()
{
    Piece piece = {room_ + handed_out_, std::min(kPiece, size_ - handed_out_)};
    if (piece.size == 0) {
        return piece;
    }
    const std::size_t number = handed_out_ / kPiece;
    Share* const share = helpers_ > 0 ? &shares_[number % helpers_] : nullptr;
    if (share == nullptr ||
        share->prepared.load(std::memory_order_acquire) < handed_out_ + piece.size) {
        if (!pages::commit(piece.data, piece.size)) {
            piece.data = nullptr;
            return piece;
        }
        if (share == nullptr) {
            pages::populate(piece.data, piece.size);
        }
    }
    handed_out_ += piece.size;
    if (share != nullptr) {
        share->helper->grant();
    }
    return piece;
}
