// Label lookup from counters blocks: key resolution, the all-types file,
// the per-source table.

#include <gtest/gtest.h>

#include <cstdlib>

#include "metadata/zur_metadata_labels.h"
#include "metadata_fixture.h"
#include "serializers/prometheus_fixture.h"

namespace {

using zur::data::MetadataFile;
using zur::data::MetadataKeyGroups;
using zur::data::MetadataStorage;
using zur::test::Block;
using zur::test::MakeCounter;
using zur::test::MakeSet;
using zur::test::TempDir;

const bool kEnvironment = [] {
    setenv("ZUR_METADATA_CHECK_FILE_RATE_SEC", "0", 1);
    unsetenv("ZUR_METADATA_KEY_FIELDS");
    return true;
}();

zur::data::CounterSet PortSet(const std::string& typeName)
{
    auto guid = MakeCounter("port_guid", 8, ZUR_BUILTIN_UINT64);
    guid.is_hex_ = true;
    auto second = MakeCounter("node_guid", 24, ZUR_BUILTIN_UINT64);
    second.is_hex_ = true;
    return MakeSet(typeName, {MakeCounter("rx", 32, ZUR_BUILTIN_UINT64)},
                   {guid, MakeCounter("port_num", 16, ZUR_BUILTIN_UINT32), second});
}

Block PortBlock()
{
    Block block;
    block.put<uint64_t>(8, 0x0011223344556677ULL).put<uint32_t>(16, 1).put<uint64_t>(24, 0xabcULL);
    return block;
}

TEST(MetadataLookup, KeyFromCounterValues)
{
    ASSERT_TRUE(kEnvironment);
    struct Case {
        const char* name;
        MetadataKeyGroups groups;
        const char* rowKey;
        bool found;
    };
    const std::vector<Case> cases = {
        {"hex guid and port: only the leading 0x is dropped",
         {{"port_guid"}, {"port_number", "port_num"}},
         "0011223344556677_1",
         true},
        {"a second hex field keeps its 0x", {{"port_num"}, {"node_guid"}}, "1_0x0000000000000abc", true},
        {"type name and source id pseudo fields", {{"data_type"}, {"port_num"}}, "ports_1", true},
        {"a missing field gives nothing", {{"port_guid"}, {"no_such"}}, "0011223344556677", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        MetadataFile file("s", {}, nullptr);
        file.with_indexFields(c.groups);
        file.with_metadata("s", {{c.rowKey, {{"role", "uplink"}}}});
        const auto set = PortSet("ports");
        const Block block = PortBlock();
        const auto labels = file.getMetadata("src", set, block.data());
        EXPECT_EQ(labels.empty(), !c.found);
        if (c.found) {
            EXPECT_EQ(labels.at("role"), "uplink");
        } else {
            std::lock_guard<std::mutex> lock(file.mutex_);
            EXPECT_TRUE(file.counter_index_cache_.at(set.id_).empty());
        }
    }
}

TEST(MetadataLookup, SourceIdAsTheWholeKeyOnlyThroughKeyFields)
{
    const auto set = PortSet("ports");
    const Block block = PortBlock();
    MetadataFile viaFields("s", {}, nullptr);
    viaFields.with_indexFields({{"Source_ID"}});
    viaFields.with_metadata("s", {{"hostA", {{"rack", "r1"}}}});
    EXPECT_EQ(viaFields.getMetadata("hostA", set, block.data()).at("rack"), "r1");

    // Given only to the constructor, the group names a counter.
    MetadataFile viaConstructor("s", {{"source_id"}}, nullptr);
    viaConstructor.with_metadata("s", {{"hostA", {{"rack", "r1"}}}});
    EXPECT_TRUE(viaConstructor.getMetadata("hostA", set, block.data()).empty());
}

TEST(MetadataLookup, ContributionsReplaceBySource)
{
    MetadataFile file("a", {{"k"}}, nullptr);
    file.with_metadata("a", {{"k1", {{"l", "a"}}}, {"k2", {{"l", "a"}}}});
    file.with_metadata("b", {{"k2", {{"l", "b"}}}, {"k3", {{"l", "b"}}}});
    // Present rows stay; a refreshed source drops its old keys first.
    EXPECT_EQ(file.rows_.at("k2").at("l"), "a");
    file.with_metadata("b", {{"k2", {{"l", "b"}}}});
    EXPECT_EQ(file.rows_.at("k2").at("l"), "b");
    EXPECT_EQ(file.rows_.count("k3"), 0u);
    // An empty contribution of a known source keeps its rows.
    file.with_metadata("b", {});
    EXPECT_EQ(file.rows_.count("k2"), 1u);
}

TEST(MetadataLookup, SpecificTypeFilesWinOverTheAllTypesFile)
{
    TempDir dir;
    MetadataStorage storage;
    ASSERT_TRUE(storage.insert(
        dir.write("m.txt",
                  "#type_name:\n0011223344556677_1|scope|all\n#type_name: ^ports$\n0011223344556677_1|scope|"
                  "ports\n#type_name: other\nx|scope|other\n"),
        "root"));
    ASSERT_TRUE(storage.refresh());
    const Block block = PortBlock();
    EXPECT_EQ(storage.getMetadata("s", PortSet("ports"), block.data()).at("scope"), "ports");
    EXPECT_EQ(storage.getMetadata("s", PortSet("hosts"), block.data()).at("scope"), "all");
    // The type's own file has no row: the per-source file answers.
    auto perSource = std::make_shared<MetadataFile>("dev", MetadataKeyGroups{{"source_id"}}, nullptr);
    perSource->with_indexFields({{"source_id"}});
    perSource->with_metadata("dev", {{"s", {{"device", "mlx"}}}});
    storage.source_files_["s"] = perSource;
    EXPECT_EQ(storage.getMetadata("s", PortSet("other"), block.data()).at("device"), "mlx");
    EXPECT_TRUE(storage.getMetadata("t", PortSet("other"), block.data()).empty());
}

TEST(MetadataLookup, NoFilesGiveNoLabels)
{
    MetadataStorage storage;
    const Block block = PortBlock();
    EXPECT_TRUE(storage.getMetadata("s", PortSet("ports"), block.data()).empty());
}

} // namespace

namespace {

TEST(MetadataFileText, BlockWithoutKeyGroupsStillWritesItsKeyIndexLine)
{
    zur::data::MetadataFile file("s", {}, nullptr);
    file.with_metadata("s", {{"b", {{"z", "1"}, {"a", "2"}}}, {"a", {}}});
    std::ostringstream named, all;
    file.serializeTxt(named, "x");
    file.serializeTxt(all, "");
    EXPECT_EQ(named.str(), "#key_indexes: \na\nb|a|2|z|1\n");
    EXPECT_EQ(all.str(), "a\nb|a|2|z|1\n");
}

} // namespace
