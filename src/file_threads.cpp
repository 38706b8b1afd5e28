#include "file_threads.h"

#include "lines.h"
#include "report.h"
#include "worker_threads.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <memory>
#include <new>
#include <utility>

namespace {

// The blocks a first pass on several threads takes, each on whichever
// thread is free next: a thread that starts late, or runs slowly on a busy
// machine, holds up no one. Small enough that the threads' blocks share the
// workspace's, whose pages the count's reading has already brought in.
constexpr std::size_t kThreadBlock = std::size_t{128} << 10;

// What the threads share while they walk a window of blocks.
struct WindowWalk
{
    FileSource* file = nullptr;
    ScanKernel scan = nullptr;
    char guess = 0;
    std::uint64_t from = 0, size = 0;
    std::uint64_t pass_from = 0; // where the first window begins
    std::size_t block_size = 0, blocks = 0, count = 0;
    BlockNote* notes = nullptr;
    KeptPositions* more = nullptr;
    char first = 0;                   // the byte at `from`
    std::atomic<std::size_t> next{0}; // the next block to take
    // The bytes of the window's blocks read so far, on every thread, each
    // block's counted before its gaps take room.
    std::atomic<std::uint64_t> read{0};
    std::atomic<bool> overflowed{false};
    // Whether the blocks done in order already hold the count-th character,
    // or one of them, cut short, ended the file: then no more are taken. Whoever finds
    // `advancing` free moves `in_order` on; one that does not leaves it to
    // the next block's end, since stopping early only saves work.
    std::atomic<bool> enough{false};
    std::atomic_flag advancing = ATOMIC_FLAG_INIT;
    std::size_t in_order = 0;
    std::size_t characters_in_order = 0;

    void finished(std::size_t block)
    {
        notes[block].done.store(true, std::memory_order_release);
        if (advancing.test_and_set(std::memory_order_acquire)) {
            return;
        }
        while (in_order < blocks && notes[in_order].done.load(std::memory_order_acquire)) {
            const BlockNote& note = notes[in_order++];
            characters_in_order += note.characters;
            if (note.bytes < block_size || characters_in_order >= count) {
                enough.store(true, std::memory_order_relaxed);
            }
        }
        advancing.clear(std::memory_order_release);
    }
};

// One thread's walk: blocks in turn, while any are left and wanted.
struct BlockWalker : PlainlyAllocated
{
    WindowWalk* shared = nullptr;
    FileWorkspace work{};          // its own block and share of the positions
    unsigned char* gaps = nullptr; // a block's gaps, before they are kept
};

void walk_blocks(void* argument)
{
    BlockWalker& walker = *static_cast<BlockWalker*>(argument);
    WindowWalk& shared = *walker.shared;
    while (!shared.enough.load(std::memory_order_relaxed)) {
        const std::size_t index = shared.next.fetch_add(1, std::memory_order_relaxed);
        if (index >= shared.blocks) {
            return;
        }
        BlockNote& note = shared.notes[index];
        const std::uint64_t offset = shared.from + index * shared.block_size;
        const ByteSource::Chunk chunk = read_block(*shared.file, offset, shared.size, walker.work);
        note.bytes = chunk.size; // 0 with a failure
        note.error = chunk.error;
        if (chunk.size == 0) {
            shared.finished(index);
            return;
        }
        if (index == 0) {
            shared.first = walker.work.block[0];
        }
        shared.read.fetch_add(chunk.size, std::memory_order_relaxed);
        const bool overflowed = shared.overflowed.load(std::memory_order_relaxed);
        const char sought = overflowed ? kNothing : shared.guess;
        // The block's gaps gather apart, and then take as much room among
        // the kept positions as they need.
        std::size_t gaps = 0, found = 0;
        std::uint32_t next = 0;
        Tally block;
        scan_block(walker.work, shared.scan, chunk.size, offset,
                   std::numeric_limits<std::size_t>::max(), sought, block, [&](std::size_t kept) {
                       gaps += KeptPositions::encode(walker.work.positions, kept, 0, next,
                                                     walker.gaps + gaps);
                       found += kept;
                       return std::size_t{0};
                   });
        if (gaps > 0) {
            // How far the pass has got is what every thread has read, not
            // where this block lies: a thread held up between its read and
            // here finds the room of many later blocks taken.
            const std::size_t at = shared.more->take(
                gaps,
                [&] {
                    return shared.from - shared.pass_from +
                           shared.read.load(std::memory_order_relaxed);
                },
                shared.size - shared.pass_from);
            if (at == KeptPositions::kNoRoom) {
                shared.overflowed.store(true, std::memory_order_relaxed);
            } else {
                std::memcpy(shared.more->at(at), walker.gaps, gaps);
                note.kept_at = at;
                note.kept_bytes = gaps;
                note.kept_count = found;
            }
        }
        note.characters = block.characters;
        note.checksum = block.checksum;
        shared.finished(index);
    }
}

// The first pass on several threads, for a large file: a window of blocks
// at a time, they walk its blocks, which then add up, in order, to the one
// that holds the count-th character; that one is walked again to its exact
// end. The pass's sequence is what one walk from `from` would give. False
// when the threads' memory could not be had, or the sequence goes on past
// `size`, where the file grew: then one walk does it all.
bool walk_on_threads(FileSource& file, const FileWorkspace& work, ScanKernel scan,
                     std::uint64_t from, std::uint64_t size, std::size_t count, char guess,
                     KeptPositions& more, FirstPass& pass)
{
    const std::size_t threads = std::min<std::size_t>(work.threads, work.block_size);
    const std::size_t block_size = std::min(kThreadBlock, work.block_size / threads);
    const std::uint64_t all_blocks = (size - from + block_size - 1) / block_size;
    const std::size_t window = static_cast<std::size_t>(
        std::min<std::uint64_t>(all_blocks, std::max<std::size_t>(work.window_blocks, 1)));
    const std::size_t walkers = std::min(threads, window);
    const std::unique_ptr<BlockWalker[]> walker(new (std::nothrow) BlockWalker[walkers]);
    // A block's gaps take no more bytes than the block.
    const PlainArray<unsigned char> gaps = plain_array<unsigned char>(walkers * block_size);
    if (!walker || !gaps) {
        return false;
    }
    // Without the memory for them, the positions overflow at once.
    const bool kept_apart = more.prepare();
    // Each walker's share of the workspace's positions, which the blocks'
    // gaps are made from; the sequence's last block keeps its positions there.
    const std::size_t share = work.positions_capacity / walkers;

    Walk merged;
    merged.end = from;
    std::size_t characters = 0;
    // Where the file ended, or a read failed, before the count-th character.
    const auto ended = [&] {
        merged.characters = characters;
        merged.kept = 0;
        pass.sequence = merged;
        return true;
    };
    pass.overflowed = false;
    for (std::uint64_t window_from = from; window_from < size;
         window_from += std::uint64_t{window} * block_size) {
        std::unique_ptr<BlockNote[]> notes(new (std::nothrow) BlockNote[window]);
        if (!notes) {
            return false;
        }
        WindowWalk shared;
        shared.file = &file;
        shared.scan = scan;
        shared.guess = guess;
        shared.from = window_from;
        shared.pass_from = from;
        shared.size = size;
        shared.block_size = block_size;
        shared.blocks = static_cast<std::size_t>(
            std::min<std::uint64_t>(window, (size - window_from + block_size - 1) / block_size));
        shared.count = count - characters;
        shared.notes = notes.get();
        shared.more = &more;
        shared.overflowed = pass.overflowed || share == 0 || !kept_apart;
        for (std::size_t w = 0; w < walkers; ++w) {
            walker[w].shared = &shared;
            walker[w].work = work;
            walker[w].work.block = work.block + w * block_size;
            walker[w].work.block_size = block_size;
            walker[w].work.positions = work.positions + w * share;
            walker[w].work.positions_capacity = share;
            walker[w].gaps = gaps.get() + w * block_size;
        }
        // A walker whose thread cannot be had walks on the main thread after
        // its own, when the blocks are all taken or no longer wanted.
        run_on_threads(walkers, [&](std::size_t w) { walk_blocks(&walker[w]); });
        pass.overflowed = shared.overflowed;
        if (window_from == from) {
            merged.first = shared.first;
        }

        // The blocks in order, until the one that holds the count-th character.
        for (std::size_t index = 0; index < shared.blocks; ++index) {
            BlockNote& note = notes[index];
            const std::uint64_t offset = window_from + index * block_size;
            if (note.bytes == 0) {
                merged.error = note.error;
                merged.cut_short = note.error == 0;
                return ended();
            }
            if (characters + note.characters >= count) {
                // Walked again to its exact end; its positions follow the
                // others, the last of them in the workspace.
                const auto before = static_cast<std::uint32_t>(characters);
                char sought = pass.overflowed ? kNothing : guess;
                const Walk tail =
                    walk(file, work, scan, offset, offset + note.bytes, count - characters, sought,
                         kept_while_they_fit(work, more, before, pass.overflowed, sought));
                if (tail.error != 0 || tail.cut_short) {
                    return false; // the block changed under us: one walk says how
                }
                std::for_each(work.positions, work.positions + tail.kept,
                              [&](std::uint32_t& position) { position += before; });
                merged.checksum.append(tail.checksum, *work.key);
                merged.end = tail.end;
                merged.characters = count;
                merged.kept = pass.overflowed ? 0 : tail.kept;
                pass.sequence = merged;
                if (window_from == from) {
                    note.bytes = static_cast<std::size_t>(tail.end - offset);
                    note.characters = count - characters;
                    note.checksum = tail.checksum;
                    pass.noted.notes = std::move(notes);
                    pass.noted.blocks = index + 1;
                    pass.noted.block_size = block_size;
                }
                return true;
            }
            if (!pass.overflowed && note.kept_bytes > 0 &&
                !more.add_run(note.kept_at, note.kept_bytes, note.kept_count,
                              static_cast<std::uint32_t>(characters))) {
                pass.overflowed = true;
            }
            merged.checksum.append(note.checksum, *work.key);
            merged.end = offset + note.bytes;
            characters += note.characters;
            // A block cut short ended the file when it was read.
            if (note.bytes < block_size && merged.end < size) {
                merged.cut_short = true;
                return ended();
            }
        }
    }
    return false;
}

} // namespace

FirstPass first_pass(FileSource& file, const FileWorkspace& work, ScanKernel scan,
                     std::uint64_t from, std::uint64_t size, std::size_t count, char guess,
                     KeptPositions& more)
{
    char sought = guess;
    FirstPass pass;
    const bool on_threads = work.threads > 1 && file.reads_apart() && count > 0 && size > from &&
                            size - from >= work.threads_from &&
                            walk_on_threads(file, work, scan, from, size, count, guess, more, pass);
    if (!on_threads) {
        more.clear();
        pass.overflowed = false;
        pass.sequence = walk(file, work, scan, from, kNoLimit, count, sought,
                             kept_while_they_fit(work, more, 0, pass.overflowed, sought));
    }
    return pass;
}

BlocksReadAgain::BlocksReadAgain(FileSource& file, const BlockNotes& noted, std::uint64_t from,
                                 char target, ScanKernel scan, const ChecksumKey* key,
                                 std::string_view line_end)
    : file_(file), noted_(noted), from_(from), target_(target), scan_(scan), key_(key),
      line_end_(line_end), block_size_(noted.block_size)
{
    // The blocks lie one after the other: the first pass ends at one cut short.
    for (std::size_t block = 0; block < noted.blocks; ++block) {
        const BlockNote& note = noted.notes[block];
        bytes_ += note.bytes;
        characters_ += note.characters;
        checksum_.append(note.checksum, *key_);
    }
}

// The bytes of a piece read again, as many at a time as the buffer holds.
class BlocksReadAgain::Reader
{
  public:
    // Not on the stack: a thread's stack is as small as the limit on
    // stacks makes it, and that may be a few KiB. Without the memory, a
    // little at a time.
    Reader(const BlocksReadAgain& blocks, std::uint64_t end)
        : blocks_(blocks), end_(end), large_(plain_array<char>(kReadAgain))
    {
    }

    // The bytes from `at` on, `size` of them up to `limit`; null after a
    // failed read, which is noted.
    const char* bytes(std::uint64_t at, std::uint64_t limit, std::size_t& size)
    {
        if (at < held_from_ || at >= held_to_) {
            const std::size_t room = large_ ? kReadAgain : sizeof small_;
            const std::size_t wanted =
                static_cast<std::size_t>(std::min<std::uint64_t>(room, end_ - at));
            if (!blocks_.read_again(blocks_.from_ + at, buffer(), wanted)) {
                return nullptr;
            }
            held_from_ = at;
            held_to_ = at + wanted;
        }
        size = static_cast<std::size_t>(std::min(limit, held_to_) - at);
        return buffer() + (at - held_from_);
    }

  private:
    char* buffer() { return large_ ? large_.get() : small_; }

    const BlocksReadAgain& blocks_;
    std::uint64_t end_;
    std::uint64_t held_from_ = 0, held_to_ = 0;
    PlainArray<char> large_;
    char small_[256];
};

// The counting: a few stretches a piece, their characters and matches;
// nothing is written.
class BlocksReadAgain::Counting : public ReportPieces
{
  public:
    explicit Counting(BlocksReadAgain& blocks) : blocks_(blocks) {}

    std::size_t count() const override
    {
        return (blocks_.stretches_ + kStretchesAPiece - 1) / kStretchesAPiece;
    }
    std::size_t size(std::size_t index) const override
    {
        return std::min(kStretchesAPiece, blocks_.stretches_ - index * kStretchesAPiece);
    }

    std::size_t format(std::size_t index, std::size_t& done, char*, std::size_t) const override
    {
        const BlocksReadAgain& b = blocks_;
        struct T
        {
            ~T() {}
        };
        const std::size_t first = index * kStretchesAPiece;
        Reader reader(b, b.stretch_end(first + size(index) - 1));
        for (; done < size(index); ++done) {
            const std::size_t stretch = first + done;
            std::size_t characters = 0, matches = 0;
            for (std::uint64_t at = b.stretch_begin(stretch); at < b.stretch_end(stretch);) {
                std::size_t size = 0;
                const char* const bytes = reader.bytes(at, b.stretch_end(stretch), size);
                if (bytes == nullptr || b.failed()) {
                    done = this->size(index);
                    return 0;
                }
                characters += b.scan_(bytes, size, at, std::numeric_limits<std::size_t>::max(),
                                      kNothing, 0, nullptr, 0, nullptr)
                                  .characters;
                matches += count_bytes(bytes, size, b.target_);
                at += size;
            }
            b.counts_[2 * stretch] = static_cast<std::uint32_t>(characters);
            b.counts_[2 * stretch + 1] = static_cast<std::uint32_t>(matches);
        }
        return 0;
    }

  private:
    BlocksReadAgain& blocks_;
};

bool BlocksReadAgain::write(Report& report)
{
    const std::size_t lines = report.lines_a_thread_holds();
    // A stretch's lines fit one buffer.
    stretch_ = std::max<std::size_t>(1, std::min({kStretch, block_size_, lines / 2}));
    stretches_ = static_cast<std::size_t>((bytes_ + stretch_ - 1) / stretch_);
    counts_ = plain_array<std::uint32_t>(2 * std::max(stretches_, noted_.blocks));
    if (!counts_ || stretches_ > std::numeric_limits<std::uint32_t>::max()) {
        return false;
    }
    // A sample first, on this thread: where a block holds more lines than
    // one of a thread's buffers, counting the stretches pays. A block is
    // then no stretch, since the pieces are cut as if each stretch's lines
    // filled at most one buffer: a piece of blocks of more would run past
    // a thread's two, and the thread would wait on the writer for each.
    const Counting counting(*this);
    std::size_t sampled = 0;
    counting.format(0, sampled, nullptr, 0);
    std::size_t characters = 0, matches = 0;
    for (std::size_t stretch = 0; stretch < sampled; ++stretch) {
        characters += counts_[2 * stretch];
        matches += counts_[2 * stretch + 1];
    }
    if (failed()) {
        return true;
    }
    if (std::uint64_t{characters_} * matches <=
        std::uint64_t{std::max<std::size_t>(characters, 1)} * (lines / 2) * noted_.blocks) {
        // Else a block is a stretch, and its lines are guessed from the
        // sample's: its characters are noted already.
        stretch_ = block_size_;
        stretches_ = noted_.blocks;
        for (std::size_t block = 0; block < noted_.blocks; ++block) {
            const std::size_t block_characters = noted_.notes[block].characters;
            counts_[2 * block] = static_cast<std::uint32_t>(block_characters);
            counts_[2 * block + 1] = static_cast<std::uint32_t>(
                block_characters * matches / std::max<std::size_t>(characters, 1));
        }
    } else {
        if (!report.write_pieces(counting)) {
            return false;
        }
        if (failed()) {
            return true; // the counts may not all have been made
        }
        characters = 0;
        for (std::size_t stretch = 0; stretch < stretches_; ++stretch) {
            characters += counts_[2 * stretch];
        }
        if (characters != characters_) {
            changed_.store(true);
            return true;
        }
    }
    if (!cut(lines) || !report.write_pieces(*this)) {
        return false;
    }
    if (failed() || report.failed()) {
        return true;
    }
    // The bytes read again, piece by piece, against the first pass's.
    Checksum again;
    for (std::size_t index = 0; index < count_; ++index) {
        again.append(pieces_[index].checksum, *key_);
    }
    if (again != checksum_) {
        changed_.store(true);
    }
    return true;
}

bool BlocksReadAgain::cut(std::size_t lines)
{
    // The stretches as format() fills a thread's buffers, each with whole
    // stretches while their lines fit at their longest: a piece holds what
    // fits its two, or, where that would make more pieces than their
    // memory is kept to, what fits more.
    const std::size_t a_buffer = lines / 2;
    std::size_t buffers_a_piece = 2;
    const auto each_piece = [&](auto begun) {
        std::size_t pieces = 0, first = 0, characters = 0, buffers = 0, in_buffer = 0;
        for (std::size_t stretch = 0; stretch < stretches_; ++stretch) {
            const std::size_t matches = counts_[2 * stretch + 1];
            if (in_buffer > 0 && in_buffer + matches > a_buffer) {
                ++buffers;
                in_buffer = 0;
            }
            if (stretch == 0 || buffers == buffers_a_piece || stretch - first == kStretchesAPiece) {
                begun(pieces++, stretch, characters);
                first = stretch;
                buffers = 0;
                in_buffer = 0;
            }
            in_buffer += matches;
            characters += counts_[2 * stretch];
        }
        return pieces;
    };
    const auto count_only = [](std::size_t, std::size_t, std::size_t) {};
    while ((count_ = each_piece(count_only)) > kMostPieces && buffers_a_piece < stretches_) {
        buffers_a_piece *= 2;
    }
    pieces_.reset(new (std::nothrow) Piece[count_ + 1]);
    if (!pieces_) {
        return false;
    }
    each_piece([&](std::size_t index, std::size_t stretch, std::size_t characters) {
        pieces_[index].first_stretch = static_cast<std::uint32_t>(stretch);
        pieces_[index].first = static_cast<std::uint32_t>(characters);
    });
    pieces_[count_].first_stretch = static_cast<std::uint32_t>(stretches_); // where the last ends
    return true;
}

std::size_t BlocksReadAgain::format(std::size_t index, std::size_t& done, char* to,
                                    std::size_t capacity) const
{
    Piece& piece = pieces_[index];
    const std::size_t end = pieces_[index + 1].first_stretch;
    Reader reader(*this, stretch_end(end - 1));
    std::size_t bytes = 0;
    while (done < size(index)) {
        const std::size_t stretch = piece.first_stretch + done / stretch_;
        const std::uint64_t at = stretch_begin(piece.first_stretch) + done;
        // A stretch's lines go into one buffer, whole, where they fit.
        if (at == stretch_begin(stretch) && bytes > 0 &&
            std::size_t{counts_[2 * stretch + 1]} * kLongestLine > capacity - bytes) {
            return bytes;
        }
        std::size_t size = 0;
        const char* const block = reader.bytes(at, stretch_end(stretch), size);
        if (block == nullptr || failed()) {
            done = this->size(index); // nothing after a failure is written
            return bytes;
        }
        std::size_t walked = 0;
        while (walked < size) {
            const std::size_t room = (capacity - bytes) / kLongestLine;
            if (room == 0) {
                break;
            }
            std::uint32_t found[kFoundAtOnce];
            const Scan step =
                scan_(block + walked, size - walked, from_ + at + walked,
                      std::numeric_limits<std::size_t>::max(), target_,
                      static_cast<std::uint32_t>(piece.first + piece.characters + piece.in_stretch),
                      found, std::min(room, kFoundAtOnce), key_);
            walked += step.walked;
            piece.in_stretch += static_cast<std::uint32_t>(step.characters);
            piece.checksum.append(step.checksum, *key_);
            bytes += format_lines(found, step.found, to + bytes, line_end_);
        }
        done += walked;
        if (at + walked == stretch_end(stretch)) {
            if (piece.in_stretch != counts_[2 * stretch]) {
                changed_.store(true);
            }
            piece.characters += piece.in_stretch;
            piece.in_stretch = 0;
        }
        if (walked < size) {
            return bytes; // the buffer is full: the rest goes into the next one
        }
    }
    return bytes;
}

bool BlocksReadAgain::read_again(std::uint64_t offset, char* buffer, std::size_t wanted) const
{
    const ByteSource::Chunk chunk = read_fully(file_, offset, buffer, wanted);
    if (chunk.size == wanted) {
        return true;
    }
    // A failed read, or the file's end come too soon.
    const int error =
        chunk.error != 0 ? chunk.error : read_fully(file_, offset + chunk.size, buffer, 1).error;
    if (error != 0) {
        int none = 0;
        error_.compare_exchange_strong(none, error);
    } else {
        changed_.store(true);
    }
    return false;
}
