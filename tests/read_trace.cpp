#include "read_trace.h"

#include "input_reader.h"

#include <algorithm>
#include <memory>
#include <sstream>

namespace {

class PieceSource : public ByteSource
{
  public:
    PieceSource(std::string_view input, const std::vector<std::size_t>& pieces)
        : rest_(input), pieces_(pieces)
    {
    }

    Chunk read(char* buffer, std::size_t capacity) override
    {
        std::size_t size = std::min(rest_.size(), capacity);
        if (!pieces_.empty()) {
            size =
                std::min(size, std::max<std::size_t>(1, pieces_[next_piece_++ % pieces_.size()]));
        }
        std::copy_n(rest_.data(), size, buffer);
        rest_.remove_prefix(size);
        return {size, 0};
    }

  private:
    std::string_view rest_;
    const std::vector<std::size_t>& pieces_;
    std::size_t next_piece_ = 0;
};

} // namespace

std::string describe(const ReadTrace& trace)
{
    static const char* const failures[] = {"none", "count", "sequence", "target"};
    std::ostringstream text;
    text << "{failure " << failures[static_cast<int>(trace.failure)] << ", count " << trace.count
         << ", " << trace.sequence.size() << " characters, target "
         << static_cast<int>(static_cast<unsigned char>(trace.target)) << "}";
    return text.str();
}

ReadTrace trace_with_stream(std::string_view input)
{
    ReadTrace trace;
    std::istringstream in{std::string(input)};
    if (!(in >> trace.count)) {
        trace.count = 0;
        trace.failure = ReadTrace::Failure::count;
        return trace;
    }
    // Each character read takes a byte, so a count beyond the input ends in
    // a failure long before the loop gets far.
    for (int i = 0; i < trace.count; ++i) {
        char c;
        if (!(in >> c)) {
            trace.failure = ReadTrace::Failure::sequence;
            return trace;
        }
        trace.sequence.push_back(c);
    }
    if (!(in >> trace.target)) {
        trace.target = 0;
        trace.failure = ReadTrace::Failure::target;
    }
    return trace;
}

ReadTrace trace_with_reader(std::string_view input, const std::vector<std::size_t>& pieces)
{
    ReadTrace trace;
    PieceSource source(input, pieces);
    InputReader reader(source);
    if (reader.read_int(trace.count) != InputReader::Status::ok) {
        trace.count = 0;
        trace.failure = ReadTrace::Failure::count;
        return trace;
    }
    // No input can fill more than one character a byte.
    const std::size_t wanted = static_cast<std::size_t>(std::max(trace.count, 0));
    const std::size_t room = std::min(wanted, input.size() + 1);
    std::unique_ptr<char[]> sequence(new char[room + 1]);
    std::size_t stored = 0;
    const InputReader::Status status = reader.read_chars(sequence.get(), room, stored);
    trace.sequence.assign(sequence.get(), stored);
    if (status != InputReader::Status::ok || room < wanted) {
        trace.failure = ReadTrace::Failure::sequence;
        return trace;
    }
    if (reader.read_char(trace.target) != InputReader::Status::ok) {
        trace.target = 0;
        trace.failure = ReadTrace::Failure::target;
    }
    return trace;
}

std::string expected_output(std::string_view input)
{
    const ReadTrace trace = trace_with_stream(input);
    std::string out;
    if (trace.failure == ReadTrace::Failure::count ||
        trace.failure == ReadTrace::Failure::sequence) {
        return out;
    }
    out += "enter the character you want to look for ... \n";
    if (trace.failure == ReadTrace::Failure::target) {
        return out;
    }
    bool found = false;
    for (std::size_t i = 0; i < trace.sequence.size(); ++i) {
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
