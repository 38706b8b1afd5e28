#pragma once

#include "helper_thread.h"

#include <memory>

// Threads that share out work with the main one, and the semaphores they
// meet at. The semaphores have a POSIX and a Win32 body.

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
    // The system's own semaphore; each body checks that it fits.
    alignas(16) unsigned char native_[64];
    bool usable_ = false;
};

// A thread that runs run(argument) until it returns, started as the
// storage's helper is, so that it leaves signals to the main thread.
class WorkerThread
{
  public:
    // False when no thread could be had.
    bool start(void (*run)(void*), void* argument)
    {
        run_ = run;
        argument_ = argument;
        helper_ = start_helper(
            [](HelperThread&, void* self) {
                WorkerThread& thread = *static_cast<WorkerThread*>(self);
                thread.run_(thread.argument_);
            },
            this);
        return helper_ != nullptr;
    }

    // Waits until a started thread has returned.
    void join() { helper_.reset(); }

  private:
    std::unique_ptr<HelperThread> helper_;
    void (*run_)(void*) = nullptr;
    void* argument_ = nullptr;
};

// How many processors this process may run on; at least 1.
unsigned available_processors();

// The threads that share out work unless told otherwise: one a processor
// this process may run on, at most 8.
inline unsigned default_threads()
{
    const unsigned processors = available_processors();
    return processors < 8 ? processors : 8;
}
