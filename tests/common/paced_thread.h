#pragma once

// A thread of a test that runs `turn(n)`, n = 0, 1, ..., as many times as
// the test hands over, beside the test's own steps.
//
// A thread that ran its turns back to back, each under a lock that the
// test's steps need too, would keep those steps waiting as long as it runs:
// a mutex is not fair, and under ThreadSanitizer every turn is slow, so the
// test would take as long as the scheduler pleases. Handed a few turns per
// step, it still runs while the steps do, and every run takes as long.

#include <algorithm>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <thread>

namespace zur::test {

class PacedThread {
public:
    explicit PacedThread(std::function<void(uint64_t)> turn)
        : turn_(std::move(turn)), thread_([this] { Run(); })
    {
    }
    ~PacedThread() { Stop(); }
    PacedThread(const PacedThread&) = delete;
    PacedThread& operator=(const PacedThread&) = delete;

    // Lets the thread run `turns` more; they run while the caller goes on.
    void Hand(uint64_t turns)
    {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            handed_ += turns;
        }
        changed_.notify_all();
    }
    // Hands over what `at_least` turns in all still lack, lets the thread
    // run every turn handed and joins it; the number of turns run.
    uint64_t Stop(uint64_t at_least = 0)
    {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            handed_ = std::max(handed_, at_least);
            stopping_ = true;
        }
        changed_.notify_all();
        if (thread_.joinable()) thread_.join();
        std::lock_guard<std::mutex> lock(mutex_);
        return run_;
    }
    // The turns run so far.
    uint64_t Done()
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return run_;
    }
    // Waits until the thread has run every turn handed so far.
    void WaitIdle()
    {
        std::unique_lock<std::mutex> lock(mutex_);
        changed_.wait(lock, [this] { return run_ == handed_; });
    }

private:
    void Run()
    {
        for (uint64_t n = 0;; ++n) {
            {
                std::unique_lock<std::mutex> lock(mutex_);
                changed_.wait(lock, [&] { return n < handed_ || stopping_; });
                if (n >= handed_) return;
            }
            turn_(n);
            {
                std::lock_guard<std::mutex> lock(mutex_);
                run_ = n + 1;
            }
            changed_.notify_all();
        }
    }

    std::function<void(uint64_t)> turn_;
    std::mutex mutex_;
    std::condition_variable changed_;
    uint64_t handed_ = 0;
    uint64_t run_ = 0;
    bool stopping_ = false;
    // Last: it starts once the rest is set.
    std::thread thread_;
};

} // namespace zur::test
