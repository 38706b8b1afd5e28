#pragma once

#include <cstddef>
#include <string>
#include <string_view>

// What one run takes from its input according to the trusted reference, a
// std::istringstream: the count, the sequence, the target, and the step at
// which reading failed, if one did.
struct ReadTrace
{
    enum class Failure {
        none,
        count,
        sequence,
        target,
    };

    Failure failure = Failure::none;
    int count = 0;
    std::string sequence; // the characters read, also those before a failure
    char target = 0;
    std::size_t used = 0; // bytes taken: where the stream stands at the end
};

ReadTrace trace_with_stream(std::string_view input);

// What the program writes to standard output for `input`, as the reference
// stream reads it.
std::string expected_output(std::string_view input);
std::string expected_output(const ReadTrace& trace);

// `text` with every line feed made CR LF, as the Windows build ends its
// lines, and the other way round, every CR LF made a line feed alone.
std::string with_crlf(std::string_view text);
std::string with_lf(std::string_view text);
