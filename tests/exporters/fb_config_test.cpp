// Destination files read into configuration records, and the parameter
// record's layout.

#include "exporters/zur_fb_config.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "common/captured_log.h"

namespace zur::test {
namespace {

namespace fs = std::filesystem;

// The parser appends raw pointers to configs_, and the fixture owns them: TearDown destroys each
// one, so tests must not free what Read returns.
class FbConfigTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        CapturedLog::install();
        char pattern[] = "/tmp/zur_fb_config_XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        dir_ = pattern;
    }
    void TearDown() override
    {
        for (auto* c : configs_)
            destroy_config(c);
        fs::remove_all(dir_);
        zur_set_log_func(nullptr, ZUR_LOG_LEVEL_WARNING);
    }
    // Overwrites the same d.exp and parses it into a new configuration. References from earlier
    // calls stay valid, because growth of the vector moves pointers and not the configurations.
    // The check is an EXPECT since gtest's ASSERT macros need a function returning void.
    const fluentbit_exporter_config_t& Read(const std::string& text)
    {
        std::ofstream(dir_ + "/d.exp") << text;
        EXPECT_TRUE(zur::exporter::parseExpFileToConfig(dir_, "d.exp", configs_));
        return *configs_.back();
    }

    std::string dir_;
    std::vector<fluentbit_exporter_config_t*> configs_;
};

// Joins with a bar, which the test tags do not contain, so a blank kept inside a tag stays visible
// in the comparison.
std::string Tags(const fluentbit_exporter_config_t& c)
{
    std::string out;
    for (uint64_t i = 0; i < c.source_tag_list->count; ++i)
        out += std::string(i ? "|" : "") + c.source_tag_list->strings[i];
    return out;
}

std::string Params(const fluentbit_exporter_config_t& c)
{
    std::string out;
    for (int32_t i = 0; i < c.params->count; ++i)
        out += std::string(i ? "|" : "") + c.params->items[i].name + "=" + c.params->items[i].value;
    return out;
}

TEST_F(FbConfigTest, LinesGiveTheirFields)
{
    // A comment, a blank line and an unknown key are passed over without failing the file, so what
    // remains is the set of defaults.
    const auto& empty = Read("# nothing here\n\nunknown = 1\n");
    EXPECT_EQ(empty.name, "default_name");
    EXPECT_EQ(empty.enabled, 1);
    EXPECT_EQ(empty.plugin_name, "forward");
    EXPECT_EQ(empty.host, "127.0.0.1");
    EXPECT_EQ(empty.port, 0);
    EXPECT_EQ(empty.msgpack_data_layout, "flb_std");
    EXPECT_EQ(Tags(empty), "");

    // Mixes the accepted spellings: blanks around the equals sign are optional, and a # starts a
    // comment even after a value, so the plugin name is just "es".
    const auto& full = Read("plugin_name = es  # the search engine\n"
                            "name=dest1\n"
                            "host =10.0.0.1\n"
                            "port = 9201\n"
                            "batch_mode = 1\n"
                            "msgpack_data_layout = custom\n"
                            "counterset = /etc/c.cset\n"
                            "fieldset = /etc/f.fset\n"
                            "source_tag = a,b\n"
                            "source_tag = c\n"
                            "source_tag = d, e\n"
                            "plugin_Tag = a = b\n"
                            "plugin_flush\n"
                            "plugin_=x\n");
    EXPECT_EQ(full.plugin_name, "es");
    EXPECT_EQ(full.name, "dest1");
    EXPECT_EQ(full.host, "10.0.0.1");
    EXPECT_EQ(full.port, 9201);
    EXPECT_EQ(full.batch_mode, 1);
    EXPECT_EQ(full.msgpack_data_layout, "custom");
    EXPECT_EQ(full.counterset, "/etc/c.cset");
    EXPECT_EQ(full.fieldset, "/etc/f.fset");
    // Repeated source_tag lines add up instead of replacing each other. Splitting is at the comma
    // alone, so "d, e" gives "d" and " e" with its blank.
    EXPECT_EQ(Tags(full), "a|b|c|d| e");
    // A value ends at a second equals sign, so "a = b" leaves "a". A plugin_ line without an
    // equals sign gives an empty value, and one without a name is logged and adds no parameter.
    EXPECT_EQ(Params(full), "Tag=a|flush=");
    EXPECT_FALSE(CapturedLog::matching("empty param name in line plugin_=x").empty());
}

TEST_F(FbConfigTest, NumbersAndPrefixMatching)
{
    // A bare "enable" turns the destination on, while "enable =" with nothing after it turns it
    // off, as does the word "no".
    const std::vector<std::pair<std::string, int32_t>> enables = {
        {"enable = 0", 0}, {"enable = no", 0}, {"enable =", 0}, {"enable = 1", 1}, {"enable", 1}};
    for (const auto& c : enables)
        EXPECT_EQ(Read(c.first + "\n").enabled, c.second) << c.first;
    // Keys are matched by their beginning: "names = x" counts as a name line, and what follows the
    // extra letter becomes the name.
    EXPECT_EQ(Read("names = x\n").name, "= x");
    // plugin_name shares its prefix with the plugin_ parameters but must not turn up among them as
    // a parameter called "name".
    EXPECT_EQ(Read("plugin_name=stdout_raw\n").plugin_name, "stdout_raw");
    EXPECT_EQ(Params(*configs_.back()), "");
}

// A refused port leaves the default 0, the same number as an accepted "port = 0", so for the
// refused lines the log is what shows the difference. The last two checks take both ends of the
// range.
TEST_F(FbConfigTest, PortOutsideSixteenBitsCountsAsNoPortLine)
{
    for (const char* text : {"port = 70000\n", "port = -1\n"}) {
        // Without this the second value could pass on the log line of the first.
        CapturedLog::clear();
        EXPECT_EQ(Read(text).port, 0) << text;
        EXPECT_FALSE(CapturedLog::matching("is outside 0 to 65535, ignored").empty());
        EXPECT_FALSE(CapturedLog::matching(dir_ + "/d.exp").empty());
    }
    EXPECT_EQ(Read("port = 0\n").port, 0);
    EXPECT_EQ(Read("port = 65535\n").port, 65535);
}

TEST_F(FbConfigTest, OnlyFilesEndingInExpAreListed)
{
    std::ofstream(dir_ + "/a.exp") << "name = a\n";
    std::ofstream(dir_ + "/a.exp.bak") << "";
    // A directory with a fitting name, which must be left out because only files count.
    fs::create_directory(dir_ + "/b.exp");
    EXPECT_EQ(zur::exporter::getExpFilesNames(dir_), std::vector<std::string>{"a.exp"});
    // A missing folder gives an empty list, and a missing file gives false; neither one throws.
    EXPECT_TRUE(zur::exporter::getExpFilesNames(dir_ + "/missing").empty());
    EXPECT_FALSE(zur::exporter::parseExpFileToConfig(dir_, "none.exp", configs_));
    // A long path is opened whole, never cut.
    const std::string deep = dir_ + "/" + std::string(120, 'd');
    fs::create_directory(deep);
    std::ofstream(deep + "/long.exp") << "name = deep\n";
    ASSERT_TRUE(zur::exporter::parseExpFileToConfig(deep, "long.exp", configs_));
    EXPECT_EQ(configs_.back()->name, "deep");
}

TEST(FbParametersTest, RecordGrowsByPairsOfTwoAddresses)
{
    fluentbit_export_parameters_t* params = fluentbit_export_init_parameters();
    ASSERT_NE(params, nullptr);
    EXPECT_EQ(params->count, 0);
    ASSERT_TRUE(push_parameter(params, "Tag", "x"));
    ASSERT_TRUE(push_parameter(params, "Retry", "3"));
    // Reads the record through its raw bytes to pin the layout: a 4-byte count at offset 0 and an
    // 8-byte pointer at offset 8. Behind it, pair i has its name at index 2i and its value at 2i +
    // 1, so the second pair sits at 2 and 3.
    const auto* raw = reinterpret_cast<const uint8_t*>(params);
    int32_t count;
    memcpy(&count, raw, 4);
    const char* const* pairs;
    memcpy(&pairs, raw + 8, 8);
    EXPECT_EQ(count, 2);
    EXPECT_STREQ(pairs[2], "Retry");
    EXPECT_STREQ(pairs[3], "3");
    // A null name is refused and leaves the count as it was.
    EXPECT_FALSE(push_parameter(params, nullptr, "v"));
    EXPECT_EQ(params->count, 2);
    fluentbit_export_destroy_parameters(params);
}

} // namespace
} // namespace zur::test
