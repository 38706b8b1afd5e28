#pragma once

#include <cstddef>
#include <memory>

// Work that runs beside the main thread, paced by it: the main thread grants
// the helper its steps, and the helper waits while it has none. One face, one
// body per platform: helper_thread_posix.cpp or helper_thread_win32.cpp.
class HelperThread
{
  public:
    using Work = void (*)(HelperThread& helper, void* argument);

    // Asks the work to stop at its next wait, and waits for it to return.
    virtual ~HelperThread() = default;

    // One more step for the helper (from the main thread).
    virtual void grant() = 0;

    // Waits for a step (from the work); false once the helper is to stop.
    virtual bool wait_for_grant() = 0;
};

// Starts work(helper, argument) on a thread of its own, with no steps
// granted yet. The thread leaves signals to the main thread. Null when no
// thread could be had: the caller then does the work itself.
std::unique_ptr<HelperThread> start_helper(HelperThread::Work work, void* argument);
