/*
 * Checks how runtime settings are kept in one JSON file per port: the first save writes the
 * running state supplied by a callback, and later saves edit the existing file at dotted paths.
 * Each test plants a file with WriteRaw or lets a save create it, then compares the raw text from
 * Read or the parsed result of Load. Failures are observed through the captured log, since the
 * save calls return nothing that the tests look at.
 */
#include "context/zur_runtime_configuration.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "common/captured_log.h"
#include "common/zur_json.h"
#include "context/zur_runtime_configuration_api.h"

namespace {

using zur::context::RuntimeConfiguration;
using zur::json::Document;
using zur::test::CapturedLog;

// Gives each test its own temporary folder and log capture, so files and message counts do not
// leak between tests.
class RuntimeConfigurationFile : public ::testing::Test {
protected:
    void SetUp() override
    {
        std::string pattern = ::testing::TempDir() + "/runtime_conf_XXXXXX";
        // mkdtemp overwrites the XXXXXX in place, so pattern holds the real folder name only after
        // this call.
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        folder_ = pattern;
        CapturedLog::install();
    }
    void TearDown() override
    {
        zur_set_log_func(nullptr, ZUR_LOG_LEVEL_WARNING);
        std::filesystem::remove_all(folder_);
    }
    // The running state as the context would report it.
    RuntimeConfiguration Make(int port = 27500)
    {
        // These values act as markers: update_period 1 with send_period 10 in a file means the
        // content was built here, while the planted update_period 2 means it came from disk.
        return RuntimeConfiguration(folder_, port, [](Document& object) {
            object["zur"] = {{"update_period", 1}, {"send_period", 10}};
            object["providers"] = {{"x", {{"enabled", true}}}};
        });
    }
    std::string Path(int port = 27500) const
    {
        // The name is spelled out here rather than taken from FilePath, so a changed naming rule
        // fails the tests.
        return folder_ + "/zur_configuration_" + std::to_string(port) + ".json";
    }
    std::string Read(int port = 27500) const
    {
        std::ifstream in(Path(port), std::ios::binary);
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }
    void WriteRaw(const std::string& text) const { std::ofstream(Path(), std::ios::binary) << text; }
    std::string folder_;
};

TEST_F(RuntimeConfigurationFile, FileNameAndNoFolder)
{
    EXPECT_EQ(*Make(27500).FilePath(), folder_ + "/zur_configuration_27500.json");
    EXPECT_EQ(*Make(0).FilePath(), folder_ + "/zur_configuration_0.json");

    // An empty folder name turns storage off: there is no path, Load yields nothing, and each save
    // only logs. Field saves and SaveAll use different endings, "updated" and "saved", hence two
    // separate counts of one.
    RuntimeConfiguration none(std::string(), 27500, {});
    EXPECT_FALSE(none.FilePath());
    EXPECT_FALSE(none.Load());
    none.SaveBoolean("providers.x.enabled", false);
    none.SaveAll();
    EXPECT_EQ(CapturedLog::count(
                  "[context] No runtime folder configured, so runtime configuration will not be updated"),
              1u);
    EXPECT_EQ(CapturedLog::count(
                  "[context] No runtime folder configured, so runtime configuration will not be saved"),
              1u);
}

TEST_F(RuntimeConfigurationFile, FirstSaveWritesBuiltContentWithField)
{
    RuntimeConfiguration conf = Make();
    EXPECT_FALSE(conf.Load());
    conf.SaveBoolean("providers.perf_event.cpu.enabled", false);
    // The exact text pins key order and four-space indentation. The builder's providers.x
    // survives, and the absent perf_event and cpu levels are created on the way to the field.
    EXPECT_EQ(Read(), R"({
    "zur": {
        "update_period": 1,
        "send_period": 10
    },
    "providers": {
        "x": {
            "enabled": true
        },
        "perf_event": {
            "cpu": {
                "enabled": false
            }
        }
    }
})");
    // A second JSON parser confirms the file is readable outside this library; "is False" also
    // rejects a 0 written in place of the boolean.
    const std::string command =
        "/usr/bin/python3 -c \"import json,sys; d=json.load(open(sys.argv[1])); "
        "sys.exit(0 if d['providers']['perf_event']['cpu']['enabled'] is False else 1)\" " +
        Path();
    EXPECT_EQ(std::system(command.c_str()), 0);
}

TEST_F(RuntimeConfigurationFile, LaterSavesKeepTheFileAndReplaceAtPath)
{
    // The key "c.item_status" contains a literal dot. Saving providers.x.c.brx5_0_status splits
    // its path at the dots, so it creates an object "c" beside that key instead of changing it.
    WriteRaw(R"({"zur":{"update_period":2},"providers":{"x":{"enabled":true,"c.item_status":"enabled"}}})");
    RuntimeConfiguration conf = Make();
    conf.SaveBoolean("providers.x.enabled", false);
    conf.SaveString("providers.x.c.brx5_0_status", "disabled");
    conf.SaveActions(Document{{"2026-12-18T12:00:00", "turn off provider x for 60"}});
    // Actions are replaced as a whole, not merged: after this empty save the earlier entry is gone
    // and "actions" is {}.
    conf.SaveActions(Document::object());
    const auto content = conf.Load();
    ASSERT_TRUE(content);
    EXPECT_EQ(zur::json::CompactText(*content),
              R"({"zur":{"update_period":2},"providers":{"x":{"enabled":false,"c.item_status":"enabled",)"
              R"("c":{"brx5_0_status":"disabled"}}},"actions":{}})");
}

TEST_F(RuntimeConfigurationFile, BadFilesAreReportedAndLeftOrReplaced)
{
    // Text that does not parse counts as no configuration, so the next save may replace the file.
    WriteRaw("{not json");
    RuntimeConfiguration conf = Make();
    EXPECT_FALSE(conf.Load());
    EXPECT_EQ(CapturedLog::count("[context] Unable to parse json in file " + Path()), 1u);
    conf.SaveBoolean("providers.y.enabled", true);
    ASSERT_TRUE(conf.Load());
    EXPECT_EQ((*conf.Load())["providers"]["y"]["enabled"], true);

    // Valid JSON of the wrong shape is treated differently: with an array as root, or a string
    // where the path needs an object, the save is dropped and the file stays byte for byte.
    WriteRaw("[1,2]");
    conf.SaveBoolean("providers.y.enabled", false);
    EXPECT_EQ(CapturedLog::count("[context] failed to get JSON root object"), 1u);
    EXPECT_EQ(Read(), "[1,2]");

    WriteRaw(R"({"providers":"flat"})");
    conf.SaveBoolean("providers.y.enabled", false);
    EXPECT_EQ(CapturedLog::count("[plugins] Unable to set field providers.y.enabled"), 1u);
    EXPECT_EQ(Read(), R"({"providers":"flat"})");

    // SaveAll writes the built state without merging, so the "flat" value disappears.
    conf.SaveAll();
    EXPECT_EQ(zur::json::CompactText(*conf.Load()),
              R"({"zur":{"update_period":1,"send_period":10},"providers":{"x":{"enabled":true}}})");
}

TEST_F(RuntimeConfigurationFile, UnwritableFolderIsLogged)
{
    // The saver does not create a missing folder; the write fails and is logged with the full
    // path.
    RuntimeConfiguration conf(folder_ + "/missing", 1, {});
    conf.SaveBoolean("a", true);
    EXPECT_EQ(CapturedLog::count("[context] Unable to save configuration in file " + folder_ +
                                 "/missing/zur_configuration_1.json"),
              1u);
}

// Saves from several threads each change their own field; none is lost.
TEST_F(RuntimeConfigurationFile, ConcurrentSavesKeepEveryField)
{
    RuntimeConfiguration conf = Make();
    std::vector<std::thread> threads;
    // Every save rewrites the one shared file, so unserialised saves could overwrite each other's
    // fields. Four threads with 20 distinct paths each must leave 80 fields.
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&conf, t] {
            for (int i = 0; i < 20; ++i)
                conf.SaveBoolean("providers.p" + std::to_string(t) + ".c" + std::to_string(i) + ".enabled",
                                 true);
        });
    for (auto& thread : threads)
        thread.join();
    const auto content = conf.Load();
    ASSERT_TRUE(content);
    for (int t = 0; t < 4; ++t)
        EXPECT_EQ((*content)["providers"]["p" + std::to_string(t)].size(), 20u) << t;
}

TEST_F(RuntimeConfigurationFile, PlainSaversWithoutContext)
{
    zur_save_component_availability_in_conf(nullptr, "providers.x.enabled", true);
    zur_save_component_string_in_conf(nullptr, "providers.x.c.i_status", "enabled");
    zur_save_command_history_in_conf(nullptr, zur::json::NewValue(Document::object()));
    zur_save_json_configuration_in_file(nullptr);
    // Counting by prefix covers both message endings, one message for each of the four calls.
    EXPECT_EQ(CapturedLog::count_prefix("[context] No runtime folder configured"), 4u);
}

} // namespace
