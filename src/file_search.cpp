#include "file_search.h"

#include "input_reader.h"
#include "report.h"
#include "search.h"
#include "white_space.h"

#include <algorithm>
#include <limits>

namespace {

using Status = InputReader::Status;

constexpr std::uint64_t kNoLimit = std::numeric_limits<std::uint64_t>::max();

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

// How far a walk through the file got.
struct Walk
{
    std::uint64_t end = 0;      // the offset just past the last character walked
    std::size_t characters = 0; // characters walked
    std::size_t kept = 0;       // positions still in the workspace
    Checksum checksum;          // of the bytes walked
    char first = 0;             // the byte at `from`, once it has been read
    int error = 0;              // the errno value of a read that failed
    bool cut_short = false;     // the file ended first
};

// Walks the file from `from`, no further than `limit`, until `count`
// characters have passed. The positions of `target` gather in the
// workspace; `keep` is told how many are there after every step and says
// how many to keep, so that it can report them or free their places.
template <class Keep>
Walk walk(FileSource& file, const FileWorkspace& work, ScanKernel scan, std::uint64_t from,
          std::uint64_t limit, std::size_t count, char target, Keep keep)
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
        std::size_t done = 0;
        while (done < chunk.size && walk.characters < count) {
            const Scan step = scan(work.block + done, chunk.size - done, count - walk.characters,
                                   target, static_cast<std::uint32_t>(walk.characters),
                                   work.positions + walk.kept, work.positions_capacity - walk.kept);
            done += step.walked;
            walk.characters += step.characters;
            walk.checksum.append(step.checksum, step.walked);
            walk.kept = keep(walk.kept + step.found);
        }
        walk.end += done;
    }
    return walk;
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

// The count's reading stopped at its end because no digit stood there: a
// digit there when the file is read again means that the file changed.
bool is_digit(char c)
{
    return static_cast<unsigned char>(c - '0') <= 9;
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
    // they fit.
    const char guess = guess_target(file, size, work);
    bool overflowed = false;
    const Walk sequence =
        walk(file, work, scan, start, kNoLimit, count, guess, [&](std::size_t kept) {
            overflowed = overflowed || kept == work.positions_capacity;
            return kept == work.positions_capacity ? 0 : kept;
        });
    outcome.characters = sequence.characters;
    outcome.used = sequence.end;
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
