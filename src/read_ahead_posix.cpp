#include "read_ahead_posix.h"

#include "descriptor_posix.h"
#include "helper_thread_posix.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <pthread.h>
#include <unistd.h>

namespace {

// A pipe read ahead by a thread of its own, so that the kernel's copying out
// of the pipe goes on while the main thread stores what came before. Only
// for pipes: at a terminal a read ahead would take the key meant for the
// pause.
class ReadAheadInput : public ByteSource
{
  public:
    ReadAheadInput() { started_ = start_helper_thread(thread_, run, this); }

    // The thread may still wait for input that the run did not need.
    ~ReadAheadInput()
    {
        if (started_) {
            pthread_cancel(thread_);
            pthread_join(thread_, nullptr);
        }
    }

    ReadAheadInput(const ReadAheadInput&) = delete;
    ReadAheadInput& operator=(const ReadAheadInput&) = delete;

    // False when no thread could be had; the plain reads serve then.
    bool started() const { return started_; }

    // For a reader that cannot close up borrowed bytes: the same, copied.
    Chunk read(char* buffer, std::size_t capacity) override
    {
        if (unread_ == 0) {
            const Chunk chunk = lend(view_);
            if (chunk.size == 0) {
                return chunk;
            }
            unread_ = chunk.size;
        }
        const std::size_t size = std::min(capacity, unread_);
        std::memcpy(buffer, view_, size);
        view_ += size;
        unread_ -= size;
        return {size, 0};
    }

    // The next slot, which the reader closes up from where it lies; it goes
    // back to the thread at the next call. The end or a failure is handed on
    // once and stays.
    Chunk lend(const char*& data) override
    {
        if (lent_) {
            release();
            lent_ = false;
        }
        const Slot& slot = next_filled();
        data = slot.data;
        if (slot.size == 0) {
            return {0, slot.error};
        }
        lent_ = true;
        return {slot.size, 0};
    }

  private:
    static constexpr std::size_t kSlots = 4;
    static constexpr std::size_t kSlotSize = std::size_t{256} << 10;

    struct Slot
    {
        char data[kSlotSize];
        std::size_t size;
        int error;
    };

    Slot& next_filled()
    {
        pthread_mutex_lock(&lock_);
        while (filled_ == 0) {
            pthread_cond_wait(&changed_, &lock_);
        }
        Slot& slot = slots_[taken_ % kSlots];
        pthread_mutex_unlock(&lock_);
        return slot;
    }

    // The slot in hand is used up: the thread may fill it again.
    void release()
    {
        pthread_mutex_lock(&lock_);
        ++taken_;
        --filled_;
        pthread_cond_signal(&changed_);
        pthread_mutex_unlock(&lock_);
    }

    static void* run(void* self)
    {
        static_cast<ReadAheadInput*>(self)->fill();
        return nullptr;
    }

    void fill()
    {
        for (std::size_t next = 0;; ++next) {
            pthread_mutex_lock(&lock_);
            while (filled_ == kSlots) {
                pthread_cond_wait(&changed_, &lock_);
            }
            pthread_mutex_unlock(&lock_);

            Slot& slot = slots_[next % kSlots];
            const ssize_t got = descriptor::read_some(STDIN_FILENO, slot.data, kSlotSize);
            slot.size = got > 0 ? static_cast<std::size_t>(got) : 0;
            slot.error = got < 0 ? errno : 0;

            pthread_mutex_lock(&lock_);
            ++filled_;
            pthread_cond_signal(&changed_);
            pthread_mutex_unlock(&lock_);
            if (got <= 0) {
                return;
            }
        }
    }

    Slot slots_[kSlots];
    pthread_mutex_t lock_ = PTHREAD_MUTEX_INITIALIZER;
    pthread_cond_t changed_ = PTHREAD_COND_INITIALIZER;
    std::size_t filled_ = 0; // slots filled and not yet used up
    std::size_t taken_ = 0;  // slots used up
    pthread_t thread_;
    bool started_ = false;
    bool lent_ = false;          // the slot in hand is lent to the reader
    const char* view_ = nullptr; // what read() has yet to copy out of it
    std::size_t unread_ = 0;
};

} // namespace

ByteSource* read_ahead_standard_input()
{
    static const bool wanted = [] {
        const char* setting = std::getenv("CHARSEARCH_READ_AHEAD");
        return setting == nullptr || std::strcmp(setting, "off") != 0;
    }();
    if (!wanted) {
        return nullptr;
    }
    static ReadAheadInput ahead;
    return ahead.started() ? &ahead : nullptr;
}
