// The remote-provider handler over the stand-in client library: enabling,
// loading, ids, failed runs and the collections it registers.

#include <gtest/gtest.h>

#include <stdlib.h>

#include <filesystem>
#include <optional>
#include <string>

#include "adhoc/ad_hoc_fixture.h"
#include "adhoc/kmv_handler_fixture.h"
#include "prometheus/exporter/zur_kmv_collection_handler.h"

namespace fs = std::filesystem;

namespace {

using zur::test::CapturedLog;
using zur::test::kStub;
using zur::test::ReadFile;
using KMVCollectionHandlerTest = zur::test::KMVHandlerFixture;

TEST_F(KMVCollectionHandlerTest, TheSettingEnablesOnlyWithATrueFirstCharacter)
{
    const std::pair<std::optional<std::string>, bool> cases[] = {
        {"yes", true}, {"1", true},   {"True", true},   {"Y", true},           {"0", false},
        {"", false},   {"no", false}, {"false", false}, {std::nullopt, false},
    };
    for (const auto& [value, enabled] : cases) {
        CapturedLog::clear();
        if (value)
            setenv("ZUR_KMV_COLLECTION_ENABLE", value->c_str(), 1);
        else
            unsetenv("ZUR_KMV_COLLECTION_ENABLE");
        KMVCollectionHandler handler;
        EXPECT_EQ(handler.isEnabled(), enabled) << value.value_or("(unset)");
        EXPECT_EQ(Logged("[KMV Collection Handler] not enabled (use ZUR_KMV_COLLECTION_ENABLE=1 to enable)"),
                  !enabled)
            << value.value_or("(unset)");
    }
    // The bare name counts too.
    unsetenv("ZUR_KMV_COLLECTION_ENABLE");
    setenv("KMV_COLLECTION_ENABLE", "y", 1);
    EXPECT_TRUE(KMVCollectionHandler().isEnabled());
}

TEST_F(KMVCollectionHandlerTest, AnEmptyLibrarySettingFallsBackToTheInstallationRoot)
{
    setenv("QEL_CLIENT_SO", "", 1);
    {
        KMVCollectionHandler handler;
        EXPECT_FALSE(handler.isEnabled());
        EXPECT_TRUE(
            Logged("[KMV Collection Handler] Could not load QEL client. please set QEL_CLIENT_SO with the "
                   "library path"));
        EXPECT_TRUE(Logged("[KMV Collection Handler] incomplete instance"));
    }
    fs::create_directories(root_ + "/install/lib");
    fs::copy_file(kStub, root_ + "/install/lib/libqel_client.so");
    KMVCollectionHandler handler;
    EXPECT_TRUE(handler.isEnabled());
}

TEST_F(KMVCollectionHandlerTest, AnIncompleteClientLeavesTheHandlerNotReady)
{
    setenv("QEL_CLIENT_SO", (std::string(ZUR_FAKES_DIR) + "/libfake_qel_client_no_destroy.so").c_str(), 1);
    {
        KMVCollectionHandler handler;
        EXPECT_FALSE(handler.isEnabled());
        EXPECT_TRUE(Logged("[KMV Collection Handler] failed to dlsym 'qel_client_destroy': "));
    }
    setenv("QEL_CLIENT_SO", kStub.c_str(), 1);
    setenv("FAKE_QEL_CLIENT_INIT_FAIL", "1", 1);
    KMVCollectionHandler handler;
    EXPECT_FALSE(handler.isEnabled());
    EXPECT_TRUE(Logged("[KMV Collection Handler] failed to initialize QEL context"));
    std::string schema_id;
    uint16_t id = 99;
    EXPECT_FALSE(handler.runProvider("perf", root_, root_, nullptr, 100, 3, schema_id, id));
    EXPECT_EQ(id, 99);
    EXPECT_EQ(handler.getCollection(0), nullptr);
}

TEST_F(KMVCollectionHandlerTest, RunsTakeIdsInTurnAndAFailedRunKeepsItsId)
{
    // The client writes through one root; this process reads through the
    // other, which holds "_".
    const std::string read_root = root_ + "/read_root";
    fs::create_directories(read_root);
    fs::create_directory_symlink(read_root, root_ + "/write");
    KMVCollectionHandler handler;
    ASSERT_TRUE(handler.isEnabled());
    zur_custom_options* options = zur_dict_create();
    ASSERT_TRUE(zur_dict_add(options, "perf-event-pmu", "msr"));

    std::string schema_id;
    uint16_t id = 99;
    // A run that succeeds gets the id and the client's schema id, and the
    // client saw the whole run record.
    const auto run = [&](const zur_custom_options* with, uint32_t sample_ms, uint32_t iterations,
                         uint16_t expected_id, const std::string& expected_schema, const std::string& seen) {
        ASSERT_TRUE(handler.runProvider("perf", root_ + "/write", read_root, with, sample_ms, iterations,
                                        schema_id, id));
        EXPECT_EQ(id, expected_id);
        EXPECT_EQ(schema_id, expected_schema);
        EXPECT_EQ(ReadFile(read_root + "/" + std::to_string(expected_id) + "/schema/schema_" +
                           expected_schema + ".json"),
                  seen);
    };
    EXPECT_EQ(handler.getNextCollectionId(), 0);
    run(options, 250, 3, 0, "perf-1",
        R"({"provider": "perf", "sample_time_ms": 250, "iterations": 3, "options": true})");

    id = 99;
    EXPECT_FALSE(handler.runProvider("fail", root_ + "/write", read_root, options, 250, 3, schema_id, id));
    EXPECT_EQ(schema_id, "");
    EXPECT_EQ(id, 99);
    EXPECT_TRUE(Logged("[kmv_collection_handler] Failed to run provider"));
    EXPECT_EQ(handler.getCollection(1), nullptr);
    EXPECT_EQ(handler.getNextCollectionId(), 1);

    run(nullptr, 100, 2, 1, "perf-2",
        R"({"provider": "perf", "sample_time_ms": 100, "iterations": 2, "options": false})");
    zur_dict_delete(options);

    KMVCollection* first = handler.getCollection(0);
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first->getCollectionDir(), read_root + "/0");
    EXPECT_EQ(first->getSchemaId(), "perf-1");
    EXPECT_EQ(first->getProviderName(), "perf");
    // Written within one run; one time orders them by path.
    SetTime(read_root + "/0/events.bin", 5000);
    SetTime(read_root + "/0/port_counters.bin", 5000);
    ASSERT_TRUE(first->updateFiles());
    const KMVCollectionFile* events = first->getFileByBlk(0);
    ASSERT_NE(events, nullptr);
    EXPECT_EQ(events->getPath(), read_root + "/0/events.bin");
    EXPECT_EQ(events->getBlockSize(), 16u);
    EXPECT_EQ(events->getBlockRange(), std::make_pair(uint64_t{0}, uint64_t{3}));
    const KMVCollectionFile* counters = first->getFileByBlk(3);
    ASSERT_NE(counters, nullptr);
    EXPECT_EQ(counters->getPath(), read_root + "/0/port_counters.bin");
    EXPECT_EQ(counters->getBlockSize(), 720u);
    EXPECT_EQ(counters->getBlockRange(), std::make_pair(uint64_t{3}, uint64_t{6}));
    EXPECT_EQ(first->getFileByBlk(6), nullptr); // nothing from schema/
}

TEST_F(KMVCollectionHandlerTest, AWriteDirectoryThatCannotBeMadeFailsTheRun)
{
    zur::test::WriteFile(root_ + "/plain", "");
    KMVCollectionHandler handler;
    ASSERT_TRUE(handler.isEnabled());
    std::string schema_id;
    uint16_t id = 99;
    EXPECT_FALSE(handler.runProvider("perf", root_ + "/plain", root_, nullptr, 100, 1, schema_id, id));
    EXPECT_TRUE(
        Logged("[kmv_collection_handler] Failed create collection directory: " + root_ + "/plain/0, Err: "));
    EXPECT_EQ(handler.getNextCollectionId(), 0);
}

} // namespace
