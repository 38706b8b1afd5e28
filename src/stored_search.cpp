#include "stored_search.h"

#include "formatting_pool.h"
#include "kernels.h"
#include "lines.h"
#include "plain_memory.h"
#include "worker_threads.h"

#include <algorithm>
#include <memory>
#include <new>

namespace {

constexpr std::size_t kFoundAtOnce = 512;

// Walks sequence[from + done, from + count) and hands `take` the positions
// of `target` a few at a time, as many as it last said it takes (at first
// `capacity`), until it says none. Moves `done` on to where it stopped. The
// sequence holds characters only, so that the scan kernel's count of
// characters before a match is its position.
template <class Take>
void for_each_match(ScanKernel scan, const char* sequence, std::size_t from, std::size_t count,
                    std::size_t& done, char target, std::size_t capacity, Take take)
{
    std::uint32_t found[kFoundAtOnce];
    while (done < count && capacity > 0) {
        const Scan step = scan(sequence + from + done, count - done, 0, count - done, target,
                               static_cast<std::uint32_t>(from + done), found,
                               std::min(capacity, kFoundAtOnce), nullptr);
        done += step.walked;
        capacity = take(found, step.found);
    }
}

// A part of a stored sequence that a thread searches ahead of the main
// one, recording the first of its matches. It is searched a slice at a
// time, so that it stops soon after the report's output has failed.
struct AheadPart : PlainlyAllocated
{
    static constexpr std::size_t kSlice = std::size_t{1} << 20;

    ScanKernel scan = nullptr;
    const char* sequence = nullptr;
    std::size_t from = 0;
    std::size_t end = 0;
    char target = 0;
    std::uint32_t* positions = nullptr;
    std::size_t capacity = 0;
    const Report* report = nullptr;
    Scan result; // its walked and found
    bool started = false;
    WorkerThread thread; // last, so that it is joined before the rest goes

    static void search(void* self)
    {
        AheadPart& part = *static_cast<AheadPart*>(self);
        for (std::size_t at = part.from; at < part.end && !part.report->failed();) {
            const std::size_t size = std::min(kSlice, part.end - at);
            const Scan step = part.scan(
                part.sequence + at, size, 0, size, part.target, static_cast<std::uint32_t>(at),
                part.positions + part.result.found, part.capacity - part.result.found, nullptr);
            part.result.walked += step.walked;
            part.result.found += step.found;
            at += step.walked;
            if (step.walked < size) {
                return; // as many positions as it records
            }
        }
    }
};

// Walks sequence[done, count) as for_each_match does. A long stretch with
// few matches costs one search at memory speed, which several threads
// share: it is cut into as many parts as there are threads (each at least
// `shape.ahead` long), the first searched by the main thread, the others
// ahead of it, each recording up to `shape.recorded` positions. The parts'
// positions are handed on in order; where a part held more, the main thread
// searches on from the last it recorded. A part whose thread could not
// start is searched by the main thread in its turn.
template <class Take>
void for_each_match_ahead(ScanKernel scan, const char* sequence, std::size_t count,
                          std::size_t& done, char target, const Report& report,
                          const StoredSearchShape& shape, Take take)
{
    const std::size_t parts = std::min<std::size_t>(
        report.threads(), (count - done) / std::max<std::size_t>(shape.ahead, 1));
    std::unique_ptr<AheadPart[]> ahead;
    PlainArray<std::uint32_t> positions;
    if (parts > 1) {
        ahead.reset(new (std::nothrow) AheadPart[parts]);
        positions = plain_array<std::uint32_t>(parts * shape.recorded);
    }
    if (!ahead || !positions) {
        for_each_match(scan, sequence, 0, count, done, target, kFoundAtOnce, take);
        return;
    }
    const std::size_t each = (count - done + parts - 1) / parts;
    for (std::size_t i = 0; i < parts; ++i) {
        AheadPart& part = ahead[i];
        part.from = done + i * each;
        part.end = std::min(count, part.from + each);
        if (i > 0) {
            part.scan = scan;
            part.sequence = sequence;
            part.target = target;
            part.positions = positions.get() + i * shape.recorded;
            part.capacity = shape.recorded;
            part.report = &report;
            part.started = part.thread.start(AheadPart::search, &part);
        }
    }
    for (std::size_t i = 0; i < parts; ++i) {
        AheadPart& part = ahead[i];
        done = part.from;
        if (part.started) {
            part.thread.join();
            take(part.positions, part.result.found);
            done += part.result.walked;
        }
        for_each_match(scan, sequence, 0, part.end, done, target, kFoundAtOnce, take);
    }
}

// The most stretches a piece holds, and how many the counting takes at a
// time.
constexpr std::size_t kStretchesAPiece = 64;

// How many matches each stretch of a stored sequence holds, counted on
// `threads` threads, each taking every threads-th run of a few stretches.
void count_stretches(const char* sequence, std::size_t length, char target, std::size_t stretch,
                     std::uint32_t* counts, unsigned threads)
{
    const std::size_t stretches = (length + stretch - 1) / stretch;
    const std::size_t runs = (stretches + kStretchesAPiece - 1) / kStretchesAPiece;
    run_on_threads(threads, [=](std::size_t thread) {
        for (std::size_t run = thread; run < runs; run += threads) {
            const std::size_t end = std::min(stretches, (run + 1) * kStretchesAPiece);
            for (std::size_t i = run * kStretchesAPiece; i < end; ++i) {
                const char* const from = sequence + i * stretch;
                counts[i] = static_cast<std::uint32_t>(
                    count_bytes(from, std::min(stretch, length - i * stretch), target));
            }
        }
    });
}

// The matches in a stored sequence, in pieces of whole stretches: as many
// as hold no more lines than a thread's two buffers, so that each thread
// formats a piece whole while the writer writes the ones before it,
// and no more than a few, so that sparse matches still come in several
// pieces. A stretch without a match is not searched again.
class SequencePieces : public ReportPieces
{
  public:
    // The stretches begin at `start`; `starts` has space for one more than
    // there are.
    SequencePieces(const char* sequence, std::size_t start, std::size_t length, char target,
                   std::size_t stretch, const std::uint32_t* counts, std::uint32_t* starts,
                   std::size_t lines, ScanKernel scan, std::string_view line_end)
        : sequence_(sequence), start_(start), length_(length), target_(target), stretch_(stretch),
          counts_(counts), starts_(starts), scan_(scan), line_end_(line_end)
    {
        const std::size_t stretches = (length - start + stretch - 1) / stretch;
        std::size_t lines_in_piece = 0;
        std::size_t piece_start = 0;
        for (std::size_t i = 0; i < stretches; ++i) {
            const bool full =
                lines_in_piece + counts[i] > lines || i - piece_start == kStretchesAPiece;
            if (i > 0 && full) {
                starts_[pieces_++] = static_cast<std::uint32_t>(piece_start);
                piece_start = i;
                lines_in_piece = 0;
            }
            lines_in_piece += counts[i];
        }
        starts_[pieces_++] = static_cast<std::uint32_t>(piece_start);
        starts_[pieces_] = static_cast<std::uint32_t>(stretches);
    }

    std::size_t count() const override { return pieces_; }
    std::size_t size(std::size_t index) const override
    {
        return std::min(length_, start_ + starts_[index + 1] * stretch_) - first(index);
    }

    std::size_t format(std::size_t index, std::size_t& done, char* to,
                       std::size_t capacity) const override
    {
        std::size_t bytes = 0;
        while (done < size(index)) {
            const std::size_t stretch = (first(index) + done - start_) / stretch_;
            const std::size_t end =
                std::min(length_, start_ + (stretch + 1) * stretch_) - first(index);
            if (counts_[stretch] != 0) {
                for_each_match(scan_, sequence_, first(index), end, done, target_,
                               (capacity - bytes) / kLongestLine,
                               [&](const std::uint32_t* found, std::size_t n) {
                                   bytes += format_lines(found, n, to + bytes, line_end_);
                                   return (capacity - bytes) / kLongestLine;
                               });
                if (done < end) {
                    break; // the buffer is full
                }
            }
            done = end;
        }
        return bytes;
    }

  private:
    std::size_t first(std::size_t index) const { return start_ + starts_[index] * stretch_; }

    const char* sequence_;
    std::size_t start_;
    std::size_t length_;
    char target_;
    std::size_t stretch_;
    const std::uint32_t* counts_;
    std::uint32_t* starts_;
    std::size_t pieces_ = 0;
    ScanKernel scan_;
    std::string_view line_end_;
};

} // namespace

void report_matches(Report& report, const char* sequence, std::size_t count, char target,
                    ScanKernel scan, const StoredSearchShape& shape)
{
    std::size_t found = 0;
    const auto on_this_thread = [&](const std::uint32_t* positions, std::size_t n) {
        std::for_each(positions, positions + n, [&](std::uint32_t p) { report.match(p); });
        found += n;
        return report.failed() ? 0 : kFoundAtOnce;
    };
    // A sample first, on the main thread: the threads pay only where the
    // matches are dense enough that formatting them costs more than
    // finding them.
    std::size_t done = 0;
    for_each_match(scan, sequence, 0, std::min(count, shape.long_sequence), done, target,
                   kFoundAtOnce, on_this_thread);
    if (done < count && report.threads() > 1 &&
        (report.on_threads() || found >= done / shape.sparse)) {
        // The rest's matches are counted first, on the threads, so that the
        // pieces can be cut to fit the buffers however the matches lie.
        const std::size_t stretches = (count - done + shape.stretch - 1) / shape.stretch;
        const PlainArray<std::uint32_t> counts = plain_array<std::uint32_t>(2 * stretches + 1);
        if (counts) {
            count_stretches(sequence + done, count - done, target, shape.stretch, counts.get(),
                            report.threads());
            if (report.write_pieces(SequencePieces(sequence, done, count, target, shape.stretch,
                                                   counts.get(), counts.get() + stretches,
                                                   report.lines_a_thread_holds(), scan,
                                                   report.line_end()))) {
                return;
            }
        }
    }
    for_each_match_ahead(scan, sequence, count, done, target, report, shape, on_this_thread);
}

void report_positions(const char* sequence, std::size_t count, char target, OutputWriter& output,
                      ScanKernel scan, unsigned threads)
{
    Report report(output, ReportShape{threads});
    report_matches(report, sequence, count, target, scan);
    report.finish();
}
