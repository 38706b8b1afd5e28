#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

// What one run of the program takes from its input: the count, the sequence,
// the target, and the step at which reading failed, if one did. Built once
// with a std::istringstream, the trusted reference, and once with the
// program's own reader, so that the two can be compared.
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

    bool operator==(const ReadTrace& other) const
    {
        return failure == other.failure && count == other.count && sequence == other.sequence &&
               target == other.target;
    }
};

std::string describe(const ReadTrace& trace);

ReadTrace trace_with_stream(std::string_view input);

// The reader, fed `input` in pieces of the given sizes in turn (the whole at
// once when `pieces` is empty), as a pipe or a terminal hands it over.
ReadTrace trace_with_reader(std::string_view input, const std::vector<std::size_t>& pieces = {});

// What the program writes to standard output for `input`, as the reference
// stream reads it.
std::string expected_output(std::string_view input);
