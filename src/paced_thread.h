#pragma once

#include "plain_memory.h"
#include "worker_threads.h"

#include <atomic>
#include <memory>

// Work that runs beside the main thread, paced by it: the main thread grants
// the helper its steps, and the helper waits while it has none. Written
// once, on the platform's threads and semaphores.
class PacedThread : public PlainlyAllocated
{
  public:
    using Work = void (*)(PacedThread& helper, void* argument);

    PacedThread(Work work, void* argument) : work_(work), argument_(argument) {}
    // Asks the work to stop at its next wait, and waits for it to return.
    ~PacedThread();
    PacedThread(const PacedThread&) = delete;
    PacedThread& operator=(const PacedThread&) = delete;

    // False when no thread, or no semaphore, could be had.
    bool start();

    // One more step for the helper (from the main thread).
    void grant() { steps_.post(); }

    // Waits for a step (from the work); false once the helper is to stop.
    bool wait_for_grant()
    {
        steps_.wait();
        return !stop_.load(std::memory_order_acquire);
    }

  private:
    static void run(void* self);

    const Work work_;
    void* const argument_;
    Semaphore steps_;
    std::atomic<bool> stop_{false};
    WorkerThread thread_; // last, so that it is joined before the rest goes
};

// Starts work(helper, argument) on a thread of its own, with no steps
// granted yet. The thread leaves signals to the main thread, but for job
// control's stops when it writes to the terminal. Null when no
// thread could be had: the caller then does the work itself.
std::unique_ptr<PacedThread> start_paced(PacedThread::Work work, void* argument);
