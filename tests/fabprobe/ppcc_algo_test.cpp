// Algorithm files of the congestion-control plug-in: blocks, keys and
// counter lists read into the version map, folders, and the field-set file.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "fabprobe/fabprobe_in_process.h"
#include "fabprobe/plugins/fabprobe_ppcc_algo.h"

namespace {

using fabprobe_test::Printed;
namespace fs = std::filesystem;

class PpccAlgoTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // A writable array and not a literal, because mkdtemp replaces the six X characters in
        // place to form a unique folder name.
        char pattern[] = "/tmp/ppcc_algo_XXXXXX";
        dir_ = mkdtemp(pattern);
    }
    void TearDown() override { fs::remove_all(dir_); }
    std::string Write(const std::string& name, const std::string& text)
    {
        const std::string path = dir_ + "/" + name;
        // Names such as "two/a.conf" contain a folder, which has to exist before the stream can
        // create the file.
        fs::create_directories(fs::path(path).parent_path());
        // The temporary stream is closed at the end of this statement, so the text is written out
        // before the caller hands the path to the parser.
        std::ofstream(path) << text;
        return path;
    }
    static std::vector<std::string> Names(const algo_metadata_t& a)
    {
        // Copies the first counter_count names, the part of the fixed array that is in use.
        return std::vector<std::string>(a.counter_names, a.counter_names + a.counter_count);
    }
    std::string dir_;
};

TEST_F(PpccAlgoTest, ExampleBlockGivesOneEntry)
{
    const std::string path =
        Write("cc.conf", "# algorithms\n"
                         "\n"
                         "ca_algo_start\n"
                         "name: example_cc\n"
                         "version: 7.1.0   # comment\n"
                         "ppcc_counters_name_list: [rtt_probes,cnp_received,rate_decreases]\n"
                         "ca_algo_end\n");
    AlgoVersionToMetadata map;
    EXPECT_TRUE(parse_algo_config(path.c_str(), map));
    ASSERT_EQ(map.size(), 1u);
    const algo_metadata_t& a = map.at("7.1.0");
    // The version splits into three numbers: 7.1.0 gives algorithm id 7, major 1 and minor 0. The
    // trailing comment in the file is not part of it.
    EXPECT_EQ(a.algo_id, 7u);
    EXPECT_EQ(a.major, 1);
    EXPECT_EQ(a.minor, 0);
    // The value of an entry not yet declared as an event type. Later code tells declared entries
    // from others by this field.
    EXPECT_EQ(a.event_type_index, 255);
    // Built from the name, major and minor; the algorithm id is left out.
    EXPECT_STREQ(a.event_type_name, "ppcc_example_cc-1-0");
    EXPECT_STREQ(a.name, "example_cc");
    EXPECT_STREQ(a.version, "7.1.0");
    EXPECT_EQ(Names(a), (std::vector<std::string>{"rtt_probes", "cnp_received", "rate_decreases"}));
}

TEST_F(PpccAlgoTest, KeysAndCounterListsTable)
{
    // Builds 45 names, n0 to n44, one more than the limit of 44, so n43 is the last one kept.
    std::string many = "n0";
    for (int i = 1; i < 45; ++i)
        many += ",n" + std::to_string(i);
    struct Case {
        std::string body; // lines between start and end
        std::string name;
        std::vector<std::string> counters;
        const char* line; // expected in the output, or empty
    };
    // The rows pin the list syntax. A list of a single character is taken as empty, blanks after a
    // comma stay in the name, an empty middle item counts, and a trailing comma adds nothing. The
    // key event_name works like name. A second start line without an end keeps what was read so
    // far, so name m joins counter c1.
    const std::vector<Case> cases = {
        {"event_name: x\nversion: 1.0.0\nppcc_counters_name_list: a", "x", {}, "empty counter list"},
        {"name: n\nversion: 1.0.0\nppcc_counters_name_list: a, b", "n", {"a", " b"}, ""},
        {"name: n\nversion: 1.0.0\nppcc_counters_name_list: a,,b", "n", {"a", "", "b"}, ""},
        {"name: n\nversion: 1.0.0\nppcc_counters_name_list: a,b,", "n", {"a", "b"}, ""},
        {"name: n\nversion: 1.0.0\nppcc_counters_name_list: [c1]\nca_algo_start\nname: m", "m", {"c1"}, ""},
        {"name: n\nversion: 1.0.0\nppcc_counters_name_list: " + many, "n", std::vector<std::string>(),
         "Unexpected number of counters, will take first 44 counters"},
    };
    for (const Case& c : cases) {
        const std::string path = Write("t.conf", "ca_algo_start\n" + c.body + "\nca_algo_end\n");
        AlgoVersionToMetadata map;
        const std::string out = Printed([&] { parse_algo_config_file(path.c_str(), map); });
        if (c.line[0]) {
            EXPECT_NE(out.find(c.line), std::string::npos) << c.body << "\n" << out;
        }
        // The last row has no expected counters either, but for another reason: its 45 names are
        // checked separately below. The message text therefore decides which rows must yield no
        // entry.
        if (c.counters.empty() && c.line == std::string("empty counter list")) {
            EXPECT_TRUE(map.empty()) << c.body;
            // The number in brackets is the position of the block in the file, 0 for the sole
            // block here.
            EXPECT_NE(out.find("[ExportAPI][PPCC] Failed to get algo[0] counter names"), std::string::npos);
            EXPECT_NE(out.find("[ExportAPI][PPCC] Invalid algo[0] " + path + ", entry skipped"),
                      std::string::npos);
            continue;
        }
        ASSERT_EQ(map.size(), 1u) << c.body;
        const algo_metadata_t& a = map.begin()->second;
        EXPECT_STREQ(a.name, c.name.c_str()) << c.body;
        // Skipped for the overlong list, whose expected names are not spelled out in the table.
        if (!c.counters.empty()) {
            EXPECT_EQ(Names(a), c.counters) << c.body;
        }
        if (c.line == std::string("Unexpected number of counters, will take first 44 counters")) {
            EXPECT_EQ(a.counter_count, 44);
            EXPECT_STREQ(a.counter_names[43], "n43");
            // The first and the last match are at the same position, so the message occurs once
            // and not for each surplus name.
            EXPECT_EQ(out.find("Unexpected number"), out.rfind("Unexpected number")) << "printed once";
        }
    }
}

TEST_F(PpccAlgoTest, VersionsTable)
{
    // Six blocks, of which three keys remain: c and d share a version, e has just two numbers, and
    // the last block has no end line and is dropped at the end of the file. None of this makes the
    // parse fail as a whole.
    const std::string path =
        Write("v.conf", "ca_algo_start\nname: a\nversion: 01.2.3\nppcc_counters_name_list: x1\n"
                        "ca_algo_end\n"
                        "ca_algo_start\nname: b\nversion: 1.256.3\nppcc_counters_name_list: x,y\n"
                        "ca_algo_end\n"
                        "ca_algo_start\nname: c\nversion: 5.1.1\nppcc_counters_name_list: x,y\n"
                        "ca_algo_end\n"
                        "ca_algo_start\nname: d\nversion: 5.1.1\nppcc_counters_name_list: x,y\n"
                        "ca_algo_end\n"
                        "ca_algo_start\nname: e\nversion: 9.1\nppcc_counters_name_list: x,y\n"
                        "ca_algo_end\n"
                        "ca_algo_start\nname: open\nversion: 8.1.1\nppcc_counters_name_list: x,y\n");
    AlgoVersionToMetadata map;
    const std::string out = Printed([&] { EXPECT_TRUE(parse_algo_config(path.c_str(), map)); });
    std::vector<std::string> keys;
    for (const auto& [k, v] : map)
        keys.push_back(k);
    // Keys are the version text as written, leading zero included, and sort as text, so "01.2.3"
    // comes before "1.256.3".
    EXPECT_EQ(keys, (std::vector<std::string>{"01.2.3", "1.256.3", "5.1.1"}));
    // The major number is kept in 8 bits, so 256 wraps to 0, and the event name below uses the
    // wrapped value. The key still says 256.
    EXPECT_EQ(map.at("1.256.3").major, 0);
    EXPECT_STREQ(map.at("1.256.3").event_type_name, "ppcc_b-0-3");
    // Of two blocks with the same version the later one wins, after the warning checked below.
    EXPECT_STREQ(map.at("5.1.1").name, "d");
    EXPECT_NE(out.find("[ExportAPI][PPCC] [WARN] version:5.1.1 was already added, and will be overriden"),
              std::string::npos);
    EXPECT_NE(out.find("[ExportAPI][PPCC] Unexpected version format, expected uint32.uint8.uint8, got 9.1"),
              std::string::npos);
    // A device's 1.2.3 never finds the file's 01.2.3.
    char version[16];
    // The members are given in the order minor, major, id, the reverse of the printed order.
    build_algo_version(version, sizeof(version), ZUR_AlgoInfo{3, 2, 1});
    EXPECT_STREQ(version, "1.2.3");
    EXPECT_EQ(map.count(version), 0u);
}

TEST_F(PpccAlgoTest, FoldersAndFailures)
{
    // A folder with nothing but a subfolder counts as having no files, because subfolders are not
    // searched.
    fs::create_directories(dir_ + "/only/sub");
    AlgoVersionToMetadata map;
    std::string out = Printed([&] { EXPECT_FALSE(parse_algo_config((dir_ + "/only").c_str(), map)); });
    EXPECT_NE(out.find("[ExportAPI][PPCC] Failed to find files in " + dir_ + "/only\n"), std::string::npos);
    out = Printed([&] { EXPECT_FALSE(parse_algo_config((dir_ + "/missing").c_str(), map)); });
    EXPECT_NE(
        out.find("[ExportAPI][PPCC] Unable to stat dir " + dir_ + "/missing, No such file or directory"),
        std::string::npos);
    Write("two/a.conf", "ca_algo_start\nname: a\nversion: 1.1.1\nppcc_counters_name_list: x1\nca_algo_end\n");
    // A file without blocks adds nothing but does not fail the folder. Together with the skipped
    // subfolder below, the result is still true, with one entry.
    Write("two/b.conf", "no blocks here\n");
    fs::create_directories(dir_ + "/two/skipped");
    EXPECT_TRUE(parse_algo_config((dir_ + "/two").c_str(), map));
    EXPECT_EQ(map.size(), 1u);

    setenv("ZUR_PPCC_ALGO_CONFIG_DIR", (dir_ + "/two").c_str(), 1);
    // The return value is an exit status: 0 when the folder was parsed and 1 when the variable is
    // missing.
    out = Printed([] { EXPECT_EQ(main_parse_algo_config(), 0); });
    EXPECT_NE(out.find("parsing algo_dir: " + dir_ + "/two\n"), std::string::npos);
    unsetenv("ZUR_PPCC_ALGO_CONFIG_DIR");
    out = Printed([] { EXPECT_EQ(main_parse_algo_config(), 1); });
    EXPECT_EQ(out, "please specify algo file by the env var: ZUR_PPCC_ALGO_CONFIG_DIR\n");
    AlgoVersionToMetadata* none = nullptr;
    // Without the variable the function warns and returns an empty map instead of null, so its
    // users can search it without a check.
    out = Printed([&] { none = retrieve_ppcc_algo_metadata(); });
    ASSERT_NE(none, nullptr);
    EXPECT_TRUE(none->empty());
    EXPECT_NE(out.find("[ExportAPI][PPCC] [WARN] Algo Config file was not supplied via env var "
                       "'ZUR_PPCC_ALGO_CONFIG_DIR', counters will not be renamed"),
              std::string::npos);
    // The map is handed over to the caller, who has to free it.
    delete none;
}

TEST_F(PpccAlgoTest, FieldSetFileListsDeclaredEntriesInMapOrder)
{
    AlgoVersionToMetadata map;
    Write("f.conf",
          "ca_algo_start\nname: zeta\nversion: 2.0.1\nppcc_counters_name_list: x1\nca_algo_end\n"
          "ca_algo_start\nname: alpha\nversion: 10.3.4\nppcc_counters_name_list: x1\nca_algo_end\n"
          "ca_algo_start\nname: skipped\nversion: 3.0.0\nppcc_counters_name_list: x1\nca_algo_end\n");
    ASSERT_TRUE(parse_algo_config((dir_ + "/f.conf").c_str(), map));
    // Marks two entries as declared by giving them an index. The entry 3.0.0 keeps 255 and must
    // not be listed in the file.
    map.at("10.3.4").event_type_index = 12;
    map.at("2.0.1").event_type_index = 13;
    const std::string cset = dir_ + "/cset";
    const std::string fset = cset + "/algo_counters.fset";
    // Without the folder setting, or with a missing folder: the skip lines.
    unsetenv("PROMETHEUS_CSET_DIR");
    std::string out = Printed([&] { create_ppcc_named_algo_counters_fset(&map); });
    EXPECT_NE(out.find("[ExportAPI][PPCC] named algo_counters fset will not be create, env var "
                       "PROMETHEUS_CSET_DIR is not set"),
              std::string::npos);
    // The variable now names a folder that has not been created yet. The function reports it and
    // does not create it.
    setenv("PROMETHEUS_CSET_DIR", cset.c_str(), 1);
    out = Printed([&] { create_ppcc_named_algo_counters_fset(&map); });
    EXPECT_NE(out.find("[ExportAPI][PPCC] named algo_counters fset will not be created, cset dir " + cset +
                       " does not exist"),
              std::string::npos);
    fs::create_directories(cset);
    create_ppcc_named_algo_counters_fset(&map);
    std::ifstream in(fset);
    // Stream buffer iterators keep line breaks and blanks, so the comparison below is exact to the
    // byte.
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // Order follows the version text: "10.3.4" sorts before "2.0.1" because '1' is less than '2',
    // so alpha is first although zeta has the smaller number and comes first in the input.
    EXPECT_EQ(text, "[ppcc_alpha-3-4]\n[ppcc_zeta-0-1]\n");
    // An empty map leaves the earlier file alone.
    AlgoVersionToMetadata empty;
    create_ppcc_named_algo_counters_fset(&empty);
    EXPECT_TRUE(fs::exists(fset));
    // Repeats the call without a file present: an empty map does not create one either, not even
    // an empty one.
    fs::remove(fset);
    create_ppcc_named_algo_counters_fset(&empty);
    EXPECT_FALSE(fs::exists(fset));
    // The environment belongs to the process, so a leftover value would reach later tests after
    // their folder is gone.
    unsetenv("PROMETHEUS_CSET_DIR");
}

} // namespace
