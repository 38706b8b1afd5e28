#pragma once

#include <optional>
#include <ostream>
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

// Names the example in a test's name and its failures.
void PrintTo(const Example& example, std::ostream* os);
