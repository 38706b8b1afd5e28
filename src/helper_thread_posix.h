#pragma once

#include <pthread.h>
#include <signal.h>

// Starts a helper thread with every signal blocked, so that a signal is
// always taken by the main thread, which alone decides what it does. False
// when no thread could be had; the callers then do the work themselves.
inline bool start_helper_thread(pthread_t& thread, void* (*run)(void*), void* argument)
{
    sigset_t all, previous;
    sigfillset(&all);
    pthread_sigmask(SIG_BLOCK, &all, &previous);
    const bool started = pthread_create(&thread, nullptr, run, argument) == 0;
    pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    return started;
}
