// When a refused sign-in code is answered. A wrong try writes (its count goes up, or the code
// dies) and commits; a code for an address without a live code writes nothing. Both are answered
// no sooner than the same time after their code was looked up, as long as a wrong try's own work
// typically takes, so that the answer's timing does not tell whether a code exists.
//
// Only that own work is measured (from the looked-up row to the commit), never the waits for a
// pooled connection or the row's lock: a busy moment must not teach long waits. The estimate
// is capped, falls back towards the floor while no wrong tries come, and is waited out on the
// event loop's timer, so a refused code holds no handler thread.
#pragma once

#include <chrono>
#include <mutex>

namespace pelliwig::backend {

class RefusedCodePace {
  public:
    using Clock = std::chrono::steady_clock;
    using Duration = std::chrono::duration<double, std::milli>;

    // Above an idle commit's cost, so that both kinds of refusal usually leave at the same time.
    static constexpr Duration kFloor{5.0};
    static constexpr Duration kCap{50.0};
    // While no wrong tries come, what was learnt above the floor halves this often.
    static constexpr std::chrono::seconds kHalfLife{10};

    // A wrong try's own work, from its looked-up code row to its commit.
    void record(Duration work, Clock::time_point now);
    // How long after its code was looked up a refused code is answered: the typical work plus
    // four times its typical deviation, within floor and cap.
    Duration wait(Clock::time_point now);

  private:
    void decay_to(Clock::time_point now);

    std::mutex mutex_;
    Duration mean_ = kFloor;
    Duration deviation_{0};
    Clock::time_point at_{};
};

}  // namespace pelliwig::backend
