/*
 * Runs a work function on a pthread that moves on one step for each grant. start_helper() builds
 * the object and starts its thread, where run() calls the work, which takes its steps through
 * wait_for_grant(). The step count and the stop flag are shared under one mutex, and one condition
 * variable announces a change to either.
 */
#include "helper_thread.h"

#include <new>
#include <pthread.h>
#include <signal.h>

namespace {

// Starts a helper thread with every signal blocked, so that a signal is
// always taken by the main thread, which alone decides what it does.
bool start_helper_thread(pthread_t& thread, void* (*run)(void*), void* argument)
{
    sigset_t all, previous;
    sigfillset(&all);
    pthread_sigmask(SIG_BLOCK, &all, &previous);
    const bool started = pthread_create(&thread, nullptr, run, argument) == 0;
    // The new thread inherits the mask in force at pthread_create, so the caller's own mask comes
    // back only after it.
    pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    return started;
}

class PosixHelper final : public HelperThread
{
  public:
    PosixHelper(Work work, void* argument) : work_(work), argument_(argument) {}

    PosixHelper(const PosixHelper&) = delete;
    PosixHelper& operator=(const PosixHelper&) = delete;

    ~PosixHelper() override
    {
        pthread_mutex_lock(&lock_);
        stop_ = true;
        pthread_cond_signal(&changed_);
        pthread_mutex_unlock(&lock_);
        // After a failed start thread_ holds no valid id to join.
        if (started_) {
            pthread_join(thread_, nullptr);
        }
    }

    bool start() { return started_ = start_helper_thread(thread_, run, this); }

    void grant() override
    {
        pthread_mutex_lock(&lock_);
        ++steps_;
        pthread_cond_signal(&changed_);
        pthread_mutex_unlock(&lock_);
    }

    bool wait_for_grant() override
    {
        pthread_mutex_lock(&lock_);
        // Steps add up: after two grants the next two waits return at once and the third sleeps.
        // The loop tests again because a wait can end without a signal.
        while (!stop_ && steps_ == 0) {
            pthread_cond_wait(&changed_, &lock_);
        }
        const bool go = !stop_;
        // A stop wins over steps still granted, which stay untaken.
        steps_ -= go ? 1 : 0;
        pthread_mutex_unlock(&lock_);
        return go;
    }

  private:
    static void* run(void* self)
    {
        PosixHelper& helper = *static_cast<PosixHelper*>(self);
        helper.work_(helper, helper.argument_);
        return nullptr;
    }

    const Work work_;
    void* const argument_;
    pthread_mutex_t lock_ = PTHREAD_MUTEX_INITIALIZER;
    pthread_cond_t changed_ = PTHREAD_COND_INITIALIZER;
    std::size_t steps_ = 0;
    bool stop_ = false;
    pthread_t thread_;
    bool started_ = false;
};

} // namespace

std::unique_ptr<HelperThread> start_helper(HelperThread::Work work, void* argument)
{
    std::unique_ptr<PosixHelper> helper(new (std::nothrow) PosixHelper(work, argument));
    if (helper == nullptr || !helper->start()) {
        return nullptr;
    }
    return helper;
}
