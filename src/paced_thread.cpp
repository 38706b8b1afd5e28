/*
 * Runs work on a helper thread; one semaphore both grants its steps and wakes it to stop.
 */
#include "paced_thread.h"

#include <new>

PacedThread::~PacedThread()
{
    stop_.store(true, std::memory_order_release);
    // Posted after the flag, so that a waiting helper wakes to find it set.
    steps_.post();
    thread_.join();
}

bool PacedThread::start()
{
    return steps_.usable() && thread_.start(run, this);
}

void PacedThread::run(void* self)
{
    PacedThread& helper = *static_cast<PacedThread*>(self);
    helper.work_(helper, helper.argument_);
}

std::unique_ptr<PacedThread> start_paced(PacedThread::Work work, void* argument)
{
    std::unique_ptr<PacedThread> helper(new (std::nothrow) PacedThread(work, argument));
    if (helper == nullptr || !helper->start()) {
        // A failed start still runs the destructor, join included.
        return nullptr;
    }
    return helper;
}
