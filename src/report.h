#pragma once

#include "formatting_pool.h"
#include "output_writer.h"
#include "plain_memory.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string_view>

// How a long report is formatted. A short one is formatted on the main
// thread as the matches come; once it has been long enough to pay for
// threads, matches gather and are formatted on `threads` others, each a
// piece at a time, and written in order by one more, while the main
// thread gathers the next ones.
struct ReportShape
{
    unsigned threads = 0;                 // 0: one a processor we may use; 1: none
    std::size_t before_threads = 1 << 16; // lines the main thread formats before others start
    std::size_t gathered = 1 << 18;       // matches handed to the threads at once
    std::size_t piece = 1 << 12;          // gathered matches a thread takes at a time
    std::size_t buffer = 1 << 17;         // bytes of each of a thread's two buffers
};

// Matches already found, a piece of them at a time.
class PositionPieces : public ReportPieces
{
  public:
    // Lines end with `line_end`, as the output's do.
    explicit PositionPieces(std::string_view line_end) : line_end_(line_end) {}

    void hold(const std::uint32_t* positions, std::size_t count, std::size_t piece)
    {
        positions_ = positions;
        count_ = count;
        piece_ = piece;
    }

    std::size_t count() const override { return (count_ + piece_ - 1) / piece_; }
    std::size_t size(std::size_t index) const override;
    std::size_t format(std::size_t index, std::size_t& done, char* to,
                       std::size_t capacity) const override;

  private:
    const std::uint32_t* positions_ = nullptr;
    std::size_t count_ = 0;
    std::size_t piece_ = 1;
    std::string_view line_end_;
};

// The report: "the index is " and the position for every match, in
// ascending order, or "Not found!" when there is none.
class Report
{
  public:
    explicit Report(OutputWriter& output, const ReportShape& shape = {});
    // Matches gathered but not yet written are written.
    ~Report();
    Report(const Report&) = delete;
    Report& operator=(const Report&) = delete;

    // The next match; positions come in ascending order, and fit 31 bits.
    void match(std::size_t position)
    {
        gathered_[count_++] = static_cast<std::uint32_t>(position);
        if (count_ == capacity_) {
            write_gathered();
        }
    }

    // Pieces that format the next matches themselves, formatted on the
    // threads and written in order. False when no threads could be had:
    // then nothing of them is written.
    bool write_pieces(const ReportPieces& pieces);

    // Ends the report; writes "Not found!" if no match came.
    void finish();

    // Whether the report is formatted on threads already: it has been long.
    bool on_threads() const { return pool_ != nullptr; }
    // How many threads the report formats on, once it does.
    unsigned threads() const;
    // How many lines a thread's two buffers hold, however long each is.
    std::size_t lines_a_thread_holds() const;
    std::string_view line_end() const { return output_.line_end(); }

    // Whether a write has failed: nothing more is formatted then, and the
    // caller need look for no more matches.
    bool failed() const { return output_.failed(); }

  private:
    void write_gathered();
    void wait_until_written();
    void write_on_this_thread();
    void start_threads();
    std::size_t buffer_size() const;

    OutputWriter& output_;
    ReportShape shape_;
    std::size_t written_ = 0; // lines written from gathered matches
    bool found_ = false;
    // Matches gather here, a few at a time while the main thread formats
    // them alone, many once the pool does.
    std::uint32_t few_[256];
    std::uint32_t* gathered_ = few_;
    std::size_t capacity_;
    std::size_t count_ = 0;
    // Once the pool works, two halves in turn: one gathers while the pool
    // writes the other.
    PlainArray<std::uint32_t> many_;
    unsigned half_ = 0;
    PositionPieces being_written_; // what the pool writes, while `writing_`
    bool writing_ = false;
    std::unique_ptr<FormattingPool> pool_;
    bool tried_threads_ = false;
};
