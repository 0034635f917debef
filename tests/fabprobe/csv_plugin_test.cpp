// The external CSV plug-in: schema sets from the environment, event types
// derived from documents handed through the test seam, tokens and value
// conversions, rows read back from the data files, the refused layouts, and
// the shipped client's failure lines on every pass.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "counters/zur_api_context_impl.h"
#include "data/zur_schema.h"
#include "fabprobe/fabprobe_in_process.h"
#include "fabprobe/plugin_events_support.h"
#include "fabprobe/plugins/fabprobe_csv_plugin.h"
#include "fabprobe/plugins/fabprobe_plugins.h"

namespace {

using fabprobe_test::InProcess;
using fabprobe_test::Printed;

class CsvPluginTest : public InProcess {
protected:
    void SetUp() override
    {
        name_ = ::testing::UnitTest::GetInstance()->current_test_info()->name();
        setenv("ZUR_SWITCH_DATA_PATH_TEMPLATE", (name_ + "/{{tag}}{{id}}.bin").c_str(), 1);
    }
    void TearDown() override
    {
        csv_set_fetch_for_tests(nullptr);
        unsetenv("ZUR_SWITCH_DATA_PATH_TEMPLATE");
    }
    // Serves `*document` for every fetch.
    static void Serve(const std::string* document)
    {
        csv_set_fetch_for_tests([document](const std::string&) { return *document; });
    }
    static CSVSchemaEnvVars Env(const std::string& url)
    {
        CSVSchemaEnvVars env;
        env.data_url = url;
        env.buffer_size = 4096;
        return env;
    }
    static std::string TypeName(const CSVtoZUR& set)
    {
        const zur_schema_t* schema = set.context()->schema;
        return schema->types[set.type_index_value()]->name;
    }
    std::string name_;
};

TEST_F(CsvPluginTest, SetDiscoveryFromTheEnvironment)
{
    struct Case {
        std::vector<std::pair<std::string, std::string>> vars;
        int sets;
        const char* line;
    };
    const std::vector<Case> cases = {
        {{}, 0, ""},
        {{{"ZUR_CSV_SCHEMA_0_DATA_URL", "http://a/x"}, {"ZUR_CSV_SCHEMA_2_DATA_URL", "http://c/z"}}, 1, ""},
        {{{"ZUR_CSV_SCHEMA_0_TAG_ID", "t"}},
         0,
         "[ExportAPI][CSV] ZUR_CSV_SCHEMA_0_DATA_URL is not set, but other env vars are set and will be "
         "ignored"},
    };
    for (const Case& c : cases) {
        for (const auto& [k, v] : c.vars)
            setenv(k.c_str(), v.c_str(), 1);
        CSVSchemaEnvVars env;
        int sets = 0;
        const std::string out = Printed([&] {
            while (env.load(sets))
                ++sets;
        });
        EXPECT_EQ(sets, c.sets);
        if (c.line[0]) {
            EXPECT_NE(out.find(c.line), std::string::npos) << out;
        }
        for (const auto& [k, v] : c.vars)
            unsetenv(k.c_str());
    }
    // String settings carry over from set to set; numbers take defaults.
    setenv("ZUR_CSV_SCHEMA_0_DATA_URL", "http://a/x", 1);
    setenv("ZUR_CSV_SCHEMA_0_EVENT_NAME", "first", 1);
    setenv("ZUR_CSV_SCHEMA_0_BUFFER_SIZE", "100", 1);
    setenv("ZUR_CSV_SCHEMA_1_DATA_URL", "http://b/y", 1);
    CSVSchemaEnvVars env;
    ASSERT_TRUE(env.load(0));
    ASSERT_TRUE(env.load(1));
    EXPECT_EQ(env.event_name, "first");
    EXPECT_EQ(env.buffer_size, 4096);
    EXPECT_EQ(env.data_url, "http://b/y");
    EXPECT_EQ(CSVSchemaEnvVars::build_env_name(-3, "TAG_ID"), "ZUR_CSV_SCHEMA_-3_TAG_ID");
    for (const char* k : {"ZUR_CSV_SCHEMA_0_DATA_URL", "ZUR_CSV_SCHEMA_0_EVENT_NAME",
                          "ZUR_CSV_SCHEMA_0_BUFFER_SIZE", "ZUR_CSV_SCHEMA_1_DATA_URL"})
        unsetenv(k);
}

TEST_F(CsvPluginTest, DerivationTable)
{
    struct Column {
        const char* type;
        uint16_t length;
        int32_t counting;
        int32_t offset;
    };
    struct Case {
        std::string document;
        std::string hdr_string, gauge_double, counter_uint64, index_fields;
        std::vector<Column> columns;
        std::vector<std::string> indexes;
    };
    const std::vector<Case> cases = {
        {"host_index,temp,name\nnode1,45.5,ok\n",
         "",
         "",
         "",
         "",
         {{"char", 64, 0, 0}, {"double", 1, 0, 64}, {"char", 64, 0, 72}},
         {"host_index"}},
        {"a,b,c,d\n12,12.0,,12 \n",
         "",
         "",
         "",
         "",
         {{"uint64_t", 1, 0, 0}, {"double", 1, 0, 8}, {"uint64_t", 1, 0, 16}, {"char", 64, 0, 24}},
         {}},
        {"x,name,desc\nt,ok,ok\n",
         "name:16,desc",
         "x",
         "x",
         "",
         {{"uint64_t", 1, 1, 0}, {"char", 16, 0, 8}, {"char", 64, 0, 24}},
         {}},
        {"name\nok\n", "name:abc", "", "", "", {{"char", 64, 0, 0}}, {}},
        {"x_index,b\n1,2\n",
         "",
         "",
         "",
         "a,b",
         {{"uint64_t", 1, 0, 0}, {"uint64_t", 1, 0, 8}},
         {"x_index", "b"}},
    };
    for (const Case& c : cases) {
        CSVSchemaEnvVars env = Env("http://host:8080/tables/t.csv");
        env.hdr_string = c.hdr_string;
        env.hdr_gauge_double = c.gauge_double;
        env.hdr_counter_uint64 = c.counter_uint64;
        env.index_fields = c.index_fields;
        Serve(&c.document);
        CSVtoZUR set(env);
        const std::string out = Printed([&] { ASSERT_TRUE(set.initialize()); });
        ASSERT_EQ(set.fields().size(), c.columns.size()) << c.document;
        for (size_t i = 0; i < c.columns.size(); ++i) {
            EXPECT_STREQ(set.fields()[i].type_name, c.columns[i].type) << c.document << " column " << i;
            EXPECT_EQ(set.fields()[i].array_length, c.columns[i].length) << c.document << " column " << i;
            EXPECT_EQ(set.fields()[i].counting_mode, c.columns[i].counting) << c.document << " column " << i;
            EXPECT_EQ(set.extras()[i].offset, c.columns[i].offset) << c.document << " column " << i;
        }
        EXPECT_EQ(set.index_fields(), c.indexes) << c.document;
        if (c.hdr_string == "name:abc") {
            EXPECT_NE(out.find("[ExportAPI][CSV] Invalid length for field: 'name', using default length: 64"),
                      std::string::npos);
        }
        if (!c.indexes.empty()) {
            EXPECT_NE(out.find("[ExportAPI][CSV] Warning: PROMETHEUS_IGNORE_SCHEMA_INDEXES is set to true."),
                      std::string::npos)
                << "indexes are not declared while the switch is unset";
        }
        EXPECT_EQ(TypeName(set), "t.csv");
    }
    const std::string doc = "host_index,temp,name\nnode1,45.5,ok\n";
    Serve(&doc);
    CSVtoZUR first(Env("http://host:8080/tables/t.csv"));
    ASSERT_TRUE(first.initialize());
    EXPECT_EQ(first.record_size(), 136);
    EXPECT_EQ(first.get_source_tag(), "host:8080");
    CSVtoZUR noname(Env("http://user:secret@host:8080/tables/"));
    EXPECT_EQ(noname.get_source_tag(), "host:8080") << "no login in a tag";
    ASSERT_TRUE(noname.initialize());
    EXPECT_EQ(TypeName(noname), "noname_event_0");
    EXPECT_EQ(noname.get_event_name(), "noname_event_2") << "the index messages took 1";
}

TEST_F(CsvPluginTest, TokenTable)
{
    struct Case {
        std::string line;
        std::vector<std::string> tokens;
    };
    const std::vector<Case> cases = {
        {"", {}},
        {"a,b,", {"a", "b", ""}},
        {"\"x,y\",z", {"\"x", "y\"", "z"}},
        {"a,b\r", {"a", "b"}},
        {" a , b", {" a ", " b"}},
    };
    for (const Case& c : cases) {
        std::vector<std::string> tokens;
        CSVtoZUR::to_tokens(c.line, tokens, ',');
        EXPECT_EQ(tokens, c.tokens) << c.line;
    }
}

TEST_F(CsvPluginTest, ConversionTable)
{
    CSVtoZUR set(Env(""));
    struct Case {
        int32_t csv_type, zur_type, len;
        std::string token;
        uint64_t expected; // the stored 8 bytes, or for text the first bytes
        std::string text;
    };
    auto bits = [](double d) {
        uint64_t u;
        memcpy(&u, &d, sizeof(u));
        return u;
    };
    const std::vector<Case> cases = {
        {'u', 'u', 8, "ff", 255, ""},
        {'u', 'u', 8, "1f", 1, ""},
        {'u', 'u', 8, "0x1f", 31, ""},
        {'u', 'u', 8, "-1", UINT64_MAX, ""},
        {'u', 'u', 8, "zz9", 0, ""},
        {'u', 'u', 8, "", 0, ""},
        {'d', 'u', 8, "1.9", 1, ""},
        {'d', 't', 8, "1.5", 1500000, ""},
        {'d', 'd', 8, "2.25", bits(2.25), ""},
        {'u', 't', 8, "1700000000", 1700000000000000ull, ""},
        {'u', 't', 8, "1700000000000", 1700000000000000ull, ""},
        {'u', 't', 8, "1800000000000", 1800000000000000ull, ""},
        {'u', 't', 8, "1700000000000000", 1700000000000000ull, ""},
        {'u', 't', 8, "1700000000000000000", 1700000000000000ull, ""},
        {'u', 'd', 8, "12", bits(12.0), ""},
        {'u', 'u', 4, "12", 0, ""},
        {'c', 'c', 16, std::string(40, 'x'), 0, std::string(15, 'x')},
        {'u', 'c', 4, "12345", 0, "123"},
    };
    for (const Case& c : cases) {
        std::vector<uint8_t> row(32, 0xee);
        const csv_zur_api_field_info_extra column{4, c.len, c.zur_type, c.csv_type};
        EXPECT_EQ(set.process_field(column, c.token, row.data()), c.len);
        if (c.zur_type == 'c') {
            EXPECT_EQ(std::string(reinterpret_cast<const char*>(row.data() + 4)), c.text) << c.token;
        } else if (c.len == 8) {
            EXPECT_EQ(fabprobe::Load<uint64_t>(row.data(), 4), c.expected) << c.token;
        } else {
            EXPECT_EQ(fabprobe::Load<uint32_t>(row.data(), 4), 0u) << c.token;
        }
        EXPECT_EQ(row[3], 0xee) << "nothing before the column";
        EXPECT_EQ(row[4 + c.len], 0xee) << "nothing after the column";
    }
}

TEST_F(CsvPluginTest, RowsAndAHeaderChangeReachTheDataFiles)
{
    std::string document = "id,v\r\n1,10\r\n2,\r\n3\r\n";
    Serve(&document);
    CSVtoZUR set(Env("http://h/rows.csv"));
    ASSERT_TRUE(set.initialize());
    std::string out = Printed([&] { EXPECT_TRUE(set.do_iteration()); });
    EXPECT_EQ(out.find("Header hash changed"), std::string::npos) << "CRLF keeps the hash stable";
    EXPECT_NE(out.find("[ExportAPI][CSV] Warning: CSV line has fewer fields (1) than expected (2)"),
              std::string::npos);
    zur_api_context_t* first_context = set.context();
    document = "id,v,w\n4,40,400\n";
    out = Printed([&] { EXPECT_TRUE(set.do_iteration()); });
    EXPECT_NE(out.find("[ExportAPI][CSV] Warning: Header hash changed!"), std::string::npos);
    EXPECT_NE(set.context(), first_context);
    EXPECT_EQ(TypeName(set), "rows.csv");
    // One data file per context, in the order they were made.
    std::vector<std::string> files;
    for (const auto& e : std::filesystem::recursive_directory_iterator(root_ + "/data/" + name_))
        if (e.path().extension() == ".bin") files.push_back(e.path());
    std::sort(files.begin(), files.end());
    ASSERT_EQ(files.size(), 2u);
    std::vector<std::vector<uint64_t>> rows;
    const size_t sizes[] = {16, 24};
    for (size_t i = 0; i < files.size(); ++i) {
        const std::string folder = root_ + "/split_" + name_ + std::to_string(i);
        std::filesystem::create_directories(folder);
        std::filesystem::copy_file(files[i], folder + "/f.bin");
        for (const auto& e : fabprobe_test::ReadEvents(folder, sizes[i])) {
            std::vector<uint64_t> values(sizes[i] / 8);
            memcpy(values.data(), e.bytes.data(), sizes[i]);
            rows.push_back(values);
        }
    }
    EXPECT_EQ(rows, (std::vector<std::vector<uint64_t>>{{1, 10}, {2, 0}, {4, 40, 400}}));
}

TEST_F(CsvPluginTest, LayoutsThatDoNotFitAreRefused)
{
    std::string header, values;
    for (int i = 0; i < 40; ++i) {
        header += (i ? "," : "") + std::string("c") + std::to_string(i);
        values += (i ? "," : "") + std::to_string(i);
    }
    const std::string document = header + "\n" + values + "\n";
    Serve(&document);
    for (int32_t buffer : {64, -5}) {
        CSVSchemaEnvVars env = Env("http://h/wide.csv");
        env.buffer_size = buffer;
        CSVtoZUR set(env);
        const std::string out = Printed([&] { EXPECT_FALSE(set.initialize()); });
        EXPECT_NE(out.find("[ExportAPI][CSV] Refusing schema set: url=http://h/wide.csv record size "),
                  std::string::npos)
            << out;
        EXPECT_FALSE(set.is_initialized());
    }
}

// Standard output into a file, read while the plug-in's thread prints.
class StdoutFile {
public:
    StdoutFile() : path_(std::filesystem::temp_directory_path() / ("csv_out_" + std::to_string(getpid())))
    {
        fflush(stdout);
        saved_ = dup(1);
        const int fd = open(path_.c_str(), O_CREAT | O_TRUNC | O_WRONLY, 0600);
        dup2(fd, 1);
        close(fd);
    }
    ~StdoutFile()
    {
        fflush(stdout);
        dup2(saved_, 1);
        close(saved_);
        std::filesystem::remove(path_);
    }
    std::string Text() const
    {
        std::ifstream in(path_);
        return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    }
    // Waits (60 s at most) until `line` was printed `count` times.
    bool WaitFor(const std::string& line, size_t count) const
    {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (std::chrono::steady_clock::now() < deadline) {
            const std::string text = Text();
            size_t n = 0;
            for (size_t at = text.find(line); at != std::string::npos; at = text.find(line, at + 1))
                ++n;
            if (n >= count) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return false;
    }

private:
    std::filesystem::path path_;
    int saved_ = -1;
};

TEST_F(CsvPluginTest, ShippedClientFailsEveryPassInOrder)
{
    setenv("ZUR_CSV_SCHEMA_0_DATA_URL", "http://user:pw@collector:9000/t.csv", 1);
    setenv("ZUR_CSV_DATA_INTERVAL", "0", 1);
    std::string text;
    {
        StdoutFile out;
        init_csv_plugin();
        const bool passes = out.WaitFor("Failed to initialize instance", 3);
        finalize_csv_plugin();
        text = out.Text();
        EXPECT_TRUE(passes) << text;
    }
    const std::string lines[] = {
        "[ExportAPI][CSV] Exception occurred while fetching URL: 'http client is unavailable without "
        "SSL/Curl "
        "support'",
        "[ExportAPI][CSV] Failed to read URL and create fields",
        "[ExportAPI][CSV] Failed to initialize instance:  url=http://****@collector:9000/t.csv"};
    size_t at = 0;
    for (int pass = 0; pass < 3; ++pass)
        for (const std::string& line : lines) {
            at = text.find(line, at);
            ASSERT_NE(at, std::string::npos) << "pass " << pass << ": " << line;
        }
    EXPECT_EQ(text.find("user:pw"), std::string::npos) << "no login in the lines";

    // A stop during a one-hour interval cuts the sleep short.
    setenv("ZUR_CSV_DATA_INTERVAL", "3600", 1);
    {
        StdoutFile out;
        init_csv_plugin();
        ASSERT_TRUE(out.WaitFor("Failed to initialize instance", 1));
        const auto before = std::chrono::steady_clock::now();
        finalize_csv_plugin();
        EXPECT_LT(std::chrono::steady_clock::now() - before, std::chrono::seconds(30));
    }
    unsetenv("ZUR_CSV_SCHEMA_0_DATA_URL");
    unsetenv("ZUR_CSV_DATA_INTERVAL");
}

} // namespace
