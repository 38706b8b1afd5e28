#include "search.h"

#include "report.h"

namespace {

Outcome failed_read(Outcome outcome, Outcome::Step step, InputReader::Status status,
                    const InputReader& input)
{
    outcome.failed = step;
    outcome.status = status;
    outcome.error = input.error();
    return outcome;
}

Outcome failed_output(Outcome outcome, const OutputWriter& output)
{
    outcome.failed = Outcome::Step::output;
    outcome.error = output.error();
    return outcome;
}

} // namespace

Outcome search_stream(InputReader& input, OutputWriter& output, Storage& sequence)
{
    using Status = InputReader::Status;
    Outcome outcome;
    if (const Status status = input.read_int(outcome.count); status != Status::ok) {
        return failed_read(outcome, Outcome::Step::count, status, input);
    }

    // A count of zero or less is an empty sequence.
    const std::size_t count = outcome.count > 0 ? static_cast<std::size_t>(outcome.count) : 0;
    if (!sequence.reserve(count)) {
        outcome.failed = Outcome::Step::storage;
        return outcome;
    }

    while (outcome.stored < count) {
        const Storage::Piece piece = sequence.next_piece();
        if (piece.data == nullptr) {
            outcome.failed = Outcome::Step::storage;
            return outcome;
        }
        std::size_t arrived = 0;
        const Status status = input.read_chars(piece.data, piece.size, arrived);
        outcome.stored += arrived;
        if (status != Status::ok) {
            return failed_read(outcome, Outcome::Step::sequence, status, input);
        }
    }

    output.line(kPrompt);
    if (!output.flush()) {
        return failed_output(outcome, output);
    }

    char target = 0;
    if (const Status status = input.read_char(target); status != Status::ok) {
        return failed_read(outcome, Outcome::Step::target, status, input);
    }

    report_positions(sequence.data(), count, target, output);
    if (!output.flush()) {
        return failed_output(outcome, output);
    }
    return outcome;
}
