#pragma once

// Threads that share out work with the main one, and the semaphores they
// meet at. One face, a POSIX and a Win32 body.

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

// A thread that runs run(argument) until it returns, with every signal
// blocked: signals belong to the main thread.
class WorkerThread
{
  public:
    // False when no thread could be had.
    bool start(void (*run)(void*), void* argument);
    // Waits until a started thread has returned.
    void join();

  private:
    alignas(16) unsigned char native_[16];
    void (*run_)(void*) = nullptr;
    void* argument_ = nullptr;
    friend struct WorkerThreadEntry;
};

// How many processors this process may run on; at least 1.
unsigned available_processors();
