#pragma once

#include <optional>
#include <ostream>
#include <random>
#include <string>
#include <vector>

// Inputs with what the program must make of them, run through every path:
// the reader and the file search in-process, the program through pipes and
// from files, natively, under valgrind and under Wine, and as the fuzzers'
// seeds.
struct Example
{
    struct Result
    {
        std::string out;
        int status;
        std::string err;
    };

    const char* name;
    std::string input;
    std::string out;
    int status;
    std::string err;
    // Where the Windows build differs: its text streams end input from a pipe
    // or a file at the first Ctrl-Z, where other systems take it as a
    // character.
    std::optional<Result> on_windows = std::nullopt;
};

const std::vector<Example>& examples();

// Appends `length` bytes drawn by `random` from those that matter to a run:
// digits, signs, every kind of white space, letters, punctuation, bytes
// above 127 and NUL.
void append_bytes_that_matter(std::string& to, std::size_t length, std::mt19937& random);

// An input large enough that a file of it is read on threads: a count of
// six million, as many letters, and `e`, which stands every 25th place.
std::string input_read_on_threads();

// Names the example in a test's name and its failures.
void PrintTo(const Example& example, std::ostream* os);
