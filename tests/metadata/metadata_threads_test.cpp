// Lookups from several threads while the feed refreshes and the files
// change underneath, and level-label lookups while level labels are
// applied and counter metadata arrives.

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <thread>

#include "common/paced_threads.h"
#include "metadata/zur_metadata_labels.h"
#include "metadata_fixture.h"
#include "serializers/prometheus_fixture.h"

namespace {

using zur::test::Block;
using zur::test::MakeCounter;
using zur::test::MakeSet;
using zur::test::TempDir;

// Four readers keep looking up port 1 while the main thread rewrites the metadata file and
// refreshes 30 times. A reader may see the value of any round, so it just counts that label v was
// present.
TEST(MetadataThreads, LookupsRunBesideRefreshes)
{
    setenv("ZUR_METADATA_CHECK_FILE_RATE_SEC", "0", 1);
    setenv("ZUR_METADATA_KEY_FIELDS", "port", 1);
    TempDir dir;
    zur::data::MetadataStorage storage;
    ASSERT_TRUE(storage.insert(dir.write("m.txt", "#type_name: ports\n1|v|0\n", 1700000000), "ports"));
    ASSERT_TRUE(storage.refresh());
    // The variable is gone before the later refreshes, yet they must still match rows by port,
    // since the last lookup expects the newest value.
    unsetenv("ZUR_METADATA_KEY_FIELDS");

    const auto set = MakeSet("ports", {MakeCounter("rx", 8, ZUR_BUILTIN_UINT64)},
                             {MakeCounter("port", 16, ZUR_BUILTIN_UINT32)});
    Block block;
    // Port 1 goes to offset 16, the offset given to the port counter, so the block matches the row
    // 1|v|0.
    block.put<uint32_t>(16, 1);
    std::atomic<int> found{0};
    zur::test::PacedThreads readers(4, [&](uint64_t) {
        const auto labels = storage.getMetadata("s", set, block.data());
        if (labels.count("v")) found.fetch_add(1);
    });
    for (int round = 1; round <= 30; ++round) {
        readers.Hand(2); // reads while this round refreshes
        // Values 1 to 9 give files of equal length, so each round also passes a later time,
        // 1700000001 up to 1700000030.
        dir.write("m.txt", "#type_name: ports\n1|v|" + std::to_string(round) + "\n", 1700000000 + round);
        EXPECT_TRUE(storage.refresh());
    }
    readers.Stop();
    EXPECT_GT(found.load(), 0);
    EXPECT_EQ(storage.getMetadata("s", set, block.data()).at("v"), "30");
}

TEST(MetadataThreads, LevelLabelLookupsRunBesideRegistrations)
{
    zur::data::MetadataStorage storage;
    // Discovery finds nothing here; the labels are given directly.
    auto labels =
        std::make_shared<zur::data::LevelLabels>(zur::data::LevelLabelsConfig{"", true, false}, nullptr);
    labels->hca_labels_["brx4_0"] = {{"role", "uplink"}};
    // Both rows read the device field as an hca name: src serves the lookup by source id, ports
    // the one by type name.
    labels->port_index_types_.push_back(
        {"src", "device", zur::data::PortLabelType::hca, zur::data::LevelLabels::kSourceIdMapping});
    labels->port_index_types_.push_back(
        {"ports", "device", zur::data::PortLabelType::hca, zur::data::LevelLabels::kDataTypesMapping});
    storage.level_labels_ = labels;

    std::atomic<int> found{0};
    zur::test::PacedThreads readers(3, [&](uint64_t) {
        const auto resolved =
            zur::data::MetadataStorage::resolveLevelLabels(&storage, "src", {{"device", "brx4_0"}});
        if (resolved.count("role")) found.fetch_add(1);
        storage.getMetadataFileForTypeName("ports");
    });
    // All 200 calls use the key port with distinct names p0 to p199, so they must merge into one
    // entry list.
    std::thread registrations([&] {
        for (int i = 0; i < 200; ++i)
            storage.addCounterMetadataToLevelLabels("port", {{"p" + std::to_string(i), {{"a", "1"}}}});
    });
    for (int round = 0; round < 200; ++round) {
        readers.Hand(1); // lookups while this round applies
        labels->apply(storage);
    }
    // The registrations must finish before the entries are counted, otherwise fewer than 200 could
    // be there.
    registrations.join();
    readers.Stop();
    EXPECT_GT(found.load(), 0);
    EXPECT_EQ(storage.level_labels_->dynamic_counter_metadata_.at(0).entries.size(), 200u);
}

} // namespace
