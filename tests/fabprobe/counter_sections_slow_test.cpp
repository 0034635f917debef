// The counters declaration against an independent expansion of the section
// notation: the schema file the library writes and its exported tables.
#include <gtest/gtest.h>

#include "fabprobe/fabprobe_test_support.h"

namespace {

using namespace fabprobe_test;

std::string PythonPrefix()
{
    std::string prefix = "env ASAN_OPTIONS=detect_leaks=0";
#ifdef ZUR_TEST_PYTHON_PRELOAD
    prefix += " LD_PRELOAD=" + Quote(ZUR_TEST_PYTHON_PRELOAD);
#endif
    return prefix + " /usr/bin/python3 ";
}

struct Declared {
    std::string check;
    size_t block_size = 0;
    size_t sub_records = 0;
    size_t counters = 0;
    size_t record_size = 0;
};

Declared Declare(const std::vector<std::string>& skips)
{
    Folder folder;
    std::map<std::string, std::string> env;
    for (const std::string& s : skips)
        env[s] = "true";
    const Result host = RunHost(folder, {"start", "finalize"}, env);
    Declared d;
    const std::string marker = "allocated_data_block_size=";
    const size_t at = host.output.find(marker);
    if (at != std::string::npos) {
        d.block_size = std::stoul(host.output.substr(at + marker.size()));
        const std::string contains = "offset_to_base_map contains ";
        const size_t count = host.output.find(contains, at);
        if (count != std::string::npos)
            d.sub_records = std::stoul(host.output.substr(count + contains.size()));
    }
    const std::string schema = SchemaFile(folder);
    if (schema.empty()) return d;
    const nlohmann::json json = nlohmann::json::parse(std::ifstream(schema));
    const auto& counters = json["counter_groups"][0]["counters"];
    d.counters = counters.size();
    if (!counters.empty())
        d.record_size = counters.back()["offset"].get<size_t>() + counters.back()["length"].get<size_t>();
    std::string command = PythonPrefix() + Quote(kSourceDir + "/tests/fabprobe/counter_sections_check.py") +
                          " " + Quote(kNotation) + " " + Quote(schema) + " " + Quote(kLibrary) + " " +
                          Quote(kLookups);
    for (const std::string& s : skips)
        command += " " + s;
    d.check = fabprobe_test::Run(command + " 2>&1").output;
    return d;
}

TEST(CounterSectionsTest, DeclarationMatchesTheIndependentExpansion)
{
    struct Case {
        std::vector<std::string> skips;
        size_t counters, record_size, block_size, sub_records;
    };
    const Case cases[] = {
        {{}, 4876, 39568, 13411, 84},
        // 17 rows of 8 bytes gone; later offsets move down by 136.
        {{"ZUR_EXPORT_API_SKIP_PORT_COUNTERS"}, 4859, 39568 - 136, 13411 - 60, 83},
        // The three pages share a sub-record until all three are skipped.
        {{"ZUR_EXPORT_API_SKIP_BRSK_COUNTERS_PAGE0"}, 4876 - 31, 39568 - 31 * 8, 13411, 84},
        {{"ZUR_EXPORT_API_SKIP_BRSK_COUNTERS_PAGE0", "ZUR_EXPORT_API_SKIP_BRSK_COUNTERS_PAGE1",
          "ZUR_EXPORT_API_SKIP_BRSK_COUNTERS_PAGE255"},
         4876 - 74,
         39568 - 74 * 8,
         13411 - 296,
         83},
        // One variable switches off four sections.
        {{"ZUR_EXPORT_API_SKIP_EXTENDED_SPEEDS_COUNTERS"}, 4876 - 54, 39568 - 54 * 8, 13411 - 236, 80},
        // Texts take their full width in the record.
        {{"ZUR_EXPORT_API_SKIP_GENERAL_INFO"}, 4876 - 11, 39568 - (6 * 8 + 80), 13411 - 97, 83},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.skips.empty() ? std::string("no skip") : c.skips.front());
        const Declared d = Declare(c.skips);
        EXPECT_EQ(d.check, "OK\n");
        EXPECT_EQ(d.counters, c.counters);
        EXPECT_EQ(d.record_size, c.record_size);
        EXPECT_EQ(d.block_size, c.block_size);
        EXPECT_EQ(d.sub_records, c.sub_records);
    }
}

TEST(CounterSectionsTest, ExpanderReadsTheNotationCorner)
{
    struct Case {
        std::string row;
        std::string expected;
    };
    const Case cases[] = {
        {"arhc_bin{1..0}_width u16 10 (-2/#1)", "arhc_bin1_width 1 10\narhc_bin0_width 1 12\n"},
        {"sltp16_ob_bad_stat_lane{2..1} u8 34 (+1/#1)",
         "sltp16_ob_bad_stat_lane2 0 34\nsltp16_ob_bad_stat_lane1 0 33\n"},
        {"Previous_{7..0}_FEC_block_histogram_fec{0..1} u8 10 (-1/#1, +8/#2) [order #2,#1]",
         "Previous_7_FEC_block_histogram_fec0 0 10\nPrevious_6_FEC_block_histogram_fec0 0 11\n"
         "Previous_5_FEC_block_histogram_fec0 0 12\nPrevious_4_FEC_block_histogram_fec0 0 13\n"
         "Previous_3_FEC_block_histogram_fec0 0 14\nPrevious_2_FEC_block_histogram_fec0 0 15\n"
         "Previous_1_FEC_block_histogram_fec0 0 16\nPrevious_0_FEC_block_histogram_fec0 0 17\n"
         "Previous_7_FEC_block_histogram_fec1 0 18\nPrevious_6_FEC_block_histogram_fec1 0 19\n"
         "Previous_5_FEC_block_histogram_fec1 0 20\nPrevious_4_FEC_block_histogram_fec1 0 21\n"
         "Previous_3_FEC_block_histogram_fec1 0 22\nPrevious_2_FEC_block_histogram_fec1 0 23\n"
         "Previous_1_FEC_block_histogram_fec1 0 24\nPrevious_0_FEC_block_histogram_fec1 0 25\n"},
        {"phb_control_mode_{ingress,egress}{0..1} u8 7 (+11/#1, +22/#2) [order #2,#1]",
         "phb_control_mode_ingress0 0 7\nphb_control_mode_egress0 0 18\nphb_control_mode_ingress1 0 29\n"
         "phb_control_mode_egress1 0 40\n"},
        {"phb_data_bin{0..1}_{ingress,egress}{0..1} u64 374 (+8/#1, +97/#2, +194/#3) [order #1,#3,#2]",
         "phb_data_bin0_ingress0 3 374\nphb_data_bin0_egress0 3 471\nphb_data_bin0_ingress1 3 568\n"
         "phb_data_bin0_egress1 3 665\nphb_data_bin1_ingress0 3 382\nphb_data_bin1_egress0 3 479\n"
         "phb_data_bin1_ingress1 3 576\nphb_data_bin1_egress1 3 673\n"},
    };
    for (const Case& c : cases) {
        const Result r = fabprobe_test::Run("/usr/bin/python3 " +
                                            Quote(kSourceDir + "/tests/fabprobe/counter_sections_check.py") +
                                            " --expand " + Quote(c.row));
        EXPECT_EQ(r.output, c.expected) << c.row;
    }
}

} // namespace
