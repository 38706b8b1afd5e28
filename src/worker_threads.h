#pragma once

// Threads beside the main one, and the semaphores they meet at: the face.
// Each has a POSIX and a Win32 body, worker_threads_posix.cpp and
// worker_threads_win32.cpp.

#include "plain_memory.h"

#include <cstddef>
#include <cstdlib>
#include <memory>
#include <new>

// A counting semaphore.
class Semaphore
{
  public:
    explicit Semaphore(unsigned initial = 0);
    ~Semaphore();
    Semaphore(const Semaphore&) = delete;
    Semaphore& operator=(const Semaphore&) = delete;

    // False when the system had none to give: then it must not be used.
    bool usable() const { return usable_; }

    void post();
    void wait();

  private:
    // The system's own semaphore, or on Windows a count and what waits on
    // it; each body checks that it fits.
    alignas(16) unsigned char native_[64];
    bool usable_ = false;
};

// A thread that runs run(argument) until it returns. It starts with every
// signal blocked, so that a signal is always taken by the main thread,
// which alone decides what it does; all but job control's stops for the
// terminal (SIGTTOU, SIGTTIN), which must stop the job whichever thread
// writes. Joined when it goes, if not before.
class WorkerThread : public PlainlyAllocated
{
  public:
    WorkerThread() = default;
    ~WorkerThread() { join(); }
    WorkerThread(const WorkerThread&) = delete;
    WorkerThread& operator=(const WorkerThread&) = delete;

    // False when no thread could be had.
    bool start(void (*run)(void*), void* argument);

    // Waits until a started thread has returned; at once when none did.
    void join();

    // What the thread runs; each body hands it to the thread it starts.
    struct Task
    {
        void (*run)(void*) = nullptr;
        void* argument = nullptr;
    };

  private:
    Task task_;
    // The system's own handle of the thread; each body checks that it fits.
    alignas(16) unsigned char native_[16];
    bool started_ = false;
};

// Runs run(i) for each i below `threads` and returns once every run has:
// run(0) on the calling thread, each of the others on a thread of its own.
// A run whose thread cannot be had is made on the calling thread after its
// own.
template <class Run> void run_on_threads(std::size_t threads, Run run)
{
    struct Beside : PlainlyAllocated
    {
        Run* run = nullptr;
        std::size_t index = 0;
        bool started = false;
        WorkerThread thread; // last, so that it is joined before the rest goes

        static void call(void* self)
        {
            const Beside& beside = *static_cast<Beside*>(self);
            (*beside.run)(beside.index);
        }
    };
    const std::unique_ptr<Beside[]> beside(threads > 1 ? new (std::nothrow) Beside[threads - 1]
                                                       : nullptr);
    for (std::size_t i = 1; beside && i < threads; ++i) {
        Beside& one = beside[i - 1];
        one.run = &run;
        one.index = i;
        one.started = one.thread.start(Beside::call, &one);
    }
    run(std::size_t{0});
    for (std::size_t i = 1; i < threads; ++i) {
        if (beside && beside[i - 1].started) {
            beside[i - 1].thread.join();
        } else {
            run(i);
        }
    }
}

// How many processors this process may run on; at least 1.
unsigned available_processors();

// The most threads that share out one piece of work.
constexpr unsigned kMostThreads = 64;

// The threads that share out work unless told otherwise: one a processor
// this process may run on. Under Windows at most 8: more were slower
// there and each took most of a MiB more.
#ifdef _WIN32
constexpr unsigned kMostDefaultThreads = 8;
#else
constexpr unsigned kMostDefaultThreads = kMostThreads;
#endif

inline unsigned default_threads()
{
    const unsigned processors = available_processors();
    return processors < kMostDefaultThreads ? processors : kMostDefaultThreads;
}

// The threads for a setting of CHARSEARCH_THREADS (null when it is not
// set): the whole number it starts with, from 1 and at most kMostThreads,
// or the default when it names none.
inline unsigned threads_for(const char* setting)
{
    const long asked = setting != nullptr ? std::strtol(setting, nullptr, 10) : 0;
    if (asked > 0) {
        return asked < long{kMostThreads} ? static_cast<unsigned>(asked) : kMostThreads;
    }
    return default_threads();
}

// How many of `wanted` threads to start beside a main thread that works on
// meanwhile: no more than leave it a processor of its own. On fewer
// processors than threads, the threads only take turns, and each turn
// costs.
inline unsigned threads_beside_main(unsigned wanted)
{
    const unsigned others = available_processors() - 1;
    return wanted < others ? wanted : others;
}
