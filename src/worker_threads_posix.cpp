#include "worker_threads.h"

#include <new>
#include <sched.h>
#include <semaphore.h>

static_assert(sizeof(sem_t) <= 64 && alignof(sem_t) <= 16, "sem_t fits Semaphore");

namespace {

sem_t* native(unsigned char* storage)
{
    return std::launder(reinterpret_cast<sem_t*>(storage));
}

} // namespace

Semaphore::Semaphore(unsigned initial)
{
    usable_ = sem_init(new (native_) sem_t, 0, initial) == 0;
}

Semaphore::~Semaphore()
{
    if (usable_) {
        sem_destroy(native(native_));
    }
}

void Semaphore::post()
{
    sem_post(native(native_));
}

void Semaphore::wait()
{
    // Only a signal's handler interrupts the wait; the count is still owed.
    while (sem_wait(native(native_)) != 0) {
    }
}

unsigned available_processors()
{
    cpu_set_t set;
    if (sched_getaffinity(0, sizeof set, &set) != 0) {
        return 1;
    }
    const int count = CPU_COUNT(&set);
    return count > 0 ? static_cast<unsigned>(count) : 1;
}
