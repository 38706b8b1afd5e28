// Gives arbitrary bytes to the program's reader and to std::istringstream,
// and stops at the first input on which they take different things: the
// count, any character, the target, or the step at which reading fails.
//
// The first byte says how the rest arrives: whole when it is 0, otherwise in
// pieces of two sizes in turn, as a pipe or a terminal hands input over.

#include "read_trace.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size == 0) {
        return 0;
    }
    std::vector<std::size_t> pieces;
    if (data[0] != 0) {
        pieces = {std::size_t{data[0]} % 16 + 1, std::size_t{data[0]} / 16 + 1};
    }
    const std::string_view input(reinterpret_cast<const char*>(data) + 1, size - 1);

    const ReadTrace expected = trace_with_stream(input);
    const ReadTrace actual = trace_with_reader(input, pieces);
    if (!(actual == expected)) {
        std::fprintf(stderr, "reader %s, stream %s\n", describe(actual).c_str(),
                     describe(expected).c_str());
        std::abort();
    }
    return 0;
}
