/*
 * Tests the plug-in's option handling and its answers to unusual calls through its exported
 * function table. Create takes a map of options and returns a handle, or null when the plug-in
 * declines them. What the plug-in decided is read from the captured log, so the exact text of the
 * lines matters here. The last tests call progress before start, after stop and with null
 * arguments, and check both the result and the logged reason.
 */
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <stdlib.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "common/captured_log.h"
#include "common/fresh_process.h"
#include "common/staged_exporter_plugin.h"
#include "common/zur_dict.h"
#include "exporters/zur_exporter_api.h"
#include "tarnel/elk_fixture.h"

namespace {

using zur::test::CapturedLog;
using Options = std::map<std::string, std::string>;

class TarnelPluginTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        CapturedLog::install();
        plugin_ = std::make_unique<zur::test::StagedExporterPlugin>(ZUR_TEST_STAGE_DIR
                                                                    "/lib/exporters/libtarnel_exporter.so");
        ASSERT_EQ(plugin_->error(), "");
        auto get_prefix = reinterpret_cast<zur_exporter_get_opts_prefix_t>(
            dlsym(plugin_->handle(), ZUR_EXPORTER_GET_OPTS_PREFIX_SYMBOL));
        ASSERT_TRUE(get_prefix);
        // Both the table and the prefix text belong to the loaded library, so neither may be used
        // after plugin_ is reset.
        api_ = plugin_->api();
        prefix_ = get_prefix();
    }
    void TearDown() override
    {
        // The plug-in goes first, while the log capture is still in place for anything it reports
        // on the way out.
        plugin_.reset();
        zur_set_log_func(nullptr, ZUR_LOG_LEVEL_INFO);
    }

    zur_exporter_handle_t Create(const Options& options) { return plugin_->Create(options); }

    static std::vector<std::string> Lines(const std::string& fragment)
    {
        std::vector<std::string> lines;
        for (const auto& r : CapturedLog::matching(fragment))
            lines.push_back(r.second);
        return lines;
    }

    std::unique_ptr<zur::test::StagedExporterPlugin> plugin_;
    const zur_exporter_api_t* api_ = nullptr;
    const char* prefix_ = nullptr;
};

TEST_F(TarnelPluginTest, TableNamesPrefixAndLegacyKeys)
{
    EXPECT_EQ(api_->version, 1u);
    EXPECT_STREQ(api_->name, "tarnel_exporter");
    EXPECT_STREQ(api_->description, "Telvane Elasticsearch/tarnel exporter plugin");
    EXPECT_STREQ(prefix_, "elk-");
    EXPECT_STREQ(api_->keys[0], "elk");
    EXPECT_STREQ(api_->keys[1], "elk-uri");
    // A null entry ends the key list.
    EXPECT_EQ(api_->keys[2], nullptr);
    EXPECT_EQ(api_->get_config, nullptr);
    EXPECT_EQ(api_->get_statistics, nullptr);
}

TEST_F(TarnelPluginTest, OptionTable)
{
    const std::string u = "http://127.0.0.1:9";
    const std::string bulk_warning = "[tarnel exporter] elk-bulk must be in [1, 4294967295]; got ";
    struct Case {
        Options options;
        bool created;
        std::string expected_line; // empty: none
        std::string bulk;          // logged bulk size when created
    };
    // Each row is one set of options with the expected outcome. Rows with a bad value show that
    // the plug-in falls back to a default, and rows marked false show when it declines altogether.
    // Where both elk and elk-uri are given, elk-uri wins. 4294967296 is one above the allowed
    // maximum, 12x gives the default of 300 without the range warning, and +5 is read as 5.
    const std::vector<Case> cases = {
        {{{"elk-uri", u}, {"elk-threading", "Worker"}},
         true,
         "[tarnel exporter] elk-threading must be 'inline' or 'worker'; got 'Worker', falling back to inline",
         "300"},
        {{{"elk-uri", u}, {"elk-bulk", "0"}}, true, bulk_warning + "0, falling back to 300", "300"},
        {{{"elk-uri", u}, {"elk-bulk", "-1"}}, true, bulk_warning + "-1, falling back to 300", "300"},
        {{{"elk-uri", u}, {"elk-bulk", "4294967296"}},
         true,
         bulk_warning + "4294967296, falling back to 300",
         "300"},
        {{{"elk-uri", u}, {"elk-bulk", "12x"}}, true, "", "300"},
        {{{"elk-uri", u}, {"elk-bulk", "+5"}}, true, "", "5"},
        {{{"elk", "http://legacy:1"}}, true, "[tarnel exporter]   elk url         : http://legacy:1", "300"},
        {{{"elk", "http://legacy:1"}, {"elk-uri", u}},
         true,
         "[tarnel exporter]   elk url         : " + u,
         "300"},
        {{{"elk-uri", "http://user:pw@h:1"}},
         true,
         "[tarnel exporter]   elk url         : http://****@h:1",
         "300"},
        {{},
         false,
         "[tarnel exporter] exporter disabled: an endpoint is required (elk-uri or legacy elk; per-instance "
         "exporter-<NAME>-uri)",
         ""},
        {{{"elk-uri", "https://h:9200"}},
         false,
         "[tarnel exporter] https endpoints are not supported (no TLS): https://h:9200",
         ""},
        {{{"elk-uri", "HTTPS://h"}}, false, "https endpoints are not supported", ""},
        {{{"elk-uri", u},
          {"zur-internal-exporter-host", "yrn"},
          {"exporter-plugin", "tarnel_exporter"},
          {"elk-threading", "worker"}},
         false,
         "[tarnel exporter] manager-hosted elk export on YRN requires a declared instance with "
         "exporter-<NAME>-threading = worker; skipping legacy-flat load (per-client adapter export is "
         "unaffected)",
         ""},
        {{{"elk-uri", u},
          {"zur-internal-exporter-host", "yrn"},
          {"exporter--plugin", "tarnel_exporter"},
          {"elk-threading", "worker"}},
         true,
         "",
         "300"},
        {{{"elk-uri", u}, {"zur-internal-exporter-host", "yrn"}, {"exporter--plugin", "tarnel_exporter"}},
         false,
         "[tarnel exporter] manager-hosted export on YRN requires exporter-<NAME>-threading = worker; "
         "skipping",
         ""},
    };
    // The log is cleared for each row because the checks count lines, and one left over from the
    // row before would spoil the count. The trace gives the row's index when a check fails.
    for (size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(i);
        const Case& c = cases[i];
        CapturedLog::clear();
        zur_exporter_handle_t h = Create(c.options);
        // For the YRN host two things are needed: a declared instance and worker threading. The
        // key exporter-plugin declares none, but exporter--plugin does, with nothing between its
        // dashes. With that key, leaving out the threading option is still refused.
        EXPECT_EQ(h != nullptr, c.created);
        if (!c.expected_line.empty()) {
            EXPECT_EQ(CapturedLog::matching(c.expected_line).size(), 1u);
        }
        // Rows that expect no bulk warning must not produce one. The normal line says elk bulk
        // size with spaces, so it is not mistaken for the option name. The threading check below
        // works the same way.
        if (c.expected_line.find("elk-bulk") == std::string::npos) {
            EXPECT_TRUE(Lines("elk-bulk must be").empty());
        }
        if (c.expected_line.find("elk-threading") == std::string::npos) {
            EXPECT_TRUE(Lines("elk-threading must be").empty());
        }
        if (h) {
            EXPECT_EQ(Lines("[tarnel exporter]   elk bulk size   : " + c.bulk).size(), 1u);
            api_->destroy(h);
        }
    }
}

TEST_F(TarnelPluginTest, BareEnvironmentKeyIsHonoured)
{
    // Removes the prefixed variable first, so only the bare name can supply the 7.
    unsetenv("ZUR_ELK_BULK");
    setenv("ELK_BULK", "7", 1);
    zur_exporter_handle_t h = Create({{"elk-uri", "http://127.0.0.1:9"}});
    // Unset before the assertion, so a failure here can't leave the variable set for later tests.
    unsetenv("ELK_BULK");
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(Lines("[tarnel exporter]   elk bulk size   : 7").size(), 1u);
    api_->destroy(h);
}

TEST_F(TarnelPluginTest, WorkerModeRefusesPagesBeforeStartAndAfterStop)
{
    zur::test::ElkBulkFixture fixture;
    zur_exporter_handle_t h = Create({{"elk-uri", fixture.url()}, {"elk-threading", "worker"}});
    ASSERT_NE(h, nullptr);
    // A zeroed page is enough, since the calls below are refused or skipped before its contents
    // matter. The alignment is there because the bytes are passed as a page structure.
    alignas(8) unsigned char page[1024] = {};
    zur_exporter_schema_manager_t record{};
    const auto* p = reinterpret_cast<const zur_data_page_t*>(page);
    // False means the page was refused because no worker is running. The calls after start return
    // true even though they skip the page, so a skipped page is no error to the caller.
    EXPECT_FALSE(api_->progress(h, p, &record));
    EXPECT_EQ(Lines("[tarnel exporter] skipping page: worker mode not started").size(), 1u);
    EXPECT_TRUE(api_->start(h));
    // No type system: skipped by rule.
    EXPECT_TRUE(api_->progress(h, p, &record));
    EXPECT_TRUE(api_->progress(h, nullptr, &record));
    api_->stop(h);
    // Stop brings back the state before the first start, and pages are refused again.
    EXPECT_FALSE(api_->progress(h, p, &record));
    // Start again after stop works.
    EXPECT_TRUE(api_->start(h));
    EXPECT_TRUE(api_->progress(h, p, &record));
    // Destroyed while started, without a stop, so destroy has to end the worker itself.
    api_->destroy(h);
}

TEST_F(TarnelPluginTest, InlineModeSkipsAggregatorRecordsAndNullPages)
{
    // Goes on only where this is true. The line counts below need a process in which no earlier
    // test has caused the same messages.
    if (!zur::test::InFreshProcess()) return;
    zur_exporter_handle_t h = Create({{"elk-uri", "http://127.0.0.1:9"}});
    ASSERT_NE(h, nullptr);
    alignas(8) unsigned char page[1024] = {};
    zur_exporter_schema_manager_t record{};
    // The flag marks a record as coming from an aggregator, which inline mode does not handle. It
    // skips the page with a reason but still returns true.
    record.user_data_is_schema_manager = 1;
    EXPECT_TRUE(api_->progress(h, reinterpret_cast<const zur_data_page_t*>(page), &record));
    EXPECT_EQ(Lines("[tarnel exporter] skipping page: YRN schema manager requires worker threading").size(),
              1u);
    for (int i = 0; i < 5; ++i)
        EXPECT_TRUE(api_->progress(h, nullptr, &record));
    // Five null pages leave a single line, so the reason is logged once and not for each page.
    EXPECT_EQ(Lines("[tarnel exporter] skipping page: null page or schema manager").size(), 1u);
    // A null handle is the one case here that returns false.
    EXPECT_FALSE(api_->progress(nullptr, nullptr, nullptr));
    api_->stop(h);
    api_->destroy(h);
}

} // namespace
