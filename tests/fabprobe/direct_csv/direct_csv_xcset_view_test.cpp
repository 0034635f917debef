// The extended counter-set table over the small fabric in the real caches:
// one child process per setting, whole bodies compared.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <mutex>
#include <sstream>
#include <stdexcept>
#include <string>

#include "fabprobe/direct_csv/child_process.h"
#include "fabprobe/direct_csv/fixture_fabric.h"
#include "fabprobe/direct_csv/serializer.h"
#include "fabprobe/direct_csv/xcset_view.h"
#include "fabprobe/plugins/fabprobe_cable_plugin.h"
#include "fabprobe/plugins/fabprobe_switch_plugin.h"
#include "metadata/zur_metadata_labels.h"
#include "metadata/zur_metadata_storage.h"

namespace {

using direct_csv_test::Env;
using direct_csv_test::InChild;
using direct_csv_test::WriteFile;
using zur::direct_csv::Serializer;
using zur::direct_csv::SerializerOptions;

// A switch cache holding one general record, for switch two (0x52).
void AddSwitchGeneral()
{
    // The switch cache is guarded by its own mutex, which is held while the records are built and
    // set. The objects are not freed here and stay until the child process ends.
    std::lock_guard<std::mutex> lock(*export_api_get_switch_mutex());
    auto* context = new switchdata_context_t{};
    context->guid_to_data = new GuidToSensorsData();
    auto* entry = new sensor_data_per_guid_t{};
    // A timestamp other than zero marks the record as filled. Without it the row would get neither
    // the switch values nor the tag.
    entry->switch_general.timestamp = 1;
    entry->switch_general.node_guid = 0x52;
    // The comma makes the serializer quote this cell.
    std::strcpy(entry->switch_general.serial_number, "SN,1");
    entry->switch_general.linear_fdb_cap = 48;
    context->guid_to_data->emplace(0x52, entry);
    // This entry exists but has timestamp 0, so the rows of node 0x2a must come out as if there
    // were no switch record.
    auto* never = new sensor_data_per_guid_t{}; // no general record yet
    context->guid_to_data->emplace(0x2a, never);
    global_ctx_switchdata = context;
}

// Returns the status, a line feed and the body as one text, so a test compares them at once. The
// settings are made in the child and cannot reach the next case.
std::string Render(const std::vector<Env>& env, const std::string& path,
                   const SerializerOptions& options = {}, bool switches = false)
{
    return InChild([&] {
        for (const Env& e : env)
            setenv(e.name, e.value, 1);
        direct_csv_test::BuildFabric();
        // This takes and releases the switch mutex before the data lock is taken, so the two are
        // not held together here.
        if (switches) AddSwitchGeneral();
        // Serializer is called with the data lock held by its caller. The C entry tested at the
        // end of this file is called without it.
        std::lock_guard<std::mutex> lock(zur_api_data_write_lock);
        std::ostringstream out;
        Serializer serializer(out, options);
        std::string code;
        try {
            code = std::to_string(serializer.serializeFromXcsetFile(global_context_api_export, path));
        } catch (const std::exception&) {
            // An exception is turned into text, and whatever was written before it is still
            // returned behind it.
            code = "throw";
        }
        return code + "\n" + out.str();
    });
}

// Columns do not keep the order of the set: the text column comes first, then the looked-up one,
// then the plain ones as listed. A lookup without a matching line prints the number, as with 1106,
// and the unknown port.nothing still gets a column.
TEST(DirectCsvXcsetViewTest, GoldenTables)
{
    const std::string set = WriteFile("view_plain.xcset", "port_xmit_data = Tx\n"
                                                          "port_rcv_data ; lookup = rcv\n"
                                                          "node_description\n"
                                                          "link_down_counter\n"
                                                          "CableInfo.rx_power_lane0 = Rx\n"
                                                          "port.nothing\n"
                                                          "lookup:rcv:1101:eleven-o-one\n"
                                                          "lookup:rcv:1102:a,b\n");
    struct Case {
        std::vector<Env> env;
        // Adds the tag column behind the timestamp. It stays empty here because no port has switch
        // or cable data.
        bool tag;
        const char* expected;
    };
    // The cases differ in how a cell without a value is printed: empty, N/A or a chosen text. The
    // last one also turns the 255 of the first port into N/A.
    const Case cases[] = {
        {{},
         false,
         "0\n"
         "timestamp,node_description,port_rcv_data,Tx,link_down_counter,Rx,port.nothing\n"
         "2,\"n,a \"\"q\"\"\nx\",eleven-o-one,101,255,,\n"
         "5000,node a,\"a,b\",102,3,,\n"
         "7000,switch two,1106,106,3,,\n"
         "8000,aggregated,1107,107,3,,\n"},
        {{{"ZUR_EXPORT_API_ENABLE_NA_VAL", "true"}},
         true,
         "0\n"
         "timestamp,tag,node_description,port_rcv_data,Tx,link_down_counter,Rx,port.nothing\n"
         "2,,\"n,a \"\"q\"\"\nx\",eleven-o-one,101,255,N/A,N/A\n"
         "5000,,node a,\"a,b\",102,3,N/A,N/A\n"
         "7000,,switch two,1106,106,3,N/A,N/A\n"
         "8000,,aggregated,1107,107,3,N/A,N/A\n"},
        {{{"PROMETHEUS_EMPTY_DATA_FIELD", "-"}},
         false,
         "0\n"
         "timestamp,node_description,port_rcv_data,Tx,link_down_counter,Rx,port.nothing\n"
         "2,\"n,a \"\"q\"\"\nx\",eleven-o-one,101,255,-,-\n"
         "5000,node a,\"a,b\",102,3,-,-\n"
         "7000,switch two,1106,106,3,-,-\n"
         "8000,aggregated,1107,107,3,-,-\n"},
        // An 8-bit port counter at its maximum is not available.
        {{{"PROMETHEUS_CONVERT_MAX_TO_NA", "true"}},
         false,
         "0\n"
         "timestamp,node_description,port_rcv_data,Tx,link_down_counter,Rx,port.nothing\n"
         "2,\"n,a \"\"q\"\"\nx\",eleven-o-one,101,N/A,,\n"
         "5000,node a,\"a,b\",102,3,,\n"
         "7000,switch two,1106,106,3,,\n"
         "8000,aggregated,1107,107,3,,\n"},
    };
    for (const Case& c : cases) {
        SerializerOptions options;
        options.useTagAsLabel = c.tag;
        // The name of the first setting tells which case failed, and "-" stands for the one
        // without settings.
        EXPECT_EQ(Render(c.env, set, options), c.expected) << (c.env.empty() ? "-" : c.env[0].name);
    }
}

TEST(DirectCsvXcsetViewTest, SwitchColumnsTagsAndOrderFromRows)
{
    // The looked-up switch column has a source only from switch two's row
    // on, so it comes behind the plain column.
    const std::string set =
        WriteFile("view_switch.xcset", "switch_general.linear_fdb_cap = fdb ; lookup = fdb\n"
                                       "port_xmit_data\n"
                                       "switch_general.serial_number = Serial\n"
                                       "lookup:fdb:48:forty-eight\n");
    SerializerOptions options;
    options.useTagAsLabel = true;
    // Switch two has linear_fdb_cap 48, and the lookup line turns it into forty-eight. Its row is
    // also the one tagged switch.
    EXPECT_EQ(Render({}, set, options, true), "0\n"
                                              "timestamp,tag,Serial,port_xmit_data,fdb\n"
                                              "2,,,101,\n"
                                              "5000,,,102,\n"
                                              "7000,switch,\"SN,1\",106,forty-eight\n"
                                              "8000,,,107,\n");
    // Without a switch cache its source never shows: it comes last.
    EXPECT_EQ(Render({}, set, options, false), "0\n"
                                               "timestamp,tag,Serial,port_xmit_data,fdb\n"
                                               "2,,,101,\n"
                                               "5000,,,102,\n"
                                               "7000,,,106,\n"
                                               "8000,,,107,\n");
    SerializerOptions raw = options;
    // Raw fields are named by column title, so fdb prints 48 here and not the looked-up text.
    raw.rawValueFields = {"fdb"};
    // The query uses the counter's own name although the column is titled fdb.
    raw.queryString = "linear_fdb_cap=48";
    // The only row passing has the switch record: the column stays in front.
    EXPECT_EQ(Render({}, set, raw, true),
              "0\ntimestamp,tag,Serial,fdb,port_xmit_data\n7000,switch,\"SN,1\",48,106\n");
}

TEST(DirectCsvXcsetViewTest, CableColumnsAndTheirSentinels)
{
    const std::string set = WriteFile("view_cable.xcset", "link_down_counter\n"
                                                          "CableInfo.cable_attenuation_2_5g = Att\n"
                                                          "CableInfo.rx_power_lane0 = Rx\n"
                                                          "CableInfo.fw_version = Fw\n");
    // This does not go through Render because the cable cache has to be filled inside the child,
    // between building the fabric and serializing.
    const std::string got = InChild([&] {
        setenv("PROMETHEUS_CONVERT_MAX_TO_NA", "true", 1);
        direct_csv_test::BuildFabric();
        // Port 1 has a cable record, port 2 one never filled (timestamp 0).
        static collected_cable_data_t filled{}, never{};
        // As with switch records, a timestamp other than zero marks the cable record as filled.
        filled.timestamp = 1;
        // Writes a value at the offset that the counter table gives for its name, so the test does
        // not depend on the record's layout. An unknown name writes nothing, and the missing value
        // then shows in the comparison. The record is static, so the lambda needs no capture.
        auto put = [](const char* name, const void* value, size_t size) {
            const counter_data* c = find_cable_counter(name);
            if (c) std::memcpy(reinterpret_cast<uint8_t*>(&filled) + c->offset, value, size);
        };
        const uint8_t att = 255;
        // -2.5 has an exact float value, so its text has no rounding digits.
        const float rx = -2.5f;
        put("cable_attenuation_2_5g", &att, 1);
        put("rx_power_lane0", &rx, 4);
        // Four bytes are the three characters and the ending zero.
        put("fw_version", "v,1", 4);
        // The cache is a chain of maps from port type to node guid to port number to record. The
        // maps and the context are static because each level keeps pointers to the next and the
        // global pointer outlives this block.
        static PortToCableData ports{{1, &filled}, {2, &never}};
        static GuidToPortsData byNode{{0x2a, &ports}};
        static TypeToGuidData types{{ZUR_PORT_DATA_PORTS, &byNode}};
        static cableinfo_context_t context{};
        context.type_to_guid_data = &types;
        global_ctx_cableinfo = &context;
        SerializerOptions options;
        options.useTagAsLabel = true;
        // With this off, the text column Fw keeps its place behind Rx. In the tests that leave the
        // default, text columns move to the front.
        options.addStringCountersAsLabels = false;
        std::lock_guard<std::mutex> lock(zur_api_data_write_lock);
        std::ostringstream out;
        const int code = Serializer(out, options).serializeFromXcsetFile(global_context_api_export, set);
        return std::to_string(code) + "\n" + out.str();
    });
    // An 8-bit cable counter at 255 stays a number; the port's is N/A.
    EXPECT_EQ(got, "0\n"
                   "timestamp,tag,link_down_counter,Att,Rx,Fw\n"
                   "2,cables,N/A,255,-2.5,\"v,1\"\n"
                   "5000,,3,,,\n"
                   "7000,,3,,,\n"
                   "8000,,3,,,\n");
}

TEST(DirectCsvXcsetViewTest, LookupSourcesTitlesAndRenames)
{
    // The second line has the first one's title in capitals, so port_rcv_data gets no column.
    const std::string set = WriteFile("lk.xcset", "port_xmit_data ; lookup = tx ; hex\n"
                                                  "port_rcv_data = PORT_XMIT_DATA\n"
                                                  "lid = Lid\n"
                                                  "lookup:tx:101:one-o-one\n");
    const std::string other = WriteFile("other.lookup", "lookup:tx:102:from-file\n");
    // This is another file in another folder, and just its name equals that of the set.
    const std::string sameName = testing::TempDir() + "lookup_dir/lk.xcset";
    std::filesystem::create_directories(testing::TempDir() + "lookup_dir");
    std::ofstream(sameName) << "lookup:tx:102:from-file\n";

    // A title met twice in any case gives one column; the lookup's miss
    // prints the number in hex.
    const std::string header = "0\ntimestamp,port_xmit_data,Lid\n";
    // The comparisons cut the output to the length of the expected text, so the rows after the
    // first two are not checked. 102 has no lookup line in the set and prints as hex 66, padded to
    // 16 digits.
    const std::string linesOnly = header + "2,one-o-one,11\n5000,0x0000000000000066,12\n";
    EXPECT_EQ(Render({}, set).substr(0, linesOnly.size()), linesOnly);
    SerializerOptions options;
    // The separate file knows 102 and the set knows 101, so both cells are looked up when the two
    // are joined.
    options.lookupFilePath = other; // read, then the set's lines added
    const std::string both = header + "2,one-o-one,11\n5000,from-file,12\n";
    EXPECT_EQ(Render({}, set, options).substr(0, both.size()), both);
    options.lookupFilePath = sameName; // the set's own file name: its lines only
    EXPECT_EQ(Render({}, set, options).substr(0, linesOnly.size()), linesOnly);

    // Titles are renamed only without filter lines; 1234567 us is 1234 ms.
    const std::vector<Env> rename = {{"PROMETHEUS_CSV_HEADER_RENAME", "Lid:LID,timestamp:time"}};
    // 25 characters are exactly the status line and the renamed header.
    EXPECT_EQ(Render(rename, set).substr(0, 25), "0\ntime,port_xmit_data,LID");
    // The filter keeps port 1, whose row starts with timestamp 2. The 18 characters compared below
    // reach to the comma after it.
    const std::string filtered = WriteFile("lk_filtered.xcset", "filter: port = 1\nlid = Lid\n");
    EXPECT_EQ(Render(rename, filtered).substr(0, 18), "0\ntimestamp,Lid\n2,");
    std::string row;
    Serializer(std::cout).writeXcsetTimestamp(row, 1234567);
    EXPECT_EQ(row, "1234");
}

TEST(DirectCsvXcsetViewTest, MetadataColumnsBesideALabel)
{
    // Each line starts with the node guid in 16 hex digits and the port number, followed by pairs
    // of name and value.
    const std::string labels = WriteFile("xcset_labels.txt", "#type_name: counters\n"
                                                             "000000000000002a_1|hostname|h1|rack|r,1\n"
                                                             "000000000000002a_2|hostname|h2|rack|r2\n");
    const std::string set = WriteFile("meta.xcset", "port_xmit_data\nnode_description = Hostname ; label\n");
    const std::string got = InChild([&] {
        direct_csv_test::BuildFabric();
        // The labels are loaded by the refresh, so it has to succeed before serializing.
        zur_metadata_storage_t* storage = zur_metadata_storage_create(labels.c_str());
        if (!storage || !zur_metadata_storage_refresh(storage)) return std::string("no metadata storage");
        SerializerOptions options;
        options.withMetadata = true;
        options.metadataStorage = storage;
        std::ostringstream out;
        // Declared outside the block so that the status outlives the serializer and the lock.
        int code;
        {
            std::lock_guard<std::mutex> lock(zur_api_data_write_lock);
            Serializer serializer(out, options);
            code = serializer.serializeFromXcsetFile(global_context_api_export, set);
        }
        // The serializer's options point to the storage, so it is destroyed after the serializer
        // is gone. The last two ports have no line in the label file and get an empty rack.
        zur_metadata_storage_destroy(storage);
        return std::to_string(code) + "\n" + out.str();
    });
    // 'hostname' is taken by the label's title in another case.
    EXPECT_EQ(got, "0\n"
                   "timestamp,Hostname,rack,port_xmit_data\n"
                   "2,\"n,a \"\"q\"\"\nx\",\"r,1\",101\n"
                   "5000,node a,r2,102\n"
                   "7000,switch two,,106\n"
                   "8000,aggregated,,107\n");
}

TEST(DirectCsvXcsetViewTest, FiltersStatusesAndRawValues)
{
    // Both filters must hold. The pattern keeps "node a" and "switch two", then the lid filter
    // drops the switch, so one row is left: 1102 becomes two, and 102 is hex 66.
    const std::string filtered =
        WriteFile("view_filtered.xcset", "filter: node_description ~ ^(node|switch)\n"
                                         "filter: lid != 10\n"
                                         "port_xmit_data ; hex\n"
                                         "port_rcv_data ; lookup = rcv\n"
                                         "lookup:rcv:1102:two\n");
    // lid 10 is the switch's port 0.
    EXPECT_EQ(Render({}, filtered),
              "0\ntimestamp,port_rcv_data,port_xmit_data\n5000,two,0x0000000000000066\n");
    SerializerOptions raw;
    // Raw values switch off the lookup, so 1102 comes back, but the hex format asked for in the
    // set stays.
    raw.rawValues = true;
    // The timestamp is printed in microseconds, so 5000 ms become 5000000.
    raw.timestampMicroseconds = true;
    EXPECT_EQ(Render({}, filtered, raw),
              "0\ntimestamp,port_rcv_data,port_xmit_data\n5000000,1102,0x0000000000000066\n");

    SerializerOptions query;
    const std::string plain = WriteFile("view_query.xcset", "port_xmit_data\nlid = Lid\n");
    // Just switch two has the value 106, so the query leaves one row.
    query.queryString = "port_xmit_data=106";
    EXPECT_EQ(Render({}, plain, query), "0\ntimestamp,port_xmit_data,Lid\n7000,106,10\n");
    query.queryString = "LID=10"; // known by its line in any case, read from the port
    EXPECT_EQ(Render({}, plain, query), "0\ntimestamp,port_xmit_data,Lid\n7000,106,10\n");
    // An unknown field lets no row pass. The header is not written without a row, so the body is
    // empty while the status stays 0.
    query.queryString = "no_such_field=1";
    EXPECT_EQ(Render({}, filtered, query), "0\n");

    // Filters that drop every port give the same result: status 0 and no header.
    EXPECT_EQ(Render({}, WriteFile("view_none.xcset", "filter: lid = 99\nport_xmit_data\n")), "0\n");
    EXPECT_EQ(Render({}, WriteFile("view_comments.xcset", "# nothing\n")), "-2\n");
    EXPECT_EQ(Render({}, testing::TempDir() + "view_missing.xcset"), "-2\n");
    // Filters and lookups alone give no column, so the set counts as empty, with the same status
    // as a missing file.
    EXPECT_EQ(Render({}, WriteFile("view_only_filters.xcset", "filter: lid = 1\nlookup:a:1:b\n")), "-2\n");
    const std::string loop = WriteFile("view_loop.xcset", "lid\n./view_loop.xcset\n");
    // Here the include chain ends at the open bound, which is reported with its own status and not
    // as a shortened table.
    EXPECT_EQ(Render({}, loop), "-22\n");

    std::ostringstream out;
    Serializer serializer(out, SerializerOptions{});
    // The context is checked before any data is used, so this call needs neither a child nor a
    // fabric.
    EXPECT_EQ(serializer.serializeFromXcsetFile(nullptr, filtered), -22);
    // No port map: -61.
    const std::string noPorts = InChild([&] {
        direct_csv_test::BuildFabric();
        std::lock_guard<std::mutex> lock(zur_api_data_write_lock);
        TypeToDataMap* maps = nullptr;
        // Swapping in a null pointer takes the whole port map away, and the second swap puts the
        // same map back before the lock is released.
        std::swap(maps, global_context_api_export->type_to_data_map);
        std::ostringstream body;
        const int code =
            Serializer(body, SerializerOptions{}).serializeFromXcsetFile(global_context_api_export, filtered);
        std::swap(maps, global_context_api_export->type_to_data_map);
        // No line feed is put between status and body, so a result of exactly -61 also shows that
        // nothing was written.
        return std::to_string(code) + body.str();
    });
    EXPECT_EQ(noPorts, "-61");
}

} // namespace

// Declared by hand, and a C name carries no parameter types. The linker would not notice a changed
// signature, so this must be kept equal to the definition.
extern "C" int32_t export_api_direct_csv_serialize_xcset(std::ostream* out, const char* path,
                                                         const export_api_direct_csv_options_t* options,
                                                         const export_api_direct_csv_query_t* query);

namespace {

TEST(DirectCsvXcsetViewTest, EntryAddsTheJoinFieldsAndFailsARunawayFilter)
{
    // The set lists one counter. The entry adds node_guid, port_guid and port_num itself, so that
    // rows can be joined with other tables.
    const std::string set = WriteFile("entry.xcset", "port_xmit_data\nfilter: port = 2\n");
    const std::string runaway = WriteFile("entry_runaway.xcset", "port_xmit_data\n"
                                                                 "filter: node_description ~ ^(n|n)*x$\n");
    const std::string got = InChild([&] {
        direct_csv_test::BuildFabric();
        std::ostringstream out;
        // Null options and a null query stand for the defaults.
        std::string text =
            std::to_string(export_api_direct_csv_serialize_xcset(&out, set.c_str(), nullptr, nullptr));
        text += "\n" + out.str();
        // A null path is refused with -22. The text of the first call was copied above, so reusing
        // the stream does not change it.
        text += std::to_string(export_api_direct_csv_serialize_xcset(&out, nullptr, nullptr, nullptr)) + "\n";
        // A description of many 'n's makes the pattern run away; the
        // request fails and the lock is free for the next.
        {
            std::lock_guard<std::mutex> lock(zur_api_data_write_lock);
            collected_data_ext_t* ext = nullptr;
            counters_src_t src{};
            src.node_guid = 0x2a;
            src.port_num = 2;
            src.port_guid = (0x2aULL << 8) | 2;
            ext = get_data_dst(&src, DATA_PERMISSION_READ);
            if (ext) std::memset(reinterpret_cast<counters_src_t*>(ext->source)->node_description, 'n', 60);
        }
        // The failing call gets its own stream, so anything it wrote before the exception stays
        // out of the compared text.
        std::ostringstream failed;
        try {
            // The exception must pass through the C entry up to this caller as a runtime_error.
            // Returning a status instead would add "no exception" to the text.
            export_api_direct_csv_serialize_xcset(&failed, runaway.c_str(), nullptr, nullptr);
            text += "no exception\n";
        } catch (const std::runtime_error&) {
            text += "failed\n";
        }
        std::ostringstream again;
        // If the failed call still held the data lock, this one would not return. Its body equals
        // the first because the set does not print the changed description.
        text += std::to_string(export_api_direct_csv_serialize_xcset(&again, set.c_str(), nullptr, nullptr));
        return text + "\n" + again.str();
    });
    const std::string body = "timestamp,node_guid,port_guid,port_num,port_xmit_data\n"
                             "5000,0x000000000000002a,0x0000000000002a02,2,102\n";
    EXPECT_EQ(got, "0\n" + body + "-22\nfailed\n0\n" + body);
}

} // namespace
