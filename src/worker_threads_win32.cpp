#include "worker_threads.h"

#include <climits>
#include <cstring>
#include <windows.h>

static_assert(sizeof(HANDLE) <= 64, "a handle fits Semaphore");

namespace {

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

} // namespace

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
