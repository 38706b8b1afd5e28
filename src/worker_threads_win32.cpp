#include "worker_threads.h"

#include <climits>
#include <cstring>
#include <windows.h>

static_assert(sizeof(HANDLE) <= 16, "a handle fits Semaphore and WorkerThread");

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

Semaphore::Semaphore(unsigned initial)
{
    const HANDLE h = CreateSemaphoreW(nullptr, static_cast<LONG>(initial), LONG_MAX, nullptr);
    keep(native_, h);
    usable_ = h != nullptr;
}

Semaphore::~Semaphore()
{
    if (usable_) {
        CloseHandle(handle(native_));
    }
}

void Semaphore::post()
{
    ReleaseSemaphore(handle(native_), 1, nullptr);
}

void Semaphore::wait()
{
    WaitForSingleObject(handle(native_), INFINITE);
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
