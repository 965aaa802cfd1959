// Sliding one-hour windows of events per key, plus a minimum gap between two events.
#pragma once

#include <chrono>
#include <deque>
#include <map>
#include <mutex>
#include <string>

namespace pelliwig::backend {

class RateLimiter {
  public:
    // Records the event and answers 0 when allowed; else the seconds to wait.
    int hit(const std::string& key, int per_hour, int min_interval_s);

  private:
    std::mutex mutex_;
    std::map<std::string, std::deque<std::chrono::steady_clock::time_point>> events_;
    std::size_t calls_ = 0;
};

}  // namespace pelliwig::backend
