// Extended counter-set columns: where each line reads from, which lines
// make distinct columns, the join fields and the group order.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "fabprobe/direct_csv/field_tables.h"
#include "fabprobe/direct_csv/serializer.h"
#include "fabprobe/direct_csv/xcset_columns.h"
#include "fabprobe/direct_csv/xcset_parser.h"
#include "fabprobe/plugins/fabprobe_cable_plugin.h"

namespace {

using namespace zur::direct_csv;

// Builds a parse result without a file. A refused line is reported but still appended, so later
// positions keep matching the lines; ASSERT_TRUE can't be used here because it needs a function
// that returns void.
XcsetParseResult Lines(std::initializer_list<const char*> lines)
{
    XcsetParseResult parsed;
    for (const char* line : lines) {
        XcsetParseResult::CounterSpec spec;
        EXPECT_TRUE(XcsetParser::parseCounterLine(line, spec)) << line;
        parsed.counters.push_back(spec);
    }
    return parsed;
}

// Columns of the lines under the options, with a lookup file loaded first.
std::vector<CounterAccessor> Build(const XcsetParseResult& parsed, const SerializerOptions& options,
                                   const std::string& lookups = "")
{
    // The stream is there because the constructor needs one. It is local, and whatever might be
    // written to it isn't looked at.
    std::ostringstream out;
    Serializer serializer(out, options);
    if (!lookups.empty()) {
        // mkstemp replaces the X characters in place, so the path must be a writable array. It
        // also creates the file, and the descriptor is closed because the text is written through
        // a stream instead.
        char path[] = "/tmp/xcset_columns_lookup_XXXXXX";
        const int fd = mkstemp(path);
        EXPECT_GE(fd, 0);
        close(fd);
        // The unnamed stream is destroyed at the end of this statement, which flushes and closes
        // the file before loadLookupFile reads it.
        std::ofstream(path) << lookups;
        // Loaded before the columns are built, because building decides which of them have a
        // lookup.
        serializer.loadLookupFile(path);
        unlink(path);
    }
    return serializer.buildXcsetAccessors(parsed);
}

// Joins the titles in column order, so one comparison checks the selection, the titles and the
// order together.
std::string Titles(const std::vector<CounterAccessor>& columns)
{
    std::string out;
    for (const CounterAccessor& c : columns)
        out += (out.empty() ? "" : ",") + c.displayName;
    return out;
}

TEST(DirectCsvXcsetColumnsTest, SourcesOfColumns)
{
    SerializerOptions options;
    options.addStringCountersAsLabels = false;
    const std::vector<CounterAccessor> columns =
        Build(Lines({"port_xmit_data", "counters.port_xmit_data", "COUNTERS.Port_Xmit_Data",
                     "port.port_xmit_data", "CableInfo.no_such_field", "cableinfo.rx_power_lane0 = Rx",
                     "switch_general.Serial_Number", "switch_general.nope", "node_guid", "port_xmit_data"}),
              options);
    // Ten lines give nine columns: the repeated port_xmit_data at the end is dropped, while the
    // forms with a type prefix count as columns of their own. This is an ASSERT because the checks
    // below index into the vector.
    ASSERT_EQ(Titles(columns),
              "port_xmit_data,counters.port_xmit_data,COUNTERS.Port_Xmit_Data,port.port_xmit_data,"
              "CableInfo.no_such_field,Rx,switch_general.Serial_Number,switch_general.nope,"
              "node_guid");

    CounterRegistry::CounterInfo info;
    ASSERT_TRUE(CounterRegistry::find("port_xmit_data", &info, false));
    // The plain name, the prefixed one and the one in other case all reach the same registry
    // entry, compared here by pointer.
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(columns[i].counter, info.counter) << i;
        EXPECT_EQ(columns[i].meta, info.meta) << i;
        EXPECT_FALSE(columns[i].isCableField || columns[i].isSwitchGeneralField) << i;
    }
    // The name loses its type prefix but keeps the case of the line; lookupName, checked next,
    // keeps the prefix.
    EXPECT_EQ(columns[2].name, "Port_Xmit_Data");
    EXPECT_EQ(columns[1].lookupName, "counters.port_xmit_data");

    // 'port' is not a known type. The column still exists under its title, but has no source: no
    // counter, no meta and neither of the two type flags.
    const CounterAccessor& unknownType = columns[3];
    EXPECT_TRUE(unknownType.counter == nullptr && unknownType.meta == nullptr);
    EXPECT_FALSE(unknownType.isCableField || unknownType.isSwitchGeneralField);

    const CounterAccessor& noCable = columns[4];
    // With a known type the flag is set even though the field doesn't exist, so the null counter
    // is what tells a missing field from a found one.
    EXPECT_TRUE(noCable.isCableField);
    EXPECT_EQ(noCable.counter, nullptr);
    EXPECT_EQ(noCable.name, "no_such_field");

    const CounterAccessor& rx = columns[5];
    EXPECT_TRUE(rx.isCableField);
    EXPECT_EQ(rx.counter, find_cable_counter("rx_power_lane0"));
    EXPECT_EQ(rx.valueKind, 1);

    const CounterAccessor& serial = columns[6];
    EXPECT_TRUE(serial.isSwitchGeneralField);
    // The accessor points into the shared switch table itself, so the test compares the address of
    // the row and not its contents.
    EXPECT_EQ(serial.counter, &getSwitchGeneralMeta().rows[2]);
    EXPECT_EQ(serial.valueKind, 2);
    EXPECT_TRUE(columns[7].isSwitchGeneralField && columns[7].counter == nullptr);

    EXPECT_TRUE(columns[8].asHex); // node_guid by name
}

TEST(DirectCsvXcsetColumnsTest, JoinFieldsAndIndexColumns)
{
    // The vector and the set are separate inputs and are filled alike here. The vector is what
    // adds missing columns; the set marks existing ones as indexes, as the group order test shows
    // by filling the set alone.
    SerializerOptions options;
    options.joinFields = {"port_num", "no_such_counter", "lid"};
    options.joinFieldSet = {"port_num", "no_such_counter", "lid"};

    // 'PORT_NUM' covers the join field 'port_num'; 'lid' is added.
    std::vector<CounterAccessor> columns = Build(Lines({"port_xmit_data", "PORT_NUM"}), options);
    // no_such_counter adds no column and causes no failure. The index columns come first although
    // port_xmit_data was the first line.
    EXPECT_EQ(Titles(columns), "PORT_NUM,lid,port_xmit_data");
    EXPECT_TRUE(columns[0].isIndex);
    EXPECT_TRUE(columns[1].isIndex);
    EXPECT_EQ(columns[1].name, "lid");
    // A column added for a join field has a lookupKey but an empty lookupName, unlike one that
    // comes from a line.
    EXPECT_EQ(columns[1].lookupKey, "lid");
    EXPECT_TRUE(columns[1].lookupName.empty());
    EXPECT_FALSE(columns[2].isIndex);

    // 'counters.port_num' does not: a second column titled 'port_num'.
    columns = Build(Lines({"counters.port_num", "x.y = Port_Number"}), options);
    EXPECT_EQ(Titles(columns), "counters.port_num,port_num,lid,Port_Number");
    EXPECT_TRUE(columns[3].isIndex); // a title, yet an index through "port_num"

    options.joinFields = {"lid"};
    options.joinFieldSet = {"lid"};
    columns = Build(Lines({"x.y = Port_Number"}), options);
    EXPECT_EQ(Titles(columns), "lid,Port_Number");
    // Same line and title as before, but port_num is no longer a join field, so the title
    // Port_Number no longer makes the column an index.
    EXPECT_FALSE(columns[1].isIndex);
}

TEST(DirectCsvXcsetColumnsTest, GroupOrderAndLookups)
{
    const XcsetParseResult parsed =
        Lines({"port_xmit_data", "port_rcv_data ; lookup = speeds", "node_description", "lid ; label",
               "counters.lid = lid again ; lookup = nothing_loaded", "port_guid ; hex", "port_num"});
    // Two tables are loaded, speeds and port_num. The name nothing_loaded is left out on purpose,
    // so that one line asks for a lookup that doesn't exist.
    const std::string lookups = "lookup:speeds:1:one\nlookup:port_num:0:zero\n";
    SerializerOptions options;
    // joinFields stays empty, so no column is added; port_guid, already among the lines, just
    // moves to the index group.
    options.joinFieldSet = {"port_guid"};
    std::vector<CounterAccessor> columns = Build(parsed, options, lookups);
    // label, index (join set, text), lookup, plain
    EXPECT_EQ(Titles(columns),
              "lid,node_description,port_guid,port_rcv_data,port_num,port_xmit_data,lid again");
    EXPECT_TRUE(columns[0].isLabel);
    EXPECT_TRUE(columns[3].isLookupGrouped && columns[3].hasLookup);
    EXPECT_EQ(columns[3].lookupKey, "speeds");
    EXPECT_TRUE(columns[4].isLookupGrouped && columns[4].hasLookup); // the full name as its lookup
    // Asking for a table that was not loaded sets no lookup, so 'lid again' stays in the plain
    // group, after port_xmit_data as in the lines.
    EXPECT_FALSE(columns[6].hasLookup);

    // With this option off, node_description is no longer an index and lookup columns are no
    // longer grouped. Both fall back among the plain columns in line order, after the label lid
    // and the index port_guid.
    options.addStringCountersAsLabels = false;
    columns = Build(parsed, options, lookups);
    EXPECT_EQ(Titles(columns),
              "lid,port_guid,port_xmit_data,port_rcv_data,node_description,lid again,port_num");
    // The column keeps its lookup; what it loses is its place in a separate group.
    EXPECT_TRUE(columns[3].hasLookup);
    EXPECT_FALSE(columns[3].isLookupGrouped);

    // The by-name index keeps the first of two columns of one name.
    std::ostringstream out;
    Serializer serializer(out, options);
    // The map holds pointers into columns, so the vector must stay alive and unchanged while the
    // map is used.
    const AccessorsByName byName = serializer.buildXcsetAccessorByName(columns);
    EXPECT_EQ(byName.at("lid"), &columns[0]);
    // Seven columns but six names, since 'lid' and 'lid again' are both named lid.
    EXPECT_EQ(byName.size(), 6u);
}

TEST(DirectCsvXcsetColumnsTest, TypeNames)
{
    EXPECT_STREQ(TypeMapper::defaultTypeName(), "counters");
    for (const char* type : {"counters", "CABLEINFO", "Switch_General"}) {
        EXPECT_TRUE(TypeMapper::isSupportedType(type)) << type;
        EXPECT_TRUE(TypeMapper::isKnownType(type)) << type;
    }
    // Being known is weaker than being supported: these types are recognized but can't be used as
    // a source of columns, as the failed find for switch_fan below shows.
    for (const char* type : {"switch_network", "PHY_COUNTERS", "switch_total_power_managed"}) {
        EXPECT_FALSE(TypeMapper::isSupportedType(type)) << type;
        EXPECT_TRUE(TypeMapper::isKnownType(type)) << type;
    }
    EXPECT_FALSE(TypeMapper::isKnownType("port"));

    TypeMapper::ResolvedCounter out;
    // Set to true beforehand so that the check after the failed find proves the result is reset
    // and not just left untouched.
    out.isCable = true;
    EXPECT_FALSE(TypeMapper::find("temperature", "switch_fan", &out));
    EXPECT_FALSE(out.isCable);
    // A null result pointer is accepted, at least when nothing is found.
    EXPECT_FALSE(TypeMapper::find("x", "", nullptr));
    // With an empty type argument the prefix inside the name selects the type, and it is removed
    // from the resolved name.
    ASSERT_TRUE(TypeMapper::find("CableInfo.fw_version", "", &out));
    EXPECT_TRUE(out.isCable);
    EXPECT_EQ(out.name, "fw_version");

    using Fields = std::vector<std::string>;
    EXPECT_EQ(TypeMapper::getAllFieldsForType("SWITCH_FAN"),
              (Fields{"timestamp", "node_guid", "sensor_index", "fan_speed", "fan_speed_f1_managed",
                      "fan_speed_f2_managed"}));
    EXPECT_EQ(TypeMapper::getAllFieldsForType("switch_total_power_managed"),
              (Fields{"timestamp", "node_guid", "total_power_managed"}));
    // at() throws on a list that is too short, where operator[] would read past its end.
    EXPECT_EQ(TypeMapper::getAllFieldsForType("switch_power_supplies").at(3), "serial_number_psu");
    EXPECT_EQ(TypeMapper::getAllFieldsForType("cableinfo").size(), get_cable_counter_meta_count());
    EXPECT_EQ(TypeMapper::getAllFieldsForType("counters"), CounterRegistry::getAllCounterNames());
    for (const std::string& name : TypeMapper::getAllFieldsForType("switch_general"))
        EXPECT_TRUE(name.rfind("switch_", 0) == 0 || name == "device_hw_rev") << name;
    // A type without a field list gives an empty vector and not an error.
    EXPECT_TRUE(TypeMapper::getAllFieldsForType("phy_stats").empty());
}

} // namespace
