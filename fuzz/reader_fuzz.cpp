// Gives arbitrary bytes to the program's run for a pipe or a terminal and to
// std::istringstream, and stops at the first input on which they differ: the
// count, any character, the step at which reading fails, the characters read
// before it, or the output.
//
// The first byte says how the rest arrives: whole when it is 0, otherwise in
// chunks of two sizes in turn, as a pipe or a terminal hands input over.

#include "fuzz_input.h"
#include "runs.h"

#include <cstdio>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const FuzzInput fuzz(data, size);
    if (!fuzz.worth_running()) {
        return 0;
    }
    const std::string difference = difference_from_stream(
        fuzz.input, run_stream_search(fuzz.input, fuzz.chunk_sizes, fuzz.buffer_size));
    if (!difference.empty()) {
        std::fprintf(stderr, "the stream path differs: %s\n", difference.c_str());
        std::abort();
    }
    return 0;
}
