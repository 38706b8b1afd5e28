#pragma once

// The file search's reading, for file_search.cpp and for the passes on
// threads in file_threads.cpp: a block at a time, the one walk over blocks
// that counts the characters, takes their checksum and keeps the positions
// of one of them, and what tells that the file changed while it was read.

#include "byte_source.h"
#include "file_search.h"
#include "input_reader.h"
#include "kept_positions.h"
#include "kernels.h"

#include <cstddef>
#include <cstdint>
#include <limits>

inline constexpr std::uint64_t kNoLimit = std::numeric_limits<std::uint64_t>::max();

// White space is never a character: a walk that looks for it only counts.
inline constexpr char kNothing = ' ';

// The checksum of `size` bytes that lie at `offset` in the file.
Checksum checksum_of(ScanKernel scan, const FileWorkspace& work, const char* bytes,
                     std::size_t size, std::uint64_t offset);

// The file from its start, as the reader takes the count from it, and the
// checksum of the bytes that the reader used up. The reader asks for more
// only once it has used up what it had, so a chunk it was handed is
// taken into the checksum whole when the next one is asked for.
class FileFromStart : public ByteSource
{
  public:
    FileFromStart(FileSource& file, ScanKernel scan, const FileWorkspace& work)
        : file_(file), scan_(scan), work_(work)
    {
    }

    Chunk read(char* buffer, std::size_t capacity) override;

    // The checksum of the bytes before `end`, which lies within the chunk
    // handed out last, or at its end; before the block is read into again.
    Checksum checksum_to(std::uint64_t end) const;

  private:
    FileSource& file_;
    ScanKernel scan_;
    const FileWorkspace& work_;
    std::uint64_t offset_ = 0;
    const char* last_ = nullptr;
    std::size_t last_size_ = 0;
    Checksum before_;
};

// Up to `wanted` bytes of the file from `offset` into `buffer`. Short only
// at the end; an error comes once the bytes before it have been handed out.
ByteSource::Chunk read_fully(FileSource& file, std::uint64_t offset, char* buffer,
                             std::size_t wanted);

// Up to a block of the file from `offset`, but not past `limit`.
ByteSource::Chunk read_block(FileSource& file, std::uint64_t offset, std::uint64_t limit,
                             const FileWorkspace& work);

// The character to look for usually ends the file, so the first pass
// records its positions on the way and a second pass is needed only when
// that guess was wrong or its positions did not fit.
char guess_target(FileSource& file, std::uint64_t size, const FileWorkspace& work);

// What a walk has passed so far.
struct Tally
{
    std::size_t characters = 0; // characters walked
    std::size_t kept = 0;       // positions still in the workspace
    Checksum checksum;          // of the bytes walked
};

// Scans the first `size` bytes of the workspace's block, which lie at
// `offset` in the file, until `count` characters have passed in all; how
// many bytes that took. The positions of
// `target` gather in the workspace; `keep` is told how many are there after
// every step and says how many to keep, so that it can report them or free
// their places. It may also change `target`, which each step reads anew.
template <class Keep>
std::size_t scan_block(const FileWorkspace& work, ScanKernel scan, std::size_t size,
                       std::uint64_t offset, std::size_t count, const char& target, Tally& tally,
                       Keep keep)
{
    std::size_t done = 0;
    while (done < size && tally.characters < count) {
        const Scan step =
            scan(work.block + done, size - done, offset + done, count - tally.characters, target,
                 static_cast<std::uint32_t>(tally.characters), work.positions + tally.kept,
                 work.positions_capacity - tally.kept, work.key);
        done += step.walked;
        tally.characters += step.characters;
        tally.checksum.append(step.checksum, *work.key);
        tally.kept = keep(tally.kept + step.found);
    }
    return done;
}

// How far a walk through the file got.
struct Walk : Tally
{
    std::uint64_t end = 0;  // the offset just past the last character walked
    char first = 0;         // the byte at `from`, once it has been read
    int error = 0;          // the errno value of a read that failed
    bool cut_short = false; // the file ended first
};

// Walks the file from `from`, no further than `limit`, until `count`
// characters have passed, scanning as scan_block does, or until `stopped()`
// says, before a block, that the walk is no longer wanted.
template <class Keep, class Stopped>
Walk walk(FileSource& file, const FileWorkspace& work, ScanKernel scan, std::uint64_t from,
          std::uint64_t limit, std::size_t count, const char& target, Keep keep, Stopped stopped)
{
    Walk walk;
    walk.end = from;
    while (walk.characters < count && !stopped()) {
        const ByteSource::Chunk chunk = read_block(file, walk.end, limit, work);
        if (chunk.error != 0 || chunk.size == 0) {
            walk.error = chunk.error;
            walk.cut_short = chunk.error == 0;
            return walk;
        }
        if (walk.end == from) {
            walk.first = work.block[0];
        }
        walk.end += scan_block(work, scan, chunk.size, walk.end, count, target, walk, keep);
    }
    return walk;
}

template <class Keep>
Walk walk(FileSource& file, const FileWorkspace& work, ScanKernel scan, std::uint64_t from,
          std::uint64_t limit, std::size_t count, const char& target, Keep keep)
{
    return walk(file, work, scan, from, limit, count, target, keep, [] { return false; });
}

// How a first pass keeps the guess's positions: in the workspace while
// they fit, and each time they fill it, in `more`, each `plus` more than
// the walk says. Once they fit neither, the walk only counts, and
// `overflowed` says that the second pass must report them all.
inline auto kept_while_they_fit(const FileWorkspace& work, KeptPositions& more, std::uint32_t plus,
                                bool& overflowed, char& sought)
{
    return [&work, &more, plus, &overflowed, &sought](std::size_t kept) {
        if (kept < work.positions_capacity) {
            return kept;
        }
        if (!overflowed && !more.keep(work.positions, kept, plus)) {
            overflowed = true;
            sought = kNothing;
        }
        return std::size_t{0};
    };
}

// Where the character to look for was found, or what stopped the search.
struct Target
{
    std::uint64_t end = 0; // just past it, or where the file ended
    char value = 0;
    ByteSource::Chunk stop; // the read that found it (size > 0), ended or failed
};

// The first character from `from` on that is not white space, however far.
Target read_target(FileSource& file, const FileWorkspace& work, std::uint64_t from);

// A file that ended at `end`, before the size it had at the start, was cut
// while it was read: it is smaller now, or it has grown again and holds
// bytes there after all. A file whose size was never true (as some system
// files give) has not.
bool cut_while_read(FileSource& file, std::uint64_t size_at_start, std::uint64_t end,
                    const FileWorkspace& work);

// Whether the file was written, cut short or replaced between two of the
// system's records of it. A link taken away, as when another file is
// renamed over this one, moves the time of the status change too, but the
// open file still holds what it held: then the time of the last write says.
bool changed_between(const FileRecord& before, const FileRecord& after);

// The file's bytes before `end` read again: their checksum, or what kept
// them from being read whole.
struct Prefix
{
    Checksum checksum;
    int error = 0;
    bool whole = true;
};

// The bytes before `end` read again.
Prefix read_again_before(FileSource& file, ScanKernel scan, const FileWorkspace& work,
                         std::uint64_t end);

// What a read that stopped a step says: a failure, or the input's end.
InputReader::Status status_of_read(int error);
