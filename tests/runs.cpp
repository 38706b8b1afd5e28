/*
 * Runs the search in memory, over a stream or a file, and checks the result against a reference.
 * Each run builds its own buffers, sink and writer, calls the search, and copies the outcome and
 * the written text into a SearchRun. That record is then compared with a trace of the same input,
 * and each mismatch adds a phrase to one string. File runs share a single checksum key, made at
 * first use.
 */
#include "runs.h"

#include "chunked_source.h"
#include "file_search.h"
#include "input_reader.h"
#include "memory_file.h"
#include "output_writer.h"
#include "reference_stream.h"
#include "search.h"
#include "storage.h"
#include "string_sink.h"
#include "worker_threads.h"

#include <cstdint>
#include <random>
#include <sstream>

SearchRun run_stream_search(std::string_view input, const std::vector<std::size_t>& chunk_sizes,
                            std::size_t buffer_size)
{
    ChunkedSource source(input, chunk_sizes);
    std::vector<char> input_buffer(buffer_size), output_buffer(buffer_size);
    InputReader reader(source, input_buffer.data(), input_buffer.size());
    StringSink sink;
    OutputWriter output(sink, output_buffer.data(), output_buffer.size());
    Storage storage;

    SearchRun run;
    run.outcome =
        search_stream(reader, output, storage, kernels_for(nullptr).scan, default_threads());
    // Set even if the storage has no data, so that a sequence missing from it is compared as an
    // empty one.
    run.stores_sequence = true;
    if (storage.data() != nullptr) {
        run.sequence.assign(storage.data(), run.outcome.characters);
    }
    run.out = sink.text;
    return run;
}

SearchRun run_file_search(FileSource& file, ScanKernel scan, std::size_t block_size,
                          std::size_t positions, unsigned threads, std::size_t window_blocks,
                          std::size_t kept_budget, std::size_t report_buffer)
{
    std::vector<char> block(block_size), output_buffer(4096);
    std::vector<std::uint32_t> kept(positions);
    StringSink sink;
    OutputWriter output(sink, output_buffer.data(), output_buffer.size());

    SearchRun run;
    // The workspace holds bare pointers into the vectors above, which must keep their size and
    // outlive the search.
    FileWorkspace work = {block.data(), block.size(),         kept.data(),
                          positions,    &test_checksum_key(), threads};
    work.threads_from = 0;
    work.window_blocks = window_blocks;
    work.kept_budget = kept_budget;
    work.report_buffer = report_buffer;
    run.outcome = search_file(file, output, scan, work);
    run.out = sink.text;
    return run;
}

SearchRun run_file_search(std::string_view input, ScanKernel scan, std::size_t block_size,
                          std::size_t positions, unsigned threads, std::size_t window_blocks,
                          std::size_t kept_budget, std::size_t report_buffer)
{
    // With parentheses in place of the braces, this line would declare a function.
    MemoryFile file{std::string(input)};
    return run_file_search(file, scan, block_size, positions, threads, window_blocks, kept_budget,
                           report_buffer);
}

std::string difference_from_stream(std::string_view input, const SearchRun& run)
{
    // Indexed by the value of Outcome::Step, so the order must follow that enum.
    static const char* const steps[] = {"none",   "count",  "storage", "sequence",
                                        "target", "output", "changed"};
    const ReadTrace trace = trace_with_stream(input);
    const Outcome& outcome = run.outcome;
    // Indexed by the value of ReadTrace::Failure. Storage, output and changed are not in it, so a
    // run that fails at one of those always differs.
    const Outcome::Step expected_step[] = {Outcome::Step::none, Outcome::Step::count,
                                           Outcome::Step::sequence, Outcome::Step::target};
    std::ostringstream differences;
    const Outcome::Step step = expected_step[static_cast<int>(trace.failure)];
    if (outcome.failed != step) {
        differences << "failed at " << steps[static_cast<int>(outcome.failed)] << ", not at "
                    << steps[static_cast<int>(step)] << "; ";
    }
    // When the reference fails at the count itself, there is no count to compare.
    if (trace.failure != ReadTrace::Failure::count && outcome.count != trace.count) {
        differences << "count " << outcome.count << ", not " << trace.count << "; ";
    }
    if (outcome.failed == Outcome::Step::sequence && outcome.characters != trace.sequence.size()) {
        differences << outcome.characters << " characters before the end, not "
                    << trace.sequence.size() << "; ";
    }
    // Compared only if both ended at the same step; otherwise the differing step has been told
    // already.
    if (outcome.failed == step && outcome.used != trace.used) {
        differences << "stopped after " << outcome.used << " bytes, not " << trace.used << "; ";
    }
    if (run.stores_sequence && run.sequence != trace.sequence) {
        differences << "the stored sequence differs; ";
    }
    if (run.out != expected_output(trace)) {
        differences << "the output differs: \"" << run.out << "\"; ";
    }
    return differences.str();
}

const ChecksumKey& test_checksum_key()
{
    // Drawn once, from a fixed seed; the words come before the point, and another order would give
    // another key. Being static, it stays valid for the workspaces that point to it.
    static const ChecksumKey key = [] {
        ChecksumKey drawn;
        std::mt19937_64 random(29);
        for (std::uint32_t& word : drawn.words) {
            word = static_cast<std::uint32_t>(random());
        }
        drawn.point = random();
        // Called after the words and the point are both set.
        drawn.ready();
        return drawn;
    }();
    return key;
}
