// The exporter plug-in manager over the fixture plug-ins: which instances
// come up in either mode, the exact failures, and how pages reach them.

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "common/captured_log.h"
#include "exporters/exporter_test_support.h"
#include "exporters/zur_exporter_manager.h"
#include "exporters/zur_exporter_status.h"

namespace zur::test {
namespace {

bool Logged(const std::string& text)
{
    const auto lines = CapturedLog::snapshot();
    return std::find(lines.begin(), lines.end(), text) != lines.end();
}

bool LoggedPart(const std::string& fragment)
{
    return !CapturedLog::matching(fragment).empty();
}

// Fixture lines "[fx ...] ..." in order.
std::vector<std::string> FixtureCalls()
{
    std::vector<std::string> calls;
    for (const auto& line : CapturedLog::snapshot())
        if (line.rfind("[fx ", 0) == 0) calls.push_back(line);
    return calls;
}

class ExporterManagerTest : public ::testing::Test {
protected:
    void SetUp() override { CapturedLog::install(); }
    void TearDown() override { zur_set_log_func(nullptr, ZUR_LOG_LEVEL_WARNING); }

    Manager Create(const std::string& folder, const zur_custom_options* options, bool multirate = false)
    {
        return Manager(zur_exporter_manager_create(ExporterDir(folder).c_str(), nullptr, nullptr, options,
                                                   nullptr, multirate));
    }
};

TEST_F(ExporterManagerTest, LegacyModeLoadsConfiguredPluginsAndSkipsEveryBadFile)
{
    const std::string dir = ExporterDir("legacy");
    Manager manager = Create("legacy", nullptr);
    ASSERT_TRUE(manager);
    // alpha and plain declare no keys; beta and cabi wait for theirs.
    EXPECT_EQ(InstanceNames(manager.get()), (std::vector<std::string>{"alpha", "plain"}));
    EXPECT_TRUE(Logged("[exporter manager] 'beta' from '" + dir +
                       "/libfx_beta_exporter.so' is disabled, skipping..."));
    EXPECT_TRUE(Logged("[exporter manager] An exporter with name alpha has already been registered from '" +
                       dir + "/libfx_dupe_exporter.so'"));
    EXPECT_TRUE(
        Logged("[exporter manager] no exporter entrypoint found in '" + dir + "/libfx_noentry_exporter.so'"));
    EXPECT_TRUE(Logged("[exporter manager] Could not obtain the exporter API from '" + dir +
                       "/libfx_nullapi_exporter.so'"));
    EXPECT_TRUE(
        Logged("[exporter manager] Bad API (no name) exposed by '" + dir + "/libfx_noname_exporter.so'"));
    EXPECT_TRUE(Logged("[exporter manager] Bad API (no progress) exposed by '" + dir +
                       "/libfx_noprogress_exporter.so'"));
    EXPECT_TRUE(Logged("[exporter manager] Cannot create exporter 'nullcreate' from '" + dir +
                       "/libfx_nullcreate_exporter.so'"));
    EXPECT_TRUE(
        LoggedPart("[exporter manager] could not open library " + dir + "/libfx_broken_exporter.so: "));
    EXPECT_EQ(zur_exporter_manager_get_loaded_count(manager.get()), 2u);
    EXPECT_TRUE(zur_exporter_manager_is_exporter_loaded(manager.get(), "plain"));
    EXPECT_FALSE(zur_exporter_manager_is_exporter_loaded(manager.get(), "beta"));
}

TEST_F(ExporterManagerTest, LegacyKeysEnablePluginsAndPerInstanceLookalikesWarn)
{
    Options options = MakeOptions({{"beta-key", "x"}, {"cabi-also", "1"}, {"exporter-typo", "1"}});
    Manager manager = Create("legacy", options.get());
    ASSERT_TRUE(manager);
    EXPECT_EQ(InstanceNames(manager.get()), (std::vector<std::string>{"alpha", "beta", "cabi", "plain"}));
    EXPECT_TRUE(
        Logged("[exporter manager] Option 'exporter-typo' is in the per-instance exporter namespace, but no "
               "'exporter-<NAME>-plugin' declaration is present: running in legacy mode, the option is "
               "ignored and may be a misspelled instance declaration"));
}

TEST_F(ExporterManagerTest, EmptyFolderGivesNoInstancesInLegacyMode)
{
    Manager manager = Create("empty", nullptr);
    ASSERT_TRUE(manager);
    EXPECT_EQ(zur_exporter_manager_get_loaded_count(manager.get()), 0u);
    EXPECT_TRUE(zur_exporter_manager_progress(manager.get(), MakePage("h", "t", 8, true).get(), nullptr));
}

struct PerInstanceCase {
    const char* title;
    const char* folder;
    std::vector<std::pair<const char*, std::string>> options;
    std::vector<std::string> instances; // when created
    std::vector<std::string> errors;    // exact lines, when refused
};

TEST_F(ExporterManagerTest, PerInstanceDeclarationsGiveInstancesOrExactErrors)
{
    const std::string dir = ExporterDir("instances");
    const std::vector<PerInstanceCase> cases = {
        {"sorted by name",
         "instances",
         {{"exporter-zeta-plugin", "beta"}, {"exporter-a-plugin", "alpha"}, {"exporter-a2-plugin", "alpha"}},
         {"a", "a2", "zeta"},
         {}},
        {"disabled instance keeps going",
         "instances",
         {{"exporter-a-plugin", "alpha"}, {"exporter-a-enabled", "false"}, {"exporter-b-plugin", "beta"}},
         {"b"},
         {}},
        {"only 1, True and true enable",
         "instances",
         {{"exporter-a-plugin", "alpha"}, {"exporter-a-enabled", "yes"}},
         {},
         {}},
        {"unknown plug-in",
         "instances",
         {{"exporter-a-plugin", "nosuch"}},
         {},
         {"[exporter manager] Unknown plugin type 'nosuch' for exporter instance 'a'; available plugins: "
          "alpha, beta, "
          "plain"}},
        {"unknown plug-in in an empty folder",
         "empty",
         {{"exporter-a-plugin", "alpha"}},
         {},
         {"[exporter manager] Unknown plugin type 'alpha' for exporter instance 'a'; available plugins: "
          "(none)"}},
        {"plug-in without prefix",
         "instances",
         {{"exporter-a-plugin", "plain"}},
         {},
         {"[exporter manager] plugin 'plain' does not support per-instance configuration (requested by "
          "instance 'a')"}},
        {"unmatched option",
         "instances",
         {{"exporter-a-plugin", "alpha"}, {"exporter-b-x", "1"}},
         {},
         {"[exporter manager] Option 'exporter-b-x' matches no declared exporter instance",
          "[exporter manager] 1 option(s) match no declared exporter instance; declared instances: a"}},
        {"invalid name",
         "instances",
         {{"exporter-a.b-plugin", "alpha"}},
         {},
         {"[exporter manager] Invalid exporter instance name 'a.b' (in option 'exporter-a.b-plugin'): must "
          "be "
          "non-empty and contain only [A-Za-z0-9_-]"}},
        {"no plug-in type",
         "instances",
         {{"exporter-a-plugin", ""}},
         {},
         {"[exporter manager] Exporter instance 'a' declares no plugin type: 'exporter-a-plugin' must be set "
          "to a "
          "plugin api name"}},
        {"two files of one API name",
         "dupes",
         {{"exporter-a-plugin", "alpha"}},
         {},
         {"[exporter manager] Two exporter libraries expose the api name 'alpha': '" + ExporterDir("dupes") +
          "/libfx_alpha_exporter.so' and '" + ExporterDir("dupes") +
          "/libfx_dupe_exporter.so'; remove or rename one of them"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.title);
        CapturedLog::clear();
        Options options(zur_dict_create());
        for (const auto& entry : c.options)
            zur_dict_add(options.get(), entry.first, entry.second.c_str());
        Manager manager = Create(c.folder, options.get());
        if (c.errors.empty()) {
            ASSERT_TRUE(manager);
            EXPECT_EQ(InstanceNames(manager.get()), c.instances);
            continue;
        }
        EXPECT_FALSE(manager);
        for (const auto& error : c.errors)
            EXPECT_TRUE(Logged(error)) << error;
        EXPECT_TRUE(Logged("[exporter manager] Cannot load exporters"));
    }
}

TEST_F(ExporterManagerTest, ConflictingInstanceNamesAreRefused)
{
    const std::vector<std::pair<std::vector<const char*>, std::string>> cases = {
        {{"exporter-a-plugin", "exporter-a-b-plugin"}, "cannot coexist: one is a dash-prefix of the other"},
        {{"exporter-my-exp-plugin", "exporter-MY_EXP-plugin"},
         "collide after environment normalization (uppercase, dash to underscore)"},
    };
    for (const auto& c : cases) {
        CapturedLog::clear();
        Options options(zur_dict_create());
        for (const char* key : c.first)
            zur_dict_add(options.get(), key, "alpha");
        EXPECT_FALSE(Create("instances", options.get()));
        EXPECT_TRUE(LoggedPart(c.second)) << c.second;
    }
}

TEST_F(ExporterManagerTest, DisabledInstanceReportsItsConfigurationKept)
{
    Options options = MakeOptions({{"exporter-a-plugin", "alpha"}, {"exporter-a-enabled", "false"}});
    Manager manager = Create("instances", options.get());
    ASSERT_TRUE(manager);
    EXPECT_TRUE(
        Logged("[exporter manager] exporter instance 'a' is disabled, skipping (configuration kept)"));
}

TEST_F(ExporterManagerTest, ScopedOptionsReachTheInstanceUnderThePluginPrefix)
{
    Options options = MakeOptions({{"exporter-a-plugin", "alpha"},
                                   {"exporter-a-url", "http://x"},
                                   {"exporter-a-enabled", "true"},
                                   {"exporter-a-label", "a"}});
    Manager manager = Create("instances", options.get());
    ASSERT_TRUE(manager);
    const auto creates = CapturedLog::matching("[fx alpha] create a");
    ASSERT_EQ(creates.size(), 1u);
    const std::string& line = creates[0].second;
    EXPECT_NE(line.find(" p-url=http://x"), std::string::npos) << line;
    EXPECT_NE(line.find(" p-label=a"), std::string::npos) << line;
    EXPECT_EQ(line.find("p-plugin"), std::string::npos) << line;
    EXPECT_EQ(line.find("p-enabled"), std::string::npos) << line;
    EXPECT_TRUE(Logged("[exporter manager] loaded exporter instance 'a' (plugin 'alpha') from '" +
                       ExporterDir("instances") + "/libfx_alpha_exporter.so'"));
}

// Options declaring `count` alpha instances i00, i01, ...
Options ManyInstances(int count, bool router)
{
    Options options(zur_dict_create());
    for (int i = 0; i < count; ++i) {
        char key[64];
        snprintf(key, sizeof(key), "exporter-i%02d-plugin", i);
        zur_dict_add(options.get(), key, "alpha");
    }
    if (router) zur_dict_add(options.get(), "data-router-enabled", "true");
    return options;
}

TEST_F(ExporterManagerTest, DataRouterTakesAtMost64Instances)
{
    Options full = ManyInstances(64, true);
    Manager manager = Create("instances", full.get());
    ASSERT_TRUE(manager);
    CapturedLog::clear();
    EXPECT_TRUE(zur_exporter_manager_progress(manager.get(), MakePage("h", "t", 8, true).get(), nullptr));
    EXPECT_EQ(CapturedLog::matching("[fx alpha] progress").size(), 64u);

    Options over = ManyInstances(65, true);
    CapturedLog::clear();
    EXPECT_FALSE(Create("instances", over.get()));
    EXPECT_TRUE(
        LoggedPart("[data router] 65 exporter instances are loaded, but the data router supports at most "
                   "64: i00, i01, "));
    EXPECT_TRUE(Logged("[exporter manager] Cannot create the data router"));
    // Every instance made so far was destroyed again.
    EXPECT_EQ(CapturedLog::matching("[fx alpha] destroy").size(), 65u);
}

TEST_F(ExporterManagerTest, FailingStartStopsOnlyTheEarlierInstances)
{
    Options options = MakeOptions({{"exporter-a-plugin", "alpha"},
                                   {"exporter-a-label", "a"},
                                   {"exporter-b-plugin", "alpha"},
                                   {"exporter-b-label", "b"},
                                   {"exporter-b-fail-start", "1"},
                                   {"exporter-c-plugin", "alpha"},
                                   {"exporter-c-label", "c"}});
    Manager manager = Create("instances", options.get());
    ASSERT_TRUE(manager);
    CapturedLog::clear();
    EXPECT_FALSE(zur_exporter_manager_start(manager.get()));
    EXPECT_FALSE(zur_exporter_manager_is_started(manager.get()));
    EXPECT_EQ(FixtureCalls(),
              (std::vector<std::string>{"[fx alpha] start a", "[fx alpha] start b", "[fx alpha] stop a"}));
    EXPECT_TRUE(Logged("[exporter manager] Cannot start exporter 'alpha'"));
}

TEST_F(ExporterManagerTest, ProgressCountsGoodPagesAndReportsFailures)
{
    Options options = MakeOptions({{"beta-key", "1"}, {"b-fail-progress", "1"}});
    Manager manager = Create("legacy", options.get());
    ASSERT_TRUE(manager);
    ASSERT_TRUE(zur_exporter_manager_start(manager.get()));
    EXPECT_TRUE(zur_exporter_manager_is_started(manager.get()));
    CapturedLog::clear();
    EXPECT_FALSE(zur_exporter_manager_progress(manager.get(), MakePage("h", "t", 100, true).get(), nullptr));
    EXPECT_FALSE(zur_exporter_manager_progress(manager.get(), MakePage("h", "t", 50, false).get(), nullptr));
    // The failing instance does not keep the page from the one after it.
    EXPECT_EQ(CapturedLog::matching("[fx plain] progress").size(), 2u);
    EXPECT_EQ(CapturedLog::matching("[exporter manager] progress is unsuccessful for 'beta'").size(), 2u);
    const std::string plain = zur_get_single_exporter_status("plain");
    EXPECT_NE(plain.find("\"exported_pages\":2,\"exported_bytes\":150,"), std::string::npos) << plain;
    const std::string b = zur_get_single_exporter_status("beta");
    EXPECT_NE(b.find("\"exported_pages\":0,\"exported_bytes\":0,"), std::string::npos) << b;
    zur_exporter_manager_stop(manager.get());
    EXPECT_FALSE(zur_exporter_manager_is_started(manager.get()));
}

TEST_F(ExporterManagerTest, NamesAreCutToTheBufferSize)
{
    Manager manager = Create("legacy", nullptr);
    ASSERT_TRUE(manager);
    char first[3], second[3];
    char* buffers[] = {first, second};
    EXPECT_EQ(zur_exporter_manager_get_exporter_names(manager.get(), buffers, 2, 3), 2);
    EXPECT_STREQ(first, "al");
    EXPECT_STREQ(second, "pl");
    EXPECT_EQ(zur_exporter_manager_get_exporter_names(manager.get(), buffers, 1, 3), 1);
    EXPECT_EQ(zur_exporter_manager_get_exporter_names(manager.get(), buffers, 0, 3), 0);
    EXPECT_EQ(zur_exporter_manager_get_exporter_names(nullptr, buffers, 2, 3), 0);
}

TEST_F(ExporterManagerTest, TableLaidOutInCIsReadSlotBySlot)
{
    Options options = MakeOptions({{"cabi-also", "1"}});
    Manager manager = Create("legacy", options.get());
    ASSERT_TRUE(manager);
    ASSERT_TRUE(zur_exporter_manager_start(manager.get()));
    for (int i = 0; i < 3; ++i)
        EXPECT_TRUE(zur_exporter_manager_progress(manager.get(), MakePage("h", "t", 8, true).get(), nullptr));
    const std::string status = zur_get_single_exporter_status("cabi");
    EXPECT_NE(status.find(
                  "{\"name\":\"cabi\",\"plugin\":\"cabi\",\"description\":\"C layout\",\"version\":\"2.0.3\","
                  "\"state\":\"active\",\"statistics\":{\"exported_pages\":3,"),
              std::string::npos)
        << status;
}

TEST_F(ExporterManagerTest, MetadataStorageIsHandedToEveryInstance)
{
    int storage = 0;
    Manager manager(zur_exporter_manager_create(ExporterDir("legacy").c_str(), nullptr, nullptr, nullptr,
                                                reinterpret_cast<zur_metadata_storage_t*>(&storage), false));
    ASSERT_TRUE(manager);
    EXPECT_TRUE(Logged("[fx alpha] storage alpha set"));
}

TEST_F(ExporterManagerTest, EveryStartRegistersExportIntervalsAnew)
{
    Options options = MakeOptions(
        {{"exporter-a-plugin", "alpha"}, {"exporter-a-interval", "60"}, {"exporter-b-plugin", "alpha"}});
    Manager manager = Create("instances", options.get(), true);
    ASSERT_TRUE(manager);
    ASSERT_TRUE(zur_exporter_manager_start(manager.get()));
    EXPECT_TRUE(
        Logged("[exporter manager] Added exporter 'alpha' to multirate manager with index #0 (60 sec)"));
    EXPECT_TRUE(Logged("[exporter manager] Did not set multirate export for 'alpha'"));
    zur_exporter_manager_stop(manager.get());
    ASSERT_TRUE(zur_exporter_manager_start(manager.get()));
    EXPECT_TRUE(
        Logged("[exporter manager] Added exporter 'alpha' to multirate manager with index #1 (60 sec)"));
}

} // namespace
} // namespace zur::test
