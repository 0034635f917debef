// The field-set table over the fixture with every record kind: statuses,
// the built-in default set, section and metrics-target order, plans
// dropped by the filters and the probe, incremental delivery. One child
// process per option set; whole bodies compared.
#include <gtest/gtest.h>

#include <list>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include "fabprobe/direct_csv/child_process.h"
#include "fabprobe/direct_csv/fixture_fset.h"
#include "fabprobe/direct_csv/fset_driver.h"
#include "fabprobe/direct_csv/scrape_tracker.h"
#include "fabprobe/direct_csv/serializer.h"
#include "metadata/zur_metadata_labels.h"
#include "metadata/zur_metadata_storage.h"

namespace {

using direct_csv_test::InChild;
using direct_csv_test::WriteFile;
using zur::direct_csv::Serializer;
using zur::direct_csv::SerializerOptions;

// Runs the field-set serializer over a fixture fabric and compares its return code and CSV text
// with literal expectations. RenderOnce makes one serializer call under the data lock and puts the
// code on a line ahead of the body. Render builds the fixture inside a child process and repeats
// that call there, so process-wide state such as the scrape tracker lasts between the repeats but
// not from one Render to the next. Summary cuts tables with hundreds or thousands of columns down
// to a few leading cells and a count. One test skips rendering and puts filter names straight to
// the plan and schema checks.
std::string RenderOnce(const std::string& path, const SerializerOptions& options,
                       const export_api_context_t* context)
{
    // The lock is held until the return, so the serializer call and the copy of its text both run
    // under it. A caller must not hold it already, because one thread cannot lock a std::mutex
    // twice.
    std::lock_guard<std::mutex> lock(zur_api_data_write_lock);
    std::ostringstream out;
    const int code = Serializer(out, options).serializeFromFsetFile(context, path);
    // The code comes first even when nothing was written, so a call without output reads "0\n" or
    // "-22\n", and a stray body after a failure would break the comparison.
    return std::to_string(code) + "\n" + out.str();
}

// The fabric is built once per child and the texts of the calls are joined with no separator. With
// calls = 2 the second code line directly follows the last row of the first body.
std::string Render(const std::string& path, const SerializerOptions& options, int calls = 1)
{
    return InChild([&] {
        direct_csv_test::BuildFsetFabric();
        std::string text;
        for (int i = 0; i < calls; ++i)
            text += RenderOnce(path, options, global_context_api_export);
        return text;
    });
}

TEST(DirectCsvFsetDriverTest, Statuses)
{
    // The anchored pattern selects one counter, so the filter cases below differ only in their
    // query.
    const std::string ports = WriteFile("drv_ports.fset", "[counters]\n^port_xmit_data$\n");
    struct Case {
        const char* name;
        std::string path;
        const char* query;
        const char* expected;
    };
    // An unrecognised section on its own gives 0 with no body, but next to a supported one it
    // gives -95. The three filter cases also end as a bare "0\n": once no plan or row is left, not
    // even the header is written.
    const Case cases[] = {
        {"malformed line", WriteFile("drv_bad.fset", "[counters]\nmeta_field_alias: Speed =\n"), "", "-22\n"},
        {"no section", WriteFile("drv_empty.fset", "# only a comment\n"), "", "-61\n"},
        {"missing file", testing::TempDir() + "drv_none.fset", "", "-2\n"},
        {"only unrecognised sections", WriteFile("drv_mystery.fset", "[mystery]\n[other]\n"), "", "0\n"},
        {"mixed sections", WriteFile("drv_mixed.fset", "[counters]\n[mystery]\n"), "", "-95\n"},
        {"a field no plan knows", ports, "sensor_index=1", "0\n"},
        {"field names keep their case", ports, "Port_GUID=0x2a01", "0\n"},
        {"no row passes", ports, "port_xmit_data=9999", "0\n"},
    };
    for (const Case& c : cases) {
        SerializerOptions options;
        options.queryString = c.query;
        EXPECT_EQ(Render(c.path, options), c.expected) << c.name;
    }
    // This child builds no fabric, and the null context alone must lead to -22, the same code as a
    // malformed line.
    EXPECT_EQ(InChild([&] { return RenderOnce(ports, SerializerOptions{}, nullptr); }), "-22\n");
}

// "<code>" then per record its first cells and its cell count; wide
// tables compare by their shape.
std::string Summary(const std::string& text, size_t cells)
{
    // The text has to begin with a code line, as RenderOnce guarantees; parsing of records starts
    // right after its newline.
    const size_t eol = text.find('\n');
    std::string out = text.substr(0, eol) + "\n";
    // A record starts with one empty cell, so record.back() is valid from the first character and
    // a line without commas counts as one cell.
    std::vector<std::string> record(1);
    bool quoted = false;
    // Prints at most the requested number of leading cells, then the full count, and resets the
    // record to one empty cell. With cells = 4 a 465-column row ends in " /465" after its fourth
    // cell.
    auto flush = [&] {
        for (size_t i = 0; i < record.size() && i < cells; ++i)
            out += (i ? "," : "") + record[i];
        out += " /" + std::to_string(record.size()) + "\n";
        record.assign(1, "");
    };
    for (size_t i = eol + 1; i < text.size(); ++i) {
        const char c = text[i];
        // Inside quotes commas and newlines are data, and a doubled quote stands for one quote,
        // which is why the index moves an extra step. The text "r,1" in quotes therefore stays one
        // cell.
        if (quoted) {
            if (c == '"' && i + 1 < text.size() && text[i + 1] == '"')
                record.back() += text[++i];
            else if (c == '"')
                quoted = false;
            else
                record.back() += c;
        } else if (c == '"') {
            quoted = true;
        } else if (c == ',') {
            record.emplace_back();
        } else if (c == '\n') {
            // Only an unquoted newline ends a record, so the text must finish with one for its
            // last row to be reported.
            flush();
        } else {
            record.back() += c;
        }
    }
    return out;
}

// Works on hand-built plans and writers, so it needs neither the fabric nor a child process.
TEST(DirectCsvFsetDriverTest, FilterFieldsKnownPerPlanAndSchema)
{
    using zur::direct_csv::CellWriter;
    using zur::direct_csv::FsetPlan;
    using zur::direct_csv::FsetQueryFilterSupport;
    using zur::direct_csv::WriterKind;
    // Makes a list with one equality filter. Operator and value stay the same throughout, which
    // leaves the field name as the sole thing under test.
    auto filters = [](const char* field) {
        return std::list<zur::data::filter::FilterSpec>{{field, "eq", {"1"}}};
    };
    FsetPlan ports("counters");
    ports.accessors.emplace_back();
    ports.accessors.back().name = "port_xmit_data";
    // The title differs from the name on purpose: filters go by the accessor's name, so
    // port_xmit_data is known below and Tx is not.
    ports.accessors.back().displayName = "Tx";
    struct Case {
        const char* section;
        const char* field;
        bool known;
    };
    // Known names depend on the section kind: sensor_index is answered by switch_fan but not by
    // switch_general, and port by counters but not by PCIInfo. Even an unrecognised section knows
    // timestamp.
    const Case cases[] = {
        {"counters", "port", true},
        {"counters", "lid", true},
        {"counters", "port_xmit_data", true},
        {"counters", "Tx", false},
        {"counters", "Port_GUID", false},
        {"CableInfo", "port_guid", true},
        {"PCIInfo", "depth", true},
        {"PCIInfo", "port", false},
        {"switch_fan", "sensor_index", true},
        {"switch_power_supplies", "psu_idx", true},
        {"switch_general", "node_guid", true},
        {"switch_general", "sensor_index", false},
        {"mystery", "timestamp", true},
        {"mystery", "port_guid", false},
    };
    for (const Case& c : cases) {
        FsetPlan plan(c.section);
        // Only the counters plan gets the accessor; the other sections have to answer from their
        // fixed and index fields alone.
        if (plan.name == "counters") plan.accessors = ports.accessors;
        EXPECT_EQ(FsetQueryFilterSupport::planSupportsQueryFilters(plan, filters(c.field)), c.known)
            << c.section << " " << c.field;
    }
    // With no filters there is nothing a plan could fail to answer, so the result is true.
    EXPECT_TRUE(FsetQueryFilterSupport::planSupportsQueryFilters(ports, {}));

    // The schema knows the names of its writers' kinds and accessors.
    zur::direct_csv::FsetSchema schema;
    // The writers are spread over two plans because a name counts as known when either plan can
    // write it.
    schema.planWriters.resize(2);
    // This one port-number writer answers to both port_num and port.
    schema.planWriters[0].push_back(CellWriter{WriterKind::CablePortNum, {}, 0});
    schema.planWriters[1].push_back(CellWriter{WriterKind::SysImageGuid, {}, 0});
    schema.planWriters[1].push_back(CellWriter{WriterKind::PortCounter, ports.accessors.back(), 0});
    // A Tag writer is present, yet tag is still refused below: having a column does not by itself
    // make it a filter field.
    schema.planWriters[1].push_back(CellWriter{WriterKind::Tag, {}, 0});
    for (const char* field : {"port_num", "port", "sys_image_guid", "port_xmit_data"})
        EXPECT_TRUE(FsetQueryFilterSupport::filtersTargetKnownFields(schema, filters(field))) << field;
    // lid and timestamp fail here because no writer supplies them, although the plan check above
    // accepts both for counters or unrecognised sections.
    for (const char* field : {"tag", "Tx", "lid", "timestamp"})
        EXPECT_FALSE(FsetQueryFilterSupport::filtersTargetKnownFields(schema, filters(field))) << field;
}

TEST(DirectCsvFsetDriverTest, BuiltInDefaultSet)
{
    // Nothing creates this file. A missing default.fset selects the built-in set and gives 0,
    // whereas the missing drv_none.fset in the status cases gives -2.
    const std::string missing = testing::TempDir() + "drv_default/default.fset";
    SerializerOptions options;
    // Adds the tag column after source_id; the other tables in these tests do not have it.
    options.useTagAsLabel = true;
    // Switch rows interleaved at the temperature position (temperature 1,
    // 2, fan, general, the network slot of a non-zero type), then power
    // supplies (timestamp as stored) and power; cables; PCI with pci_node 0
    // before 1.
    EXPECT_EQ(Summary(Render(missing, options), 4), "0\n"
                                                    "timestamp,source_id,tag,node_guid /465\n"
                                                    "1200,0x0000000000000051,switch,0x0000000000000051 /465\n"
                                                    "1100,0x0000000000000051,switch,0x0000000000000051 /465\n"
                                                    "1300,0x0000000000000051,switch,0x0000000000000051 /465\n"
                                                    "1700,0x0000000000000051,switch,0x0000000000000051 /465\n"
                                                    "1800,0x0000000000000051,switch,0x0000000000000051 /465\n"
                                                    "2100,0x0000000000000052,switch,0x0000000000000052 /465\n"
                                                    "1500,0x0000000000000051,switch,0x0000000000000000 /465\n"
                                                    "1400,0x0000000000000051,switch,0x0000000000000000 /465\n"
                                                    "4000,cable_info,cables,0x000000000000002a /465\n"
                                                    "3000,cable_info,cables,0x000000000000002a /465\n"
                                                    "950,pci_info,pci,0x000000000000002a /465\n"
                                                    "900,pci_info,pci,0x000000000000002a /465\n"
                                                    "990,pci_info,pci,0x000000000000002b /465\n");
}

// The metrics target takes the same missing-default path but brings in port rows and a much wider
// table, 5318 columns against 465.
TEST(DirectCsvFsetDriverTest, MetricsTargetPerNode)
{
    const std::string missing = testing::TempDir() + "drv_metrics/default.fset";
    SerializerOptions options;
    // Five leading cells are compared so that the port columns show. The last port row has
    // node_guid 2c but source_id 5a and comes after node 52, so the node order is that of
    // source_id.
    options.isMetricsTarget = true;
    // Per node in ascending GUID order its ports, then its switch rows;
    // the cables once; then PCI per node.
    EXPECT_EQ(Summary(Render(missing, options), 5),
              "0\n"
              "timestamp,source_id,node_guid,port_guid,port_num /5318\n"
              "2,0x000000000000002a,0x000000000000002a,0x0000000000002a01,1 /5318\n"
              "5000,0x000000000000002a,0x000000000000002a,0x0000000000002a02,2 /5318\n"
              "1200,0x0000000000000051,0x0000000000000051,, /5318\n"
              "1100,0x0000000000000051,0x0000000000000051,, /5318\n"
              "1500,0x0000000000000051,0x0000000000000000,, /5318\n"
              "1700,0x0000000000000051,0x0000000000000051,, /5318\n"
              "1800,0x0000000000000051,0x0000000000000051,, /5318\n"
              "1300,0x0000000000000051,0x0000000000000051,, /5318\n"
              "1400,0x0000000000000051,0x0000000000000000,, /5318\n"
              "7000,0x0000000000000052,0x0000000000000052,0x0000000000005200,0 /5318\n"
              "2100,0x0000000000000052,0x0000000000000052,, /5318\n"
              "8000,0x000000000000005a,0x000000000000002c,0x0000000000002c09,9 /5318\n"
              "4000,cable_info,0x000000000000002a,0x0000000000000100, /5318\n"
              "3000,cable_info,0x000000000000002a,0x00000000000000ff, /5318\n"
              "950,pci_info,0x000000000000002a,, /5318\n"
              "900,pci_info,0x000000000000002a,, /5318\n"
              "990,pci_info,0x000000000000002b,, /5318\n");
}

TEST(DirectCsvFsetDriverTest, PlansDroppedByFiltersAndProbe)
{
    // switch_fan lists no patterns and so brings all its fields, while the other sections bring
    // one each. The columns follow section priority, not the file, which puts temperature ahead of
    // the counters.
    const std::string set = WriteFile("drv_probe.fset", "[counters]\n^port_xmit_data$\n"
                                                        "[switch_temperature]\n^temperature$\n"
                                                        "[switch_fan]\n[PCIInfo]\n^pci_node$\n");
    SerializerOptions onlySensors;
    // The counters and PCIInfo plans have no sensor_index and drop out before any row is read. Of
    // the temperature rows, the one for sensor 2 (1100) is filtered away.
    onlySensors.queryString = "sensor_index=1";
    SerializerOptions onlyNode;
    // All four plans know node_guid, so here the row probe decides: the fixture has no fan or PCI
    // row for node 0x52, and their columns disappear. The short form 0x52 matches the
    // sixteen-digit cell.
    onlyNode.queryString = "node_guid=0x52";
    // Plans that cannot answer a filter go first, then those without a
    // passing row; their columns go with them.
    EXPECT_EQ(Render(set, onlySensors) + Render(set, onlyNode),
              "0\n"
              "timestamp,source_id,node_guid,sensor_index,temperature,fan_speed,fan_speed_f1_managed,fan_"
              "speed_f2_managed\n"
              "1200,0x0000000000000051,0x0000000000000051,1,41,,,\n"
              "1300,0x0000000000000051,0x0000000000000051,1,,5000,0,0\n"
              "2100,0x0000000000000052,0x0000000000000052,1,41,,,\n"
              "0\n"
              "timestamp,source_id,node_guid,sensor_index,temperature,port_guid,port_num,port_xmit_data\n"
              "2100,0x0000000000000052,0x0000000000000052,1,41,,,\n"
              "7000,0x0000000000000052,0x0000000000000052,,,0x0000000000005200,0,106\n");
}

TEST(DirectCsvFsetDriverTest, MetadataColumnsAndTheEmptyDataText)
{
    // Keys are the node GUID and port number joined by an underscore, followed by name and value
    // pairs. The comma in "r,1" forces that cell to be quoted in the output.
    const std::string labels = WriteFile("fset_labels.txt", "#type_name: counters\n"
                                                            "000000000000002a_1|hostname|h1|rack|r,1\n"
                                                            "000000000000002a_2|hostname|h2|rack|r2\n");
    const std::string set = WriteFile("drv_meta.fset", "[counters]\n^port_xmit_data$\n[switch_fan]\n");
    // Render cannot be used here, since the storage has to be created, used and destroyed in the
    // process that renders.
    const std::string got = InChild([&] {
        direct_csv_test::BuildFsetFabric();
        zur_metadata_storage_t* storage = zur_metadata_storage_create(labels.c_str());
        // The message takes the place of the table, so a failed setup shows up in the comparison.
        // The explicit std::string keeps both returns of the lambda the same type.
        if (!storage || !zur_metadata_storage_refresh(storage)) return std::string("no metadata storage");
        SerializerOptions options;
        options.withMetadata = true;
        options.metadataStorage = storage;
        // Fills absent cells as well as missing labels: the row of port 1 gets "-" for
        // sensor_index and for its three fan cells.
        options.emptyDataField = "-";
        const std::string text = RenderOnce(set, options, global_context_api_export);
        // The options hold a plain pointer to the storage, so it may go only after the rendering
        // has returned.
        zur_metadata_storage_destroy(storage);
        return text;
    });
    // Port rows carry their labels; other rows and absent cells the text.
    EXPECT_EQ(got, "0\n"
                   "timestamp,source_id,node_guid,sensor_index,hostname,rack,fan_speed,fan_speed_f1_managed,"
                   "fan_speed_f2_managed,port_guid,port_num,port_xmit_data\n"
                   "1300,0x0000000000000051,0x0000000000000051,1,-,-,5000,0,0,-,-,-\n"
                   "2,0x000000000000002a,0x000000000000002a,-,h1,\"r,1\",-,-,-,0x0000000000002a01,1,101\n"
                   "5000,0x000000000000002a,0x000000000000002a,-,h2,r2,-,-,-,0x0000000000002a02,2,102\n"
                   "7000,0x0000000000000052,0x0000000000000052,-,-,-,-,-,-,0x0000000000005200,0,106\n"
                   "8000,0x000000000000005a,0x000000000000002c,-,-,-,-,-,-,0x0000000000002c09,9,107\n");
}

TEST(DirectCsvFsetDriverTest, IncrementalDeliveryPerScraper)
{
    const std::string set = WriteFile("drv_inc.fset", "[counters]\n^port_xmit_data$\n[switch_fan]\n");
    SerializerOptions options;
    options.incrementalUpdates = true;
    options.scraperId = "s1";
    // Both calls of one Render share this tracker and the scraper id, which is how the second call
    // knows what was already delivered.
    options.scrapeTracker = &zur::direct_csv::processScrapeTracker();
    // The first call delivers five rows; the second finds nothing new and leaves its code line
    // alone, without a header.
    EXPECT_EQ(Render(set, options, 2),
              "0\n"
              "timestamp,source_id,node_guid,sensor_index,fan_speed,fan_speed_f1_managed,fan_speed_f2_"
              "managed,port_guid,port_num,port_xmit_data\n"
              "1300,0x0000000000000051,0x0000000000000051,1,5000,0,0,,,\n"
              "2,0x000000000000002a,0x000000000000002a,,,,,0x0000000000002a01,1,101\n"
              "5000,0x000000000000002a,0x000000000000002a,,,,,0x0000000000002a02,2,102\n"
              "7000,0x0000000000000052,0x0000000000000052,,,,,0x0000000000005200,0,106\n"
              "8000,0x000000000000005a,0x000000000000002c,,,,,0x0000000000002c09,9,107\n"
              "0\n");
    // The metrics target tracks its rows node by node the same way.
    options.isMetricsTarget = true;
    // This Render has its own child, so nothing delivered to s1 above counts as seen and the first
    // scrape is complete again.
    const std::string metrics = Render(testing::TempDir() + "drv_inc/default.fset", options, 2);
    // The second scrape (the last record) has no row.
    EXPECT_EQ(Summary(metrics, 1), "0\ntimestamp /5318\n"
                                   "2 /5318\n5000 /5318\n1200 /5318\n1100 /5318\n1500 /5318\n1700 /5318\n"
                                   "1800 /5318\n1300 /5318\n1400 /5318\n7000 /5318\n2100 /5318\n8000 /5318\n"
                                   "4000 /5318\n3000 /5318\n950 /5318\n900 /5318\n990 /5318\n"
                                   "0 /1\n");
}

} // namespace
