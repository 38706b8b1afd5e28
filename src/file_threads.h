#pragma once

// The file search's two passes on several threads, for file_search.cpp: a
// large file's first pass, a window of blocks at a time, or else the one
// walk, and a long report's second, which reads the blocks again as the
// first noted them.

#include "byte_source.h"
#include "file_search.h"
#include "file_walk.h"
#include "formatting_pool.h"
#include "kept_positions.h"
#include "kernels.h"
#include "plain_memory.h"

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string_view>

// What the walk noted about one block, for the blocks to add up in order.
struct BlockNote : PlainlyAllocated
{
    std::size_t bytes = 0; // 0 where the file ended or the read failed
    std::size_t characters = 0;
    Checksum checksum;
    int error = 0;
    // The gaps of the guess's positions, from the block's start, in the
    // kept positions' memory.
    std::size_t kept_at = 0, kept_bytes = 0, kept_count = 0;
    std::atomic<bool> done{false};
};

// The notes of a first pass on threads whose sequence ended within its
// first window of blocks, for a second pass on threads; the last block's
// note is cut to the sequence's end.
struct BlockNotes
{
    std::unique_ptr<BlockNote[]> notes;
    std::size_t blocks = 0; // 0 when there are none
    std::size_t block_size = 0;
};

// What the first pass found, on one thread or several.
struct FirstPass
{
    // The walk to the sequence's end, with the last of the guess's
    // positions in the workspace, after those kept apart.
    Walk sequence;
    // The positions filled the workspace and the memory kept apart for
    // them: the second pass reports them all.
    bool overflowed = false;
    BlockNotes noted; // the blocks as threads walked them, for a second pass on threads
};

// The first pass from `from`, where the sequence of `count` characters
// begins, in a file whose size was `size` at the start: on the workspace's
// threads where what follows the count is large enough, else as one walk.
// The guess's positions that come before those left in the workspace are
// kept in `more`.
FirstPass first_pass(FileSource& file, const FileWorkspace& work, ScanKernel scan,
                     std::uint64_t from, std::uint64_t size, std::size_t count, char guess,
                     KeptPositions& more);

class Report;

// The second pass on several threads, for a report too long to hold: the
// sequence as the first pass noted it is read again in pieces of whole
// stretches, cut so that each holds no more lines than a thread's two
// buffers: every thread formats its piece ahead of the writer, which
// writes the lines in order. Where a sample says that a block holds more
// lines than that, a stretch is a few KiB, whose characters and matches
// the threads count first; elsewhere it is a block, whose characters the
// first pass noted. A piece formats its matches from the position that the
// stretches before it give. A stretch whose characters differ from their
// count, or a sequence whose checksum differs from the first pass's, marks
// the file changed; after that, or after a failed read, nothing more is
// formatted.
class BlocksReadAgain : public ReportPieces
{
  public:
    BlocksReadAgain(FileSource& file, const BlockNotes& noted, std::uint64_t from, char target,
                    ScanKernel scan, const ChecksumKey* key, std::string_view line_end);

    // Writes the report of every match into `report`. False, with nothing
    // written, when the threads or the memory for the counts could not be
    // had.
    bool write(Report& report);

    bool changed() const { return changed_.load(); }
    int error() const { return error_.load(); }

    std::size_t count() const override { return count_; }
    std::size_t size(std::size_t index) const override
    {
        return static_cast<std::size_t>(
            std::min(std::uint64_t{pieces_[index + 1].first_stretch} * stretch_, bytes_) -
            std::uint64_t{pieces_[index].first_stretch} * stretch_);
    }

    std::size_t format(std::size_t index, std::size_t& done, char* to,
                       std::size_t capacity) const override;
    bool failed() const override
    {
        return changed_.load(std::memory_order_relaxed) ||
               error_.load(std::memory_order_relaxed) != 0;
    }

  private:
    // Small enough that a stretch's lines fit a buffer, large enough that
    // its counts take little memory: 4 bytes for each 4 KiB.
    static constexpr std::size_t kStretch = std::size_t{4} << 10;
    // Sparse matches still come in several pieces.
    static constexpr std::size_t kStretchesAPiece = 64;
    // The pieces' memory stays within 2 MiB, however dense the matches.
    static constexpr std::size_t kMostPieces = std::size_t{1} << 15;
    // Reading again costs a little; handing a piece to a thread costs about
    // as much as reading a few KiB.
    static constexpr std::size_t kReadAgain = std::size_t{64} << 10;
    static constexpr std::size_t kFoundAtOnce = 256;

    class Reader;
    class Counting;

    struct Piece : PlainlyAllocated
    {
        std::uint32_t first_stretch = 0;
        std::uint32_t first = 0;      // the characters before it
        std::uint32_t characters = 0; // of its stretches formatted whole
        std::uint32_t in_stretch = 0; // of the stretch at hand so far
        Checksum checksum;            // of its bytes so far
    };

    std::uint64_t stretch_begin(std::size_t stretch) const
    {
        return std::uint64_t{stretch} * stretch_;
    }
    std::uint64_t stretch_end(std::size_t stretch) const
    {
        return std::min(stretch_begin(stretch) + stretch_, bytes_);
    }

    // The bytes at `offset` as they were; false, with the failure noted,
    // when they are not there.
    bool read_again(std::uint64_t offset, char* buffer, std::size_t wanted) const;

    // Cuts the pieces from the stretches' counts; false without the memory.
    bool cut(std::size_t lines);

    FileSource& file_;
    const BlockNotes& noted_;
    std::uint64_t from_;
    char target_;
    ScanKernel scan_;
    const ChecksumKey* key_;
    std::string_view line_end_;
    std::uint64_t bytes_ = 0;    // of the sequence
    std::size_t characters_ = 0; // in it, as the first pass counted them
    Checksum checksum_;          // of its bytes, as the first pass took it
    std::size_t block_size_ = 0; // the first pass's blocks
    std::size_t stretch_ = 1;    // bytes
    std::size_t stretches_ = 0;
    // Each stretch's characters and matches.
    PlainArray<std::uint32_t> counts_;
    std::unique_ptr<Piece[]> pieces_;
    std::size_t count_ = 0;
    mutable std::atomic<bool> changed_{false};
    mutable std::atomic<int> error_{0};
};
