/*
 * Turns the arguments into one request, and supplies the help text and the quoting that makes an
 * argument fit to print. The arguments are walked once from left to right, and the first one that
 * does not fit ends the walk as the bad one. The result's argument is a view into argv, not a
 * copy, so argv's strings must outlive it. The functions share no state, and each can be called
 * without the others.
 */
#include "command_line.h"

#include <cstring>

namespace {

// A lone "-" is too short to count as an option, and so is an empty argument.
bool is_option(std::string_view argument)
{
    return argument.size() > 1 && argument[0] == '-';
}

} // namespace

CommandLine read_command_line(int argc, const char* const* argv, const char* help_switch)
{
    CommandLine line;
    bool options_ended = false;
    for (int i = 1; i < argc; ++i) {
        const std::string_view argument = argv[i];
        // Only the first "--" is taken, even after a request: "--help --" still asks for help,
        // while a second "--" is a bad argument.
        if (argument == "--" && !options_ended) {
            options_ended = true;
            continue;
        }
        // One request at most, and no other argument: the first one that is
        // neither is the bad one.
        const bool may_ask = !options_ended && line.request == CommandLine::Request::search;
        if (may_ask && (argument == "-h" || argument == "--help" ||
                        (help_switch != nullptr && argument == help_switch))) {
            line.request = CommandLine::Request::help;
        } else if (may_ask && argument == "--version") {
            line.request = CommandLine::Request::version;
        } else {
            line.request = CommandLine::Request::bad;
            line.argument = argument;
            // False once a request or "--" has come before: in "--help -x", "-x" is one argument
            // too many, not an unknown option.
            line.unknown_option = may_ask && is_option(argument);
            return line;
        }
    }
    return line;
}

std::string_view usage(const char* help_switch)
{
    // Built on the first call and kept, so the view returned stays valid; a later call with
    // another help_switch gets the first text.
    static const std::string text = [help_switch] {
        const std::string help_names =
            std::string("-h, --help") +
            (help_switch != nullptr ? std::string(", ") + help_switch : "");
        // The descriptions in one column, two blanks after the longest name.
        const auto option = [&](const std::string& names, const char* what) {
            // The names must be no longer than help_names plus two, or the unsigned subtraction
            // wraps. With "-h, --help" (10) the 9 of "--version" get 3 blanks.
            return "  " + names + std::string(help_names.size() + 2 - names.size(), ' ') + what +
                   "\n";
        };
        return std::string("Usage: charsearch\n"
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
               "Options:\n" +
               option(help_names, "show this text and exit") +
               option("--version", "show the version and exit") +
               "\n"
               "Exit status:\n"
               "  0  the search ran to its end\n"
               "  1  bad input, or a failed read or write\n"
               "  2  a bad command line\n";
    }();
    return text;
}

std::string quoted(std::string_view text)
{
    // Runs parallel to letters: a byte's place here picks its letter there, so both must keep one
    // order.
    static const char named[] = "\a\b\t\n\v\f\r";
    static const char letters[] = "abtnvfr";
    std::string out = "'";
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if (c == '\'' || c == '\\') {
            out += '\\';
            out += c;
        } else if (byte >= 0x20 && byte < 0x7f) {
            // A zero byte is kept from strchr, which would find the string's own terminator; it
            // comes out as \000.
            out += c;
        } else if (const char* name = c != '\0' ? std::strchr(named, c) : nullptr) {
            out += '\\';
            out += letters[name - named];
        } else {
            // Always three digits, so a digit that follows cannot be read as part of the escape:
            // byte 27 gives \033.
            out += '\\';
            out += static_cast<char>('0' + (byte >> 6));
            out += static_cast<char>('0' + ((byte >> 3) & 7));
            out += static_cast<char>('0' + (byte & 7));
        }
    }
    out += '\'';
    return out;
}
