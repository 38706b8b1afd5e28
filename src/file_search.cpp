#include "file_search.h"

#include "input_reader.h"
#include "report.h"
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
char guess_target(FileSource& file, const FileWorkspace& work)
{
    const std::uint64_t size = file.size();
    const std::uint64_t tail = std::min<std::uint64_t>({size, 4096, work.block_size});
    const ByteSource::Chunk chunk = read_block(file, size - tail, size, work);
    for (std::size_t i = chunk.error != 0 ? 0 : chunk.size; i > 0; --i) {
        if (!is_white_space(work.block[i - 1])) {
            return work.block[i - 1];
        }
    }
    return '\0';
}

Outcome failed(Outcome outcome, Outcome::Step step, Status status, int error = 0)
{
    outcome.failed = step;
    outcome.status = status;
    outcome.error = error;
    return outcome;
}

} // namespace

Outcome search_file(FileSource& file, OutputWriter& output, ScanKernel scan,
                    const FileWorkspace& work)
{
    Outcome outcome;
    FileFromStart from_start(file);
    InputReader input(from_start, work.block, work.block_size);
    if (const Status status = input.read_int(outcome.count); status != Status::ok) {
        return failed(outcome, Outcome::Step::count, status, input.error());
    }
    const std::size_t count = outcome.count > 0 ? static_cast<std::size_t>(outcome.count) : 0;
    const std::uint64_t start = input.consumed();

    // First pass: find where the sequence ends, recording the guess's
    // positions while they fit.
    const char guess = guess_target(file, work);
    std::uint64_t end = start;
    std::size_t found = 0;
    bool overflowed = false;
    while (outcome.stored < count) {
        const ByteSource::Chunk chunk = read_block(file, end, kNoLimit, work);
        if (chunk.error != 0 || chunk.size == 0) {
            return failed(outcome, Outcome::Step::sequence,
                          chunk.error != 0 ? Status::read_error : Status::end_of_input,
                          chunk.error);
        }
        std::size_t done = 0;
        while (done < chunk.size && outcome.stored < count) {
            const Scan step = scan(work.block + done, chunk.size - done, count - outcome.stored,
                                   guess, static_cast<std::uint32_t>(outcome.stored),
                                   work.positions + found, work.room - found);
            done += step.walked;
            outcome.stored += step.characters;
            found += step.found;
            if (found == work.room) {
                overflowed = true;
                found = 0;
            }
        }
        end += done;
    }

    output.line(kPrompt);
    if (!output.flush()) {
        return failed(outcome, Outcome::Step::output, Status::ok, output.error());
    }

    char target = 0;
    for (std::uint64_t at = end;;) {
        const ByteSource::Chunk chunk = read_block(file, at, kNoLimit, work);
        if (chunk.error != 0 || chunk.size == 0) {
            return failed(outcome, Outcome::Step::target,
                          chunk.error != 0 ? Status::read_error : Status::end_of_input,
                          chunk.error);
        }
        const char* const block_end = work.block + chunk.size;
        const char* const first =
            std::find_if_not<const char*>(work.block, block_end, is_white_space);
        if (first != block_end) {
            target = *first;
            break;
        }
        at += chunk.size;
    }

    Report report(output);
    if (target == guess && !overflowed) {
        std::for_each(work.positions, work.positions + found,
                      [&](std::uint32_t position) { report.match(position); });
    } else {
        // Second pass over the sequence alone, reporting as it goes.
        std::size_t characters = 0;
        for (std::uint64_t at = start; characters < count;) {
            const ByteSource::Chunk chunk = read_block(file, at, end, work);
            if (chunk.error != 0) {
                return failed(outcome, Outcome::Step::target, Status::read_error, chunk.error);
            }
            if (chunk.size == 0) {
                return failed(outcome, Outcome::Step::changed, Status::ok);
            }
            std::size_t done = 0;
            while (done < chunk.size && characters < count) {
                const Scan step =
                    scan(work.block + done, chunk.size - done, count - characters, target,
                         static_cast<std::uint32_t>(characters), work.positions, work.room);
                std::for_each(work.positions, work.positions + step.found,
                              [&](std::uint32_t position) { report.match(position); });
                done += step.walked;
                characters += step.characters;
            }
            at += done;
        }
    }
    report.finish();
    if (!output.flush()) {
        return failed(outcome, Outcome::Step::output, Status::ok, output.error());
    }
    return outcome;
}
