#include "file_threads.h"

#include "lines.h"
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
            const std::size_t at = shared.more->take(gaps, offset + chunk.size - shared.pass_from,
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
      line_end_(line_end), pieces_(new (std::nothrow) Piece[noted.blocks + 1])
{
    std::size_t characters = 0;
    for (std::size_t block = 0; pieces_ && block < noted.blocks; ++block) {
        if (block == 0 || pieces_[count_ - 1].bytes >= kPieceBytes) {
            Piece& piece = pieces_[count_++];
            piece.first_block = piece.at.block = block;
            piece.at.first = characters;
        }
        characters += noted.notes[block].characters;
        pieces_[count_ - 1].bytes += noted.notes[block].bytes;
    }
    if (pieces_) {
        pieces_[count_].first_block = noted.blocks; // where the last piece ends
    }
}

std::size_t BlocksReadAgain::format(std::size_t index, std::size_t& done, char* to,
                                    std::size_t capacity) const
{
    Cursor& at = pieces_[index].at;
    const std::size_t end = pieces_[index + 1].first_block;
    std::size_t bytes = 0;
    // Not on the stack: a thread's stack is as small as the limit on
    // stacks makes it, and that may be a few KiB. Without the memory, a
    // little at a time.
    const PlainArray<char> large = plain_array<char>(kReadAgain);
    char small[256];
    char* const block = large ? large.get() : small;
    const std::size_t block_size = large ? kReadAgain : sizeof small;
    for (; at.block < end; at.next_block()) {
        const BlockNote& note = noted_.notes[at.block];
        while (at.in_block < note.bytes) {
            if (failed()) {
                done = size(index); // nothing after a failure is written
                return bytes;
            }
            const std::uint64_t offset =
                from_ + at.block * std::uint64_t{noted_.block_size} + at.in_block;
            const std::size_t wanted = std::min(note.bytes - at.in_block, block_size);
            if (!read_again(offset, block, wanted)) {
                done = size(index);
                return bytes;
            }
            std::size_t walked = 0;
            while (walked < wanted) {
                const std::size_t room = (capacity - bytes) / kLongestLine;
                if (room == 0) {
                    break;
                }
                std::uint32_t found[kFoundAtOnce];
                const Scan step = scan_(block + walked, wanted - walked, offset + walked,
                                        std::numeric_limits<std::size_t>::max(), target_,
                                        static_cast<std::uint32_t>(at.first + at.characters), found,
                                        std::min(room, kFoundAtOnce), key_);
                walked += step.walked;
                at.characters += step.characters;
                at.checksum.append(step.checksum, *key_);
                bytes += format_lines(found, step.found, to + bytes, line_end_);
            }
            at.in_block += walked;
            done += walked;
            if (walked < wanted) {
                return bytes; // the buffer is full: the rest goes into the next one
            }
        }
        if (at.characters != note.characters || at.checksum != note.checksum) {
            changed_.store(true);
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
