/*
 * Remembers for each kind when a line was last written and how many were dropped since, in one map
 * that all threads share under a mutex, and prints after releasing it.
 */
#include "log.h"

#include <chrono>
#include <cstdio>
#include <map>
#include <mutex>

namespace pelliwig::backend {

void log_line(const std::string& kind, const std::string& text) {
    struct Seen {
        std::chrono::steady_clock::time_point last{};
        long held = 0;
    };
    static std::mutex mutex;
    static std::map<std::string, Seen> seen;
    auto now = std::chrono::steady_clock::now();
    long held = 0;
    {
        std::lock_guard lock(mutex);
        Seen& s = seen[kind];
        // A zero time marks a kind never written, whose first line passes at once.
        if (s.last != std::chrono::steady_clock::time_point{} &&
            now - s.last < std::chrono::seconds(1)) {
            ++s.held;
            return;
        }
        s.last = now;
        held = s.held;
        s.held = 0;
    }
    if (held > 0)
        std::fprintf(stderr, "pelliwig-backend: %s (%ld more like it held back)\n", text.c_str(),
                     held);
    else
        std::fprintf(stderr, "pelliwig-backend: %s\n", text.c_str());
}

}  // namespace pelliwig::backend
