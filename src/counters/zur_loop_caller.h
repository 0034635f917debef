#pragma once

// Runs work on an event loop's thread. A call from the loop thread, or from
// the thread that made the caller before the loop first ran (start-up
// work), runs inline; a call from any other thread is posted with ev_async
// and the caller waits for it to finish (until the loop runs, if it has not
// yet).
//
// Made and destroyed on the loop thread or while the loop is not running.
// Once the loop has ended, Detach() (or the destructor) runs what is still
// queued and makes later calls run inline again.

#include <ev.h>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

namespace zur::plugins {

class LoopCaller {
public:
    explicit LoopCaller(struct ev_loop* loop);
    ~LoopCaller();
    LoopCaller(const LoopCaller&) = delete;
    LoopCaller& operator=(const LoopCaller&) = delete;

    // Runs `work` on the loop thread and returns when it is done.
    void Call(const std::function<void()>& work);

    void Detach();

private:
    struct Task {
        const std::function<void()>* work;
        bool done = false;
    };

    static void OnAsync(struct ev_loop* loop, ev_async* watcher, int events);
    static void OnPrepare(struct ev_loop* loop, ev_prepare* watcher, int events);
    void RunQueued();

    struct ev_loop* loop_;
    ev_async async_;
    ev_prepare prepare_;
    std::atomic<std::thread::id> loop_thread_{};
    const std::thread::id owner_thread_ = std::this_thread::get_id();
    std::mutex mutex_;
    std::condition_variable done_;
    std::deque<Task*> queue_;
    bool attached_ = true;
};

} // namespace zur::plugins
