/*
 * Conducts one run over input that is read strictly forward: count, sequence, prompt, target,
 * report. Each step relies on the ones before it, and the first failure returns an outcome naming
 * its step, with the reader's or writer's error where one of them caused it.
 */
#include "search.h"

#include "stored_search.h"

namespace {

Outcome run(InputReader& input, OutputWriter& output, Storage& sequence, ScanKernel scan,
            unsigned threads)
{
    using Status = InputReader::Status;
    Outcome outcome;
    if (const Status status = input.read_int(outcome.count); status != Status::ok) {
        return stopped_at(outcome, Outcome::Step::count, status, input.error());
    }

    // A count of -3 becomes 0: no span is read, yet the prompt and the target still follow, and
    // the report says "Not found!".
    const std::size_t count = sequence_length(outcome.count);
    if (!sequence.reserve(count)) {
        return stopped_at(outcome, Outcome::Step::storage);
    }

    while (outcome.characters < count) {
        const Storage::Span span = sequence.next_span();
        if (span.data == nullptr) {
            return stopped_at(outcome, Outcome::Step::storage);
        }
        std::size_t arrived = 0;
        const Status status = input.read_chars(span.data, span.size, arrived);
        // Added before the status is checked, so that a failed read still counts what arrived.
        outcome.characters += arrived;
        if (status != Status::ok) {
            return stopped_at(outcome, Outcome::Step::sequence, status, input.error());
        }
    }

    output.line(kPrompt);
    if (!output.flush()) {
        return stopped_at(outcome, Outcome::Step::output, Status::ok, output.error());
    }

    char target = 0;
    if (const Status status = input.read_char(target); status != Status::ok) {
        return stopped_at(outcome, Outcome::Step::target, status, input.error());
    }

    report_positions(sequence.data(), count, target, output, scan, threads);
    if (!output.flush()) {
        return stopped_at(outcome, Outcome::Step::output, Status::ok, output.error());
    }
    return outcome;
}

} // namespace

Outcome search_stream(InputReader& input, OutputWriter& output, Storage& sequence, ScanKernel scan,
                      unsigned threads)
{
    Outcome outcome = run(input, output, sequence, scan, threads);
    // Set here so that run's early returns carry it too.
    outcome.used = input.consumed();
    return outcome;
}
