// Field sets of cable sections only, over the cable cache of the fixture:
// one child process per setting, whole bodies compared.
#include <gtest/gtest.h>

#include <functional>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include "fabprobe/direct_csv/child_process.h"
#include "fabprobe/direct_csv/fixture_fset.h"
#include "fabprobe/direct_csv/fset_cable.h"
#include "fabprobe/direct_csv/fset_parser.h"
#include "fabprobe/direct_csv/scrape_tracker.h"
#include "fabprobe/direct_csv/serializer.h"
#include "metadata/zur_metadata_labels.h"
#include "metadata/zur_metadata_storage.h"

namespace {

using direct_csv_test::Env;
using direct_csv_test::InChild;
using direct_csv_test::WriteFile;
using zur::direct_csv::Serializer;
using zur::direct_csv::SerializerOptions;

// Returns the status code on a line of its own, followed by the body. The serializer is called
// directly here, so this function takes the data lock itself. Each call parses the file again and
// builds a new Serializer, so whatever carries over between renderings lives outside both.
std::string RenderOnce(const std::string& path, const SerializerOptions& options)
{
    std::lock_guard<std::mutex> lock(zur_api_data_write_lock);
    std::ostringstream out;
    const zur::direct_csv::FsetParseResult parsed = zur::direct_csv::FsetParser::parse(path);
    const int code = Serializer(out, options).serializeCableInfoFset(global_context_api_export, parsed);
    return std::to_string(code) + "\n" + out.str();
}

// Renders after each step (the first step runs on the built fixture).
std::string Render(const std::vector<Env>& env, const std::string& path, const SerializerOptions& options,
                   const std::vector<std::function<void()>>& steps = {[] {}})
{
    // Everything runs in a child process, so variables, fixture data and tracker state end with it
    // and cannot affect the next call.
    return InChild([&] {
        // The variables have to be in place before the first parse or rendering, because the index
        // patterns are read once per process.
        for (const Env& e : env)
            setenv(e.name, e.value, 1);
        direct_csv_test::BuildFsetFabric();
        std::string text;
        // The steps share one process and one fixture, so each rendering sees the changes of all
        // earlier steps. The results are joined in step order.
        for (const auto& step : steps) {
            step();
            text += RenderOnce(path, options);
        }
        return text;
    });
}

TEST(DirectCsvFsetCableTest, TablesOfCableSections)
{
    const std::string rx = WriteFile("cable_rx.fset", "[CableInfo]\n^rx_power_lane0$\n");
    // The two spellings of the section name are merged into one table. Both field lists count, the
    // alias finds the Vendor field despite its lower case, and site ends up as s2, so the quoted
    // value given first does not appear in a row.
    const std::string titled = WriteFile("cable_titled.fset", "[cableinfo]\n"
                                                              "^rx_power_lane0$\n"
                                                              "meta_field_alias: Vendor Name = vendor\n"
                                                              "meta_field_add: site = a,\"b\"\n"
                                                              "meta_field_add: rack = r1\n"
                                                              "[CABLEINFO]\n"
                                                              "^Vendor$\n"
                                                              "meta_field_add: site = s2\n");
    // The tag and labels members are copied into the options, and an empty query filters nothing.
    // The expected text begins with the status line that RenderOnce writes.
    struct Case {
        const char* name;
        std::string path;
        bool tag;
        bool labels;
        const char* query;
        const char* expected;
    };
    // The Vendor text moves with the labels setting: it stands before the added columns when
    // string labels are on and after them when they are off. A value with a comma or quotes is
    // wrapped in quotes and its inner quotes are doubled. The filter takes Port and port but not
    // PORT, and it knows only columns that the table has. An unknown name and a filter that
    // matches nothing look the same: status 0 and not even a header.
    const Case cases[] = {
        {"keys first, 0x0100 before 0x00FF", rx, false, true, "",
         "0\n"
         "timestamp,source_id,node_guid,port_guid,Port,Lid,rx_power_lane0\n"
         "4000,cable_info,0x000000000000002a,0x0000000000000100,2,8,1.25\n"
         "3000,cable_info,0x000000000000002a,0x00000000000000ff,1,7,-2.5\n"},
        {"tag, alias, added columns in file order, a later section's value", titled, true, true, "",
         "0\n"
         "timestamp,source_id,tag,node_guid,port_guid,Port,Lid,Vendor Name,site,rack,rx_power_lane0\n"
         "4000,cable_info,cables,0x000000000000002a,0x0000000000000100,2,8,plain,s2,r1,1.25\n"
         "3000,cable_info,cables,0x000000000000002a,0x00000000000000ff,1,7,\"Ven,\"\"dor\"\"\",s2,r1,-2.5\n"},
        {"texts lead the values without string labels", titled, false, false, "",
         "0\n"
         "timestamp,source_id,node_guid,port_guid,Port,Lid,site,rack,Vendor Name,rx_power_lane0\n"
         "4000,cable_info,0x000000000000002a,0x0000000000000100,2,8,s2,r1,plain,1.25\n"
         "3000,cable_info,0x000000000000002a,0x00000000000000ff,1,7,s2,r1,\"Ven,\"\"dor\"\"\",-2.5\n"},
        {"filter on Port", rx, false, true, "Port=1",
         "0\n"
         "timestamp,source_id,node_guid,port_guid,Port,Lid,rx_power_lane0\n"
         "3000,cable_info,0x000000000000002a,0x00000000000000ff,1,7,-2.5\n"},
        {"filter on port", rx, false, true, "port=2",
         "0\n"
         "timestamp,source_id,node_guid,port_guid,Port,Lid,rx_power_lane0\n"
         "4000,cable_info,0x000000000000002a,0x0000000000000100,2,8,1.25\n"},
        {"PORT is unknown", rx, false, true, "PORT=1", "0\n"},
        {"an unselected field is unknown", rx, false, true, "Vendor=plain", "0\n"},
        {"no row passes", rx, false, true, "Port=9", "0\n"},
    };
    // Options are built anew for each case, so no setting leaks into the next one.
    for (const Case& c : cases) {
        SerializerOptions options;
        options.useTagAsLabel = c.tag;
        options.addStringCountersAsLabels = c.labels;
        options.queryString = c.query;
        EXPECT_EQ(Render({}, c.path, options), c.expected) << c.name;
    }
}

TEST(DirectCsvFsetCableTest, AllFieldsWhenASectionListsNone)
{
    // The second section lists no field, which selects them all, even though the first section
    // names just one.
    const std::string all = WriteFile("cable_all.fset", "[CableInfo]\n^rx_power_lane0$\n[CableInfo]\n");
    const std::string got = Render({}, all, SerializerOptions{});
    // Skips the two characters of the status line "0\n" and takes the text up to the next line
    // break.
    const std::string header = got.substr(2, got.find('\n', 2) - 2);
    // Keys and texts first; every cable field but the timestamp is there.
    EXPECT_EQ(header.rfind("timestamp,source_id,node_guid,port_guid,Port,Lid,Port_Name,Vendor,", 0), 0u)
        << header;
    // Counting starts at 1 because n commas separate n + 1 columns.
    size_t columns = 1;
    for (char ch : header)
        columns += ch == ',';
    // The record's own timestamp is left out and the leading timestamp and source_id are added:
    // count - 1 + 2 gives count + 1.
    EXPECT_EQ(columns, get_cable_counter_meta_count() + 1);
    EXPECT_EQ(header.find(",timestamp"), std::string::npos);
}

TEST(DirectCsvFsetCableTest, IndexPatternsMakeKeyColumns)
{
    const std::string rx = WriteFile("cable_idx.fset", "[CableInfo]\n^rx_power_lane0$\n");
    SerializerOptions options;
    options.addStringCountersAsLabels = false;
    // A bracket alone switches the type and stores nothing.
    EXPECT_EQ(Render({{"PROMETHEUS_FSET_INDEXES", "[CableInfo]"}}, rx, options),
              "0\n"
              "timestamp,source_id,node_guid,port_guid,Port,Lid,rx_power_lane0\n"
              "4000,cable_info,0x000000000000002a,0x0000000000000100,2,8,1.25\n"
              "3000,cable_info,0x000000000000002a,0x00000000000000ff,1,7,-2.5\n");
    // The file selects only rx_power_lane0, yet Vendor appears: a pattern adds its column by
    // itself and places it after Lid, ahead of the values.
    EXPECT_EQ(Render({{"PROMETHEUS_FSET_INDEXES", "[CableInfo]^Vendor$"}}, rx, options),
              "0\n"
              "timestamp,source_id,node_guid,port_guid,Port,Lid,Vendor,rx_power_lane0\n"
              "4000,cable_info,0x000000000000002a,0x0000000000000100,2,8,plain,1.25\n"
              "3000,cable_info,0x000000000000002a,0x00000000000000ff,1,7,\"Ven,\"\"dor\"\"\",-2.5\n");
}

TEST(DirectCsvFsetCableTest, MicrosecondsAndMetadataColumns)
{
    // The key names node 2a and number 1, the same node and port as the row that Lid=7 selects.
    // The fillers in the result therefore show that no lookup took place, not that an entry was
    // missing.
    const std::string labels = WriteFile("cable_labels.txt", "#type_name: counters\n"
                                                             "000000000000002a_1|hostname|h1|rack|r1\n");
    const std::string rx =
        WriteFile("cable_us.fset", "[CableInfo]\n^rx_power_lane0$\nmeta_field_add: site = s\n");
    // Render offers no place to create the metadata storage inside the child, so this test builds
    // its own.
    const std::string got = InChild([&] {
        direct_csv_test::BuildFsetFabric();
        zur_metadata_storage_t* storage = zur_metadata_storage_create(labels.c_str());
        // Creating the storage is not enough, it also has to be refreshed. If either fails, the
        // returned text cannot match the expected table.
        if (!storage || !zur_metadata_storage_refresh(storage)) return std::string("no metadata storage");
        SerializerOptions options;
        // With this option the time 3000 of the other tests is written as 3000000.
        options.timestampMicroseconds = true;
        options.queryString = "Lid=7";
        options.withMetadata = true;
        options.metadataStorage = storage;
        // Fills the hostname and rack cells, while the added site column keeps its own value.
        options.emptyDataField = "-";
        const std::string text = RenderOnce(rx, options);
        // The options hold a plain pointer to the storage, so it may be destroyed only after the
        // rendering; the text is already a separate string.
        zur_metadata_storage_destroy(storage);
        return text;
    });
    // Cable rows name the metadata columns but look no labels up.
    EXPECT_EQ(got, "0\n"
                   "timestamp,source_id,node_guid,port_guid,Port,Lid,hostname,rack,site,rx_power_lane0\n"
                   "3000000,cable_info,0x000000000000002a,0x00000000000000ff,1,7,-,-,s,-2.5\n");
}

TEST(DirectCsvFsetCableTest, StatusesWithoutCableData)
{
    const std::string rx = WriteFile("cable_none.fset", "[CableInfo]\n^rx_power_lane0$\n");
    const std::string got = InChild([&] {
        // This fixture has no cable data, and the rendering answers -61 with no body. Once cables
        // are added but their type table is emptied, the status is 0, again with no body.
        direct_csv_test::BuildFabric();
        std::string text = RenderOnce(rx, SerializerOptions{});
        direct_csv_test::AddCables();
        direct_csv_test::gCableTypes.clear();
        return text + RenderOnce(rx, SerializerOptions{});
    });
    EXPECT_EQ(got, "-61\n0\n");
}

// Five renderings for one scraper. The first delivers both rows, the second nothing, and the third
// only the cable whose time changed. The fourth finds an empty type table. The fifth delivers both
// rows again although their times have not changed, so the empty rendering made the tracker forget
// what was delivered.
TEST(DirectCsvFsetCableTest, IncrementalDeliveryPerScraper)
{
    const std::string rx = WriteFile("cable_inc.fset", "[CableInfo]\n^rx_power_lane0$\n");
    SerializerOptions options;
    options.incrementalUpdates = true;
    options.scraperId = "s1";
    // The options are filled by hand, so the tracker is passed explicitly. It belongs to the
    // process and therefore outlives the Serializer that each rendering creates.
    options.scrapeTracker = &zur::direct_csv::processScrapeTracker();
    using direct_csv_test::gCables;
    using direct_csv_test::gCableTypes;
    // Static, because the steps that save and restore the table capture nothing.
    static TypeToGuidData saved;
    // The new time is in microseconds, so 3500000 appears as 3500 in the row.
    const std::string got = Render({}, rx, options,
                                   {[] {}, [] {}, [] { gCables[0].timestamp = 3500000; },
                                    [] {
                                        // The copy has to come before the clear, since the last
                                        // step puts this content back.
                                        saved = gCableTypes;
                                        gCableTypes.clear();
                                    },
                                    [] { gCableTypes = saved; }});
    const std::string header = "timestamp,source_id,node_guid,port_guid,Port,Lid,rx_power_lane0\n";
    const std::string row2 = "4000,cable_info,0x000000000000002a,0x0000000000000100,2,8,1.25\n";
    // A lone "0\n" is a rendering with nothing to deliver: the header is written only together
    // with rows.
    EXPECT_EQ(got, "0\n" + header + row2 +
                       "3000,cable_info,0x000000000000002a,0x00000000000000ff,1,7,-2.5\n" + "0\n" + "0\n" +
                       header + "3500,cable_info,0x000000000000002a,0x00000000000000ff,1,7,-2.5\n" + "0\n" +
                       "0\n" + header + row2 +
                       "3500,cable_info,0x000000000000002a,0x00000000000000ff,1,7,-2.5\n");
}

} // namespace
