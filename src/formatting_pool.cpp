#include "formatting_pool.h"

#include "report.h"

#include <algorithm>
#include <new>

// Each thread takes every threads-th piece, into its two buffers in turn,
// so that it formats the next while the main thread writes the last.
struct FormattingPool::Worker
{
    FormattingPool* pool = nullptr;
    unsigned index = 0;
    WorkerThread thread;
    Semaphore start;    // matches are there to format, or the pool stops
    Semaphore ready[2]; // the buffer holds a formatted piece
    Semaphore free[2] = {Semaphore(1), Semaphore(1)};
    std::unique_ptr<char[]> buffer[2];
    std::size_t size[2] = {0, 0};

    bool usable() const
    {
        return start.usable() && ready[0].usable() && ready[1].usable() && free[0].usable() &&
               free[1].usable() && buffer[0] && buffer[1];
    }
};

FormattingPool::FormattingPool(std::size_t piece) : piece_(piece) {}

std::unique_ptr<FormattingPool> FormattingPool::start(unsigned threads, std::size_t piece)
{
    std::unique_ptr<FormattingPool> pool(new (std::nothrow) FormattingPool(piece));
    if (!pool || !pool->done_.usable()) {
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
        for (std::unique_ptr<char[]>& buffer : worker.buffer) {
            buffer.reset(new (std::nothrow) char[piece * kLongestLine]);
        }
        if (!worker.usable() || !worker.thread.start(work, &worker)) {
            break;
        }
        ++pool->started_;
    }
    if (pool->started_ == 0) {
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
}

void FormattingPool::work(void* argument)
{
    Worker& self = *static_cast<Worker*>(argument);
    FormattingPool& pool = *self.pool;
    for (;;) {
        self.start.wait();
        if (pool.stopping_) {
            return;
        }
        const std::size_t stride = std::size_t{pool.started_} * pool.piece_;
        unsigned turn = 0;
        for (std::size_t first = self.index * pool.piece_; first < pool.count_;
             first += stride, turn ^= 1) {
            self.free[turn].wait();
            self.size[turn] =
                format_lines(pool.positions_ + first, std::min(pool.piece_, pool.count_ - first),
                             self.buffer[turn].get());
            self.ready[turn].post();
        }
        pool.done_.post();
    }
}

void FormattingPool::write(const std::uint32_t* positions, std::size_t count, OutputWriter& output)
{
    positions_ = positions;
    count_ = count;
    for (unsigned i = 0; i < started_; ++i) {
        workers_[i].start.post();
    }
    const std::size_t pieces = (count + piece_ - 1) / piece_;
    for (std::size_t k = 0; k < pieces; ++k) {
        Worker& worker = workers_[k % started_];
        const unsigned turn = (k / started_) % 2;
        worker.ready[turn].wait();
        output.put(worker.buffer[turn].get(), worker.size[turn]);
        worker.free[turn].post();
    }
    // Every thread has let go of the matches before the caller reuses them.
    for (unsigned i = 0; i < started_; ++i) {
        done_.wait();
    }
}
