#pragma once

#include "input_reader.h"

#include <cstddef>
#include <cstdint>

// How a run ended, for a stream and for a file alike: completely, or at the
// first step that failed, with what main needs to say about it.
struct Outcome
{
    enum class Step {
        none,     // the whole run completed
        count,    // reading the count failed: see status
        storage,  // there was no room for the sequence
        sequence, // the input ended or failed after `characters` characters
        target,   // reading the character to look for failed
        output,   // writing failed: see error
        changed,  // the input file changed while it was read
    };

    Step failed = Step::none;
    InputReader::Status status = InputReader::Status::ok;
    int error = 0; // the errno value behind a read error or a failed write
    int count = 0;
    // Characters of the sequence taken so far: stored from a stream, walked
    // through in a file.
    std::size_t characters = 0;
    // Bytes of input taken up: where a stream would have stopped, and where
    // a file's position is left.
    std::uint64_t used = 0;
};

// The outcome so far, stopped at `step`.
inline Outcome stopped_at(Outcome outcome, Outcome::Step step,
                          InputReader::Status status = InputReader::Status::ok, int error = 0)
{
    outcome.failed = step;
    outcome.status = status;
    outcome.error = error;
    return outcome;
}
