// charsearch: reads a count, that many characters and one more character,
// then tells every position at which that character stands.

#include "console.h"
#include "input_reader.h"
#include "output_writer.h"
#include "report.h"
#include "storage.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>

namespace {

constexpr char kPrompt[] = "enter the character you want to look for ... ";

constexpr int kFailure = 1;

int complain(const char* format, ...)
{
    std::fputs("charsearch: ", stderr);
    va_list arguments;
    va_start(arguments, format);
    std::vfprintf(stderr, format, arguments);
    va_end(arguments);
    std::fputc('\n', stderr);
    return kFailure;
}

int complain_about_reading(const InputReader& input)
{
    return complain("cannot read input: %s", std::strerror(input.error()));
}

// A read that found nothing: the input failed, or it had ended.
int complain_about_missing(const InputReader& input, const char* what)
{
    if (input.error() != 0) {
        return complain_about_reading(input);
    }
    return complain("input ended before %s", what);
}

int complain_about_output(const OutputWriter& output)
{
    return complain("cannot write output: %s", std::strerror(output.error()));
}

int read_count(InputReader& input, int& count)
{
    switch (input.read_int(count)) {
    case InputReader::Status::ok:
        return 0;
    case InputReader::Status::not_a_number:
        return complain("the count is not a whole number");
    case InputReader::Status::out_of_range:
        return complain("the count is out of range (it must lie between -2147483648 and "
                        "2147483647)");
    default:
        return complain_about_missing(input, "the count");
    }
}

// The characters arrive a mebibyte at a time, each piece of the storage
// prepared just before they reach it.
int read_sequence(InputReader& input, char* sequence, int count)
{
    constexpr std::size_t kPiece = std::size_t{1} << 20;
    const std::size_t size = static_cast<std::size_t>(count);
    std::size_t stored = 0;
    while (stored < size) {
        const std::size_t piece = std::min(kPiece, size - stored);
        prepare_storage(sequence + stored, piece);
        std::size_t arrived = 0;
        const InputReader::Status status = input.read_chars(sequence + stored, piece, arrived);
        stored += arrived;
        if (status != InputReader::Status::ok) {
            if (input.error() != 0) {
                return complain_about_reading(input);
            }
            return complain("input ended after %d of the %d character%s", static_cast<int>(stored),
                            count, count == 1 ? "" : "s");
        }
    }
    return 0;
}

int search(InputReader& input, OutputWriter& output)
{
    int count = 0;
    if (int failed = read_count(input, count)) {
        return failed;
    }
    if (count < 0) {
        count = 0;
    }

    // Taken whole once the count is known; only the part that characters
    // arrive in is ever touched, so a count far beyond the input costs little.
    Storage sequence = count > 0 ? take_storage(static_cast<std::size_t>(count)) : nullptr;
    if (count > 0 && sequence == nullptr) {
        return complain("not enough memory for %d characters", count);
    }

    if (int failed = read_sequence(input, sequence.get(), count)) {
        return failed;
    }

    output.line(kPrompt);
    if (!output.flush()) {
        return complain_about_output(output);
    }

    char target = 0;
    if (input.read_char(target) != InputReader::Status::ok) {
        return complain_about_missing(input, "the character to look for");
    }

    report_positions(sequence.get(), static_cast<std::size_t>(count), target, output);
    if (!output.flush()) {
        return complain_about_output(output);
    }
    return 0;
}

} // namespace

int main()
{
    console::prepare();
    InputReader input(console::standard_input());
    OutputWriter output;

    const int status = search(input, output);

    console::pause();
    return status;
}
