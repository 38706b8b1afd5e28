#include "worker_threads.h"

#include "helper_thread_posix.h"

#include <new>
#include <pthread.h>
#include <sched.h>
#include <semaphore.h>

static_assert(sizeof(sem_t) <= 64 && alignof(sem_t) <= 16, "sem_t fits Semaphore");
static_assert(sizeof(pthread_t) <= 16 && alignof(pthread_t) <= 16, "pthread_t fits WorkerThread");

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

struct WorkerThreadEntry
{
    static void* run(void* thread)
    {
        WorkerThread& self = *static_cast<WorkerThread*>(thread);
        self.run_(self.argument_);
        return nullptr;
    }
};

bool WorkerThread::start(void (*run)(void*), void* argument)
{
    run_ = run;
    argument_ = argument;
    return start_helper_thread(*new (native_) pthread_t, WorkerThreadEntry::run, this);
}

void WorkerThread::join()
{
    pthread_join(*std::launder(reinterpret_cast<pthread_t*>(native_)), nullptr);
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
