/*
 * Keeps a running mean and deviation of the recorded work under one mutex, ageing both before each
 * sample or answer.
 */
#include "refusal_pace.h"

#include <algorithm>
#include <cmath>

namespace pelliwig::backend {

void RefusedCodePace::decay_to(Clock::time_point now) {
    if (now <= at_) return;
    double seconds = std::chrono::duration<double>(now - at_).count();
    // After 10 s kept is 0.5: a mean of 25 ms falls to 15, a deviation of 8 to 4.
    double kept = std::exp2(-seconds / static_cast<double>(kHalfLife.count()));
    mean_ = kFloor + (mean_ - kFloor) * kept;
    deviation_ *= kept;
    at_ = now;
}

void RefusedCodePace::record(Duration work, Clock::time_point now) {
    std::lock_guard lock(mutex_);
    decay_to(now);
    // A sample beyond the cap counts as the cap, so that one stalled commit teaches little.
    work = std::clamp(work, kFloor, kCap);
    // Taken against the old mean: from a fresh state, 45 ms gives mean 10 and deviation 10.
    Duration error = work - mean_;
    mean_ += error / 8;
    deviation_ += (Duration(std::abs(error.count())) - deviation_) / 4;
}

RefusedCodePace::Duration RefusedCodePace::wait(Clock::time_point now) {
    std::lock_guard lock(mutex_);
    decay_to(now);
    return std::clamp(mean_ + deviation_ * 4, kFloor, kCap);
}

}  // namespace pelliwig::backend
