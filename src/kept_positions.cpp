#include "kept_positions.h"

#include "lines.h"
#include "pages.h"

#include <algorithm>

namespace {

// Positions that keep() puts in one run, so that a piece is a few of them.
constexpr std::size_t kRunPositions = std::size_t{1} << 12;

// The stretch of the gaps' room whose pages are asked for at once.
constexpr std::size_t kPagesAhead = std::size_t{256} << 10;

// The most bytes that one gap takes.
constexpr std::size_t kLongestGap = 5;

} // namespace

bool KeptPositions::prepare()
{
    if (gaps_) {
        return true;
    }
    if (budget_ == 0) {
        return false;
    }
    // As much room for runs as for gaps, at most: a run of a block with
    // one match takes more than its gaps. Only what is used is touched.
    runs_capacity_ = std::max<std::size_t>(budget_ / sizeof(Run), 64);
    gaps_ = plain_array<unsigned char>(budget_);
    runs_ = plain_array<Run>(runs_capacity_);
    if (!gaps_ || !runs_) {
        gaps_.reset();
        budget_ = 0;
        return false;
    }
    return true;
}

void KeptPositions::clear()
{
    used_.store(0, std::memory_order_relaxed);
    runs_count_ = positions_ = 0;
    next_ = 0;
    last_kept_ = false;
}

std::size_t KeptPositions::encode(const std::uint32_t* positions, std::size_t count,
                                  std::uint32_t plus, std::uint32_t& next, unsigned char* to)
{
    unsigned char* at = to;
    for (std::size_t i = 0; i < count; ++i) {
        const std::uint32_t position = positions[i] + plus;
        std::uint32_t gap = position - next + 1;
        next = position + 1;
        while (gap >= 0x80) {
            *at++ = static_cast<unsigned char>(gap | 0x80);
            gap >>= 7;
        }
        *at++ = static_cast<unsigned char>(gap);
    }
    return static_cast<std::size_t>(at - to);
}

std::size_t KeptPositions::take(std::size_t bytes)
{
    if (bytes > budget_) {
        return kNoRoom;
    }
    const std::size_t at = used_.fetch_add(bytes, std::memory_order_acq_rel);
    if (at > budget_ - bytes) {
        return kNoRoom;
    }
    // The room's pages are asked for a stretch ahead, by the thread whose
    // room crosses into the stretch before: taken by a fault each on every
    // thread at once, side by side, they wait on each other's locks.
    const std::size_t end = at + bytes;
    if (at / kPagesAhead != end / kPagesAhead) {
        const std::size_t ahead = (end / kPagesAhead + 1) * kPagesAhead;
        if (ahead < budget_) {
            pages::populate(reinterpret_cast<char*>(gaps_.get()) + ahead,
                            std::min(kPagesAhead, budget_ - ahead));
        }
    }
    return at;
}

bool KeptPositions::within_share(std::size_t end, std::uint64_t walked, std::uint64_t all) const
{
    const double share = static_cast<double>(budget_) * static_cast<double>(walked) /
                         static_cast<double>(all > 0 ? all : 1);
    return static_cast<double>(end) <= share + static_cast<double>(budget_ / 8);
}

bool KeptPositions::add_run(std::size_t at, std::size_t bytes, std::size_t count,
                            std::uint32_t first)
{
    if (runs_count_ == runs_capacity_) {
        return false;
    }
    last_kept_ = false;
    runs_[runs_count_++] = Run{static_cast<std::uint32_t>(at), static_cast<std::uint32_t>(bytes),
                               static_cast<std::uint32_t>(count), first};
    positions_ += count;
    return true;
}

bool KeptPositions::keep(const std::uint32_t* positions, std::size_t count, std::uint32_t plus)
{
    if (!prepare()) {
        return false;
    }
    for (std::size_t done = 0; done < count;) {
        // A run that keep() made last goes on while it is short: a small
        // workspace hands over a few positions at a time.
        Run* const last = last_kept_ ? &runs_[runs_count_ - 1] : nullptr;
        const bool goes_on = last != nullptr && last->count < kRunPositions;
        const std::size_t run = std::min(count - done, kRunPositions - (goes_on ? last->count : 0));
        // Room for the longest gaps, and what they did not take given back:
        // no other thread takes room meanwhile.
        const std::size_t at = take(run * kLongestGap);
        if (at == kNoRoom) {
            return false;
        }
        const std::uint32_t first = next_;
        const std::size_t bytes = encode(positions + done, run, plus, next_, gaps_.get() + at);
        used_.store(at + bytes, std::memory_order_relaxed);
        if (goes_on && last->at + last->bytes == at) {
            last->bytes += static_cast<std::uint32_t>(bytes);
            last->count += static_cast<std::uint32_t>(run);
            positions_ += run;
        } else if (!add_run(at, bytes, run, first)) {
            return false;
        }
        last_kept_ = true;
        done += run;
    }
    return true;
}

KeptPieces::KeptPieces(const KeptPositions& kept, std::string_view line_end, std::size_t lines)
    : kept_(kept), line_end_(line_end), pieces_(plain_array<Piece>(kept.runs_count_ + 1))
{
    for (std::size_t r = 0; pieces_ && r < kept.runs_count_; ++r) {
        if (count_ == 0 || pieces_[count_ - 1].bytes + kept.runs_[r].bytes > lines) {
            pieces_[count_++] = Piece{r, 0, r, 0, kept.runs_[r].first};
        }
        pieces_[count_ - 1].bytes += kept.runs_[r].bytes;
    }
    if (pieces_) {
        pieces_[count_].first_run = kept.runs_count_; // where the last piece ends
    }
}

std::size_t KeptPieces::format(std::size_t index, std::size_t& done, char* to,
                               std::size_t capacity) const
{
    // Each piece is formatted by one thread, which alone moves it on.
    Piece& piece = pieces_[index];
    const std::size_t end = pieces_[index + 1].first_run;
    std::size_t bytes = 0;
    while (piece.run < end) {
        const KeptPositions::Run& run = kept_.runs_[piece.run];
        const unsigned char* from = kept_.at(run.at) + piece.in_run;
        const unsigned char* const run_end = kept_.at(run.at) + run.bytes;
        while (from < run_end) {
            const std::size_t room = std::min<std::size_t>((capacity - bytes) / kLongestLine, 256);
            if (room == 0) {
                piece.in_run = static_cast<std::size_t>(from - kept_.at(run.at));
                return bytes;
            }
            std::uint32_t found[256];
            std::size_t lines = 0;
            const unsigned char* const start = from;
            while (lines < room && from < run_end) {
                found[lines++] = KeptPositions::decode(from, piece.next);
            }
            done += static_cast<std::size_t>(from - start);
            bytes += format_lines(found, lines, to + bytes, line_end_);
        }
        if (++piece.run < end) {
            piece.in_run = 0;
            piece.next = kept_.runs_[piece.run].first;
        }
    }
    return bytes;
}
