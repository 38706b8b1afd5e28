#include "storage.h"

#include "helper_thread_posix.h"

#include <cstdint>
#include <cstdlib>
#include <new>
#include <pthread.h>
#include <signal.h>
#include <sys/mman.h>
#include <unistd.h>

namespace {

// A hundred million characters fill 25,000 pages. Taken by a fault each,
// they cost as much as all the rest of the run; asked for a piece at a
// time, a fraction of that.
constexpr std::size_t kPiece = std::size_t{256} * 1024;

// How far ahead of the characters the helper may prepare the room: enough to
// keep it busy, little enough that a count far beyond the input costs little.
constexpr std::size_t kAhead = std::size_t{8} << 20;

// Asks for the pages of [data, data + size) in one go. Where the system
// cannot do this, they are taken by faults as the characters arrive.
void populate(char* data, std::size_t size)
{
#ifdef MADV_POPULATE_WRITE
    static const std::uintptr_t page = static_cast<std::uintptr_t>(sysconf(_SC_PAGESIZE));
    const std::uintptr_t begin = reinterpret_cast<std::uintptr_t>(data) & ~(page - 1);
    const std::uintptr_t end = reinterpret_cast<std::uintptr_t>(data) + size;
    madvise(reinterpret_cast<void*>(begin), end - begin, MADV_POPULATE_WRITE);
#else
    (void)data;
    (void)size;
#endif
}

} // namespace

// Handing over fresh pages is the largest cost of storing a long sequence,
// so a helper thread prepares the room ahead of the characters while the
// main thread fills what is ready. Should a character reach a page first,
// the page is simply taken by a fault, so the two need no other agreement.
class Storage::Helper
{
  public:
    Helper(char* room, std::size_t size) : room_(room), size_(size)
    {
        started_ = start_helper_thread(thread_, run, this);
    }

    ~Helper()
    {
        pthread_mutex_lock(&lock_);
        stop_ = true;
        pthread_cond_signal(&changed_);
        pthread_mutex_unlock(&lock_);
        if (started_) {
            pthread_join(thread_, nullptr);
        }
    }

    Helper(const Helper&) = delete;
    Helper& operator=(const Helper&) = delete;

    bool started() const { return started_; }

    // The characters have reached `handed_out`.
    void reached(std::size_t handed_out)
    {
        pthread_mutex_lock(&lock_);
        handed_out_ = handed_out;
        pthread_cond_signal(&changed_);
        pthread_mutex_unlock(&lock_);
    }

  private:
    static void* run(void* self)
    {
        static_cast<Helper*>(self)->prepare();
        return nullptr;
    }

    void prepare()
    {
        for (std::size_t done = 0; done < size_;) {
            pthread_mutex_lock(&lock_);
            while (!stop_ && done >= handed_out_ + kAhead) {
                pthread_cond_wait(&changed_, &lock_);
            }
            const bool stop = stop_;
            pthread_mutex_unlock(&lock_);
            if (stop) {
                return;
            }
            const std::size_t piece = size_ - done < kPiece ? size_ - done : kPiece;
            populate(room_ + done, piece);
            done += piece;
        }
    }

    char* const room_;
    const std::size_t size_;
    pthread_mutex_t lock_ = PTHREAD_MUTEX_INITIALIZER;
    pthread_cond_t changed_ = PTHREAD_COND_INITIALIZER;
    std::size_t handed_out_ = 0;
    bool stop_ = false;
    pthread_t thread_;
    bool started_ = false;
};

Storage::~Storage()
{
    delete helper_;
    std::free(room_);
}

// The system overcommits: malloc only reserves, and a page is handed over
// when it is first written.
bool Storage::reserve(std::size_t size)
{
    room_ = size > 0 ? static_cast<char*>(std::malloc(size)) : nullptr;
    size_ = room_ != nullptr ? size : 0;
    if (size_ > kPiece) {
        // Without a helper (or the memory for one) the main thread prepares
        // each piece itself.
        helper_ = new (std::nothrow) Helper(room_, size_);
        if (helper_ != nullptr && !helper_->started()) {
            delete helper_;
            helper_ = nullptr;
        }
    }
    return room_ != nullptr || size == 0;
}

Storage::Piece Storage::next_piece()
{
    const std::size_t left = size_ - handed_out_;
    const Piece piece = {room_ + handed_out_, left < kPiece ? left : kPiece};
    if (helper_ != nullptr) {
        helper_->reached(handed_out_);
    } else {
        populate(piece.data, piece.size);
    }
    handed_out_ += piece.size;
    return piece;
}
