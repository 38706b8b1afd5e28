#pragma once

#include <string_view>

// What the command line asks for. Without arguments it is the search, as
// the program is started from a console or a script.
struct CommandLine
{
    enum class Request {
        search,
        help,
        version,
        bad, // `argument` says which one
    };

    Request request = Request::search;
    std::string_view argument;
    bool unknown_option = false; // the bad argument looks like an option
};

// `help_switch` is the platform's own way to ask for help besides -h and
// --help ("/?" on Windows), or null.
CommandLine read_command_line(int argc, const char* const* argv, const char* help_switch);

// The text of --help.
std::string_view usage(const char* help_switch);
