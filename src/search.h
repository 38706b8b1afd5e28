#pragma once

#include "input_reader.h"
#include "kernels.h"
#include "outcome.h"
#include "output_writer.h"
#include "storage.h"

#include <cstddef>

// The prompt and the count's meaning, which the file search shares.
inline constexpr char kPrompt[] = "enter the character you want to look for ... ";

// How many characters a count asks for: none when it is zero or less.
inline std::size_t sequence_length(int count)
{
    return count > 0 ? static_cast<std::size_t>(count) : 0;
}

// The run as it reads input that can be read only once, a pipe or a
// terminal: the count, the storage, the sequence into it, the prompt, the
// target, the report, searched with `scan` on at most `threads` threads.
// Stops at the first step that fails.
Outcome search_stream(InputReader& input, OutputWriter& output, Storage& sequence, ScanKernel scan,
                      unsigned threads);
