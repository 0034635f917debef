#pragma once

// Requests for fresh sampling that one sampling cycle answers together.
// Shared (std::shared_ptr) by the manager's queue or active slot and by
// every blocked request, so it lives until its last waiter left. The
// waiters are condition variables on the requests' stacks; they wait with
// the manager's mutex, which complete and cancel are called under (lock
// order: manager mutex, then group mutex). Part of the sampling manager's
// copy in each library.

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <utility>
#include <vector>

namespace zur::data {

class OnDemandRequestGroup {
public:
    OnDemandRequestGroup(uint64_t id, uint64_t creationTime);
    ~OnDemandRequestGroup();
    OnDemandRequestGroup(const OnDemandRequestGroup&) = delete;
    OnDemandRequestGroup& operator=(const OnDemandRequestGroup&) = delete;

    bool addRequest(uint64_t time, std::condition_variable* waiter);
    void removeRequest(std::condition_variable* waiter);
    void complete(bool success);
    void cancel();
    bool canAcceptRequests(uint64_t time, uint64_t joinWindow);
    void setSamplingStartTime(uint64_t time);
    bool needsFreshIteration() const;
    void waitForThreadCompletion();
    void notifyAllWaiters();

    uint64_t id() const { return id_; }
    uint64_t creationTime() const { return creationTime_; }
    uint64_t waitingCount() const { return waitingCount_.load(); }
    bool isCompleted();
    bool isCancelled();
    // Both flags under one lock: {completed, cancelled}.
    std::pair<bool, bool> outcome();

private:
    const uint64_t id_;
    const uint64_t creationTime_;
    std::atomic<uint64_t> latest_request;
    std::atomic<uint64_t> sampling_start{0};
    std::atomic<uint64_t> waitingCount_{0};
    std::vector<std::condition_variable*> waiters_;
    std::mutex mutex_;
    std::condition_variable completion_;
    std::atomic<int32_t> activeCount_{0};
    bool completed_ = false;
    bool cancelled_ = false;
    bool closed_ = false;
};

} // namespace zur::data
