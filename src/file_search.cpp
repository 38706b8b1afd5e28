#include "file_search.h"

#include "file_parts.h"
#include "file_walk.h"
#include "input_reader.h"
#include "report.h"
#include "search.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>

namespace {

using Status = InputReader::Status;

} // namespace

Outcome search_file(FileSource& file, OutputWriter& output, ScanKernel scan,
                    const FileWorkspace& work)
{
    Outcome outcome;
    // Whatever the bytes read, a file that the system records as written
    // while it was read has changed. Asked after the last read, before the
    // report that rests on it, or before telling of a failure that may be
    // the change's.
    const FileRecord at_start = file.record();
    const auto changed = [&] { return changed_between(at_start, file.record()); };
    const std::uint64_t size = file.size();
    FileFromStart from_start(file, scan, work);
    InputReader input(from_start, work.block, work.block_size);
    if (const Status status = input.read_int(outcome.count); status != Status::ok) {
        outcome.used = input.consumed();
        if ((status == Status::end_of_input && cut_while_read(file, size, outcome.used, work)) ||
            (status != Status::read_error && changed())) {
            return stopped_at(outcome, Outcome::Step::changed);
        }
        return stopped_at(outcome, Outcome::Step::count, status, input.error());
    }
    const std::size_t count = sequence_length(outcome.count);
    const std::uint64_t start = input.consumed();
    // A second reading checks the bytes from the input's start, the count
    // and the white space around it too.
    const Checksum count_checksum = from_start.checksum_to(start);
    // The bytes before the sequence read again, against the first reading;
    // false, with the outcome, when they differ or cannot be read.
    const auto count_read_again = [&](Outcome& stopped) {
        const Prefix again = read_again_before(file, scan, work, start);
        if (again.error != 0) {
            stopped = stopped_at(outcome, Outcome::Step::target, Status::read_error, again.error);
            return false;
        }
        if (!again.whole || again.checksum != count_checksum) {
            stopped = stopped_at(outcome, Outcome::Step::changed);
            return false;
        }
        return true;
    };

    // First pass: where the sequence ends, and the guess's positions while
    // they fit. Once they do not, the second pass reports them all, and the
    // rest of this one only counts.
    const char guess = guess_target(file, size, work);
    const FirstPass pass = first_pass(file, work, scan, start, size, count, guess);
    outcome.characters = pass.sequence.characters;
    outcome.used = pass.sequence.end;
    // The count's reading stopped where no digit stood: a digit there when
    // the file is read again means that the file changed.
    if (is_digit(pass.sequence.first) ||
        (pass.sequence.cut_short &&
         (cut_while_read(file, size, pass.sequence.end, work) || changed()))) {
        return stopped_at(outcome, Outcome::Step::changed);
    }
    if (pass.sequence.error != 0 || pass.sequence.cut_short) {
        return stopped_at(outcome, Outcome::Step::sequence, status_of_read(pass.sequence.error),
                          pass.sequence.error);
    }

    output.line(kPrompt);
    if (!output.flush()) {
        return stopped_at(outcome, Outcome::Step::output, Status::ok, output.error());
    }

    const Target target = read_target(file, work, pass.sequence.end);
    outcome.used = target.end;
    const bool ended = target.stop.error == 0 && target.stop.size == 0;
    if ((target.end == start + 1 && is_digit(target.value)) ||
        (ended && (cut_while_read(file, size, target.end, work) || changed()))) {
        return stopped_at(outcome, Outcome::Step::changed);
    }
    if (target.stop.error != 0 || ended) {
        return stopped_at(outcome, Outcome::Step::target, status_of_read(target.stop.error),
                          target.stop.error);
    }

    Report report(output, ReportShape{work.threads});
    const auto report_kept = [&](std::size_t kept) {
        std::for_each(work.positions, work.positions + kept,
                      [&](std::uint32_t position) { report.match(position); });
        return std::size_t{0};
    };
    bool reported = false;
    if (target.value == guess && !pass.overflowed) {
        if (changed()) {
            return stopped_at(outcome, Outcome::Step::changed);
        }
        report_kept(pass.sequence.kept);
        reported = true;
    } else if (target.value == guess && pass.noted.blocks > 0) {
        // More lines than the workspace holds: they cannot wait until they
        // are known to be true, so the threads read the blocks again.
        const BlocksReadAgain blocks(file, pass.noted, start, target.value, scan, work.key,
                                     output.line_end());
        reported = blocks.usable() && report.write_pieces(blocks);
        if (blocks.error() != 0) {
            return stopped_at(outcome, Outcome::Step::target, Status::read_error, blocks.error());
        }
        if (blocks.changed()) {
            return stopped_at(outcome, Outcome::Step::changed);
        }
        if (Outcome stopped; reported && !count_read_again(stopped)) {
            return stopped;
        }
        if (reported && changed()) {
            return stopped_at(outcome, Outcome::Step::changed);
        }
    }
    if (!reported) {
        // Second pass, over the same bytes, which must be the same as in the
        // first: the positions wait in the workspace until they are known to
        // be true, unless there are more of them than it holds. It ends
        // where the output fails.
        const Walk again = walk(
            file, work, scan, start, pass.sequence.end, count, target.value,
            [&](std::size_t kept) {
                return kept == work.positions_capacity ? report_kept(kept) : kept;
            },
            [&] { return report.failed(); });
        if (report.failed()) {
            return stopped_at(outcome, Outcome::Step::output, Status::ok, output.error());
        }
        if (again.error != 0) {
            return stopped_at(outcome, Outcome::Step::target, Status::read_error, again.error);
        }
        if (again.cut_short || again.end != pass.sequence.end ||
            again.checksum != pass.sequence.checksum) {
            return stopped_at(outcome, Outcome::Step::changed);
        }
        if (Outcome stopped; !count_read_again(stopped)) {
            return stopped;
        }
        if (changed()) {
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
