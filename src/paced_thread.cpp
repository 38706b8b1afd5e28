#include "paced_thread.h"

#include <new>

HelperThread::~HelperThread()
{
    stop_.store(true, std::memory_order_release);
    steps_.post();
    thread_.join();
}

bool HelperThread::start()
{
    return steps_.usable() && thread_.start(run, this);
}

void HelperThread::run(void* self)
{
    HelperThread& helper = *static_cast<HelperThread*>(self);
    helper.work_(helper, helper.argument_);
}

std::unique_ptr<HelperThread> start_helper(HelperThread::Work work, void* argument)
{
    std::unique_ptr<HelperThread> helper(new (std::nothrow) HelperThread(work, argument));
    if (helper == nullptr || !helper->start()) {
        return nullptr;
    }
    return helper;
}
