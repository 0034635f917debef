/*
 * Checks when adapter details from a data page are saved as JSON beside the data. Page() builds a
 * page with two adapters, NodeInfoFile receives it together with a directory, and the tests list
 * that directory and read the files back. Whether a file is written depends on the adapter records
 * and the directory, not on the page's timestamp alone. The last test takes the same path through
 * the writer API, after switching the feature on.
 */
#include "data/zur_node_info.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>

#include "data/zur_data_writer_api.h"
#include "data_file_test_support.h"

namespace {

namespace fs = std::filesystem;
using zur::NodeInfoFile;
using zur::test::FilesUnder;
using zur::test::TempDir;
using zur::test::TestPage;

constexpr uint64_t kT = 1700000000000000ULL;

// guid must supply at least 16 characters, which are copied without a terminator. The record is
// zeroed first, so without a second port port_2_guid stays all zero, and the JSON then has no such
// key.
void SetAdapter(zur_data_page_t* page, int index, const char* name, const char* guid, bool second_port)
{
    zur_hca_guids_t& r = page->hca_infos[index];
    std::memset(&r, 0, sizeof(r));
    std::strncpy(r.hca_name, name, sizeof(r.hca_name));
    std::memcpy(r.node_guid, guid, 16);
    std::memcpy(r.system_image_guid, guid, 16);
    std::memcpy(r.port_1_guid, guid, 16);
    if (second_port) std::memcpy(r.port_2_guid, guid, 16);
}

nlohmann::json ReadJson(const std::string& path)
{
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    // Exceptions are turned off, so a missing or malformed file gives a discarded value, for which
    // is_object() is false.
    return nlohmann::json::parse(text.str(), nullptr, false);
}

class NodeInfoTest : public ::testing::Test {
protected:
    // The environment belongs to the whole process. Values inherited from the shell could change
    // the results, and a value set by one test would reach the next without the cleanup in
    // TearDown().
    void SetUp() override
    {
        unsetenv("ZUR_ALLOW_MULTIPLE_NODEINFO");
        unsetenv("ALLOW_MULTIPLE_NODEINFO");
    }
    void TearDown() override { unsetenv("ZUR_ALLOW_MULTIPLE_NODEINFO"); }

    // The guid argument changes only mlx5_0. The second adapter is the same on every page and has
    // one port, so a single differing record is enough to count as a change.
    TestPage Page(uint64_t first, const char* guid)
    {
        TestPage page(720 + 64, 64, 32);
        page.times(first, first);
        SetAdapter(page.page(), 0, "mlx5_0", guid, true);
        SetAdapter(page.page(), 1, "mlx5_1", "00000000000000b2", false);
        return page;
    }

    TempDir dir_;
};

TEST_F(NodeInfoTest, WrittenOnceForUnchangedRecordsAndAgainOnChange)
{
    NodeInfoFile info;
    TestPage a = Page(kT, "00000000000000a1");
    info.updateHostDataIfNeeded(dir_.path(), a.page());
    // Only the timestamp differs here, so no second file appears and the first one keeps kT.
    info.updateHostDataIfNeeded(dir_.path(), Page(kT + 1, "00000000000000a1").page());
    EXPECT_EQ(FilesUnder(dir_.path()), std::vector<std::string>{"nodeinfo.json"});

    const nlohmann::json first = ReadJson(dir_.path() + "/nodeinfo.json");
    EXPECT_EQ(first["timestamp"], kT);
    EXPECT_EQ(first["mlx5_0"]["node_guid"], "00000000000000a1");
    EXPECT_EQ(first["mlx5_0"]["port_2_guid"], "00000000000000a1");
    EXPECT_EQ(first["mlx5_1"]["port_1_guid"], "00000000000000b2");
    EXPECT_FALSE(first["mlx5_1"].contains("port_2_guid"));

    // A changed record goes to a new file named after the page's first timestamp, and
    // nodeinfo.json stays. In the expected list the digit sorts before the j of json.
    info.updateHostDataIfNeeded(dir_.path(), Page(kT + 2, "00000000000000c3").page());
    EXPECT_EQ(FilesUnder(dir_.path()),
              (std::vector<std::string>{"nodeinfo." + std::to_string(kT + 2) + ".json", "nodeinfo.json"}));
    EXPECT_EQ(ReadJson(dir_.path() + "/nodeinfo." + std::to_string(kT + 2) + ".json")["mlx5_0"]["node_guid"],
              "00000000000000c3");
}

TEST_F(NodeInfoTest, ChangeIsNotWrittenWhenMultipleFilesAreRefused)
{
    // Set before the object exists, so the value is in place whether it is read at construction or
    // on an update.
    setenv("ZUR_ALLOW_MULTIPLE_NODEINFO", "0", 1);
    NodeInfoFile info;
    info.updateHostDataIfNeeded(dir_.path(), Page(kT, "00000000000000a1").page());
    info.updateHostDataIfNeeded(dir_.path(), Page(kT + 2, "00000000000000c3").page());
    EXPECT_EQ(FilesUnder(dir_.path()), std::vector<std::string>{"nodeinfo.json"});
    // The refused change must not overwrite the first file either.
    EXPECT_EQ(ReadJson(dir_.path() + "/nodeinfo.json")["mlx5_0"]["node_guid"], "00000000000000a1");
}

TEST_F(NodeInfoTest, NewDirectoryGetsItsOwnFileAndEmptyRecordsGiveOnlyTheTimestamp)
{
    NodeInfoFile info;
    fs::create_directories(dir_.path() + "/day1");
    fs::create_directories(dir_.path() + "/day2");
    TestPage page(720 + 64, 64, 32);
    page.times(kT, kT);
    info.updateHostDataIfNeeded(dir_.path() + "/day1", page.page());
    // The same object and the same page are used again, so the new directory alone causes this
    // second file.
    info.updateHostDataIfNeeded(dir_.path() + "/day2", page.page());
    EXPECT_EQ(FilesUnder(dir_.path()),
              (std::vector<std::string>{"day1/nodeinfo.json", "day2/nodeinfo.json"}));
    const nlohmann::json only = ReadJson(dir_.path() + "/day2/nodeinfo.json");
    ASSERT_TRUE(only.is_object());
    EXPECT_EQ(only.size(), 1u);
    EXPECT_EQ(only["timestamp"], kT);
}

TEST_F(NodeInfoTest, WriterKeepsOneFilePerDataDirectory)
{
    zur_client_id_t id = {};
    zur_data_writer_t* writer = zur_create_writer(&id);
    ASSERT_TRUE(zur_data_writer_set_data_root(writer, dir_.path().c_str()));
    ASSERT_TRUE(zur_data_writer_set_data_path_template(writer, "{{source}}/{{id}}.bin"));
    ASSERT_TRUE(zur_data_writer_set_node_info_enabled(writer, true));
    TestPage page = Page(kT, "00000000000000a1");
    ASSERT_TRUE(zur_writer_on_data_page(writer, page.page(), nullptr));
    // Only the times change between the two pages. Both go into the data file named after kT, and
    // the node info is not repeated.
    ASSERT_TRUE(zur_writer_on_data_page(writer, page.times(kT + 1, kT + 1).page(), nullptr));
    // The writer is destroyed before the listing, so files it might still create while closing
    // would be seen.
    zur_destroy_writer(writer);
    EXPECT_EQ(FilesUnder(dir_.path()),
              (std::vector<std::string>{"host1/" + std::to_string(kT) + ".bin", "host1/nodeinfo.json"}));
}

} // namespace
