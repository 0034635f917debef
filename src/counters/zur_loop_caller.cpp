#include "counters/zur_loop_caller.h"

namespace zur::plugins {

LoopCaller::LoopCaller(struct ev_loop* loop) : loop_(loop)
{
    ev_async_init(&async_, &LoopCaller::OnAsync);
    async_.data = this;
    ev_prepare_init(&prepare_, &LoopCaller::OnPrepare);
    prepare_.data = this;
    if (!loop_) {
        attached_ = false;
        return;
    }
    ev_async_start(loop_, &async_);
    ev_prepare_start(loop_, &prepare_);
    // Neither watcher may keep the loop alive by itself.
    ev_unref(loop_);
    ev_unref(loop_);
}

LoopCaller::~LoopCaller()
{
    Detach();
}

void LoopCaller::Detach()
{
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (!attached_) return;
        attached_ = false;
    }
    ev_ref(loop_);
    ev_ref(loop_);
    ev_async_stop(loop_, &async_);
    ev_prepare_stop(loop_, &prepare_);
    loop_thread_ = std::thread::id();
    RunQueued();
}

void LoopCaller::OnPrepare(struct ev_loop*, ev_prepare* watcher, int)
{
    auto* self = static_cast<LoopCaller*>(watcher->data);
    self->loop_thread_.store(std::this_thread::get_id(), std::memory_order_release);
    // Work posted before the loop first ran is picked up here.
    self->RunQueued();
}

void LoopCaller::OnAsync(struct ev_loop*, ev_async* watcher, int)
{
    static_cast<LoopCaller*>(watcher->data)->RunQueued();
}

void LoopCaller::RunQueued()
{
    for (;;) {
        Task* task = nullptr;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            if (queue_.empty()) return;
            task = queue_.front();
            queue_.pop_front();
        }
        (*task->work)();
        {
            std::lock_guard<std::mutex> lock(mutex_);
            task->done = true;
        }
        done_.notify_all();
    }
}

void LoopCaller::Call(const std::function<void()>& work)
{
    const std::thread::id loop_thread = loop_thread_.load(std::memory_order_acquire);
    Task task{&work};
    {
        std::unique_lock<std::mutex> lock(mutex_);
        const std::thread::id self = std::this_thread::get_id();
        if (!attached_ || loop_thread == self ||
            (loop_thread == std::thread::id() && self == owner_thread_)) {
            lock.unlock();
            work();
            return;
        }
        queue_.push_back(&task);
    }
    ev_async_send(loop_, &async_);
    std::unique_lock<std::mutex> lock(mutex_);
    done_.wait(lock, [&] { return task.done; });
}

} // namespace zur::plugins
