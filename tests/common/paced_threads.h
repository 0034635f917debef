#pragma once

// Threads of a test that each run `turn(n)`, n = 0, 1, ..., as many times
// as the test hands over, beside the test's own steps.
//
// A thread that ran its turns back to back, each under a lock that the
// test's steps need too, would keep those steps waiting as long as it runs:
// a mutex is not fair, and under ThreadSanitizer every turn is slow, so the
// test would take as long as the scheduler pleases. Handed a few turns per
// step, it still runs while the steps do, and every run takes as long.

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <numeric>
#include <thread>
#include <vector>

namespace zur::test {

class PacedThreads {
public:
    PacedThreads(size_t threads, std::function<void(uint64_t)> turn)
        : turn_(std::move(turn)), run_(threads, 0)
    {
        for (size_t i = 0; i < threads; ++i)
            threads_.emplace_back([this, i] { Run(i); });
    }
    explicit PacedThreads(std::function<void(uint64_t)> turn) : PacedThreads(1, std::move(turn)) {}
    ~PacedThreads() { Stop(); }
    PacedThreads(const PacedThreads&) = delete;
    PacedThreads& operator=(const PacedThreads&) = delete;

    // Lets each thread run `turns` more; they run while the caller goes on.
    // Any thread may hand turns over.
    void Hand(uint64_t turns)
    {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            handed_ += turns;
        }
        changed_.notify_all();
    }
    // Hands over one turn at a time, each run by every thread before the
    // next, until `done()` or until `limit` has passed.
    void HandUntil(const std::function<bool()>& done, std::chrono::steady_clock::duration limit)
    {
        const auto deadline = std::chrono::steady_clock::now() + limit;
        while (!done() && std::chrono::steady_clock::now() < deadline) {
            Hand(1);
            std::unique_lock<std::mutex> lock(mutex_);
            changed_.wait(lock, [this] {
                return std::all_of(run_.begin(), run_.end(), [this](uint64_t n) { return n == handed_; });
            });
        }
    }
    // Hands over what `at_least` turns for each thread still lack, lets the
    // threads run every turn handed and joins them; the turns run by all.
    uint64_t Stop(uint64_t at_least = 0)
    {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            handed_ = std::max(handed_, at_least);
            stopping_ = true;
        }
        changed_.notify_all();
        for (std::thread& thread : threads_)
            if (thread.joinable()) thread.join();
        return std::accumulate(run_.begin(), run_.end(), uint64_t{0});
    }

private:
    void Run(size_t index)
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
                run_[index] = n + 1;
            }
            changed_.notify_all();
        }
    }

    std::function<void(uint64_t)> turn_;
    std::mutex mutex_;
    std::condition_variable changed_;
    uint64_t handed_ = 0;
    std::vector<uint64_t> run_; // turns run, per thread
    bool stopping_ = false;
    std::vector<std::thread> threads_;
};

} // namespace zur::test
