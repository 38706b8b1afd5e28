#pragma once

// The guess's positions that a file's first pass keeps beyond the
// workspace's, for file_threads.cpp and file_search.cpp, so that a file with
// many matches is read once: each run of them as the gaps from one to the
// next, seven bits a byte, its high bit set where more bytes follow, about
// a byte a match where they are close. Their memory is bounded, and its
// pages are touched only as the gaps fill them. The report formats them
// from there on the formatting threads, a piece of runs at a time.

#include "formatting_pool.h"
#include "plain_memory.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string_view>

class KeptPositions
{
  public:
    static constexpr std::size_t kNoRoom = static_cast<std::size_t>(-1);

    // Room for `budget` bytes of gaps; none is taken until prepare().
    explicit KeptPositions(std::size_t budget = 0) : budget_(budget) {}

    // Takes the memory; false when there is none (or no budget): then
    // nothing can be kept.
    bool prepare();

    // The gaps of `count` ascending positions, each `plus` more than it
    // says, which follow `next` (one past the position before them), into
    // `to`, moving `next` on; how many bytes they took. Never more than the
    // last position plus one, less `next`: a block's gaps take no more bytes
    // than it has characters.
    static std::size_t encode(const std::uint32_t* positions, std::size_t count, std::uint32_t plus,
                              std::uint32_t& next, unsigned char* to);

    // Room for `bytes` of gaps, on any thread: where it is, or kNoRoom
    // once the budget is used up. What a thread did before it took room is
    // seen by any that takes room after it.
    std::size_t take(std::size_t bytes);
    // The same for the gaps of a walk of `all` bytes, of which `walked()`
    // tells how many have been read, by every thread, once the room is
    // taken: kNoRoom too where the gaps have outgrown their share of the
    // budget so far, with an eighth of it to spare, as gaps that go on so
    // would fill it before the walk's end. Then their pages are never
    // touched. Asked after the room is taken, so that what it counts holds
    // every block whose gaps were given room before.
    template <class Walked> std::size_t take(std::size_t bytes, Walked walked, std::uint64_t all)
    {
        const std::size_t at = take(bytes);
        return at != kNoRoom && within_share(at + bytes, walked(), all) ? at : kNoRoom;
    }
    unsigned char* at(std::size_t offset) const { return gaps_.get() + offset; }

    // The run of `count` positions whose gaps lie at `at`, `bytes` of
    // them, and follow `first`; after every run added before, on one
    // thread. False when no more runs fit.
    bool add_run(std::size_t at, std::size_t bytes, std::size_t count, std::uint32_t first);

    // `count` ascending positions, each `plus` more than it says, after
    // every one kept before, as runs of a piece's size; on one thread. False
    // when they do not fit: then what was kept is incomplete.
    bool keep(const std::uint32_t* positions, std::size_t count, std::uint32_t plus);

    std::size_t positions() const { return positions_; }

    // Forgets every position kept, for a walk that starts again.
    void clear();

    // Every position, in order, to `f`.
    template <class F> void for_each(F f) const
    {
        for (std::size_t r = 0; r < runs_count_; ++r) {
            const Run& run = runs_[r];
            std::uint32_t next = run.first;
            const unsigned char* from = at(run.at);
            const unsigned char* const end = from + run.bytes;
            while (from < end) {
                f(decode(from, next));
            }
        }
    }

  private:
    friend class KeptPieces;

    bool within_share(std::size_t end, std::uint64_t walked, std::uint64_t all) const;

    struct Run
    {
        std::uint32_t at, bytes, count, first;
    };

    // The next position from the gap at `from`, moving both on.
    static std::uint32_t decode(const unsigned char*& from, std::uint32_t& next)
    {
        std::uint32_t gap = *from++;
        if (gap >= 0x80) {
            gap &= 0x7F;
            unsigned shift = 7;
            std::uint32_t byte = 0;
            do {
                byte = *from++;
                gap |= (byte & 0x7F) << shift;
                shift += 7;
            } while (byte >= 0x80);
        }
        const std::uint32_t position = next + gap - 1;
        next = position + 1;
        return position;
    }

    std::size_t budget_;
    PlainArray<unsigned char> gaps_;
    std::atomic<std::size_t> used_{0};
    PlainArray<Run> runs_;
    std::size_t runs_capacity_ = 0;
    std::size_t runs_count_ = 0;
    std::size_t positions_ = 0;
    std::uint32_t next_ = 0; // one past the last position that keep() kept
    bool last_kept_ = false; // whether keep() made the last run, which its gaps may go on
};

// The kept positions as the report's pieces: runs in order, a few KiB of
// gaps a piece, each piece decoded and formatted by one thread.
class KeptPieces : public ReportPieces
{
  public:
    // Each piece at most `lines` bytes of gaps, and so at most as many
    // lines, where its runs allow: what a thread's buffers hold.
    KeptPieces(const KeptPositions& kept, std::string_view line_end, std::size_t lines);

    bool usable() const { return pieces_ != nullptr; }

    std::size_t count() const override { return count_; }
    std::size_t size(std::size_t index) const override { return pieces_[index].bytes; }
    std::size_t format(std::size_t index, std::size_t& done, char* to,
                       std::size_t capacity) const override;

  private:
    struct Piece
    {
        std::size_t first_run;
        std::size_t bytes;
        // Where its formatting has got.
        std::size_t run, in_run;
        std::uint32_t next;
    };

    const KeptPositions& kept_;
    std::string_view line_end_;
    PlainArray<Piece> pieces_;
    std::size_t count_ = 0;
};
