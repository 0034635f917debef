// Field-set value columns: which counters a section takes, their titles,
// kinds and order. The index patterns are read once per process, so each
// environment runs in a child.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "child_process.h"
#include "fabprobe/direct_csv/counter_registry.h"
#include "fabprobe/direct_csv/fset_accessors.h"

namespace {

using namespace zur::direct_csv;

struct PlanSpec {
    const char* section;
    std::vector<std::string> fields;
    std::unordered_map<std::string, std::string> aliases; // field -> title
    bool labels;
};

// "name=title" when renamed, '*' for key columns, '#' for text columns.
std::string Describe(const PlanSpec& spec)
{
    FsetPlan plan(spec.section);
    plan.fields = spec.fields;
    plan.aliases = spec.aliases;
    std::string out;
    for (const CounterAccessor& a : FsetAccessorBuilder().buildAccessors(plan, spec.labels)) {
        if (!out.empty()) out += ",";
        if (a.name != a.displayName) out += a.name + "=";
        out += a.displayName;
        if (a.isKeyColumn) out += "*";
        if (a.valueKind == 2) out += "#";
        EXPECT_EQ(a.isCableField, plan.type == FsetSectionType::CableInfo) << a.name;
        EXPECT_EQ(a.isSwitchGeneralField, plan.type == FsetSectionType::SwitchGeneral) << a.name;
        EXPECT_EQ(a.meta == nullptr,
                  plan.type != FsetSectionType::Counters && plan.type != FsetSectionType::Unrecognized)
            << a.name;
        EXPECT_NE(a.counter, nullptr);
    }
    return out;
}

struct Case {
    PlanSpec spec;
    const char* expected;
};

// Runs the cases in one child with the variable set (or unset) before its
// first read; returns the mismatches.
std::string RunCases(const char* indexes, const std::vector<Case>& cases)
{
    return direct_csv_test::InChild([&] {
        if (indexes)
            setenv("PROMETHEUS_FSET_INDEXES", indexes, 1);
        else
            unsetenv("PROMETHEUS_FSET_INDEXES");
        std::string failures;
        for (const Case& c : cases) {
            const std::string got = Describe(c.spec);
            if (got != c.expected)
                failures += std::string(c.spec.section) + ": got " + got + "\n  wanted " + c.expected + "\n";
        }
        return failures;
    });
}

TEST(DirectCsvFsetAccessorsTest, RecordTablesWithoutIndexPatterns)
{
    const std::vector<Case> cases = {
        {{"switch_fan", {}, {}, true},
         "node_guid*,sensor_index*,fan_speed,fan_speed_f1_managed,fan_speed_f2_managed"},
        // Text columns lead beside the keys with the label option, and are
        // no keys themselves.
        {{"switch_temperature", {}, {{"temperature", "T"}}, true},
         "node_guid*,sensor_index*,mtmp_sensor_name#,temperature=T,max_temperature"},
        {{"switch_temperature", {"^temperature$"}, {{"temperature", "T"}}, false},
         "node_guid*,sensor_index*,temperature=T"},
        // Cable texts keep their names; numbers take their titles.
        {{"CableInfo", {"^rx_power_lane0$", "^vendor$"}, {{"rx_power_lane0", "RX"}, {"Vendor", "V"}}, false},
         "node_guid*,port_guid*,Port*,Lid*,Vendor#,rx_power_lane0=RX"},
        {{"cableinfo", {"^rx_power_lane0$", "^vendor$"}, {{"rx_power_lane0", "RX"}, {"Vendor", "V"}}, true},
         "node_guid*,port_guid*,Port*,Lid*,Vendor#,rx_power_lane0=RX"},
        // PCI texts are titled only without the label option.
        {{"PCIInfo", {"^fw_version$", "^device_id$"}, {{"fw_version", "FW"}, {"device_id", "ID"}}, false},
         "node_guid*,pci_node*,pcie_index*,depth*,fw_version=FW#,device_id=ID"},
        {{"PCIInfo", {"^fw_version$", "^device_id$"}, {{"fw_version", "FW"}, {"device_id", "ID"}}, true},
         "node_guid*,pci_node*,pcie_index*,depth*,fw_version#,device_id=ID"},
        // The general record ignores every title.
        {{"switch_general",
          {"^revision$", "^lids_per_port$"},
          {{"revision", "R"}, {"lids_per_port", "L"}},
          false},
         "node_guid*,revision#,lids_per_port"},
        {{"switch_total_power_managed", {}, {{"total_power_managed", "P"}}, false},
         "node_guid*,total_power_managed"},
        {{"switch_power_supplies", {"^ac_status$"}, {{"ac_status", "AC"}}, false},
         "node_guid*,psu_idx*,ac_status=AC"},
        {{"switch_network", {"^ip$"}, {}, false}, "node_guid*,idx*,ip#"},
        {{"switch_power", {"^nothing_at_all$"}, {}, false}, "node_guid*,sensor_index*"},
    };
    EXPECT_EQ(RunCases(nullptr, cases), "");
}

TEST(DirectCsvFsetAccessorsTest, RecordTablesWithIndexPatterns)
{
    const std::vector<Case> cases = {
        // An index field no pattern selects stays in table order.
        {{"switch_temperature", {}, {}, false},
         "node_guid*,temperature*,sensor_index,mtmp_sensor_name#,max_temperature"},
        {{"switch_fan", {"^fan_speed$"}, {}, false}, "node_guid*,sensor_index,fan_speed"},
        // The general record's own patterns add columns; the cable ones too.
        {{"switch_general", {"^revision$"}, {}, false}, "node_guid*,lids_per_port*,revision#"},
        {{"CableInfo", {"^Vendor$"}, {}, false},
         "node_guid*,port_guid*,Port*,Lid*,cable_temperature*,Vendor#"},
    };
    EXPECT_EQ(RunCases("[switch_temperature]^temperature$,[switch_general]^lids_per_port$,"
                       "[cableinfo]^cable_temperature$",
                       cases),
              "");
}

TEST(DirectCsvFsetAccessorsTest, PortCounters)
{
    const std::string got = direct_csv_test::InChild([] {
        unsetenv("PROMETHEUS_FSET_INDEXES");
        std::string out =
            Describe({"counters", {"^port_xmit_data$", "^port_rcv_data$", "^node_guid$"}, {}, true});
        out += "|" + Describe({"mystery", {"^port_xmit_data$"}, {{"port_xmit_data", "Tx"}}, true});
        // A name in two sections, text first and then an integer: one
        // column that reads the integer; a disabled section gives none.
        static const counter_data asText[] = {{"dup_counter", "", 0, VAR_TYPE_CHAR_ARRAY, 0, 8}};
        static const counter_data asNumber[] = {{"dup_counter", "", 0, VAR_TYPE_U32, 0, 4}};
        static const counter_data off[] = {{"off_counter", "", 0, VAR_TYPE_U32, 0, 4}};
        const int last = CounterRegistry::getNumMetaEntries() - 1;
        all_counters_meta[0].counters = asText;
        all_counters_meta[0].count = 1;
        all_counters_meta[last].counters = asNumber;
        all_counters_meta[last].count = 1;
        all_counters_meta[last].status = 1;
        all_counters_meta[1].counters = off;
        all_counters_meta[1].count = 1;
        all_counters_meta[1].status = 0;
        FsetPlan plan("counters");
        plan.fields = {"^dup_counter$", "^off_counter$"};
        const auto accessors = FsetAccessorBuilder().buildAccessors(plan, true);
        out += "|" + std::to_string(accessors.size());
        if (accessors.size() == 1)
            out += std::string(":") + (accessors[0].counter == asNumber ? "number" : "text") + ":" +
                   std::to_string(accessors[0].valueKind) +
                   (accessors[0].meta == &all_counters_meta[last] ? ":later" : ":earlier");
        return out;
    });
    EXPECT_EQ(got, "port_xmit_data,port_rcv_data|port_xmit_data=Tx|1:number:0:later");
}

} // namespace
