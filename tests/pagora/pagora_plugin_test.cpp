/*
 * Exercises the exporter's shared library from outside, first through the C function table it
 * hands out and then through the real manager pointed at the staged folder. The fixture captures
 * the log, opens the library for each test and clears the endpoint variable on both sides, since
 * the environment is shared by the whole process. Handles go through create, start, stop and
 * destroy, and each step is judged by the returned handle, the log lines and the names of live
 * threads.
 */
#include <dirent.h>
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <stdio.h>
#include <stdlib.h>

#include <chrono>
#include <fstream>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "common/captured_log.h"
#include "common/staged_exporter_plugin.h"
#include "common/zur_dict.h"
#include "exporters/zur_exporter_api.h"
#include "exporters/zur_exporter_manager.h"

namespace {

using zur::test::CapturedLog;
using Options = std::map<std::string, std::string>;

const std::string kPlugin = ZUR_TEST_STAGE_DIR "/lib/exporters/libpagora_exporter.so";

// The staged plug-in, opened by the test as the manager would.
class PagoraPluginTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        CapturedLog::install(ZUR_LOG_LEVEL_INFO);
        plugin_ = std::make_unique<zur::test::StagedExporterPlugin>(kPlugin);
        ASSERT_EQ(plugin_->error(), "");
        api_ = plugin_->api();
        unsetenv("ZUR_HTTP_EXPORTER_ENDPOINT");
    }
    void TearDown() override
    {
        unsetenv("ZUR_HTTP_EXPORTER_ENDPOINT");
        plugin_.reset();
        zur_set_log_func(nullptr, ZUR_LOG_LEVEL_INFO);
    }

    zur_exporter_handle_t Create(const Options& options) { return plugin_->Create(options); }

    static size_t Count(const std::string& fragment) { return CapturedLog::matching(fragment).size(); }

    // Reads Linux's /proc, where each thread of the process has a directory whose comm file holds
    // its name. The kernel cuts names to 15 characters; "http_pg_exp_0" has 13 and comes through
    // whole. Threads of equal name appear once, so count() on the result gives 0 or 1.
    static std::set<std::string> ThreadNames()
    {
        std::set<std::string> names;
        DIR* dir = opendir("/proc/self/task");
        if (!dir) return names;
        while (dirent* e = readdir(dir)) {
            if (e->d_name[0] == '.') continue;
            std::ifstream in(std::string("/proc/self/task/") + e->d_name + "/comm");
            std::string name;
            // A thread can end between readdir and this read; the read then fails and the thread
            // is left out.
            if (std::getline(in, name)) names.insert(name);
        }
        closedir(dir);
        return names;
    }

    std::unique_ptr<zur::test::StagedExporterPlugin> plugin_;
    const zur_exporter_api_t* api_ = nullptr;
};

TEST_F(PagoraPluginTest, TableAndExportedSymbols)
{
    EXPECT_EQ(api_->version, 1u);
    EXPECT_STREQ(api_->name, "pagora");
    EXPECT_STREQ(api_->description, "Pagora exporter plugin");
    EXPECT_TRUE(api_->create && api_->start && api_->progress && api_->stop && api_->destroy);
    EXPECT_EQ(api_->get_config, nullptr);
    EXPECT_EQ(api_->set_metadata_storage, nullptr);
    EXPECT_EQ(api_->export_interval, nullptr);
    EXPECT_EQ(api_->get_statistics, nullptr);
    EXPECT_EQ(api_->keys[0], nullptr);
    EXPECT_EQ(dlsym(plugin_->handle(), ZUR_EXPORTER_GET_OPTS_PREFIX_SYMBOL), nullptr);
    // nm prints address, type and name, so awk's third column is the name: "0000 T
    // zur_register_logger" gives zur_register_logger.
    FILE* pipe = popen(("nm -D --defined-only '" + kPlugin + "' | awk '{print $3}'").c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    std::set<std::string> symbols;
    char line[512];
    while (fgets(line, sizeof line, pipe)) {
        std::string s(line);
        while (!s.empty() && (s.back() == '\n' || s.back() == ' '))
            s.pop_back();
        if (!s.empty()) symbols.insert(s);
    }
    pclose(pipe);
    EXPECT_EQ(symbols, (std::set<std::string>{"zur_exporter_get_api", "zur_register_logger"}));
    // Destroying a null handle must be harmless; BooleansConvertFromDigitsOnly relies on it if its
    // first create fails.
    api_->destroy(nullptr);
}

TEST_F(PagoraPluginTest, EndpointDecidesWhetherItRuns)
{
    EXPECT_EQ(Create({}), nullptr);
    EXPECT_EQ(Count("[Pagora exporter]  exporter disabled as no valid configuration provided."), 1u);
    EXPECT_EQ(ThreadNames().count("http_pg_exp_0"), 0u);

    // The options map stays empty, so the variable alone has to supply the endpoint.
    setenv("ZUR_HTTP_EXPORTER_ENDPOINT", "http://127.0.0.1:1", 1);
    zur_exporter_handle_t h = Create({});
    ASSERT_NE(h, nullptr);
    ASSERT_TRUE(api_->start(h));
    EXPECT_NE(Count("[Pagora exporter] starting pagora exporter, target: http://127.0.0.1:1"), 0u);
    api_->stop(h);
    api_->destroy(h);
}

TEST_F(PagoraPluginTest, BooleansConvertFromDigitsOnly)
{
    // "true" keeps the default (off), so no UDP sender is built for an
    // unresolvable host; "1" switches UDP on and create fails there.
    const Options base = {{"http-exporter-endpoint", "http://127.0.0.1:1"},
                          {"http-exporter-udp-host", "no-such-host.invalid"}};
    Options words = base;
    words["http-exporter-use-udp-payload"] = "true";
    zur_exporter_handle_t h = Create(words);
    EXPECT_NE(h, nullptr);
    api_->destroy(h);
    Options digit = base;
    digit["http-exporter-use-udp-payload"] = "1";
    CapturedLog::clear();
    EXPECT_EQ(Create(digit), nullptr);
    // The failure is logged at three levels, once each. The bracketed prefix belongs in the
    // fragment because the first two messages otherwise read the same.
    EXPECT_EQ(Count("[UDP Sender] Failed to initialize UDP sender: "), 1u);
    EXPECT_EQ(Count("[Pagora exporter] Failed to initialize UDP sender: "), 1u);
    EXPECT_EQ(Count("[Pagora exporter] failed to construct http exporter driver: "), 1u);
}

TEST_F(PagoraPluginTest, ThreeNamedWorkersEndOnStop)
{
    zur_exporter_handle_t h =
        Create({{"http-exporter-endpoint", "http://127.0.0.1:1"}, {"http-exporter-threads", "3"}});
    ASSERT_NE(h, nullptr);
    ASSERT_TRUE(api_->start(h));
    std::set<std::string> names;
    // New threads may not have set their names when start returns, so the test polls. steady_clock
    // keeps the 20 seconds independent of changes to wall time.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    const std::set<std::string> want = {"http_pg_exp_0", "http_pg_exp_1", "http_pg_exp_2"};
    while (std::chrono::steady_clock::now() < deadline) {
        names = ThreadNames();
        bool all = true;
        for (const auto& n : want)
            all = all && names.count(n);
        if (all) break;
        std::this_thread::yield();
    }
    for (const auto& n : want)
        EXPECT_EQ(names.count(n), 1u) << n;
    api_->stop(h);
    // Counted directly after stop with no wait, so stop must not return until all three workers
    // have logged their end.
    EXPECT_EQ(Count("[Pagora exporter] service ending a processing thread, reason: normal shutdown"), 3u);
    api_->destroy(h);
}

// Zero threads is raised to one, so one ending line is expected. Destroy alone has to shut the
// running worker down, and as the log is read right after it, the worker must be finished by then.
TEST_F(PagoraPluginTest, DestroyWithoutStopJoinsTheWorkers)
{
    zur_exporter_handle_t h =
        Create({{"http-exporter-endpoint", "http://127.0.0.1:1"}, {"http-exporter-threads", "0"}});
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(Count("[Pagora exporter] http-exporter-threads 0 would never send; using 1 thread"), 1u);
    ASSERT_TRUE(api_->start(h));
    api_->destroy(h);
    EXPECT_EQ(Count("[Pagora exporter] service ending a processing thread, reason: normal shutdown"), 1u);
}

// Through the real manager over the staged folder.
TEST(PagoraManagerTest, LegacyLoadsItPerInstanceRefusesIt)
{
    CapturedLog::install(ZUR_LOG_LEVEL_INFO);
    struct Case {
        Options options;
        size_t loaded;
    };
    // The endpoint alone loads the plug-in and an unrelated option does not. Naming it through the
    // exporter-pg- options does not either, even with an endpoint among them.
    const std::vector<Case> cases = {
        {{{"http-exporter-endpoint", "http://127.0.0.1:1"}}, 1},
        {{{"other", "1"}}, 0},
        {{{"exporter-pg-plugin", "pagora"}, {"exporter-pg-endpoint", "http://127.0.0.1:1"}}, 0},
    };
    for (const auto& c : cases) {
        zur_custom_options* dict = zur_dict_create();
        for (const auto& [k, v] : c.options)
            zur_dict_add(dict, k.c_str(), v.c_str());
        zur_exporter_manager_t* manager = zur_exporter_manager_create(ZUR_TEST_STAGE_DIR "/lib/exporters",
                                                                      nullptr, nullptr, dict, nullptr, false);
        zur_dict_delete(dict);
        size_t loaded = 0;
        // A null manager counts as not loaded, so the zero cases pass whether no manager is
        // created or one exists without the plug-in.
        if (manager) {
            loaded = zur_exporter_manager_is_exporter_loaded(manager, "pagora") ? 1 : 0;
            zur_exporter_manager_delete(manager);
        }
        // The map is sorted, so the label is the alphabetically first option: the third case
        // prints exporter-pg-endpoint, not exporter-pg-plugin.
        EXPECT_EQ(loaded, c.loaded) << c.options.begin()->first;
    }
    zur_set_log_func(nullptr, ZUR_LOG_LEVEL_INFO);
}

} // namespace
