#include "formatting_pool.h"

#include <algorithm>
#include <new>

// Each thread takes every threads-th piece, into its two buffers in turn,
// so that it formats on while the writer writes what it formatted.
struct FormattingPool::Worker : PlainlyAllocated
{
    FormattingPool* pool = nullptr;
    unsigned index = 0;
    WorkerThread thread;
    Semaphore start;    // pieces are there to format, or the pool stops
    Semaphore ready[2]; // the buffer holds formatted lines
    Semaphore free[2] = {Semaphore(1), Semaphore(1)};
    PlainArray<char> buffer[2];
    std::size_t size[2] = {0, 0};
    bool ends_piece[2] = {false, false};
    unsigned written = 0;    // the writer's turn: the buffer it writes next
    unsigned unreturned = 0; // buffers written and not yet given back

    bool usable() const
    {
        return start.usable() && ready[0].usable() && ready[1].usable() && free[0].usable() &&
               free[1].usable() && buffer[0] && buffer[1];
    }
};

FormattingPool::FormattingPool(std::size_t buffer) : buffer_(buffer) {}

std::unique_ptr<FormattingPool> FormattingPool::start(unsigned threads, std::size_t buffer)
{
    std::unique_ptr<FormattingPool> pool(new (std::nothrow) FormattingPool(buffer));
    if (!pool || !pool->done_.usable() || !pool->begun_.usable() || !pool->written_.usable()) {
        return nullptr;
    }
    pool->workers_.reset(new (std::nothrow) Worker[threads]);
    if (!pool->workers_) {
        return nullptr;
    }
    for (unsigned i = 0; i < threads; ++i) {
        Worker& worker = pool->workers_[i];
        worker.pool = pool.get();
        worker.index = i;
        for (PlainArray<char>& memory : worker.buffer) {
            memory = plain_array<char>(buffer);
        }
        if (!worker.usable() || !worker.thread.start(work, &worker)) {
            break;
        }
        ++pool->started_;
    }
    if (pool->started_ == 0) {
        return nullptr;
    }
    if (!pool->writer_.start(write_all, pool.get())) {
        return nullptr;
    }
    return pool;
}

FormattingPool::~FormattingPool()
{
    stopping_ = true;
    for (unsigned i = 0; i < started_; ++i) {
        workers_[i].start.post();
    }
    for (unsigned i = 0; i < started_; ++i) {
        workers_[i].thread.join();
    }
    // A writer that never started has no wait to end, and joins at once.
    if (begun_.usable()) {
        begun_.post();
    }
    writer_.join();
}

void FormattingPool::work(void* argument)
{
    Worker& self = *static_cast<Worker*>(argument);
    FormattingPool& pool = *self.pool;
    unsigned turn = 0;
    for (;;) {
        self.start.wait();
        if (pool.stopping_) {
            return;
        }
        bool abandoned = false;
        for (std::size_t index = self.index; index < pool.count_ && !abandoned;
             index += pool.started_) {
            const std::size_t size = pool.pieces_->size(index);
            std::size_t done = 0;
            do {
                self.free[turn].wait();
                abandoned = pool.abandoned_.load(std::memory_order_acquire);
                if (abandoned) {
                    break;
                }
                self.size[turn] =
                    pool.pieces_->format(index, done, self.buffer[turn].get(), pool.buffer_);
                self.ends_piece[turn] = done == size;
                self.ready[turn].post();
                turn ^= 1;
            } while (done < size);
        }
        pool.done_.post();
    }
}

void FormattingPool::begin(const ReportPieces& pieces, OutputWriter& output)
{
    pieces_ = &pieces;
    count_ = pieces.count();
    output_ = &output;
    begun_.post();
}

std::size_t FormattingPool::wait()
{
    written_.wait();
    return bytes_;
}

void FormattingPool::write_all(void* argument)
{
    FormattingPool& pool = *static_cast<FormattingPool*>(argument);
    for (;;) {
        pool.begun_.wait();
        if (pool.stopping_) {
            return;
        }
        pool.bytes_ = pool.write_in_order();
        pool.written_.post();
    }
}

std::size_t FormattingPool::write_in_order()
{
    OutputWriter& output = *output_;
    if (abandoned_.load(std::memory_order_relaxed) || output.failed()) {
        abandoned_.store(true, std::memory_order_relaxed);
        return 0;
    }
    for (unsigned i = 0; i < started_; ++i) {
        workers_[i].start.post();
    }
    std::size_t bytes = 0;
    for (std::size_t index = 0; index < count_; ++index) {
        Worker& worker = workers_[index % started_];
        bool ends = false;
        while (!ends) {
            const unsigned turn = worker.written;
            worker.ready[turn].wait();
            // Once a piece has failed, what the threads formatted of later
            // ones would follow a gap: nothing more is written.
            if (pieces_->failed()) {
                abandon();
                return bytes;
            }
            output.put(worker.buffer[turn].get(), worker.size[turn]);
            bytes += worker.size[turn];
            ends = worker.ends_piece[turn];
            worker.written ^= 1;
            // The buffers go back together, once the piece ends or both are
            // written: a thread that waits on them is woken once for the
            // two, and each waking costs the writer more than a buffer's
            // write. By the piece, not by the turn: after a piece of one
            // buffer, a piece's first buffer lies in the second turn, and
            // its second buffer would wait for the first to be written.
            ++worker.unreturned;
            if (ends || worker.unreturned == 2) {
                worker.free[turn].post();
                if (worker.unreturned == 2) {
                    worker.free[turn ^ 1].post();
                }
                worker.unreturned = 0;
            }
            if (output.failed()) {
                abandon();
                return bytes;
            }
        }
    }
    // Every thread has let go of the pieces before the caller reuses them.
    for (unsigned i = 0; i < started_; ++i) {
        done_.wait();
    }
    return bytes;
}

// After a failed write: each thread sees it at its next buffer, which the
// posts let it take whether or not the writer has emptied one for it, and
// lets go of the pieces. The buffers' counts are left as they fall: the
// pool writes nothing more.
void FormattingPool::abandon()
{
    abandoned_.store(true, std::memory_order_release);
    for (unsigned i = 0; i < started_; ++i) {
        workers_[i].free[0].post();
        workers_[i].free[1].post();
    }
    for (unsigned i = 0; i < started_; ++i) {
        done_.wait();
    }
}
