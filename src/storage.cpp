#include "storage.h"

#include "pages.h"
#include "worker_threads.h"

#include <algorithm>

namespace {

// A hundred million characters fill 25,000 pages. Taken by a fault each,
// they cost as much as all the rest of the run; asked for a span at a
// time, a fraction of that.
constexpr std::size_t kSpan = std::size_t{256} << 10;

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
// through them, so the helpers and the main thread each give back a share
// at once.
Storage::~Storage()
{
    ending_.store(true, std::memory_order_release);
    for (std::size_t i = 0; i < helpers_; ++i) {
        shares_[i].helper->grant();
    }
    if (helpers_ > 0) {
        give_back_share(helpers_);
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
        // their first steps. The main thread fills the room meanwhile, and
        // on two processors one helper beside it measured faster than two.
        const std::size_t helpers = std::min(
            {kMostHelpers, pages::preparers(), std::size_t{threads_beside_main(threads_)}});
        for (Share& share : shares_) {
            if (helpers_ == helpers) {
                break;
            }
            share.storage = this;
            share.index = helpers_;
            share.helper = start_paced(prepare_ahead, &share);
            if (share.helper == nullptr) {
                break;
            }
            ++helpers_;
        }
        for (std::size_t i = 0; i < helpers_; ++i) {
            for (std::size_t step = 0; step < kAhead / kSpan / helpers_; ++step) {
                shares_[i].helper->grant();
            }
        }
    }
    return room_ != nullptr || size == 0;
}

// Handing over fresh pages is the largest cost of storing a long sequence,
// so the helpers prepare the room, a span for every span handed out,
// ahead of the characters while the main thread fills what is ready: two
// take them about twice as fast as one. Should a character reach a span
// first, its pages are taken by faults; preparing leaves what is written
// alone, so the two need no other agreement.
void Storage::prepare_ahead(PacedThread& helper, void* share)
{
    Share& mine = *static_cast<Share*>(share);
    const Storage& storage = *mine.storage;
    for (std::size_t span = mine.index; helper.wait_for_grant();) {
        if (storage.ending_.load(std::memory_order_acquire)) {
            storage.give_back_share(mine.index);
            return;
        }
        const std::size_t from = span * kSpan;
        if (from >= storage.size_) {
            continue; // all of its share is ready; it waits for the end
        }
        const std::size_t size = std::min(kSpan, storage.size_ - from);
        if (!pages::commit(storage.room_ + from, size)) {
            return; // the main thread meets the failure where it needs the span
        }
        pages::populate(storage.room_ + from, size);
        mine.prepared.store(from + size, std::memory_order_release);
        span += storage.helpers_;
    }
}

// Share `share` of helpers_ + 1 of the room that may have been used: what was
// handed out, and what the helpers may have prepared beyond it.
void Storage::give_back_share(std::size_t share) const
{
    const std::size_t used = std::min(size_, handed_out_ + kAhead);
    const std::size_t spans = (used + kSpan - 1) / kSpan;
    const std::size_t each = (spans + helpers_) / (helpers_ + 1) * kSpan;
    const std::size_t from = std::min(used, share * each);
    pages::discard(room_ + from, std::min(used, from + each) - from);
}

Storage::Span Storage::next_span()
{
    Span span = {room_ + handed_out_, std::min(kSpan, size_ - handed_out_)};
    if (span.size == 0) {
        return span;
    }
    const std::size_t number = handed_out_ / kSpan;
    Share* const share = helpers_ > 0 ? &shares_[number % helpers_] : nullptr;
    if (share == nullptr ||
        share->prepared.load(std::memory_order_acquire) < handed_out_ + span.size) {
        if (!pages::commit(span.data, span.size)) {
            span.data = nullptr;
            return span;
        }
        if (share == nullptr) {
            pages::populate(span.data, span.size);
        }
    }
    handed_out_ += span.size;
    if (share != nullptr) {
        share->helper->grant();
    }
    return span;
}
