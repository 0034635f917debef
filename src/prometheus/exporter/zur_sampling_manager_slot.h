#pragma once

// The exporter's non-owning pointer to the on-demand sampling manager,
// with a count of the requests that use it. The fabric library detaches
// its manager (replace with null) and then frees it, so replace does not
// return while a request still holds the old one: it shuts the old manager
// down (its waiters leave with the stale or retry answer) until none does.
// Any thread; a holder must not call replace.

#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <unordered_map>

#include "prometheus/exporter/zur_on_demand_sampling_manager.h"

namespace zur::data {

class SamplingManagerSlot {
public:
    // Keeps the manager it read alive until destroyed; get() may be null.
    class Hold {
    public:
        explicit Hold(SamplingManagerSlot& slot);
        ~Hold();
        Hold(const Hold&) = delete;
        Hold& operator=(const Hold&) = delete;
        OnDemandSamplingManager* get() const { return manager_; }

    private:
        SamplingManagerSlot& slot_;
        OnDemandSamplingManager* manager_;
    };

    // The same pointer again changes nothing.
    void replace(OnDemandSamplingManager* manager);
    // Shuts the attached manager down until no request holds it (the
    // manager stays attached); for stopping, once no new request comes.
    void drain();
    OnDemandSamplingManager* peek();

private:
    // Shuts the manager down until at most `kept` holders remain.
    void shutDownUntilReleased(OnDemandSamplingManager* manager, size_t kept);

    std::mutex mutex_;
    std::condition_variable released_;
    OnDemandSamplingManager* manager_ = nullptr;
    std::unordered_map<OnDemandSamplingManager*, size_t> holders_;
};

} // namespace zur::data
