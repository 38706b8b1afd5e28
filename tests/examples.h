#pragma once

#include <ostream>
#include <string>
#include <vector>

// Inputs with what the program must make of them, run through every path:
// the reader and the file search in-process, the program through pipes and
// from files, natively, under valgrind and under Wine, and as the fuzzers'
// seeds.
struct Example
{
    const char* name;
    std::string input;
    std::string out;
    int status;
    std::string err;
};

const std::vector<Example>& examples();

// Names the example in a test's name and its failures.
void PrintTo(const Example& example, std::ostream* os);
