#include "file_search.h"

#include "file_threads.h"
#include "file_walk.h"
#include "input_reader.h"
#include "report.h"
#include "search.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>

namespace {

using Status = InputReader::Status;

// How a way of reporting ended: the positions reported, the run stopped,
// or (the blocks read again on threads only) nothing reported, for the
// second walk to report them all.
enum class Reported { yes, stopped, no };

// One run on a file, step by step: what the steps share, and the outcome
// so far. A step that fails sets the outcome and says false.
class FileRun
{
  public:
    FileRun(FileSource& file, OutputWriter& output, ScanKernel scan, const FileWorkspace& work)
        : file_(file), output_(output), scan_(scan), work_(work), at_start_(file.record()),
          size_(file.size()), more_(work.kept_budget)
    {
    }

    const Outcome& outcome() const { return outcome_; }

    bool read_count();
    bool walk_sequence();
    bool prompt();
    bool read_target();
    bool report();

  private:
    bool stop(Outcome::Step step, Status status = Status::ok, int error = 0)
    {
        outcome_ = stopped_at(outcome_, step, status, error);
        return false;
    }

    // Whatever the bytes read, a file that the system records as written
    // while it was read has changed. Asked after the last read, before the
    // report that rests on it, or before telling of a failure that may be
    // the change's.
    bool changed() const { return changed_between(at_start_, file_.record()); }

    // Whether the file ended at `end` because it was cut, or changed.
    bool cut_or_changed(std::uint64_t end) const
    {
        return cut_while_read(file_, size_, end, work_) || changed();
    }

    // After the sequence's second reading: the bytes before it read again,
    // against the first reading, and then the system's record; false, with
    // the outcome, when they differ or cannot be read.
    bool same_as_first_read();

    // Reports the positions kept in the workspace; none are kept after.
    std::size_t report_positions(Report& report, std::size_t kept) const
    {
        std::for_each(work_.positions, work_.positions + kept,
                      [&](std::uint32_t position) { report.match(position); });
        return 0;
    }

    Reported report_kept(Report& report, const ReportShape& shape);
    Reported report_blocks_read_again(Report& report);
    Reported report_second_walk(Report& report);

    FileSource& file_;
    OutputWriter& output_;
    const ScanKernel scan_;
    const FileWorkspace& work_;
    const FileRecord at_start_;
    const std::uint64_t size_;
    Outcome outcome_;
    std::size_t count_ = 0;
    std::uint64_t start_ = 0; // where the sequence begins
    Checksum count_checksum_;
    char guess_ = 0;
    KeptPositions more_; // the guess's positions that overflowed the workspace
    FirstPass pass_;
    Target target_;
};

bool FileRun::read_count()
{
    FileFromStart from_start(file_, scan_, work_);
    InputReader input(from_start, work_.block, work_.block_size);
    if (const Status status = input.read_int(outcome_.count); status != Status::ok) {
        outcome_.used = input.consumed();
        if ((status == Status::end_of_input &&
             cut_while_read(file_, size_, outcome_.used, work_)) ||
            (status != Status::read_error && changed())) {
            return stop(Outcome::Step::changed);
        }
        return stop(Outcome::Step::count, status, input.error());
    }
    count_ = sequence_length(outcome_.count);
    start_ = input.consumed();
    // A second reading checks the bytes from the input's start, the count
    // and the white space around it too.
    count_checksum_ = from_start.checksum_to(start_);
    return true;
}

bool FileRun::same_as_first_read()
{
    const Prefix again = read_again_before(file_, scan_, work_, start_);
    if (again.error != 0) {
        return stop(Outcome::Step::target, Status::read_error, again.error);
    }
    if (!again.whole || again.checksum != count_checksum_ || changed()) {
        return stop(Outcome::Step::changed);
    }
    return true;
}

// First pass: where the sequence ends, and the guess's positions while they
// fit. Once they do not, the second pass reports them all, and the rest of
// this one only counts.
bool FileRun::walk_sequence()
{
    guess_ = guess_target(file_, size_, work_);
    pass_ = first_pass(file_, work_, scan_, start_, size_, count_, guess_, more_);
    const Walk& sequence = pass_.sequence;
    outcome_.characters = sequence.characters;
    outcome_.used = sequence.end;
    // The count's reading stopped where no digit stood: a digit there when
    // the file is read again means that the file changed.
    if (is_digit(sequence.first) || (sequence.cut_short && cut_or_changed(sequence.end))) {
        return stop(Outcome::Step::changed);
    }
    if (sequence.error != 0 || sequence.cut_short) {
        return stop(Outcome::Step::sequence, status_of_read(sequence.error), sequence.error);
    }
    return true;
}

bool FileRun::prompt()
{
    output_.line(kPrompt);
    if (!output_.flush()) {
        return stop(Outcome::Step::output, Status::ok, output_.error());
    }
    return true;
}

bool FileRun::read_target()
{
    target_ = ::read_target(file_, work_, pass_.sequence.end);
    outcome_.used = target_.end;
    const bool ended = target_.stop.error == 0 && target_.stop.size == 0;
    if ((target_.end == start_ + 1 && is_digit(target_.value)) ||
        (ended && cut_or_changed(target_.end))) {
        return stop(Outcome::Step::changed);
    }
    if (target_.stop.error != 0 || ended) {
        return stop(Outcome::Step::target, status_of_read(target_.stop.error), target_.stop.error);
    }
    return true;
}

bool FileRun::report()
{
    ReportShape shape{work_.threads};
    shape.buffer = work_.report_buffer;
    Report report(output_, shape);
    Reported reported = Reported::no;
    if (target_.value == guess_ && !pass_.overflowed) {
        reported = report_kept(report, shape);
    } else if (target_.value == guess_ && pass_.noted.blocks > 0) {
        reported = report_blocks_read_again(report);
    }
    if (reported == Reported::no) {
        reported = report_second_walk(report);
    }
    if (reported == Reported::stopped) {
        return false;
    }
    report.finish();
    if (!output_.flush()) {
        return stop(Outcome::Step::output, Status::ok, output_.error());
    }
    return true;
}

// The guess was right and its positions fit: the first pass found them all,
// the last in the workspace and any before them kept apart, which are
// formatted on the threads where they are many.
Reported FileRun::report_kept(Report& report, const ReportShape& shape)
{
    if (changed()) {
        stop(Outcome::Step::changed);
        return Reported::stopped;
    }
    const KeptPieces pieces(more_, output_.line_end(), report.lines_a_thread_holds());
    if (more_.positions() < shape.before_threads || !pieces.usable() ||
        !report.write_pieces(pieces)) {
        more_.for_each([&](std::uint32_t position) { report.match(position); });
    }
    report_positions(report, pass_.sequence.kept);
    return Reported::yes;
}

// More lines than the workspace holds: they cannot wait until they are
// known to be true, so the threads read the blocks again.
Reported FileRun::report_blocks_read_again(Report& report)
{
    BlocksReadAgain blocks(file_, pass_.noted, start_, target_.value, scan_, work_.key,
                           output_.line_end());
    const bool reported = blocks.write(report);
    if (blocks.error() != 0) {
        stop(Outcome::Step::target, Status::read_error, blocks.error());
        return Reported::stopped;
    }
    if (blocks.changed()) {
        stop(Outcome::Step::changed);
        return Reported::stopped;
    }
    if (!reported) {
        return Reported::no;
    }
    if (!same_as_first_read()) {
        return Reported::stopped;
    }
    return Reported::yes;
}

// Second pass, over the same bytes, which must be the same as in the first:
// the positions wait in the workspace until they are known to be true,
// unless there are more of them than it holds. It ends where the output
// fails.
Reported FileRun::report_second_walk(Report& report)
{
    const Walk again = walk(
        file_, work_, scan_, start_, pass_.sequence.end, count_, target_.value,
        [&](std::size_t kept) {
            return kept == work_.positions_capacity ? report_positions(report, kept) : kept;
        },
        [&] { return report.failed(); });
    if (report.failed()) {
        stop(Outcome::Step::output, Status::ok, output_.error());
        return Reported::stopped;
    }
    if (again.error != 0) {
        stop(Outcome::Step::target, Status::read_error, again.error);
        return Reported::stopped;
    }
    if (again.cut_short || again.end != pass_.sequence.end ||
        again.checksum != pass_.sequence.checksum) {
        stop(Outcome::Step::changed);
        return Reported::stopped;
    }
    if (!same_as_first_read()) {
        return Reported::stopped;
    }
    report_positions(report, again.kept);
    return Reported::yes;
}

} // namespace

Outcome search_file(FileSource& file, OutputWriter& output, ScanKernel scan,
                    const FileWorkspace& work)
{
    FileRun run(file, output, scan, work);
    if (run.read_count() && run.walk_sequence() && run.prompt() && run.read_target()) {
        run.report();
    }
    return run.outcome();
}
