// The field-set table: one column list across plans, each plan's cells
// bound to it, rows of every record kind, and the query filters of a row.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <map>
#include <sstream>
#include <string>

#include "child_process.h"
#include "fabprobe/direct_csv/fset_accessors.h"
#include "fabprobe/direct_csv/field_tables.h"
#include "fabprobe/direct_csv/fset_schema.h"
#include "fabprobe/plugins/fabprobe_switch_plugin.h"
#include "fixture_fabric.h"

namespace {

using namespace zur::direct_csv;

struct PlanSpec {
    const char* section;
    std::vector<std::string> fields;
    std::unordered_map<std::string, std::string> aliases;
};

std::vector<FsetPlan> MakePlans(const std::vector<PlanSpec>& specs, bool labels)
{
    unsetenv("PROMETHEUS_FSET_INDEXES");
    std::vector<FsetPlan> plans;
    for (const PlanSpec& s : specs) {
        FsetPlan plan(s.section);
        plan.fields = s.fields;
        plan.aliases = s.aliases;
        plan.accessors = FsetAccessorBuilder().buildAccessors(plan, labels);
        plans.push_back(std::move(plan));
    }
    return plans;
}

std::string Join(const std::vector<std::string>& names)
{
    std::string out;
    for (const std::string& n : names)
        out += (out.empty() ? "" : ",") + n;
    return out;
}

TEST(DirectCsvFsetSchemaTest, ColumnsAcrossPlans)
{
    struct Case {
        const char* what;
        std::vector<PlanSpec> plans;
        bool tag, labels, metrics;
        std::vector<std::string> metadata, indexPatterns;
        const char* columns;
    };
    const std::vector<Case> cases = {
        {"shared titles once, at their first place",
         {{"switch_temperature", {"^temperature$"}, {}}, {"switch_power", {"^voltage$"}, {}}},
         true,
         true,
         false,
         {},
         {},
         "timestamp,source_id,tag,node_guid,sensor_index,temperature,voltage"},
        {"labels lead; texts before numbers without the label option",
         {{"switch_temperature", {}, {}}},
         false,
         false,
         false,
         {},
         {},
         "timestamp,source_id,node_guid,sensor_index,mtmp_sensor_name,temperature,max_temperature"},
        {"text labels among the leading columns",
         {{"switch_temperature", {"^max_temperature$", "^mtmp_sensor_name$"}, {}}},
         false,
         true,
         false,
         {"rack"},
         {},
         "timestamp,source_id,node_guid,sensor_index,mtmp_sensor_name,rack,max_temperature"},
        {"a metadata name takes an accessor's title",
         {{"switch_temperature", {"^temperature$"}, {{"temperature", "rack"}}}},
         false,
         true,
         false,
         {"hostname", "rack"},
         {},
         "timestamp,source_id,node_guid,sensor_index,hostname,rack"},
        {"port plans",
         {{"counters", {"^port_xmit_data$"}, {}}},
         false,
         true,
         false,
         {"rack"},
         {},
         "timestamp,source_id,node_guid,port_guid,port_num,rack,port_xmit_data"},
        {"index patterns add port identity columns",
         {{"counters", {"^port_xmit_data$"}, {}}},
         false,
         true,
         false,
         {},
         {"^port_type$", "aport", "xmit_data"},
         "timestamp,source_id,node_guid,port_guid,port_num,aport,port_type,port_xmit_data"},
        {"metrics target",
         {{"counters", {"^port_xmit_data$"}, {}}},
         false,
         true,
         true,
         {"rack"},
         {},
         "timestamp,source_id,node_guid,port_guid,port_num,rack,sys_image_guid,aport,node_type,node_type_ext,"
         "port_type,node_description,host_name,chassis_id,link_partner_node_guid,link_partner_port_num,"
         "link_partner_lid,port_xmit_data"},
        {"metrics target with identity patterns",
         {{"counters", {"^port_xmit_data$"}, {}}},
         false,
         true,
         true,
         {},
         {"^sys_image_guid$", "^aport$"},
         "timestamp,source_id,node_guid,port_guid,sys_image_guid,port_num,aport,node_type,node_type_ext,"
         "port_type,node_description,host_name,chassis_id,link_partner_node_guid,link_partner_port_num,"
         "link_partner_lid,port_xmit_data"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const auto plans = MakePlans(c.plans, c.labels);
        const FsetSchema schema =
            FsetSchemaBuilder().buildSchema(plans, c.tag, c.labels, c.metrics, c.metadata, c.indexPatterns);
        EXPECT_EQ(Join(schema.columns), c.columns);
        ASSERT_EQ(schema.planWriters.size(), plans.size());
        for (const CellWriters& writers : schema.planWriters)
            EXPECT_EQ(writers.size(), schema.columns.size());
        for (size_t i = 0; i < schema.columns.size(); ++i)
            EXPECT_EQ(schema.columnIndex.at(schema.columns[i]), i);
    }
}

TEST(DirectCsvFsetSchemaTest, SwitchPlanPositions)
{
    const auto plans = MakePlans({{"switch_fan", {}, {}},
                                  {"switch_temperature", {}, {}},
                                  {"counters", {"^port_xmit_data$"}, {}},
                                  {"switch_fan", {"^fan_speed$"}, {}}},
                                 true);
    const FsetSchema schema = FsetSchemaBuilder().buildSchema(plans, false, true, false, {}, {});
    EXPECT_EQ(schema.writersForSwitchFan(), &schema.planWriters[3]);
    EXPECT_EQ(schema.writersForSwitchTemperature(), &schema.planWriters[1]);
    EXPECT_EQ(schema.writersForSwitchGeneral(), nullptr);
    EXPECT_EQ(schema.writersForSwitchNetwork(), nullptr);
    // The metadata column of a title belongs to the metadata value.
    const auto titled =
        MakePlans({{"switch_temperature", {"^temperature$"}, {{"temperature", "rack"}}}}, true);
    const FsetSchema meta = FsetSchemaBuilder().buildSchema(titled, false, true, false, {"rack"}, {});
    EXPECT_EQ(meta.planWriters[0][meta.columnIndex.at("rack")].kind, WriterKind::MetadataValue);
}

// The records of every kind, with fixed values.
struct Records {
    switch_temperature_t temp{};
    switch_power_t power{};
    switch_power_supplies_t psu{};
    collected_pci_data_t pci{};
    collected_cable_data_t cable{};
    counters_src_t src{};
    collected_data_ext_t* ext = nullptr;
    std::vector<std::string> metadata{"r1"};

    Records()
    {
        temp.timestamp = 5000000;
        temp.node_guid = 0x51;
        temp.sensor_index = 2;
        temp.temperature = 55;
        power.timestamp = 6000000;
        power.node_guid = 0x51;
        power.sensor_index = 1;
        power.voltage = 12.5f;
        psu.timestamp = 7000;
        psu.node_guid = 0x51;
        psu.psu_idx = 3;
        psu.ac_status = 1;
        pci.timestamp = 8000;
        pci.node_guid = 0x77;
        pci.pci_node = 1;
        pci.device_id = 4129;
        cable.timestamp = 9000000;
        cable.node_guid = 0x2a;
        cable.port_guid = 0x2a01;
        cable.Port = 1;
        cable.Lid = 7;
        const float rx = -2.5f;
        std::memcpy(reinterpret_cast<uint8_t*>(&cable) + offsetof(collected_cable_data_t, rx_power_lane0),
                    &rx, sizeof(rx));
        std::memcpy(cable.Vendor, "V,\"x\"", 5);
    }

    // Needs the port cache: call in a child after BuildFabric.
    void findPort()
    {
        src.node_guid = 0x2a;
        src.port_guid = 0x2a01;
        src.port_num = 1;
        ext = get_data_dst(&src, DATA_PERMISSION_READ);
    }

    RowContext row(const char* kind) const
    {
        RowContext r;
        const std::string k = kind;
        if (k == "temp" || k == "power" || k == "psu") {
            const uint64_t ts = k == "temp" ? temp.timestamp : k == "power" ? power.timestamp : psu.timestamp;
            const void* rec = k == "temp"    ? static_cast<const void*>(&temp)
                              : k == "power" ? static_cast<const void*>(&power)
                                             : static_cast<const void*>(&psu);
            r.rowTimestamp = ts;
            r.timestampInMilliseconds = k == "psu";
            r.sourceGuid = r.switchNodeGuid = 0x51;
            r.switchRecord = reinterpret_cast<RowIdentity>(rec);
            r.sensorIndex = k == "temp" ? 2 : k == "power" ? 1 : 0;
            r.psuIndex = k == "psu" ? 3 : 0;
        } else if (k == "pci") {
            r.rowTimestamp = pci.timestamp;
            r.timestampInMilliseconds = true;
            r.isPciRow = true;
            r.pciRecord = &pci;
        } else if (k == "cable") {
            r.rowTimestamp = cable.timestamp;
            r.isCableRow = true;
            r.cableRecord = &cable;
        } else {
            r.rowTimestamp = 10000000;
            r.sourceGuid = 0x2a;
            r.portData = ext;
            r.portSource = &src;
            r.portNum = 1;
            r.metadataValues = &metadata;
        }
        return r;
    }
};

const std::vector<PlanSpec> kMixed = {
    {"switch_temperature", {"^temperature$"}, {}},       {"switch_power", {"^voltage$"}, {}},
    {"switch_power_supplies", {"^ac_status$"}, {}},      {"PCIInfo", {"^device_id$"}, {}},
    {"CableInfo", {"^rx_power_lane0$", "^Vendor$"}, {}}, {"counters", {"^port_xmit_data$"}, {}},
};

// One row per kind of record, in plan order.
const char* const kRowKinds[] = {"temp", "power", "psu", "pci", "cable", "port"};

// The expected line: the named cells, '-' (the empty-data text) elsewhere.
std::string Line(const FsetSchema& schema, const std::map<std::string, std::string>& cells)
{
    std::string out;
    for (size_t i = 0; i < schema.columns.size(); ++i) {
        if (i) out += ",";
        const auto it = cells.find(schema.columns[i]);
        out += it == cells.end() ? "-" : it->second;
    }
    return out + "\n";
}

std::string G(uint64_t v)
{
    char b[24];
    std::snprintf(b, sizeof(b), "0x%016llx", static_cast<unsigned long long>(v));
    return b;
}

TEST(DirectCsvFsetSchemaTest, RowsOfEveryKind)
{
    const std::string got = direct_csv_test::InChild([] {
        direct_csv_test::BuildFabric();
        Records rec;
        rec.findPort();
        if (!rec.ext) return std::string("no port");
        const auto plans = MakePlans(kMixed, true);
        const FsetSchema schema = FsetSchemaBuilder().buildSchema(plans, true, true, false, {"rack"}, {});
        SerializerOptions options;
        options.emptyDataField = "-";
        std::ostringstream out;
        out << Join(schema.columns) << "\n";
        for (size_t i = 0; i < plans.size(); ++i)
            writeCsvRow(out, ',', schema.planWriters[i], options, rec.row(kRowKinds[i]));
        // Microseconds as asked; a missing port record and metadata list.
        options.timestampMicroseconds = true;
        options.emptyDataField.clear();
        writeCsvRow(out, ',', schema.planWriters[0], options, rec.row("temp"));
        RowContext bare = rec.row("port");
        bare.portData = nullptr;
        bare.metadataValues = nullptr;
        writeCsvRow(out, ',', schema.planWriters[5], options, bare);

        std::string expected = Join(schema.columns) + "\n";
        const std::string sw = G(0x51);
        expected += Line(schema, {{"timestamp", "5000"},
                                  {"source_id", sw},
                                  {"tag", "switch"},
                                  {"node_guid", sw},
                                  {"sensor_index", "2"},
                                  {"temperature", "55"}});
        expected += Line(schema, {{"timestamp", "6000"},
                                  {"source_id", sw},
                                  {"tag", "switch"},
                                  {"node_guid", sw},
                                  {"sensor_index", "1"},
                                  {"voltage", "12.5"}});
        expected += Line(schema, {{"timestamp", "7000"},
                                  {"source_id", sw},
                                  {"tag", "switch"},
                                  {"node_guid", sw},
                                  {"psu_idx", "3"},
                                  {"ac_status", "1"}});
        expected += Line(schema, {{"timestamp", "8000"},
                                  {"source_id", "pci_info"},
                                  {"tag", "pci"},
                                  {"node_guid", G(0x77)},
                                  {"pci_node", "1"},
                                  {"pcie_index", "0"},
                                  {"depth", "0"},
                                  {"device_id", "4129"}});
        expected += Line(schema, {{"timestamp", "9000"},
                                  {"source_id", "cable_info"},
                                  {"tag", "cables"},
                                  {"node_guid", G(0x2a)},
                                  {"port_guid", G(0x2a01)},
                                  {"Port", "1"},
                                  {"Lid", "7"},
                                  {"Vendor", "\"V,\"\"x\"\"\""},
                                  {"rx_power_lane0", "-2.5"}});
        expected += Line(schema, {{"timestamp", "10000"},
                                  {"source_id", G(0x2a)},
                                  {"tag", ""},
                                  {"node_guid", G(0x2a)},
                                  {"port_guid", G(0x2a01)},
                                  {"port_num", "1"},
                                  {"rack", "r1"},
                                  {"port_xmit_data", "101"}});
        std::string micro = Line(schema, {{"timestamp", "5000000"},
                                          {"source_id", sw},
                                          {"tag", "switch"},
                                          {"node_guid", sw},
                                          {"sensor_index", "2"},
                                          {"temperature", "55"}});
        std::string bareLine = Line(schema, {{"timestamp", "10000000"},
                                             {"source_id", G(0x2a)},
                                             {"tag", ""},
                                             {"node_guid", G(0x2a)},
                                             {"port_guid", G(0x2a01)},
                                             {"port_num", "1"}});
        for (std::string* line : {&micro, &bareLine})
            for (size_t p = line->find('-'); p != std::string::npos; p = line->find('-', p)) {
                // Only whole '-' cells become empty (not the '-' of "-2.5").
                const bool cellStart = p == 0 || (*line)[p - 1] == ',';
                const bool cellEnd = p + 1 == line->size() || (*line)[p + 1] == ',' || (*line)[p + 1] == '\n';
                if (cellStart && cellEnd)
                    line->erase(p, 1);
                else
                    ++p;
            }
        expected += micro + bareLine;
        return out.str() == expected ? std::string("ok") : "got:\n" + out.str() + "wanted:\n" + expected;
    });
    EXPECT_EQ(got, "ok");
}

TEST(DirectCsvFsetSchemaTest, QueryFiltersOfARow)
{
    const std::string got = direct_csv_test::InChild([] {
        direct_csv_test::BuildFabric();
        Records rec;
        rec.findPort();
        const auto plans = MakePlans(kMixed, true);
        const FsetSchema schema = FsetSchemaBuilder().buildSchema(plans, false, true, false, {}, {});
        const SerializerOptions options;
        struct Case {
            const char* query;
            const char* passing; // the row kinds that pass, in kRowKinds order
        };
        const Case cases[] = {
            {"", "temp,power,psu,pci,cable,port"},
            // Microseconds, though the cell prints milliseconds; as stored
            // on PCI and power-supply rows.
            {"timestamp__ge__5500000", "power,cable,port"},
            {"temperature__gt__50", "temp"},
            {"voltage__gt__12.4", "power"},
            {"psu_idx=3", "psu"},
            {"node_guid=0x51", "temp,power,psu"},
            {"device_id=4129", "pci"},
            {"Port=1&rx_power_lane0__lt__0", "cable"},
            {"port_xmit_data=101", "port"},
            {"no_such_field=1", ""},
        };
        std::string result;
        for (const Case& c : cases) {
            const CsetQueryFilterContext filters = CsetQueryFilterContext::build(c.query, {});
            std::string passing;
            for (size_t i = 0; i < plans.size(); ++i)
                if (passesQueryFilters(&filters.evaluator, schema.planWriters[i], options,
                                       rec.row(kRowKinds[i])))
                    passing += (passing.empty() ? "" : ",") + std::string(kRowKinds[i]);
            if (passing != c.passing) result += std::string(c.query) + ": " + passing + "\n";
        }
        if (!passesQueryFilters(nullptr, schema.planWriters[0], options, rec.row("temp"))) result += "null\n";
        return result;
    });
    EXPECT_EQ(got, "");
}

} // namespace

namespace {

const counter_data* Field(FieldTable table, const char* name)
{
    for (size_t i = 0; i < table.count; ++i)
        if (std::strcmp(table.rows[i].name, name) == 0) return &table.rows[i];
    return nullptr;
}

// The all-ones switch is read once per process: one child per setting.
TEST(DirectCsvFsetSchemaTest, ValueCellsAndNotAvailable)
{
    for (const char* convert : {"0", "1"}) {
        SCOPED_TRACE(convert);
        const std::string got = direct_csv_test::InChild([convert] {
            setenv("PROMETHEUS_CONVERT_MAX_TO_NA", convert, 1);
            switch_temperature_t temp{};
            temp.temperature = 65535;
            temp.sensor_index = 255;
            temp.mtmp_sensor_name[0] = 1;
            switch_power_t power{};
            power.voltage = -1.0f;
            power.current = 9;
            collected_pci_data_t pci{};
            pci.node_guid = 0x77;
            pci.switch_voltage = 3.25;
            const RowIdentity t = reinterpret_cast<RowIdentity>(&temp);
            const RowIdentity p = reinterpret_cast<RowIdentity>(&power);
            std::ostringstream out;
            writeSwitchCounterValue(out, t, Field(getSwitchTemperatureMeta(), "temperature"), false) << "|";
            writeSwitchCounterValue(out, t, Field(getSwitchTemperatureMeta(), "sensor_index"), false) << "|";
            writeSwitchCounterValue(out, t, Field(getSwitchTemperatureMeta(), "mtmp_sensor_name"), false)
                << "|";
            writeSwitchCounterValue(out, p, Field(getSwitchPowerMeta(), "voltage"), false) << "|";
            writeSwitchCounterValue(out, p, Field(getSwitchPowerMeta(), "current"), true) << "|";
            writePciCounterValue(out, &pci, Field(getPciInfoMeta(), "node_guid"), true);
            out << "|";
            writePciCounterValue(out, &pci, Field(getPciInfoMeta(), "switch_voltage"), false);
            out << "|";
            writePciCounterValue(out, nullptr, Field(getPciInfoMeta(), "switch_voltage"), false);
            out << "|";
            writePortCounterDefault(out, Field(getPciInfoMeta(), "fw_version")) << "|";
            writePortCounterDefault(out, Field(getPciInfoMeta(), "device_id"));
            return out.str();
        });
        EXPECT_EQ(got, std::string(convert) == "1"
                           ? "N/A|255|N/A|N/A|0x0000000000000009|0x0000000000000077|3.25||N/A|N/A"
                           : "65535|255|N/A|-1|0x0000000000000009|0x0000000000000077|3.25|||0");
    }
}

} // namespace
