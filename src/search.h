#pragma once

#include "input_reader.h"
#include "output_writer.h"
#include "storage.h"

#include <cstddef>
#include <cstdint>

inline constexpr char kPrompt[] = "enter the character you want to look for ... ";

// How a run ended: completely, or at the first step that failed, with what
// main needs to say about it.
struct Outcome
{
    enum class Step {
        none,     // the whole run completed
        count,    // reading the count failed: see status
        storage,  // there was no room for the sequence
        sequence, // the input ended or failed after `stored` characters
        target,   // reading the character to look for failed
        output,   // writing failed: see error
        changed,  // the input file changed while it was read
    };

    Step failed = Step::none;
    InputReader::Status status = InputReader::Status::ok;
    int error = 0; // the errno value behind a read error or a failed write
    int count = 0;
    std::size_t stored = 0;
    std::uint64_t used = 0; // bytes of input taken, where a stream would have stopped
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

// How many characters a count asks for: none when it is zero or less.
inline std::size_t sequence_length(int count)
{
    return count > 0 ? static_cast<std::size_t>(count) : 0;
}

// The run as it reads input that can be read only once, a pipe or a
// terminal: the count, the storage, the sequence into it, the prompt, the
// target, the report. Stops at the first step that fails.
Outcome search_stream(InputReader& input, OutputWriter& output, Storage& sequence);
