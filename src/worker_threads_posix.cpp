#include "worker_threads.h"

#include <new>
#include <pthread.h>
#include <sched.h>
#include <semaphore.h>
#include <signal.h>

static_assert(sizeof(sem_t) <= 64 && alignof(sem_t) <= 16, "sem_t fits Semaphore");
static_assert(sizeof(pthread_t) <= 16 && alignof(pthread_t) <= 16, "pthread_t fits WorkerThread");

namespace {

sem_t* native(unsigned char* storage)
{
    return std::launder(reinterpret_cast<sem_t*>(storage));
}

pthread_t* thread_in(unsigned char* storage)
{
    return std::launder(reinterpret_cast<pthread_t*>(storage));
}

void* run_task(void* task)
{
    const WorkerThread::Task& mine = *static_cast<WorkerThread::Task*>(task);
    mine.run(mine.argument);
    return nullptr;
}

} // namespace

bool WorkerThread::start(void (*run)(void*), void* argument)
{
    task_ = {run, argument};
    // All but job control's stops for the terminal: the system takes a
    // SIGTTOU blocked in the thread that writes to the terminal as ignored,
    // and lets a background job's write through where `stty tostop` asks it
    // to stop the job. Let in, the write stops the whole process, whichever
    // thread takes the signal, and is made again once the job is continued.
    sigset_t all, previous;
    sigfillset(&all);
    sigdelset(&all, SIGTTOU);
    sigdelset(&all, SIGTTIN);
    pthread_sigmask(SIG_BLOCK, &all, &previous);
    started_ = pthread_create(new (native_) pthread_t, nullptr, run_task, &task_) == 0;
    pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    return started_;
}

void WorkerThread::join()
{
    if (started_) {
        pthread_join(*thread_in(native_), nullptr);
        started_ = false;
    }
}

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
