// Field-set plans and the shared field rules: section kinds, fixed and
// index fields, pattern selection, the cable-and-counters rule and the
// index patterns of the environment.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "child_process.h"
#include "fabprobe/direct_csv/fset_plan.h"

namespace {

using namespace zur::direct_csv;

// Covers the path from parsed sections to plans: section kinds and priorities, fixed and index
// fields, pattern matching, titles, and the index patterns read from the environment. ParseText
// sends literal text through the real parser, buildPlans turns the result into plans, and Summary
// reduces those to name, type number and field count. The rule tests call their functions
// directly. The environment tests use child processes, because the variable is read once per
// process and must be set before the first lookup.
FsetParseResult ParseText(const std::string& text)
{
    const std::string path = testing::TempDir() + "fset_plan_" +
                             testing::UnitTest::GetInstance()->current_test_info()->name() + "_" +
                             std::to_string(getpid()) + ".fset";
    std::ofstream(path, std::ios::trunc) << text;
    FsetParseResult parsed = FsetParser::parse(path);
    // The file can go as soon as it is parsed, since the result holds its own strings.
    std::remove(path.c_str());
    return parsed;
}

// "name/type/fieldcount|..."
std::string Summary(const FsetPlans& plans)
{
    std::string out;
    for (const FsetPlan& p : plans.plans)
        out += (out.empty() ? "" : "|") + p.name + "/" + std::to_string(static_cast<int>(p.type)) + "/" +
               std::to_string(p.fields.size());
    return out;
}

TEST(DirectCsvFsetPlanTest, SectionTypesAndPriorities)
{
    struct Case {
        const char* name;
        FsetSectionType type;
        int priority;
    };
    // Names match whole and without regard to case: cableinfo is recognised, counter and
    // counters_x are not. PciInfo and Unrecognized share priority 100, so priority alone cannot
    // tell whether a section is supported.
    const Case cases[] = {
        {"CableInfo", FsetSectionType::CableInfo, 95},
        {"cableinfo", FsetSectionType::CableInfo, 95},
        {"CABLEINFO", FsetSectionType::CableInfo, 95},
        {"pciinfo", FsetSectionType::PciInfo, 100},
        {"Counters", FsetSectionType::Counters, 90},
        {"counter", FsetSectionType::Unrecognized, 100},
        {"counters_x", FsetSectionType::Unrecognized, 100},
        {"", FsetSectionType::Unrecognized, 100},
        {"SWITCH_TEMPERATURE", FsetSectionType::SwitchTemperature, 20},
        {"switch_fan", FsetSectionType::SwitchFan, 60},
        {"switch_general", FsetSectionType::SwitchGeneral, 40},
        {"switch_network", FsetSectionType::SwitchNetwork, 50},
        {"switch_power", FsetSectionType::SwitchPower, 70},
        {"switch_power_supplies", FsetSectionType::SwitchPowerSupplies, 30},
        {"switch_total_power_managed", FsetSectionType::SwitchTotalPowerManaged, 80},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(parseFsetSectionType(c.name), c.type);
        EXPECT_EQ(FsetFieldRules::typePriority(c.type), c.priority);
        EXPECT_EQ(isSupportedFsetSectionType(c.type), c.type != FsetSectionType::Unrecognized);
    }
    // A value that belongs to none of the kinds above gets the fallback priority and counts as
    // unsupported.
    EXPECT_EQ(FsetFieldRules::typePriority(static_cast<FsetSectionType>(11)), 100);
    EXPECT_FALSE(isSupportedFsetSectionType(static_cast<FsetSectionType>(11)));
}

TEST(DirectCsvFsetPlanTest, FixedAndIndexFields)
{
    using T = FsetSectionType;
    struct Case {
        T type;
        const char* field;
        bool fixed;
        bool index;
    };
    // The two properties are independent: port_num of counters has both, PORT is only fixed, a
    // cable's lid is only an index. Power supplies are indexed by psu_idx and do not accept
    // sensor_index. The value 11 has no fixed fields, not even timestamp, and a null name is
    // neither fixed nor index.
    const Case cases[] = {
        {T::Counters, "PORT", true, false},
        {T::Counters, "port_num", true, true},
        {T::Unrecognized, "Node_GUID", true, true},
        {T::Counters, "timestamp", true, false},
        {T::CableInfo, "source_id", true, false},
        {T::CableInfo, "node_guid", false, true},
        {T::CableInfo, "lid", false, true},
        {T::CableInfo, "port", false, true},
        {T::PciInfo, "depth", false, true},
        {T::PciInfo, "Timestamp", true, false},
        {T::SwitchFan, "sensor_index", false, true},
        {T::SwitchNetwork, "IDX", false, true},
        {T::SwitchPowerSupplies, "psu_idx", false, true},
        {T::SwitchPowerSupplies, "sensor_index", false, false},
        {T::SwitchGeneral, "node_guid", false, true},
        {T::SwitchTotalPowerManaged, "sensor_index", false, false},
        {T::SwitchTemperature, "node_guid_x", false, false},
        {static_cast<T>(11), "timestamp", false, false},
        {T::Counters, nullptr, false, false},
    };
    for (const Case& c : cases) {
        // The null case needs its own text here, because a std::string must not be built from a
        // null pointer.
        SCOPED_TRACE(std::to_string(static_cast<int>(c.type)) + " " + (c.field ? c.field : "(null)"));
        EXPECT_EQ(FsetFieldRules::isFixedFieldForType(c.type, c.field), c.fixed);
        EXPECT_EQ(FsetFieldRules::isSchemaIndexField(c.type, c.field), c.index);
    }
}

TEST(DirectCsvFsetPlanTest, FieldPatterns)
{
    struct Case {
        std::vector<std::string> patterns;
        const char* name;
        bool selected;
    };
    // No patterns select everything; otherwise one match is enough. A bare pattern matches
    // anywhere in the name and ignores case, while ^ and $ tie it to the ends. A dash excludes:
    // port-xmit takes names with port but without xmit, so port_rcv_data passes and port_xmit_data
    // does not.
    const Case cases[] = {
        {{}, "anything", true},
        {{"port_rcv"}, "PORT_RCV_DATA", true},
        {{"^port_rcv_data$"}, "port_rcv_data", true},
        {{"^port_rcv_data$"}, "port_rcv_data_x", false},
        {{"^rcv"}, "port_rcv", false},
        {{"port-xmit"}, "port_rcv_data", true},
        {{"port-xmit"}, "port_xmit_data", false},
        {{"fan", "^temp"}, "temperature", true},
        {{"fan", "^temp"}, "voltage", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(FsetFieldRules::fieldMatchesTokens(c.patterns, c.name), c.selected);
    }
}

TEST(DirectCsvFsetPlanTest, PlansFromSections)
{
    const FsetParseResult parsed = ParseText("[counters]\nRx = ^port_rcv_data$\n"
                                             "meta_field_alias: Speed = link_speed\n"
                                             "meta_field_add: site = a\n"
                                             "[mystery]\nx\n[counters]\n[mystery]\n");
    // Repeated sections give separate plans, while the unsupported name is recorded once. The
    // alias and constant lines do not add to the field count, so the first plan has 1.
    const FsetPlans plans = FsetPlanner().buildPlans(parsed, true);
    EXPECT_EQ(Summary(plans), "counters/3/1|mystery/0/1|counters/3/0|mystery/0/0");
    ASSERT_EQ(plans.unsupportedSections.size(), 1u);
    EXPECT_TRUE(plans.unsupportedSections.count("mystery"));
    // The plan turns the parser's map around, from title to pattern into field to title, with the
    // anchors removed: Rx = ^port_rcv_data$ is found under port_rcv_data.
    const auto& aliases = plans.plans[0].aliases;
    EXPECT_EQ(aliases.size(), 2u);
    EXPECT_EQ(aliases.at("port_rcv_data"), "Rx");
    EXPECT_EQ(aliases.at("link_speed"), "Speed");
    // Planning fills in names, patterns and titles only; accessors are still empty at this point.
    EXPECT_TRUE(plans.plans[0].accessors.empty());
}

TEST(DirectCsvFsetPlanTest, LastTitleOfAFieldWins)
{
    // File order has to decide, not the order of the titles. C is given to y again after D, so C
    // wins, although D sorts later. ^x$ and x name the same field, where B replaces A.
    const FsetParseResult parsed = ParseText("[counters]\nA = ^x$\nB = x\nmeta_field_alias: C = y\n"
                                             "meta_field_alias: D = y\nmeta_field_alias: C = y\n");
    const FsetPlans plans = FsetPlanner().buildPlans(parsed, false);
    ASSERT_EQ(plans.plans.size(), 1u);
    EXPECT_EQ(plans.plans[0].aliases.at("x"), "B");
    EXPECT_EQ(plans.plans[0].aliases.at("y"), "C");
}

TEST(DirectCsvFsetPlanTest, CableWithFieldsBesideOtherSections)
{
    struct Case {
        const char* text;
        bool labels;
        const char* summary;
        size_t unsupported;
    };
    // With the flag set, a CableInfo section that lists fields pushes out the sections of other
    // kinds, and an unsupported one is then not even recorded. Without the flag, or when CableInfo
    // lists no fields, the plans stay. Further cable sections are kept either way.
    const Case cases[] = {
        {"[counters]\nx\n[CableInfo]\n^rx_power_lane0$\n[mystery]\n", true, "CableInfo/1/1", 0},
        {"[counters]\nx\n[CableInfo]\n^rx_power_lane0$\n[mystery]\n", false,
         "counters/3/1|CableInfo/1/1|mystery/0/0", 1},
        {"[CableInfo]\n[counters]\n", true, "CableInfo/1/0|counters/3/0", 0},
        {"[CableInfo]\na\n[cableinfo]\n", true, "CableInfo/1/1|cableinfo/1/0", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        const FsetPlans plans = FsetPlanner().buildPlans(ParseText(c.text), c.labels);
        EXPECT_EQ(Summary(plans), c.summary);
        EXPECT_EQ(plans.unsupportedSections.size(), c.unsupported);
    }
}

TEST(DirectCsvFsetPlanTest, IndexPatternValues)
{
    // A bracketed type applies to the patterns after it until another one appears, so the second
    // ^node_guid$ goes to switch_fan and not to the defaults.
    FsetIndexTokens t = parseFsetIndexTokens("^node_guid$,[switch_fan]^sensor_index$,^node_guid$");
    EXPECT_EQ(t.defaultTokens, std::vector<std::string>{"^node_guid$"});
    // The size is checked before the lookups below, because operator[] would add a missing key.
    ASSERT_EQ(t.tokensByType.size(), 1u);
    EXPECT_EQ(t.tokensByType["switch_fan"], (std::vector<std::string>{"^sensor_index$", "^node_guid$"}));

    // A type without patterns leaves no entry behind.
    t = parseFsetIndexTokens("[CableInfo]");
    EXPECT_TRUE(t.defaultTokens.empty());
    EXPECT_TRUE(t.tokensByType.empty());

    // Blanks around patterns are trimmed and empty items skipped. Type names are lowercased but
    // keep the blanks inside their brackets, so [ X ] is stored as " x ".
    t = parseFsetIndexTokens(" a , ,[PCIInfo] ,b,[ X ]c ,");
    EXPECT_EQ(t.defaultTokens, std::vector<std::string>{"a"});
    EXPECT_EQ(t.tokensByType["pciinfo"], std::vector<std::string>{"b"});
    EXPECT_EQ(t.tokensByType[" x "], std::vector<std::string>{"c"});

    EXPECT_TRUE(parseFsetIndexTokens("").tokensByType.empty());
    EXPECT_TRUE(parseFsetIndexTokens(nullptr).defaultTokens.empty());
}

// The process reads the variable once, so each value gets its own child.
TEST(DirectCsvFsetPlanTest, IndexPatternsFromTheEnvironment)
{
    struct Case {
        const char* value;
        const char* expected;
    };
    // A type with its own patterns uses just those, and other types fall back to the defaults:
    // SWITCH_FAN shows its two, switch_temperature the one default. A lone [CableInfo] reads the
    // same as an unset variable.
    const Case cases[] = {
        {"^node_guid$,[switch_fan]^sensor_index$,^node_guid$",
         "1|SWITCH_FAN:^sensor_index$,^node_guid$|switch_temperature:^node_guid$"},
        {"[CableInfo]", "0|SWITCH_FAN:|switch_temperature:"},
        {nullptr, "0|SWITCH_FAN:|switch_temperature:"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value ? c.value : "(unset)");
        const std::string got = direct_csv_test::InChild([&c] {
            if (c.value)
                setenv("PROMETHEUS_FSET_INDEXES", c.value, 1);
            else
                unsetenv("PROMETHEUS_FSET_INDEXES");
            // This is the first read in the child and fixes the table, so the variable has to be
            // set or cleared before it.
            std::string out = hasFsetIndexTokens() ? "1" : "0";
            for (const char* type : {"SWITCH_FAN", "switch_temperature"}) {
                out += std::string("|") + type + ":";
                const auto tokens = getIndexTokensForType(type);
                for (size_t i = 0; i < tokens.size(); ++i)
                    out += (i ? "," : "") + tokens[i];
            }
            // Read once: a later change is not seen.
            setenv("PROMETHEUS_FSET_INDEXES", "late", 1);
            // Type x has no patterns of its own, so it would show the default "late" if the
            // variable were read again.
            if (getIndexTokensForType("x") == std::vector<std::string>{"late"}) out += "|reread";
            return out;
        });
        EXPECT_EQ(got, c.expected);
    }
}

// Concurrent first readers all see the one table.
TEST(DirectCsvFsetPlanTest, IndexPatternsBuiltOnceUnderConcurrentFirstUse)
{
    const std::string got = direct_csv_test::InChild([] {
        setenv("PROMETHEUS_FSET_INDEXES", "[switch_fan]^sensor_index$", 1);
        // Sized before the threads start, so each one writes its own element and the vector never
        // moves.
        std::vector<std::string> seen(8);
        std::vector<std::thread> threads;
        for (size_t i = 0; i < seen.size(); ++i)
            threads.emplace_back([&seen, i] {
                const auto tokens = getIndexTokensForType("switch_fan");
                seen[i] = (hasFsetIndexTokens() ? "1:" : "0:") + (tokens.empty() ? "" : tokens[0]);
            });
        // The joins must come before the results are read; they also make the threads' writes
        // visible here.
        for (std::thread& t : threads)
            t.join();
        // Collects mismatches only, so an empty string means that all eight threads saw the full
        // table. A thread that found it empty would add "0:;".
        std::string out;
        for (const std::string& s : seen)
            if (s != "1:^sensor_index$") out += s + ";";
        return out;
    });
    EXPECT_EQ(got, "");
}

} // namespace
