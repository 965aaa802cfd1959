#include "rate_limit.h"

#include <algorithm>

namespace pelliwig::backend {

int RateLimiter::hit(const std::string& key, int per_hour, int min_interval_s) {
    using namespace std::chrono;
    auto now = steady_clock::now();
    std::lock_guard lock(mutex_);
    if (++calls_ % 1024 == 0) {
        for (auto it = events_.begin(); it != events_.end();) {
            if (it->second.empty() || now - it->second.back() > hours(1))
                it = events_.erase(it);
            else
                ++it;
        }
    }
    auto& q = events_[key];
    while (!q.empty() && now - q.front() > hours(1)) q.pop_front();
    if (!q.empty() && min_interval_s > 0 && now - q.back() < seconds(min_interval_s)) {
        auto wait = seconds(min_interval_s) - duration_cast<seconds>(now - q.back());
        return static_cast<int>(std::max<long>(1, wait.count()));
    }
    if (static_cast<int>(q.size()) >= per_hour) {
        auto wait = hours(1) - duration_cast<seconds>(now - q.front());
        return static_cast<int>(std::max<long>(1, duration_cast<seconds>(wait).count()));
    }
    q.push_back(now);
    return 0;
}

}  // namespace pelliwig::backend
