// charsearch: reads a count, that many characters and one more character,
// then tells every position at which that character stands.

#include "command_line.h"
#include "console.h"
#include "file_search.h"
#include "input_reader.h"
#include "kernels.h"
#include "output_writer.h"
#include "pause.h"
#include "search.h"
#include "storage.h"
#include "worker_threads.h"

#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <limits>
#include <string>
#include <string_view>

namespace {

constexpr int kFailure = 1;
constexpr int kBadCommandLine = 2;

// The program's working memory, taken with the program itself so that no
// read or write can fail for want of it. The input block is large enough
// that a hundred megabytes of a file read by the main thread alone take
// only a hundred reads; on several threads each reads blocks of 128 KiB
// into a slice of it of its own. From a pipe a read takes what the pipe
// holds, up to the 1 MiB asked for it.
char input_block[std::size_t{1} << 20];
char output_block[std::size_t{64} << 10];
std::uint32_t positions[std::size_t{1} << 16];

// One line on standard error, written in one piece through the console,
// which waits on a descriptor left non-blocking as it does for the output.
[[gnu::format(printf, 1, 2)]] int complain(const char* format, ...)
{
    constexpr std::string_view name = "charsearch: ";
    char line[256];
    std::memcpy(line, name.data(), name.size());
    va_list arguments, again;
    va_start(arguments, format);
    va_copy(again, arguments);
    const int formatted =
        std::vsnprintf(line + name.size(), sizeof line - name.size(), format, arguments);
    va_end(arguments);
    const std::size_t length =
        name.size() + static_cast<std::size_t>(formatted > 0 ? formatted : 0);
    char* text = line;
    std::string longer; // for a message too long for the line, such as a long argument
    if (length >= sizeof line) {
        longer.assign(name);
        longer.resize(length + 1);
        std::vsnprintf(longer.data() + name.size(), longer.size() - name.size(), format, again);
        text = longer.data();
    }
    va_end(again);
    text[length] = '\n';
    console::standard_error().write(text, length + 1);
    return kFailure;
}

int complain_about_count(InputReader::Status status)
{
    using Status = InputReader::Status;
    switch (status) {
    case Status::not_a_number:
        return complain("the count is not a whole number");
    case Status::out_of_range:
        return complain("the count is out of range (it must lie between %d and %d)",
                        std::numeric_limits<int>::min(), std::numeric_limits<int>::max());
    case Status::end_of_input:
        return complain("input ended before the count");
    case Status::read_error: // told by the caller
    case Status::ok:         // not a failure
        break;
    }
    return kFailure;
}

// Says on standard error what stopped the run; the exit status.
int tell(const Outcome& outcome)
{
    using Step = Outcome::Step;
    if (outcome.status == InputReader::Status::read_error) {
        return complain("cannot read input: %s", std::strerror(outcome.error));
    }
    switch (outcome.failed) {
    case Step::none:
        return 0;
    case Step::count:
        return complain_about_count(outcome.status);
    case Step::storage:
        return complain("not enough memory for %d characters", outcome.count);
    case Step::sequence:
        return complain("input ended after %d of the %d character%s",
                        static_cast<int>(outcome.characters), outcome.count,
                        outcome.count == 1 ? "" : "s");
    case Step::target:
        return complain("input ended before the character to look for");
    case Step::output:
        return complain("cannot write output: %s", std::strerror(outcome.error));
    case Step::changed:
        return complain("the input file changed while it was read");
    }
    return kFailure;
}

// True when reading the input failed, at a byte that is not a number or at
// the input's end, which a stream finds by looking past the bytes it took.
bool read_failed(const Outcome& outcome)
{
    using Step = Outcome::Step;
    switch (outcome.failed) {
    case Step::count:
    case Step::storage:
    case Step::sequence:
    case Step::target:
        return true;
    case Step::none:
    case Step::output:
    case Step::changed:
        break;
    }
    return false;
}

// What the environment asks of the run, read once: how many threads it
// may use, the file's passes, the report and the storage's helpers alike,
// and which kernels.
struct Settings
{
    unsigned threads;
    Kernels kernels;
};

// A file is searched where it lies; anything else is read once, into the
// storage.
Outcome search(OutputWriter& output, const Settings& settings)
{
    if (FileSource* file = console::standard_input_file()) {
        static ChecksumKey key;
        key.draw();
        const FileWorkspace work = {input_block, sizeof input_block,
                                    positions,   std::size(positions),
                                    &key,        settings.threads};
        return search_file(*file, output, settings.kernels.scan, work);
    }
    InputReader input(console::standard_input(), input_block, sizeof input_block,
                      settings.kernels.compact);
    Storage sequence(settings.threads);
    return search_stream(input, output, sequence, settings.kernels.scan, settings.threads);
}

int write_out(std::string_view text)
{
    if (const int error = console::standard_output().write(text.data(), text.size())) {
        return complain("cannot write output: %s", std::strerror(error));
    }
    return 0;
}

// --help, --version, or a command line that asks for something else.
int answer(const CommandLine& line)
{
    switch (line.request) {
    case CommandLine::Request::help:
        return write_out(usage(console::help_switch()));
    case CommandLine::Request::version:
        return write_out("charsearch " CHARSEARCH_VERSION "\n" CHARSEARCH_NOTICE "\n");
    case CommandLine::Request::bad: {
        const char* help = console::help_switch() != nullptr ? console::help_switch() : "--help";
        complain("%s %s\nTry 'charsearch %s' for more information.",
                 line.unknown_option ? "unknown option" : "unexpected argument",
                 quoted(line.argument).c_str(), help);
        return kBadCommandLine;
    }
    case CommandLine::Request::search:
        break;
    }
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    const CommandLine line = read_command_line(argc, argv, console::help_switch());
    if (line.request != CommandLine::Request::search) {
        return answer(line);
    }

    const Settings settings = {threads_for(std::getenv("CHARSEARCH_THREADS")),
                               kernels_for(std::getenv("CHARSEARCH_KERNELS"))};
    console::prepare(settings.kernels.scan);
    OutputWriter output(console::raw_standard_output(), output_block, sizeof output_block,
                        console::line_end());

    const Outcome outcome = search(output, settings);
    console::leave_standard_input_at(outcome.used, read_failed(outcome));
    const int status = tell(outcome);

    console::pause();
    return status;
}
