#include "memory.h"

#include <malloc.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace pelliwig::backend {

void tune_allocator(int arenas, std::size_t own_mapping_from) {
    mallopt(M_ARENA_MAX, arenas);
    // Set explicitly, the threshold no longer rises after each large free, which would send the
    // next large buffers into the arenas.
    mallopt(M_MMAP_THRESHOLD, static_cast<int>(own_mapping_from));
}

namespace {

// Trims on a thread of its own once large requests pause for a moment, and at least once a
// second while they go on. A trim holds each arena in turn while it walks its free chunks:
// one after every large request of a flood would keep the arenas locked and stall every
// thread that allocates, the I/O threads among them.
class Trimmer {
  public:
    void want() {
        {
            std::lock_guard lock(mutex_);
            auto now = std::chrono::steady_clock::now();
            if (!wanted_) first_ = now;
            wanted_ = true;
            last_ = now;
        }
        wake_.notify_one();
    }

  private:
    static constexpr auto kQuiet = std::chrono::milliseconds(100);
    static constexpr auto kAtLeast = std::chrono::seconds(1);

    [[noreturn]] void run() {
        std::unique_lock lock(mutex_);
        while (true) {
            wake_.wait(lock, [this] { return wanted_; });
            while (true) {
                auto at = std::min(last_ + kQuiet, first_ + kAtLeast);
                if (std::chrono::steady_clock::now() >= at) break;
                wake_.wait_until(lock, at);
            }
            wanted_ = false;
            lock.unlock();
            malloc_trim(0);
            lock.lock();
        }
    }

    std::mutex mutex_;
    std::condition_variable wake_;
    bool wanted_ = false;
    std::chrono::steady_clock::time_point first_, last_;  // of the calls since the last trim
    std::thread thread_{[this] { run(); }};
};

}  // namespace

void give_back_memory() {
    // Never destroyed: its thread waits for the whole life of the process.
    static Trimmer& trimmer = *new Trimmer;
    trimmer.want();
}

}  // namespace pelliwig::backend
