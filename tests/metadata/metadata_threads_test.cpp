// Lookups from several threads while the feed refreshes and the files
// change underneath.

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <thread>

#include "metadata/zur_metadata_labels.h"
#include "metadata_fixture.h"
#include "serializers/prometheus_fixture.h"

namespace {

using zur::test::Block;
using zur::test::MakeCounter;
using zur::test::MakeSet;
using zur::test::TempDir;

TEST(MetadataThreads, LookupsRunBesideRefreshes)
{
    setenv("ZUR_METADATA_CHECK_FILE_RATE_SEC", "0", 1);
    setenv("ZUR_METADATA_KEY_FIELDS", "port", 1);
    TempDir dir;
    zur::data::MetadataStorage storage;
    ASSERT_TRUE(storage.insert(dir.write("m.txt", "#type_name: ports\n1|v|0\n", 1700000000), "ports"));
    ASSERT_TRUE(storage.refresh());
    unsetenv("ZUR_METADATA_KEY_FIELDS");

    const auto set = MakeSet("ports", {MakeCounter("rx", 8, ZUR_BUILTIN_UINT64)},
                             {MakeCounter("port", 16, ZUR_BUILTIN_UINT32)});
    Block block;
    block.put<uint32_t>(16, 1);
    std::atomic<bool> stop{false};
    std::atomic<int> found{0};
    std::vector<std::thread> readers;
    for (int i = 0; i < 4; ++i)
        readers.emplace_back([&] {
            while (!stop.load()) {
                const auto labels = storage.getMetadata("s", set, block.data());
                if (labels.count("v")) found.fetch_add(1);
            }
        });
    for (int round = 1; round <= 30; ++round) {
        dir.write("m.txt", "#type_name: ports\n1|v|" + std::to_string(round) + "\n", 1700000000 + round);
        EXPECT_TRUE(storage.refresh());
    }
    stop = true;
    for (auto& t : readers)
        t.join();
    EXPECT_GT(found.load(), 0);
    EXPECT_EQ(storage.getMetadata("s", set, block.data()).at("v"), "30");
}

} // namespace
