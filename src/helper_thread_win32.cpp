/*
 * Runs a work function on a Windows thread that takes one granted step at a time. grant() and the
 * destructor change the step count or the stop flag under a slim lock and wake the thread, which
 * sleeps in wait_for_grant() while it has neither. The destructor returns only after the thread
 * has ended, since the thread uses this object until then.
 */
#include "helper_thread.h"

#include <new>
#include <windows.h>

namespace {

// The helper's own work needs little stack, and a 32-bit process little
// enough address space that the default megabyte is worth sparing.
constexpr SIZE_T kStack = SIZE_T{64} << 10;

class Win32Helper final : public HelperThread
{
  public:
    Win32Helper(Work work, void* argument) : work_(work), argument_(argument) {}

    Win32Helper(const Win32Helper&) = delete;
    Win32Helper& operator=(const Win32Helper&) = delete;

    ~Win32Helper() override
    {
        AcquireSRWLockExclusive(&lock_);
        stop_ = true;
        WakeConditionVariable(&changed_);
        ReleaseSRWLockExclusive(&lock_);
        if (thread_ != nullptr) {
            WaitForSingleObject(thread_, INFINITE);
            // Waiting for the thread does not release its handle.
            CloseHandle(thread_);
        }
    }

    bool start()
    {
        // The flag makes kStack, 65536 bytes, the reserved size; without it that would be the
        // initial commit, and the reserve would stay at the default.
        thread_ =
            CreateThread(nullptr, kStack, run, this, STACK_SIZE_PARAM_IS_A_RESERVATION, nullptr);
        return thread_ != nullptr;
    }

    void grant() override
    {
        AcquireSRWLockExclusive(&lock_);
        ++steps_;
        WakeConditionVariable(&changed_);
        ReleaseSRWLockExclusive(&lock_);
    }

    bool wait_for_grant() override
    {
        AcquireSRWLockExclusive(&lock_);
        // The sleep gives up the lock and retakes it before returning, so grant() can get in
        // meanwhile.
        while (!stop_ && steps_ == 0) {
            SleepConditionVariableSRW(&changed_, &lock_, INFINITE, 0);
        }
        // With three steps left and a stop asked for, this gives false and steps_ stays 3.
        const bool go = !stop_;
        steps_ -= go ? 1 : 0;
        ReleaseSRWLockExclusive(&lock_);
        return go;
    }

  private:
    static DWORD WINAPI run(void* self)
    {
        Win32Helper& helper = *static_cast<Win32Helper*>(self);
        helper.work_(helper, helper.argument_);
        return 0;
    }

    const Work work_;
    void* const argument_;
    SRWLOCK lock_ = SRWLOCK_INIT;
    CONDITION_VARIABLE changed_ = CONDITION_VARIABLE_INIT;
    std::size_t steps_ = 0;
    bool stop_ = false;
    HANDLE thread_ = nullptr;
};

} // namespace

std::unique_ptr<HelperThread> start_helper(HelperThread::Work work, void* argument)
{
    std::unique_ptr<Win32Helper> helper(new (std::nothrow) Win32Helper(work, argument));
    if (helper == nullptr || !helper->start()) {
        return nullptr;
    }
    return helper;
}
