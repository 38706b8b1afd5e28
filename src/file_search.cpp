#include "file_search.h"

#include "input_reader.h"
#include "report.h"
#include "search.h"
#include "white_space.h"

#include "worker_threads.h"

#include <algorithm>
#include <cstdlib>
#include <limits>
#include <memory>
#include <new>

namespace {

using Status = InputReader::Status;

constexpr std::uint64_t kNoLimit = std::numeric_limits<std::uint64_t>::max();

// White space is never a character: a walk that looks for it only counts.
constexpr char kNothing = ' ';

// The file from its start, as the reader takes the count from it.
class FileFromStart : public ByteSource
{
  public:
    explicit FileFromStart(FileSource& file) : file_(file) {}

    Chunk read(char* buffer, std::size_t capacity) override
    {
        const Chunk chunk = file_.read_at(offset_, buffer, capacity);
        offset_ += chunk.size;
        return chunk;
    }

  private:
    FileSource& file_;
    std::uint64_t offset_ = 0;
};

// Up to a block of the file from `offset`, but not past `limit`. Short only
// at the end; an error comes once the bytes before it have been handed out.
ByteSource::Chunk read_block(FileSource& file, std::uint64_t offset, std::uint64_t limit,
                             const FileWorkspace& work)
{
    const std::size_t wanted =
        static_cast<std::size_t>(std::min<std::uint64_t>(work.block_size, limit - offset));
    std::size_t got = 0;
    while (got < wanted) {
        const ByteSource::Chunk chunk = file.read_at(offset + got, work.block + got, wanted - got);
        if (chunk.error != 0) {
            return {got, got == 0 ? chunk.error : 0};
        }
        if (chunk.size == 0) {
            break;
        }
        got += chunk.size;
    }
    return {got, 0};
}

// The character to look for usually ends the file, so the first pass
// records its positions on the way and a second pass is needed only when
// that guess was wrong or its positions did not fit.
char guess_target(FileSource& file, std::uint64_t size, const FileWorkspace& work)
{
    const std::uint64_t tail = std::min<std::uint64_t>({size, 4096, work.block_size});
    const ByteSource::Chunk chunk = read_block(file, size - tail, size, work);
    for (std::size_t i = chunk.error != 0 ? 0 : chunk.size; i > 0; --i) {
        if (!is_white_space(work.block[i - 1])) {
            return work.block[i - 1];
        }
    }
    return '\0';
}

// What a walk has passed so far.
struct Tally
{
    std::size_t characters = 0; // characters walked
    std::size_t kept = 0;       // positions still in the workspace
    Checksum checksum;          // of the bytes walked
};

// Scans the first `size` bytes of the workspace's block until `count`
// characters have passed in all; how many bytes that took. The positions of
// `target` gather in the workspace; `keep` is told how many are there after
// every step and says how many to keep, so that it can report them or free
// their places. It may also change `target`, which each step reads anew.
template <class Keep>
std::size_t scan_block(const FileWorkspace& work, ScanKernel scan, std::size_t size,
                       std::size_t count, const char& target, Tally& tally, Keep keep)
{
    std::size_t done = 0;
    while (done < size && tally.characters < count) {
        const Scan step = scan(work.block + done, size - done, count - tally.characters, target,
                               static_cast<std::uint32_t>(tally.characters),
                               work.positions + tally.kept, work.positions_capacity - tally.kept);
        done += step.walked;
        tally.characters += step.characters;
        tally.checksum.append(step.checksum, step.walked);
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
// characters have passed, scanning as scan_block does.
template <class Keep>
Walk walk(FileSource& file, const FileWorkspace& work, ScanKernel scan, std::uint64_t from,
          std::uint64_t limit, std::size_t count, const char& target, Keep keep)
{
    Walk walk;
    walk.end = from;
    while (walk.characters < count) {
        const ByteSource::Chunk chunk = read_block(file, walk.end, limit, work);
        if (chunk.error != 0 || chunk.size == 0) {
            walk.error = chunk.error;
            walk.cut_short = chunk.error == 0;
            return walk;
        }
        if (walk.end == from) {
            walk.first = work.block[0];
        }
        walk.end += scan_block(work, scan, chunk.size, count, target, walk, keep);
    }
    return walk;
}

// How a first pass keeps the guess's positions: while they fit. Once they
// fill the workspace, the walk only counts, and `overflowed` says that the
// second pass must report them all.
auto kept_while_they_fit(std::size_t capacity, bool& overflowed, char& sought)
{
    return [capacity, &overflowed, &sought](std::size_t kept) {
        if (kept < capacity) {
            return kept;
        }
        overflowed = true;
        sought = kNothing;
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
Target read_target(FileSource& file, const FileWorkspace& work, std::uint64_t from)
{
    Target target;
    for (target.end = from;;) {
        target.stop = read_block(file, target.end, kNoLimit, work);
        if (target.stop.error != 0 || target.stop.size == 0) {
            return target;
        }
        const std::size_t blank = white_space_run(work.block, target.stop.size);
        target.end += blank;
        if (blank != target.stop.size) {
            target.value = work.block[blank];
            ++target.end;
            return target;
        }
    }
}

// A file that ends before the size it had at the start was cut while it was
// read; a file whose size was never true (as some system files give) has not.
bool shrank(FileSource& file, std::uint64_t size_at_start)
{
    return file.size() < size_at_start;
}

constexpr std::size_t kPartBlock = std::size_t{256} << 10;

// What a part's walk noted about one block of it.
struct BlockNote
{
    std::uint64_t offset = 0;
    std::size_t bytes = 0; // 0 where the file ended
    std::size_t characters = 0;
    std::size_t kept_before = 0; // the part's positions from the blocks before
    Checksum checksum;
    int error = 0;
};

// A part of the file that one thread walks, noting every block, with the
// guess's positions in a share of the workspace's.
struct Part
{
    FileSource* file = nullptr;
    FileWorkspace work{}; // its own block and share of the positions
    ScanKernel scan = nullptr;
    char guess = 0;
    std::uint64_t from = 0, limit = 0;
    BlockNote* notes = nullptr;
    std::size_t noted = 0;
    Tally tally; // of the blocks noted so far
    bool overflowed = false;
    char first = 0; // the byte at `from`
};

void walk_part(void* argument)
{
    Part& part = *static_cast<Part*>(argument);
    char sought = part.work.positions_capacity == 0 ? kNothing : part.guess;
    part.overflowed = part.work.positions_capacity == 0;
    const auto keep = kept_while_they_fit(part.work.positions_capacity, part.overflowed, sought);
    for (std::uint64_t at = part.from; at < part.limit;) {
        const ByteSource::Chunk chunk = read_block(*part.file, at, part.limit, part.work);
        BlockNote& note = part.notes[part.noted++];
        note.offset = at;
        note.bytes = chunk.size;
        note.kept_before = part.tally.kept;
        note.error = chunk.error;
        if (chunk.error != 0 || chunk.size == 0) {
            return;
        }
        if (at == part.from) {
            part.first = part.work.block[0];
        }
        // The block's own checksum, beside the part's count of characters.
        Tally block = part.tally;
        block.checksum = Checksum();
        scan_block(part.work, part.scan, chunk.size, std::numeric_limits<std::size_t>::max(),
                   sought, block, keep);
        note.characters = block.characters - part.tally.characters;
        note.checksum = block.checksum;
        part.tally.characters = block.characters;
        part.tally.kept = block.kept;
        at += chunk.size;
    }
}

// The first pass on several threads, for a large file: each walks a part
// of it, and the parts' blocks then add up, in order, to the one that holds
// the count-th character, which is walked again to its exact end. The
// result is what one walk from `from` would give. False when the threads'
// memory could not be had, or the sequence goes on past `size`, where the
// file grew: then one walk does it all.
bool walk_in_parts(FileSource& file, const FileWorkspace& work, ScanKernel scan, std::uint64_t from,
                   std::uint64_t size, std::size_t count, char guess, Walk& result,
                   bool& overflowed)
{
    // Smaller blocks than one thread reads with: their fresh pages cost each
    // thread its start, and the threads together still read at full speed.
    const std::size_t block_size = std::min<std::size_t>(work.block_size, kPartBlock);
    const std::uint64_t bytes = size - from;
    const std::uint64_t blocks = (bytes + block_size - 1) / block_size;
    const std::size_t parts =
        static_cast<std::size_t>(std::min<std::uint64_t>(work.threads, blocks));
    const std::uint64_t part_blocks = (blocks + parts - 1) / parts;
    const std::size_t notes_a_part = static_cast<std::size_t>(part_blocks) + 1;
    const std::unique_ptr<Part[]> part(new (std::nothrow) Part[parts]);
    const std::unique_ptr<char[]> blocks_memory(new (std::nothrow) char[(parts - 1) * block_size]);
    const std::unique_ptr<BlockNote[]> notes(new (std::nothrow) BlockNote[parts * notes_a_part]);
    const std::unique_ptr<WorkerThread[]> threads(new (std::nothrow) WorkerThread[parts]);
    if (!part || !blocks_memory || !notes || !threads) {
        return false;
    }
    const std::size_t share = work.positions_capacity / parts;
    for (std::size_t p = 0; p < parts; ++p) {
        Part& each = part[p];
        each.file = &file;
        each.work = work;
        each.work.block = p == 0 ? work.block : blocks_memory.get() + (p - 1) * block_size;
        each.work.block_size = block_size;
        each.work.positions = work.positions + p * share;
        each.work.positions_capacity = share;
        each.scan = scan;
        each.guess = guess;
        each.from = std::min(size, from + p * part_blocks * block_size);
        each.limit = std::min(size, each.from + part_blocks * block_size);
        each.notes = notes.get() + p * notes_a_part;
    }
    std::unique_ptr<bool[]> started(new (std::nothrow) bool[parts]());
    if (!started) {
        return false;
    }
    for (std::size_t p = 1; p < parts; ++p) {
        started[p] = threads[p].start(walk_part, &part[p]);
    }
    walk_part(&part[0]);
    for (std::size_t p = 1; p < parts; ++p) {
        if (started[p]) {
            threads[p].join();
        } else {
            walk_part(&part[p]);
        }
    }

    // The blocks in order, until the one that holds the count-th character.
    Walk merged;
    merged.end = from;
    merged.first = part[0].first;
    std::size_t characters = 0, kept = 0;
    for (std::size_t p = 0; p < parts; ++p) {
        const Part& each = part[p];
        const std::size_t base = characters;
        for (std::size_t n = 0; n < each.noted; ++n) {
            const BlockNote& note = each.notes[n];
            if (note.error != 0 || note.bytes == 0) {
                merged.error = note.error;
                merged.cut_short = note.error == 0;
                merged.characters = characters;
                merged.kept = kept;
                result = merged;
                return true;
            }
            overflowed = overflowed || each.overflowed;
            if (characters + note.characters >= count) {
                // Walked again to its exact end; its positions follow the others.
                FileWorkspace rest = work;
                rest.positions = work.positions + kept;
                rest.positions_capacity = work.positions_capacity - kept;
                char sought = overflowed ? kNothing : guess;
                const Walk tail = walk(
                    file, rest, scan, note.offset, note.offset + note.bytes, count - characters,
                    sought, kept_while_they_fit(rest.positions_capacity, overflowed, sought));
                if (tail.error != 0 || tail.cut_short) {
                    return false; // the block changed under us: one walk says how
                }
                std::for_each(rest.positions, rest.positions + tail.kept,
                              [&](std::uint32_t& position) {
                                  position += static_cast<std::uint32_t>(characters);
                              });
                merged.checksum.append(tail.checksum, tail.end - note.offset);
                merged.end = tail.end;
                merged.characters = count;
                merged.kept = overflowed ? 0 : kept + tail.kept;
                result = merged;
                return true;
            }
            const std::size_t until =
                n + 1 < each.noted ? each.notes[n + 1].kept_before : each.tally.kept;
            for (std::size_t i = note.kept_before; i < until && !each.overflowed; ++i) {
                work.positions[kept++] = each.work.positions[i] + static_cast<std::uint32_t>(base);
            }
            merged.checksum.append(note.checksum, note.bytes);
            merged.end = note.offset + note.bytes;
            characters += note.characters;
        }
    }
    return false;
}

Status status_of_read(int error)
{
    return error != 0 ? Status::read_error : Status::end_of_input;
}

} // namespace

Outcome search_file(FileSource& file, OutputWriter& output, ScanKernel scan,
                    const FileWorkspace& work)
{
    Outcome outcome;
    const std::uint64_t size = file.size();
    FileFromStart from_start(file);
    InputReader input(from_start, work.block, work.block_size);
    if (const Status status = input.read_int(outcome.count); status != Status::ok) {
        outcome.used = input.consumed();
        return stopped_at(outcome, Outcome::Step::count, status, input.error());
    }
    const std::size_t count = sequence_length(outcome.count);
    const std::uint64_t start = input.consumed();

    // First pass: where the sequence ends, and the guess's positions while
    // they fit. Once they do not, the second pass reports them all, and the
    // rest of this one only counts.
    const char guess = guess_target(file, size, work);
    char sought = guess;
    bool overflowed = false;
    Walk sequence;
    const bool in_parts =
        work.threads > 1 && file.reads_apart() && count > 0 && size > start &&
        size - start >= work.parts_from &&
        walk_in_parts(file, work, scan, start, size, count, guess, sequence, overflowed);
    if (!in_parts) {
        overflowed = false;
        sequence = walk(file, work, scan, start, kNoLimit, count, sought,
                        kept_while_they_fit(work.positions_capacity, overflowed, sought));
    }
    outcome.characters = sequence.characters;
    outcome.used = sequence.end;
    // The count's reading stopped where no digit stood: a digit there when
    // the file is read again means that the file changed.
    if (is_digit(sequence.first) || (sequence.cut_short && shrank(file, size))) {
        return stopped_at(outcome, Outcome::Step::changed);
    }
    if (sequence.error != 0 || sequence.cut_short) {
        return stopped_at(outcome, Outcome::Step::sequence, status_of_read(sequence.error),
                          sequence.error);
    }

    output.line(kPrompt);
    if (!output.flush()) {
        return stopped_at(outcome, Outcome::Step::output, Status::ok, output.error());
    }

    const Target target = read_target(file, work, sequence.end);
    outcome.used = target.end;
    const bool ended = target.stop.error == 0 && target.stop.size == 0;
    if ((target.end == start + 1 && is_digit(target.value)) || (ended && shrank(file, size))) {
        return stopped_at(outcome, Outcome::Step::changed);
    }
    if (target.stop.error != 0 || ended) {
        return stopped_at(outcome, Outcome::Step::target, status_of_read(target.stop.error),
                          target.stop.error);
    }

    Report report(output);
    const auto report_kept = [&](std::size_t kept) {
        std::for_each(work.positions, work.positions + kept,
                      [&](std::uint32_t position) { report.match(position); });
        return std::size_t{0};
    };
    if (target.value == guess && !overflowed) {
        report_kept(sequence.kept);
    } else {
        // Second pass, over the same bytes, which must be the same as in the
        // first: the positions wait in the workspace until they are known to
        // be true, unless there are more of them than it holds.
        const Walk again =
            walk(file, work, scan, start, sequence.end, count, target.value, [&](std::size_t kept) {
                return kept == work.positions_capacity ? report_kept(kept) : kept;
            });
        if (again.error != 0) {
            return stopped_at(outcome, Outcome::Step::target, Status::read_error, again.error);
        }
        if (again.cut_short || again.end != sequence.end || again.checksum != sequence.checksum) {
            return stopped_at(outcome, Outcome::Step::changed);
        }
        report_kept(again.kept);
    }
    report.finish();
    if (!output.flush()) {
        return stopped_at(outcome, Outcome::Step::output, Status::ok, output.error());
    }
    return outcome;
}

unsigned chosen_file_threads()
{
    static const unsigned chosen = [] {
        const char* asked = std::getenv("CHARSEARCH_THREADS");
        const int threads = asked != nullptr ? std::atoi(asked) : 0;
        if (threads > 0) {
            return static_cast<unsigned>(std::min(threads, 64));
        }
        return std::min(available_processors(), 8u);
    }();
    return chosen;
}
