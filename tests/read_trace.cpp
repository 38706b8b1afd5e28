/*
 * Checks searches run in memory against a plain std::istringstream reading of the same input.
 * trace_with_stream takes the count, characters and target and notes where reading failed;
 * expected_output turns that trace into report text. The two run functions feed an input to the
 * stream or file search and gather the outcome and output in a SearchRun. difference_from_stream
 * rebuilds the trace and lists where a run departs from it, so it must get the same input as the
 * run.
 */
#include "read_trace.h"

#include "file_search.h"
#include "input_reader.h"
#include "memory_file.h"
#include "output_writer.h"
#include "piece_source.h"
#include "storage.h"
#include "string_sink.h"

#include <sstream>

ReadTrace trace_with_stream(std::string_view input)
{
    ReadTrace trace;
    std::istringstream in{std::string(input)};
    if (!(in >> trace.count)) {
        // An overflowing number leaves the nearest int limit here, so the count is reset to make
        // all count failures look alike.
        trace.count = 0;
        trace.failure = ReadTrace::Failure::count;
        return trace;
    }
    // Each character read takes a byte, so a count beyond the input ends in
    // a failure long before the loop gets far.
    for (int i = 0; i < trace.count; ++i) {
        char c;
        // Extraction skips whitespace: "3 a b c d" gives the sequence "abc" and the target 'd'.
        // With a zero or negative count the loop is passed over and the target comes next.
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

SearchRun run_stream_search(std::string_view input, const std::vector<std::size_t>& pieces,
                            std::size_t buffer_size)
{
    PieceSource source(input, pieces);
    std::vector<char> input_buffer(buffer_size), output_buffer(buffer_size);
    InputReader reader(source, input_buffer.data(), input_buffer.size());
    StringSink sink;
    OutputWriter output(sink, output_buffer.data(), output_buffer.size());
    Storage storage;

    SearchRun run;
    run.outcome = search_stream(reader, output, storage);
    run.stores_sequence = true;
    // Without storage there is nothing to copy, and the sequence stays empty.
    if (storage.data() != nullptr) {
        run.sequence.assign(storage.data(), run.outcome.characters);
    }
    // Nothing here flushes the writer, so only text that search_stream has already passed on to
    // the sink is seen.
    run.out = sink.text;
    return run;
}

SearchRun run_file_search(std::string_view input, ScanKernel scan, std::size_t block_size,
                          std::size_t room)
{
    MemoryFile file{std::string(input)};
    std::vector<char> block(block_size), output_buffer(4096);
    std::vector<std::uint32_t> positions(room);
    StringSink sink;
    OutputWriter output(sink, output_buffer.data(), output_buffer.size());

    SearchRun run;
    run.outcome =
        search_file(file, output, scan, {block.data(), block.size(), positions.data(), room});
    run.out = sink.text;
    return run;
}

std::string difference_from_stream(std::string_view input, const SearchRun& run)
{
    // Indexed by the numeric value of Outcome::Step, so the names must keep that enum's order.
    static const char* const steps[] = {"none",   "count",  "storage", "sequence",
                                        "target", "output", "changed"};
    const ReadTrace trace = trace_with_stream(input);
    const Outcome& outcome = run.outcome;
    // Indexed by ReadTrace::Failure, in its order. The stream has no counterpart to a storage,
    // output or changed failure, so a run that ends in one is always reported as different.
    const Outcome::Step expected_step[] = {Outcome::Step::none, Outcome::Step::count,
                                           Outcome::Step::sequence, Outcome::Step::target};
    std::ostringstream differences;
    const Outcome::Step step = expected_step[static_cast<int>(trace.failure)];
    if (outcome.failed != step) {
        differences << "failed at " << steps[static_cast<int>(outcome.failed)] << ", not at "
                    << steps[static_cast<int>(step)] << "; ";
    }
    // After a count failure the trace holds only the reset 0, which says nothing about the run's
    // count.
    if (trace.failure != ReadTrace::Failure::count && outcome.count != trace.count) {
        differences << "count " << outcome.count << ", not " << trace.count << "; ";
    }
    if (outcome.failed == Outcome::Step::sequence && outcome.characters != trace.sequence.size()) {
        differences << outcome.characters << " characters before the end, not "
                    << trace.sequence.size() << "; ";
    }
    if (run.stores_sequence && run.sequence != trace.sequence) {
        differences << "the stored sequence differs; ";
    }
    if (run.out != expected_output(trace)) {
        differences << "the output differs: \"" << run.out << "\"; ";
    }
    // An empty result means that no difference was found.
    return differences.str();
}
