// Collection ids, states, deletion, delta contexts, transient options and
// retention of the ad-hoc runner context, over real folders.

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <thread>

#include "adhoc/ad_hoc_fixture.h"
#include "counters/zur_plugin_runner_context.h"

namespace fs = std::filesystem;
using zur::ad_hoc_runner::Context;
using zur::test::HasLog;
using zur::test::WaitUntil;

namespace {

class AdHocContextTest : public zur::test::AdHocFixture {};

TEST_F(AdHocContextTest, FoldersOnDiskAreEndedCollectionsAndIdsContinueAfterThem)
{
    fs::create_directories(data_dir_ + "/3");
    fs::create_directories(data_dir_ + "/12");
    fs::create_directories(data_dir_ + "/tmp");
    Context& context = MakeContext();
    std::map<uint64_t, zur_ad_hoc_runner_collection_state_t> states;
    context.getCollectionIdToState(states);
    EXPECT_EQ(states, (std::map<uint64_t, zur_ad_hoc_runner_collection_state_t>{
                          {3, ZUR_AD_HOC_COLLECTION_ENDED}, {12, ZUR_AD_HOC_COLLECTION_ENDED}}));
    EXPECT_EQ(context.getNewCollectionId(), 13u);
    EXPECT_EQ(context.getState(13), ZUR_AD_HOC_COLLECTION_INITIALIZED);
    std::set<uint64_t> on_disk;
    context.getCollectionsOnFilesystem(on_disk);
    EXPECT_EQ(on_disk, (std::set<uint64_t>{3, 12}));
    EXPECT_EQ(context.getCollectionPath(7), data_dir_ + "/7");
}

TEST_F(AdHocContextTest, DeletionFollowsTheFolders)
{
    fs::create_directories(data_dir_ + "/9/sub");
    Context& context = MakeContext();
    for (int i = 0; i < 4; ++i)
        context.getNewCollectionId(); // 10..13, no folders
    std::string message;
    ASSERT_TRUE(context.deleteCollection(0, message));
    EXPECT_EQ(message, "Collection ID 9 deleted, Collection ID 10 not found, Collection ID 11 not found, "
                       "Collection ID 12 not found, Collection ID 13 not found");
    EXPECT_FALSE(fs::exists(data_dir_ + "/9"));
    EXPECT_FALSE(context.hasCollection(10));
    message.clear();
    ASSERT_TRUE(context.deleteCollection(0, message));
    EXPECT_EQ(message, "No collections to delete");
}

TEST_F(AdHocContextTest, AnEmptyDataDirectoryCannotDeleteAll)
{
    Option("ad-hoc-runner-data-dir", "");
    Context& context = MakeContext();
    std::string message;
    EXPECT_FALSE(context.deleteCollection(0, message));
    EXPECT_TRUE(HasLog("[Ad-Hoc Runner Context] Data root is empty"));
    EXPECT_TRUE(context.deleteCollection(5, message));
    EXPECT_EQ(message, "Collection ID 5 not found");
    EXPECT_EQ(context.getCollectionPath(5), "");
}

TEST_F(AdHocContextTest, NotificationsNameTheCollectionByTheLastComponent)
{
    Context& context = MakeContext();
    const uint64_t id = context.getNewCollectionId();
    const std::string dir = data_dir_ + "/" + std::to_string(id);
    zur_ad_hoc_runner_collection_notification_t started{ZUR_AD_HOC_COLLECTION_STARTED, dir.c_str()};
    context.onNotification(&started);
    EXPECT_EQ(context.getState(id), ZUR_AD_HOC_COLLECTION_STARTED);

    zur::test::CapturedLog::clear();
    const std::string unbound = data_dir_ + "/x/18446744073709551615";
    const std::string not_a_number = data_dir_ + "/abc";
    const std::string trailing = dir + "/";
    for (const std::string& other : {unbound, not_a_number, trailing}) {
        zur_ad_hoc_runner_collection_notification_t ended{ZUR_AD_HOC_COLLECTION_ENDED, other.c_str()};
        context.onNotification(&ended);
    }
    EXPECT_TRUE(zur::test::CapturedLog::snapshot().empty());
    EXPECT_EQ(context.getState(id), ZUR_AD_HOC_COLLECTION_STARTED);

    const std::string unknown = data_dir_ + "/99";
    zur_ad_hoc_runner_collection_notification_t missing{ZUR_AD_HOC_COLLECTION_ENDED, unknown.c_str()};
    context.onNotification(&missing);
    EXPECT_TRUE(HasLog("[Ad-Hoc Runner Context] Failed to set state for collection ID 99: not found"));
}

TEST_F(AdHocContextTest, AFifthClientIsRefusedAndTheFirstFourKeepTheirContexts)
{
    Context& context = MakeContext();
    bool created = false;
    Context::DeltaDirContext* first = context.getOrCreateDeltaContext(1, "c1", created);
    ASSERT_NE(first, nullptr);
    EXPECT_TRUE(created);
    first->delivered["x"] = {};
    for (const char* client : {"c2", "c3", "c4"})
        ASSERT_NE(context.getOrCreateDeltaContext(1, client, created), nullptr);
    EXPECT_EQ(context.getOrCreateDeltaContext(1, "c5", created), nullptr);
    EXPECT_TRUE(HasLog("[Ad-Hoc Runner Context] Maximum number of clients (4) reached for collection 1"));
    EXPECT_EQ(context.getOrCreateDeltaContext(1, "c1", created), first);
    EXPECT_FALSE(created);
    EXPECT_EQ(first->delivered.count("x"), 1u);
    context.cleanupDeltaContext(1);
    EXPECT_TRUE(context.getOrCreateDeltaContext(1, "c1", created)->delivered.empty());
}

TEST_F(AdHocContextTest, TransientOptionsReachTheRunnerContextAndEndWithTheCollection)
{
    Context& context = MakeContext();
    const uint64_t id = context.getNewCollectionId();
    zur_plugin_runner_context_t* plugin = zur_plugin_runner_init_context(nullptr, nullptr);
    ASSERT_NE(plugin, nullptr);
    EXPECT_TRUE(context.injectTransientProviderOptions(id, plugin, false));
    EXPECT_FALSE(context.injectTransientProviderOptions(id, plugin, true));
    EXPECT_TRUE(HasLog("Transient provider options are required but missing for collection"));
    EXPECT_FALSE(context.injectTransientProviderOptions(id, nullptr, true));
    EXPECT_TRUE(context.injectTransientProviderOptions(id, nullptr, false));

    context.setTransientProviderOptions(id, {{"db-Password", "s3cret"}});
    ASSERT_TRUE(context.injectTransientProviderOptions(id, plugin, true));
    EXPECT_STREQ(zur_dict_get(plugin->custom_opts, "db-Password"), "s3cret");
    zur_plugin_runner_destroy_context(plugin);

    context.setTransientProviderOptions(id, {});
    EXPECT_FALSE(context.injectTransientProviderOptions(id, nullptr, true));
    context.setTransientProviderOptions(id, {{"k", "v"}});
    const std::string dir = data_dir_ + "/" + std::to_string(id);
    zur_ad_hoc_runner_collection_notification_t ended{ZUR_AD_HOC_COLLECTION_ENDED, dir.c_str()};
    context.onNotification(&ended);
    plugin = zur_plugin_runner_init_context(nullptr, nullptr);
    EXPECT_FALSE(context.injectTransientProviderOptions(id, plugin, true));
    zur_plugin_runner_destroy_context(plugin);
}

TEST_F(AdHocContextTest, RetentionRemovesAgedFoldersAndForgetsTheirCollections)
{
    Option("ad-hoc-runner-max-age-seconds", "3600");
    Option("ad-hoc-runner-min-age-seconds", "0");
    Option("ad-hoc-runner-retention-interval-seconds", "0");
    fs::create_directories(data_dir_ + "/1");
    fs::create_directories(data_dir_ + "/2");
    Context& context = MakeContext(true);
    const uint64_t started = context.getNewCollectionId(); // 3
    fs::create_directories(data_dir_ + "/3");
    context.setState(started, ZUR_AD_HOC_COLLECTION_STARTED);
    ASSERT_EQ(std::system(("touch -d '2 days ago' " + data_dir_ + "/1 " + data_dir_ + "/3").c_str()), 0);
    context.checkAndUpdate();
    ASSERT_TRUE(WaitUntil([&] { return !fs::exists(data_dir_ + "/1") && !fs::exists(data_dir_ + "/3"); }));
    EXPECT_TRUE(WaitUntil([&] { return !context.hasCollection(1) && !context.hasCollection(3); }));
    EXPECT_TRUE(fs::exists(data_dir_ + "/2"));
    EXPECT_TRUE(context.hasCollection(2));
    EXPECT_TRUE(
        HasLog("[Ad-Hoc Runner Context] Collection ID 3 removed while not in 'ended' state (current state: "
               "started)"));
}

TEST_F(AdHocContextTest, ADownloadHoldingTheEntryLockHoldsRetentionButNotTheWakeUp)
{
    Option("ad-hoc-runner-max-age-seconds", "3600");
    Option("ad-hoc-runner-min-age-seconds", "0");
    Option("ad-hoc-runner-retention-interval-seconds", "0");
    fs::create_directories(data_dir_ + "/1");
    Context& context = MakeContext(true);
    ASSERT_EQ(std::system(("touch -d '2 days ago' " + data_dir_ + "/1").c_str()), 0);
    ASSERT_TRUE(context.lockCollectionId(1));
    context.checkAndUpdate(); // returns although the removal waits
    std::map<uint64_t, zur_ad_hoc_runner_collection_state_t> states;
    std::thread status([&] { context.getCollectionIdToState(states); });
    context.checkAndUpdate(); // the earlier check still runs: not started twice
    EXPECT_TRUE(fs::exists(data_dir_ + "/1"));
    EXPECT_TRUE(context.unlockCollectionId(1));
    status.join();
    EXPECT_TRUE(WaitUntil([&] { return !fs::exists(data_dir_ + "/1") && !context.hasCollection(1); }));
}

} // namespace
