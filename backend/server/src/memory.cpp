#include "memory.h"

#include <malloc.h>

#include <atomic>
#include <mutex>

namespace pelliwig::backend {

void tune_allocator(int arenas, std::size_t own_mapping_from) {
    mallopt(M_ARENA_MAX, arenas);
    // Set explicitly, the threshold no longer rises after each large free, which would send the
    // next large buffers into the arenas.
    mallopt(M_MMAP_THRESHOLD, static_cast<int>(own_mapping_from));
}

void give_back_memory() {
    static std::atomic<bool> wanted{false};
    static std::mutex trimming;
    wanted = true;
    while (true) {
        std::unique_lock lock(trimming, std::try_to_lock);
        if (!lock) return;  // the thread trimming now sees `wanted` and trims once more
        while (wanted.exchange(false)) malloc_trim(0);
        lock.unlock();
        // A call that came between the last trim and the unlock found the lock taken.
        if (!wanted) return;
    }
}

}  // namespace pelliwig::backend
