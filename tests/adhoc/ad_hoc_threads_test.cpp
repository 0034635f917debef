// Starts, stops, status requests, deletions, downloads, state reports,
// wake-ups and retention on one context at once (run under TSan too).

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "adhoc/ad_hoc_fixture.h"
#include "adhoc/zur_ad_hoc_operations.h"

namespace fs = std::filesystem;
using zur::test::WriteFile;
namespace op = zur::ad_hoc_op;

namespace {

class AdHocThreadsTest : public zur::test::AdHocFixture {};

// Two threads with 20 rounds each set the length of the test, while three others loop until stop
// is set. Results of the single calls are ignored, since they depend on timing; the test checks
// the end state.
TEST_F(AdHocThreadsTest, OperationsOfEveryEndpointRunAtOnce)
{
    Option("ad-hoc-runner-max-age-seconds", "3600");
    Option("ad-hoc-runner-min-age-seconds", "0");
    Option("ad-hoc-runner-retention-interval-seconds", "0");
    for (int i = 1; i <= 4; ++i)
        WriteFile(data_dir_ + "/" + std::to_string(i) + "/2/a.bin", "a");
    // The names libp0 to libp2 match the providers p0 to p2 that the first thread starts in turn.
    for (int i = 0; i < 3; ++i)
        AddProvider("libp" + std::to_string(i) + "_provider.so");
    auto& context = MakeContext(true);
    std::atomic<bool> stop{false};
    std::vector<std::thread> threads;
    threads.emplace_back([&] {
        for (int i = 0; i < 20; ++i) {
            uint64_t id = 0;
            std::string message;
            op::start_collection(context, R"({"provider": "p)" + std::to_string(i % 3) + R"("})", id,
                                 message);
        }
    });
    threads.emplace_back([&] {
        for (int i = 0; i < 20; ++i) {
            op::stop_collection(context, "p1");
            // On rounds 0, 5, 10 and 15 a stop without a provider name follows the named one.
            if (i % 5 == 0) op::stop_collection(context);
        }
    });
    threads.emplace_back([&] {
        while (!stop) {
            op::StatusMap states;
            op::get_status(context, true, 0, states);
            op::list_collections(context);
        }
    });
    threads.emplace_back([&] {
        while (!stop)
            for (uint64_t id = 1; id <= 4; ++id) {
                std::ostringstream out;
                std::string error;
                op::get_collection_data(context, {id, id % 2 == 0, "c"}, out, error);
            }
    });
    threads.emplace_back([&] {
        while (!stop) {
            // Ids above 4 have no directory seeded here, and id 3 is reported as started even
            // while it is being deleted.
            for (uint64_t id = 1; id <= 30; ++id) {
                const std::string dir = data_dir_ + "/" + std::to_string(id);
                zur_ad_hoc_runner_collection_notification_t n{ZUR_AD_HOC_COLLECTION_STARTED, dir.c_str()};
                context.onNotification(&n);
            }
            context.checkAndUpdate();
        }
    });
    threads[0].join();
    threads[1].join();
    std::string message;
    // The deletion runs before stop is set, so it overlaps with the readers and notifications.
    context.deleteCollections({3}, message);
    stop = true;
    // The threads use locals by reference, so all must be joined before the test returns.
    for (size_t i = 2; i < threads.size(); ++i)
        threads[i].join();
    EXPECT_FALSE(fs::exists(data_dir_ + "/3"));
    // Start reports for id 3 may arrive after its deletion and must not bring it back.
    EXPECT_FALSE(context.hasCollection(3));
}

} // namespace
