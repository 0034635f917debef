#pragma once

// An IPC manager serving on a loop of its own, turned by a thread until
// Stop (which destroys the manager after the thread has ended).

#include <ev.h>

#include <string>
#include <thread>

#include "context/zur_ipc_provider_manager.h"

namespace zur::test {

class ManagerThread {
public:
    explicit ManagerThread(const std::string& path) : loop_(ev_loop_new(EVFLAG_AUTO))
    {
        manager_ = zur_ipc_provider_manager_create(nullptr, path.c_str(), loop_);
        ev_async_init(&stop_, [](struct ev_loop* loop, ev_async*, int) { ev_break(loop, EVBREAK_ALL); });
        ev_async_start(loop_, &stop_);
        thread_ = std::thread([this] { ev_run(loop_, 0); });
    }
    ~ManagerThread() { Stop(); }
    void Stop()
    {
        if (!thread_.joinable()) return;
        ev_async_send(loop_, &stop_);
        thread_.join();
        zur_ipc_provider_manager_destroy(manager_);
        ev_async_stop(loop_, &stop_);
        ev_loop_destroy(loop_);
    }
    bool ok() const { return manager_ != nullptr; }
    zur_ipc_provider_manager_t* get() const { return manager_; }

private:
    struct ev_loop* loop_;
    ev_async stop_{};
    zur_ipc_provider_manager_t* manager_ = nullptr;
    std::thread thread_;
};

} // namespace zur::test
