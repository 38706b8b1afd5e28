// Gives arbitrary bytes, as a file, to the program's run for a regular file
// with every kernel this machine has, and compares each with the reference
// stream: the step at which reading fails, the characters read before it,
// and the output.
//
// The first byte chooses the size of the block, how many positions the
// workspace holds and how many threads walk the first pass's blocks, so
// that the edges of all of them are crossed.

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
    for (ScanKernel kernel : {scan_portable, vector_scan_kernel()}) {
        if (kernel == nullptr) {
            continue;
        }
        const std::string difference = difference_from_stream(
            fuzz.input, run_file_search(fuzz.input, kernel, fuzz.buffer_size, fuzz.positions,
                                        fuzz.threads, fuzz.window_blocks, fuzz.kept_budget));
        if (!difference.empty()) {
            std::fprintf(stderr, "the file path (%s kernel) differs: %s\n",
                         kernel == scan_portable ? "portable" : "vector", difference.c_str());
            std::abort();
        }
    }
    return 0;
}
