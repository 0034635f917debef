// Value cells, the registry search and the cable index.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>

#include "fabprobe/direct_csv/child_process.h"
#include "common/zur_filter_tokens.h"
#include "fabprobe/direct_csv/counter_registry.h"
#include "fabprobe/direct_csv/cset_parser.h"

namespace {

using namespace zur::direct_csv;
using direct_csv_test::InChild;

// A record of every kind of cell, and its rows.
struct Cells {
    // The third field of each row below is the offset at which the constructor stores that value
    // (0, 2, 8, 16, 24), so the rows and the constructor must change together.
    uint8_t bytes[64] = {};
    counter_data u8{"u8", "", 0, VAR_TYPE_U8, 0, 1};
    counter_data u16{"u16", "", 2, VAR_TYPE_U16, 0, 2};
    counter_data f64{"f64", "", 8, VAR_TYPE_DOUBLE, 0, 8};
    counter_data text{"text", "", 16, VAR_TYPE_CHAR_ARRAY, 0, 8};
    counter_data byte{"byte", "", 24, VAR_TYPE_CHAR_ARRAY, 0, 1};
    counter_data bad{"bad", "", 0, 9, 0, 1};

    // strncpy fills exactly eight bytes: a shorter text is padded with zeros, and one of eight or
    // more characters leaves no terminator. The signed byte keeps its bit pattern, so -2 is stored
    // as 0xfe.
    Cells(uint8_t a, uint16_t b, double d, const char* t, int8_t c)
    {
        bytes[0] = a;
        std::memcpy(bytes + 2, &b, 2);
        std::memcpy(bytes + 8, &d, 8);
        std::strncpy(reinterpret_cast<char*>(bytes + 16), t, 8);
        bytes[24] = static_cast<uint8_t>(c);
    }
    std::string cell(const counter_data& row) const
    {
        std::string out;
        writePortCounter(out, bytes, &row, false);
        return out;
    }
    // u8 | u16 | f64 | text | byte
    std::string all() const
    {
        return cell(u8) + "|" + cell(u16) + "|" + cell(f64) + "|" + cell(text) + "|" + cell(byte);
    }
};

std::string Value(uint64_t v, bool hex, const counter_data* row = nullptr)
{
    std::string out;
    writeValue(out, v, hex, row);
    return out;
}

std::string Dbl(double v)
{
    std::string out;
    writeDouble(out, v);
    return out;
}

TEST(DirectCsvCellsTest, IntegersDoublesAndTexts)
{
    EXPECT_EQ(Value(1, true), "0x0000000000000001");
    EXPECT_EQ(Value(UINT64_MAX, true), "0xffffffffffffffff");
    EXPECT_EQ(Value(UINT64_MAX, false), "18446744073709551615");
    EXPECT_EQ(Dbl(0.5), "0.5");
    // Doubles keep six significant digits: 1234.567 rounds to 1234.57, and 1234567 no longer fits
    // and moves to exponent form.
    EXPECT_EQ(Dbl(1234.567), "1234.57");
    EXPECT_EQ(Dbl(0.00001), "1e-05");
    EXPECT_EQ(Dbl(1234567), "1.23457e+06");

    struct Case {
        const char* text;
        const char* cell;
    };
    // A comma, quote, line feed or carriage return puts the cell in quotes, with inner quotes
    // doubled. Spaces at the ends are kept and cause no quoting.
    const Case texts[] = {
        {"plain", "plain"},       {"", ""},
        {"a,b", "\"a,b\""},       {"q\"x", "\"q\"\"x\""},
        {"l\nf", "\"l\nf\""},     {"c\rr", "\"c\rr\""},
        {" spaced ", " spaced "},
    };
    for (const Case& c : texts) {
        std::string out;
        writeText(out, c.text);
        EXPECT_EQ(out, c.cell) << c.text;
    }

    // The record starts with 1, so a result of 0 shows that type 9 falls back to zero and that the
    // first byte was not read.
    counter_data bad{"bad", "", 0, 9, 0, 1};
    const uint8_t record[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    EXPECT_EQ(readCounterValue(record, &bad), 0u);
    EXPECT_EQ(readCounterValue(nullptr, &bad), 0u);
    EXPECT_TRUE(readStringValue(nullptr, &bad).empty());
    EXPECT_FALSE(isStringSentinel(nullptr, 3));
    EXPECT_TRUE(shouldFormatAsHex("NODE_GUID"));
    EXPECT_FALSE(shouldFormatAsHex("node_guid_x"));
    EXPECT_STREQ(resolveCounterAlias("Revision"), "device_hw_rev");
    EXPECT_STREQ(resolveCounterAlias("port_xmit_data"), "port_xmit_data");
    EXPECT_FALSE(equalsIgnoreCase("a", nullptr));
    EXPECT_TRUE(equalsIgnoreCase("", ""));
    EXPECT_FALSE(equalsIgnoreCase("", "a"));
    EXPECT_TRUE(equalsIgnoreCase("Port_Xmit", "pORT_xMIT"));
}

// With conversion on, the port cells for 255, 65535, -1.0 and NaN become not available, while a
// bare writeValue converts 65535 but keeps the U8 255. The text starting with 0xff is not
// available whatever the conversion switch says, and -2 stays an ordinary signed byte. The second
// switch changes only how such a cell is shown, N/A or -1, so with conversion at "no" just the
// text cell shows its effect.
TEST(DirectCsvCellsTest, NotAvailableRules)
{
    struct Case {
        const char* convert;
        const char* minus1;
        const char* expected;
    };
    // u8 255 | u16 65535 | -1.0 | text 0xff.. | byte -2 ; then NaN, and writeValue of u8 255 and u16 65535.
    const Case cases[] = {
        {nullptr, nullptr, "255|65535|-1|N/A|-2;nan;255;65535"},
        {"1", nullptr, "N/A|N/A|N/A|N/A|-2;N/A;255;N/A"},
        {"yes", "yes", "-1|-1|-1|-1|-2;-1;255;-1"},
        {"no", "yes", "255|65535|-1|-1|-2;nan;255;65535"},
    };
    for (const Case& c : cases) {
        const std::string got = InChild([&] {
            // Both variables must be set before this child writes its first cell, because the
            // settings are read once per process. A null leaves the variable as inherited.
            if (c.convert) setenv("ZUR_PROMETHEUS_CONVERT_MAX_TO_NA", c.convert, 1);
            if (c.minus1) setenv("ZUR_PROMETHEUS_REPR_NA_MINUS1", c.minus1, 1);
            // The literal is split because a, b and c are hex digits and would otherwise be read
            // as part of the \xff escape.
            const Cells cells(255, 65535, -1.0,
                              "\xff"
                              "abc",
                              -2);
            const Cells nan(0, 0, std::nan(""), "", 0);
            return cells.all() + ";" + nan.cell(nan.f64) + ";" + Value(255, false, &cells.u8) + ";" +
                   Value(65535, false, &cells.u16);
        });
        EXPECT_EQ(got, c.expected) << (c.convert ? c.convert : "-") << " " << (c.minus1 ? c.minus1 : "-");
    }
    // An empty text is an empty cell, whatever the switch.
    EXPECT_EQ(Cells(0, 0, 0, "", 0).cell(Cells(0, 0, 0, "", 0).text), "");
}

TEST(DirectCsvRegistryTest, FindFoldsCaseAndTheLaterSectionWins)
{
    CounterRegistry::CounterInfo info;
    ASSERT_TRUE(CounterRegistry::find("PORT_XMIT_DATA", &info, false));
    EXPECT_STREQ(info.counter->name, "port_xmit_data");
    // A null destination makes the search fail even for a name that exists.
    EXPECT_FALSE(CounterRegistry::find("port_xmit_data", nullptr, false));
    EXPECT_FALSE(CounterRegistry::find("no_such_counter", &info, false));
    // The last argument turns on alias resolution, which also ignores case.
    ASSERT_TRUE(CounterRegistry::find("revision", &info, true));
    EXPECT_STREQ(info.counter->name, "device_hw_rev");

    // A name in two sections: a later section's copy of "lid".
    const std::string got = InChild([] {
        // The array is static because the table keeps a pointer to it. The table is overwritten
        // only in the child, so other tests in this process still see the real sections.
        static const counter_data twice[] = {{"lid", "", 0, VAR_TYPE_U16, 0, 2}};
        const int last = CounterRegistry::getNumMetaEntries() - 1;
        all_counters_meta[last].counters = twice;
        all_counters_meta[last].count = 1;
        CounterRegistry::CounterInfo found;
        CounterRegistry::find("LID", &found, false);
        return std::string(found.meta == &all_counters_meta[last] ? "later" : "earlier");
    });
    EXPECT_EQ(got, "later");
}

TEST(DirectCsvCableDataAccessTest, DisabledNeverLocksAndAggregatedPortsUseTheirImage)
{
    {
        // The mutex is not recursive, so this thread must not lock it again while the disabled
        // object is built and used. The enclosing block releases it before the fork below, since a
        // child would inherit it locked.
        std::lock_guard<std::mutex> held(*export_api_get_cable_mutex());
        const CableDataAccess disabled(false);
        counters_src_t src{};
        EXPECT_EQ(disabled.find(&src), nullptr);
    }
    const std::string got = InChild([] {
        static collected_cable_data_t port{}, aggregated{};
        static PortToCableData ports{{1, &port}}, aports{{7, &aggregated}};
        static GuidToPortsData byNode{{0x2a, &ports}}, byImage{{0x5a, &aports}};
        static TypeToGuidData types{{ZUR_PORT_DATA_PORTS, &byNode}, {ZUR_PORT_DATA_APORTS, &byImage}};
        static cableinfo_context_t context{};
        context.type_to_guid_data = &types;
        global_ctx_cableinfo = &context;
        const CableDataAccess cables(true);
        counters_src_t src{};
        src.node_guid = 0x2a;
        src.port_num = 1;
        std::string out = cables.find(&src) == &port ? "port" : "-";
        // Port type 4 switches the lookup from node GUID and port number to system image GUID and
        // aggregated port: 0x5a, then 7, instead of 0x2a, then 1.
        src.port_type = 4;
        src.sys_image_guid = 0x5a;
        src.aport = 7;
        out += cables.find(&src) == &aggregated ? ",aggregated" : ",-";
        // Number 1 still exists under node 0x2a but not under image 0x5a, so a null here shows
        // that the lookup does not fall back to the node's ports.
        src.aport = 1;
        out += cables.find(&src) == nullptr ? ",none" : ",-";
        out += cables.find(nullptr) == nullptr ? ",null" : ",-";
        return out;
    });
    EXPECT_EQ(got, "port,aggregated,none,null");
}

} // namespace

namespace {

// Exact "^name$" patterns take a shortcut; it must agree with the filter.
TEST(DirectCsvFilterPatternTest, ShortcutAgreesWithTheFilterOverTheRegistry)
{
    const std::vector<std::string> names = zur::direct_csv::CounterRegistry::getAllCounterNames();
    for (const char* pattern : {"^port_xmit_data$", "^PORT_XMIT_DATA$", "^lid$", "port_xmit_data",
                                "^port_xmit+data$-pkts", "^node_guid$", "^port_xmit_data", "-xmit"}) {
        const zur::direct_csv::FilterPattern compiled(pattern);
        char incl[32][128], excl[32][128];
        uint64_t inclCount = 0, exclCount = 0;
        zur_filter_get_incl_excl_tokens(pattern, incl, &inclCount, excl, &exclCount);
        size_t matched = 0;
        for (const std::string& name : names) {
            const bool expected = zur_filter_have_match(incl, inclCount, excl, exclCount, name.c_str());
            EXPECT_EQ(compiled.matches(name), expected) << pattern << " " << name;
            matched += expected;
        }
        // Agreement would prove little if both sides rejected every name, so each pattern must
        // match at least one counter.
        EXPECT_GT(matched, 0u) << pattern;
    }
}

} // namespace
