/*
 * Counts the holders of each manager, so that replace and drain can shut one down and wait until
 * its users have left. A Hold reads the pointer and raises the count under one lock; its
 * destructor lowers the count and wakes the waiters.
 */
#include "prometheus/exporter/zur_sampling_manager_slot.h"

#include <chrono>

namespace zur::data {

SamplingManagerSlot::Hold::Hold(SamplingManagerSlot& slot) : slot_(slot)
{
    std::lock_guard lock(slot_.mutex_);
    manager_ = slot_.manager_;
    if (manager_) ++slot_.holders_[manager_];
}

SamplingManagerSlot::Hold::~Hold()
{
    if (!manager_) return;
    std::lock_guard lock(slot_.mutex_);
    const auto it = slot_.holders_.find(manager_);
    if (--it->second == 0) slot_.holders_.erase(it);
    slot_.released_.notify_all();
}

OnDemandSamplingManager* SamplingManagerSlot::peek()
{
    std::lock_guard lock(mutex_);
    return manager_;
}

void SamplingManagerSlot::replace(OnDemandSamplingManager* manager)
{
    OnDemandSamplingManager* old;
    {
        std::lock_guard lock(mutex_);
        old = manager_;
        if (old == manager) return;
        // Swapped before the shutdown, so that new holds take the new manager while the old one's
        // count runs down.
        manager_ = manager;
    }
    if (old) shutDownUntilReleased(old, 0);
}

void SamplingManagerSlot::drain()
{
    const Hold hold(*this);
    // The local hold is itself counted, so the wait must end at 1; it could never reach 0.
    if (hold.get()) shutDownUntilReleased(hold.get(), 1);
}

void SamplingManagerSlot::shutDownUntilReleased(OnDemandSamplingManager* manager, size_t kept)
{
    // A holder may have opened a new group after a round, so shut down
    // again until the last one left.
    for (;;) {
        // Called without `mutex_`, which leaving holders need in their destructor.
        manager->shutdown();
        std::unique_lock lock(mutex_);
        const auto released = [&] {
            const auto it = holders_.find(manager);
            return it == holders_.end() || it->second <= kept;
        };
        if (released_.wait_for(lock, std::chrono::milliseconds(10), released)) return;
    }
}

} // namespace zur::data
