// The exporter's manager slot: replacing or draining returns only once no
// request holds the manager, shutting it down again for a request that
// opened a new group after the first round.

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <thread>

#include "prometheus/exporter/zur_sampling_manager_slot.h"

namespace {

using zur::data::GroupingConfig;
using zur::data::OnDemandSamplingManager;
using zur::data::SamplingManagerSlot;

TEST(SamplingManagerSlot, ReplaceAndDrainWaitForTheLastHolder)
{
    for (const bool replace : {true, false}) {
        SCOPED_TRACE(replace ? "replace" : "drain");
        OnDemandSamplingManager manager(GroupingConfig{UINT64_MAX, 100});
        SamplingManagerSlot slot;
        slot.replace(&manager);
        slot.replace(&manager); // the same pointer: nothing
        std::promise<void> holding;
        std::promise<void> release;
        std::future<bool> request = std::async(std::launch::async, [&] {
            const SamplingManagerSlot::Hold hold(slot);
            holding.set_value();
            // Opens its group before or after the first shutdown round.
            const bool answered = hold.get()->requestSamplingAndWait(60000000);
            release.get_future().wait();
            return answered;
        });
        holding.get_future().wait();
        const auto start = std::chrono::steady_clock::now();
        std::future<void> done = std::async(std::launch::async, [&] {
            if (replace)
                slot.replace(nullptr);
            else
                slot.drain();
        });
        EXPECT_EQ(done.wait_for(std::chrono::milliseconds(50)), std::future_status::timeout); // still held
        release.set_value();
        EXPECT_FALSE(request.get()); // cancelled, not timed out
        done.get();
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(30));
        EXPECT_EQ(slot.peek(), replace ? nullptr : &manager);
    }
}

} // namespace
