#include "worker_threads.h"

#include <cstring>
#include <new>
#include <windows.h>

static_assert(sizeof(HANDLE) <= 16, "a handle fits WorkerThread");

namespace {

// A thread's own work needs little stack, and a 32-bit process little
// enough address space that the default megabyte is worth sparing.
constexpr SIZE_T kStack = SIZE_T{64} << 10;

HANDLE handle(const unsigned char* storage)
{
    HANDLE h;
    std::memcpy(&h, storage, sizeof h);
    return h;
}

void keep(unsigned char* storage, HANDLE h)
{
    std::memcpy(storage, &h, sizeof h);
}

DWORD WINAPI run_task(void* task)
{
    const WorkerThread::Task& mine = *static_cast<WorkerThread::Task*>(task);
    mine.run(mine.argument);
    return 0;
}

} // namespace

bool WorkerThread::start(void (*run)(void*), void* argument)
{
    task_ = {run, argument};
    const HANDLE h =
        CreateThread(nullptr, kStack, run_task, &task_, STACK_SIZE_PARAM_IS_A_RESERVATION, nullptr);
    keep(native_, h);
    started_ = h != nullptr;
    return started_;
}

void WorkerThread::join()
{
    if (started_) {
        const HANDLE h = handle(native_);
        WaitForSingleObject(h, INFINITE);
        CloseHandle(h);
        started_ = false;
    }
}

namespace {

// A count under a slim lock, waited on through a condition variable: both
// live in the process, where a semaphore of the system's is a kernel object
// that every post and every wait must ask the kernel for (under Wine, its
// server: a long report took twice as long for it).
struct Count
{
    SRWLOCK lock;
    CONDITION_VARIABLE changed;
    unsigned long value;
};

static_assert(sizeof(Count) <= 64 && alignof(Count) <= 16, "a count fits Semaphore");

Count& count_in(unsigned char* storage)
{
    return *std::launder(reinterpret_cast<Count*>(storage));
}

} // namespace

Semaphore::Semaphore(unsigned initial)
{
    new (native_) Count{SRWLOCK_INIT, CONDITION_VARIABLE_INIT, initial};
    usable_ = true;
}

Semaphore::~Semaphore()
{
    count_in(native_).~Count();
}

void Semaphore::post()
{
    Count& count = count_in(native_);
    AcquireSRWLockExclusive(&count.lock);
    ++count.value;
    ReleaseSRWLockExclusive(&count.lock);
    WakeConditionVariable(&count.changed);
}

void Semaphore::wait()
{
    Count& count = count_in(native_);
    AcquireSRWLockExclusive(&count.lock);
    while (count.value == 0) {
        SleepConditionVariableSRW(&count.changed, &count.lock, INFINITE, 0);
    }
    --count.value;
    ReleaseSRWLockExclusive(&count.lock);
}

unsigned available_processors()
{
    DWORD_PTR process = 0, system = 0;
    if (!GetProcessAffinityMask(GetCurrentProcess(), &process, &system)) {
        return 1;
    }
    unsigned count = 0;
    for (; process != 0; process &= process - 1) {
        ++count;
    }
    return count > 0 ? count : 1;
}
