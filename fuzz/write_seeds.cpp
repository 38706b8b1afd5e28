// Writes the example inputs into a directory, one file each, as the fuzzers'
// first corpus: a 0 byte (the input arrives whole), then the input.

#include "examples.h"

#include <cstdio>
#include <fstream>
#include <string>

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: write_seeds DIRECTORY\n");
        return 2;
    }
    for (const Example& example : examples()) {
        std::ofstream seed(std::string(argv[1]) + "/" + example.name, std::ios::binary);
        seed.put('\0');
        seed << example.input;
        if (!seed) {
            std::fprintf(stderr, "write_seeds: cannot write %s\n", example.name);
            return 1;
        }
    }
    return 0;
}
