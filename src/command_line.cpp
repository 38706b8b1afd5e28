#include "command_line.h"

#include <string>

CommandLine read_command_line(int argc, const char* const* argv, const char* help_switch)
{
    CommandLine line;
    if (argc < 2) {
        return line;
    }
    const std::string_view first = argv[1];
    if (first == "-h" || first == "--help" || (help_switch != nullptr && first == help_switch)) {
        line.request = CommandLine::Request::help;
    } else if (first == "--version") {
        line.request = CommandLine::Request::version;
    } else {
        line.request = CommandLine::Request::bad;
        line.argument = first;
        line.unknown_option = first.size() > 1 && first[0] == '-';
        return line;
    }
    // Each request stands alone.
    if (argc > 2) {
        line.request = CommandLine::Request::bad;
        line.argument = argv[2];
    }
    return line;
}

std::string_view usage(const char* help_switch)
{
    static const std::string text =
        std::string("Usage: charsearch\n"
                    "       charsearch -h | --help") +
        (help_switch != nullptr ? std::string(" | ") + help_switch : "") +
        "\n"
        "       charsearch --version\n"
        "\n"
        "Reads a count from standard input, then that many characters, then the\n"
        "character to look for, skipping white space before each of them. Writes\n"
        "\"the index is N\" for every position N (counted from 0) at which that\n"
        "character stands, or \"Not found!\", to standard output. At a console it\n"
        "then waits for a key.\n"
        "\n"
        "Options:\n"
        "  -h, --help" +
        (help_switch != nullptr ? std::string(", ") + help_switch : "") +
        "  show this text and exit\n"
        "  --version   show the version and exit\n"
        "\n"
        "Exit status:\n"
        "  0  the search ran to its end\n"
        "  1  bad input, or a failed read or write\n"
        "  2  a bad command line\n";
    return text;
}
