#pragma once

#include <string>
#include <string_view>

// What the command line asks for. Without arguments it is the search, as
// the program is started from a console or a script; `--` ends the options
// and may stand alone, and the program takes no other arguments.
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

// `text` between single quotes, fit to be written to a terminal: printable
// ASCII as it is, a quote and a backslash escaped with a backslash, and
// every other byte as a C escape (\a \b \t \n \v \f \r) or a backslash and
// three octal digits, so that no argument can send the terminal a control
// sequence or a broken character.
std::string quoted(std::string_view text);
