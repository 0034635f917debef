#pragma once

// Runs a libev loop on the test's thread until a condition holds or a
// deadline passes; a short repeating timer keeps each turn bounded.

#include <ev.h>

#include <chrono>
#include <functional>

namespace zur::test {

class LoopPump {
public:
    LoopPump() : loop_(ev_loop_new(EVFLAG_AUTO))
    {
        ev_timer_init(
            &tick_, [](struct ev_loop*, ev_timer*, int) {}, 0.005, 0.005);
        ev_timer_start(loop_, &tick_);
    }
    ~LoopPump()
    {
        ev_timer_stop(loop_, &tick_);
        ev_loop_destroy(loop_);
    }
    LoopPump(const LoopPump&) = delete;
    LoopPump& operator=(const LoopPump&) = delete;

    struct ev_loop* loop() const { return loop_; }

    // True when `done` held before `timeout`.
    bool RunUntil(const std::function<bool()>& done,
                  std::chrono::milliseconds timeout = std::chrono::seconds(10))
    {
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        while (!done()) {
            if (std::chrono::steady_clock::now() > deadline) return false;
            ev_run(loop_, EVRUN_ONCE);
        }
        return true;
    }

    // Turns the loop for `duration`, for checks that something does not happen.
    void RunFor(std::chrono::milliseconds duration)
    {
        const auto deadline = std::chrono::steady_clock::now() + duration;
        while (std::chrono::steady_clock::now() < deadline)
            ev_run(loop_, EVRUN_ONCE);
    }

private:
    struct ev_loop* loop_;
    ev_timer tick_{};
};

} // namespace zur::test
