/*
 * Reads an input with std::istringstream to get the values, the failure point and the bytes used
 * that a run should show, and builds the expected output from them. Two further helpers convert
 * line ends between LF and CR LF.
 */
#include "reference_stream.h"

#include "search.h"

#include <sstream>

namespace {

// Where the stream stands, also after a failed read.
std::size_t position(std::istringstream& in)
{
    // tellg() returns -1 while the stream is failed or at its end, which the cast would turn into
    // a huge size. Clearing also wipes the failure, so callers test the read first.
    in.clear();
    return static_cast<std::size_t>(in.tellg());
}

} // namespace

ReadTrace trace_with_stream(std::string_view input)
{
    ReadTrace trace;
    std::istringstream in{std::string(input)};
    if (!(in >> trace.count)) {
        trace.count = 0;
        trace.failure = ReadTrace::Failure::count;
        trace.used = position(in);
        return trace;
    }
    // Each character read takes a byte, so a count beyond the input ends in
    // a failure long before the loop gets far.
    for (int i = 0; i < trace.count; ++i) {
        char c;
        if (!(in >> c)) {
            trace.failure = ReadTrace::Failure::sequence;
            trace.used = position(in);
            return trace;
        }
        trace.sequence.push_back(c);
    }
    if (!(in >> trace.target)) {
        trace.target = 0;
        trace.failure = ReadTrace::Failure::target;
    }
    // Serves both success and a missing target. For "2 ab b" and a line feed this is 6: the line
    // feed after the target is not taken.
    trace.used = position(in);
    return trace;
}

std::string expected_output(std::string_view input)
{
    return expected_output(trace_with_stream(input));
}

std::string expected_output(const ReadTrace& trace)
{
    std::string out;
    if (trace.failure == ReadTrace::Failure::count ||
        trace.failure == ReadTrace::Failure::sequence) {
        return out;
    }
    out += std::string(kPrompt) + "\n";
    if (trace.failure == ReadTrace::Failure::target) {
        return out;
    }
    bool found = false;
    for (std::size_t i = 0; i < trace.sequence.size(); ++i) {
        // Every match gets its own line, counted from 0: "aba" with target 'a' reports 0 and 2.
        if (trace.sequence[i] == trace.target) {
            out += "the index is " + std::to_string(i) + "\n";
            found = true;
        }
    }
    if (!found) {
        out += "Not found!\n";
    }
    return out;
}

std::string with_crlf(std::string_view text)
{
    std::string out;
    for (const char c : text) {
        // A CR already before the line feed is kept, so CR LF becomes CR CR LF, and with_lf
        // restores the original text.
        out += c == '\n' ? std::string("\r\n") : std::string(1, c);
    }
    return out;
}

std::string with_lf(std::string_view text)
{
    std::string joined;
    for (std::size_t i = 0; i < text.size(); ++i) {
        // Only a CR directly before a line feed is dropped; a lone one, or one that ends the text,
        // stays.
        if (!(text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n')) {
            joined.push_back(text[i]);
        }
    }
    return joined;
}
