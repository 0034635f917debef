// One Fluent Bit destination against the stand-in forwarding library:
// where the library is found, what init receives, and when records go out.

#include "exporters/zur_fluent_bit_exporter.h"

#include <gtest/gtest.h>

#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "common/captured_log.h"
#include "data/zur_counters_schema.h"
#include "exporters/exporter_test_support.h"

namespace zur::test {
namespace {

namespace fs = std::filesystem;

const std::string kStub = SkeinCaptureTest::kStub;
// This library lacks the add_data function and serves the last step of the search test.
const std::string kStubNoAddData =
    std::string(ZUR_TEST_BUILD_DIR) + "/tests/fakes/skein_no_add_data/libskein_api.so";

using FluentBitExporterTest = SkeinCaptureTest;

TEST_F(FluentBitExporterTest, LibraryIsSearchedInOrder)
{
    {
        // The search runs in the constructor, so the environment has to be ready before this line.
        // The inner scopes destroy each destination before the next setting is tried.
        FluentBitExporter destination;
        EXPECT_TRUE(destination.SharedObjectAPILoaded());
        EXPECT_TRUE(Logged("[Fluent Bit Exporter] Loaded 'libskein_api.so' from " + kStub));
    }
    // Logged looks through what was captured so far; clearing stops an earlier step's messages
    // from satisfying the next checks.
    CapturedLog::clear();
    // The path names no file, so the search has to report it and go on to the copy placed under
    // root/lib.
    setenv("FLUENT_BIT_EXPORT_API_SO", (dir_ + "/missing.so").c_str(), 1);
    fs::create_directories(dir_ + "/root/lib");
    fs::copy_file(kStub, dir_ + "/root/lib/libskein_api.so");
    {
        FluentBitExporter destination;
        EXPECT_TRUE(destination.SharedObjectAPILoaded());
        EXPECT_TRUE(Logged("could not open library " + dir_ + "/missing.so: "));
        EXPECT_TRUE(Logged("[Fluent Bit Exporter] \t\t\t\t LD_LIBRARY_PATH="));
        EXPECT_TRUE(Logged("[Fluent Bit Exporter] Loaded 'libskein_api.so' from " + dir_ + "/root/lib/"));
    }
    CapturedLog::clear();
    // With the copy gone no candidate is left. The object is still constructed, but connectToFlb
    // must return false instead of calling into a library that was not loaded.
    fs::remove(dir_ + "/root/lib/libskein_api.so");
    {
        FluentBitExporter destination;
        EXPECT_FALSE(destination.SharedObjectAPILoaded());
        EXPECT_FALSE(destination.connectToFlb());
        EXPECT_TRUE(Logged("[Fluent Bit Exporter] cannot find 'libskein_api.so'"));
    }
    CapturedLog::clear();
    // This file can be opened but lacks one function, and the destination then counts as not
    // loaded at all.
    setenv("FLUENT_BIT_EXPORT_API_SO", kStubNoAddData.c_str(), 1);
    {
        FluentBitExporter destination;
        EXPECT_FALSE(destination.SharedObjectAPILoaded());
        EXPECT_TRUE(Logged("has no 'add_data'; not used"));
    }
}

TEST_F(FluentBitExporterTest, InitReceivesTheDestinationAndRecordsFollowTheHandle)
{
    FluentBitExporter destination;
    ASSERT_TRUE(destination.SharedObjectAPILoaded());
    destination.setPluginWithDefaultHostAndPort("es");
    EXPECT_EQ(destination.port(), 9200);
    destination.setHostAndPort("10.0.0.5", 0);
    fluentbit_export_parameters_t* params = fluentbit_export_init_parameters();
    push_parameter(params, "Tag", "x");
    // A parameter with an empty value still counts: init receives 2 parameters, the second as
    // flush= with nothing after it.
    push_parameter(params, "flush", "");
    destination.setExportParams(params);

    zur_msgpack_sbuffer record;
    // Packs to 6 bytes, one for the type and length and five for the letters, which is the 6 in
    // the captured data line.
    zur::exporter::MsgpackPacker(&record).PackStr("hello");
    // Sending before connecting returns false and leaves no data line in the capture.
    EXPECT_FALSE(destination.exportMsgpackBuffer(&record));
    EXPECT_TRUE(Logged("[Fluent Bit Export] [exportMsgpackBuffer] Cannot send data"));

    ASSERT_TRUE(destination.connectToFlb());
    EXPECT_TRUE(destination.isConnected());
    EXPECT_TRUE(destination.exportMsgpackBuffer(&record));
    // Makes the library's finalize fail once. The destination must stay connected after that, so
    // that the close can be tried again.
    setenv("FAKE_SKEIN_FINALIZE_FAIL", "1", 1);
    EXPECT_FALSE(destination.closeConnection());
    EXPECT_TRUE(destination.isConnected());
    unsetenv("FAKE_SKEIN_FINALIZE_FAIL");
    EXPECT_TRUE(destination.closeConnection());
    EXPECT_FALSE(destination.isConnected());
    // Both finalize lines are expected, the failed one and the good one. The kind is evnt because
    // no counter set was built. In the literal, \xa5 ends before the h, which is no hex digit.
    EXPECT_EQ(Captured(), "init es 10.0.0.5 0 evnt 2 Tag=x flush=\n"
                          "data 6 5eed\n\xa5hello"
                          "finalize\nfinalize\n");
    // Sending does not take over the record, and setting the parameters does not take over those
    // either; the test frees both.
    zur_msgpack_sbuffer_destroy(&record);
    fluentbit_export_destroy_parameters(params);
}

TEST_F(FluentBitExporterTest, CounterSetsAreBuiltOncePerSchemaAndMakeTheKindCounters)
{
    FluentBitExporter destination;
    zur_counters_schema_t* schema = zur_create_counters_schema();
    zur_counter_set_t* first = destination.getCset(schema, nullptr);
    // Looks the set up through getCset, so it finds the one made above. With the repeated getCset
    // call that makes one 'Creating' message and two 'Found' messages.
    destination.createCounterSet(schema, nullptr);
    EXPECT_EQ(destination.getCset(schema, nullptr), first);
    EXPECT_EQ(CapturedLog::matching("[getCset] Creating new cset for schema id = '").size(), 1u);
    EXPECT_EQ(CapturedLog::matching("[getCset] Found cset for schema id = '").size(), 2u);
    ASSERT_TRUE(destination.connectToFlb());
    // Nothing was configured, so these are the defaults for plugin, host and port. The kind is
    // cntr because a counter set existed before the connection was made.
    EXPECT_EQ(Captured(), "init forward localhost 24224 cntr 0\n");
    zur_destroy_counters_schema(schema);
}

TEST_F(FluentBitExporterTest, FailingInitLeavesTheDestinationUnconnected)
{
    // Set before connectToFlb, where init is called; loading the library is not affected by it.
    setenv("FAKE_SKEIN_INIT_FAIL", "1", 1);
    FluentBitExporter destination;
    EXPECT_FALSE(destination.connectToFlb());
    EXPECT_FALSE(destination.isConnected());
    EXPECT_TRUE(Logged("[Fluent Bit Exporter] cannot initialize API"));
}

TEST_F(FluentBitExporterTest, LayoutDependsOnThePlugin)
{
    struct Case {
        const char* plugin;
        const char* layout;
        const char* result;
    };
    // influxdb turns custom into flb_std, while stdout_raw accepts custom. A name that is neither
    // layout, such as fancy, ends as flb_std.
    const Case cases[] = {
        {"influxdb", "custom", "flb_std"}, {"stdout_raw", "custom", "custom"},
        {"forward", "flb_std", "flb_std"}, {"forward", "fancy", "flb_std"},
        {"es", "flb_std", "flb_std"},
    };
    FluentBitExporter destination;
    // One destination goes through the rows in turn, so each starts from what the row before left.
    // The plugin is set first because the layout check depends on it.
    for (const auto& c : cases) {
        destination.setPluginWithDefaultHostAndPort(c.plugin);
        destination.setMsgpackDataLayout(c.layout);
        EXPECT_EQ(destination.msgpackDataLayout(), c.result) << c.plugin << " " << c.layout;
    }
    EXPECT_TRUE(
        Logged("[Fluent Bit Exporter] Ingoring 'custom' msgpack data layout. 'influxdb' plugin works only "
               "with 'flb_std' layout."));
    EXPECT_TRUE(Logged(
        "[Fluent Bit Exporter] Msgpack data layout should be   flb_std' or 'custom', provided 'fancy'."));
}

TEST(SourceTagSelectionTest, Table)
{
    struct Case {
        const char* tag;
        std::vector<std::string> accepted;
        bool counters;
        bool selected;
    };
    // An empty list of accepted tags lets everything through. A page with no tag that carries
    // counters is matched under the name 'counters', so {a, counters} selects it; without counters
    // it is not selected by {a}. A page that has a tag is matched by that tag, with or without
    // counters.
    const Case cases[] = {
        {"x", {}, false, true},           {"", {"a", "counters"}, true, true},
        {"", {"a"}, false, false},        {"a", {"a"}, false, true},
        {"b", {"a"}, false, false},       {"dict_x", {"dict_x"}, false, true},
        {"counters", {"a"}, true, false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(is_source_tag_exported(c.tag, c.accepted, c.counters), c.selected) << c.tag;
}

} // namespace
} // namespace zur::test
