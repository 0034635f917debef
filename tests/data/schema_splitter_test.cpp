/*
 * Cuts counters schemas into partitions in three ways, by runs of groups, by a limit on counters
 * and by base counter name, and checks the smaller schemas that come out. The partition builders
 * work out names, sizes and offsets from a JSON value, while the matching subset builders return
 * the reduced JSON itself. A partition is named by the MD5 of its subset's canonical text, which
 * links the computed partitions to the files written later. The last tests run the whole path on
 * disk, from a folder of schemas to a folder of subset files.
 */
#include "data/zur_schema_splitter.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "common/zur_json.h"
#include "file_tools_test_support.h"

namespace {

namespace fs = std::filesystem;
using namespace zur::data;
using zur::test::CountersSchemaDoc;
using zur::test::LogCapture;
using zur::test::TempDir;
using Doc = zur::json::Document;

// Owns a json_value_t, so that it is freed even when a failing ASSERT leaves the test early. The
// pointer constructor takes over what a subset builder returned.
struct Value {
    json_value_t* v;
    explicit Value(json_value_t* value) : v(value) {}
    explicit Value(const Doc& doc) : v(zur::json::NewValue(doc)) {}
    ~Value() { json_value_free(v); }
    // Needs a non-null v, so a test that expects a builder to refuse compares the raw pointer
    // instead.
    const Doc& doc() const { return v->document; }
};

// Flattens the groups in file order, so comparing the result checks the order of counters but not
// where one group ends.
std::vector<std::string> CounterNames(const Doc& doc)
{
    std::vector<std::string> names;
    for (const Doc& g : doc["counter_groups"])
        for (const Doc& c : g["counters"])
            names.push_back(c["name"].get<std::string>());
    return names;
}

TEST(SchemaSplitter, BaseCounterNames)
{
    // Leading "key=value:" parts are dropped one after another, while a plain prefix without "="
    // is dropped once and ends the stripping. So "a=1:b=2:rx_bytes" loses both labels, but
    // "dev:port=1:rx_bytes" loses only "dev:". Nothing may be left over, as with "a=1:".
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"port=1:rx_bytes", "rx_bytes"},
        {"a=1:b=2:rx_bytes", "rx_bytes"},
        {"dev:rx_bytes", "rx_bytes"},
        {"dev:port=1:rx_bytes", "port=1:rx_bytes"},
        {"rx_bytes", "rx_bytes"},
        {"=1:x", "x"},
        {"a=1:", ""},
        {"", ""},
        {"a:b=c", "b=c"},
    };
    for (const auto& [name, base] : cases)
        EXPECT_EQ(SchemaSplitter::BaseCounterName(name), base) << name;
}

TEST(SchemaSplitter, GroupPartitionsAndSubsets)
{
    Doc doc = CountersSchemaDoc({{"g0", {{"a"}, {"b"}}}, {"g1", {{"c", "UINT128"}}}, {"g2", {{"d"}}}});
    doc["counter_groups"][0]["num_counters"] = 99.0; // a group-range subset leaves it alone
    const Value schema(doc);
    // An empty result means that no split is needed: all three groups fit within the limit of 3.
    EXPECT_TRUE(SchemaSplitter::BuildPartitions(schema.v, 3).empty());
    const std::vector<SchemaPartition> parts = SchemaSplitter::BuildPartitions(schema.v, 2);
    ASSERT_EQ(parts.size(), 2u);
    EXPECT_EQ(parts[0].first_group, 0u);
    EXPECT_EQ(parts[0].group_count, 2u);
    EXPECT_EQ(parts[0].data_offset, 0u);
    // Group g0 holds two 8-byte counters and g1 one of 16, which makes 32. The block size adds 16
    // bytes to that.
    EXPECT_EQ(parts[0].data_size, 32u);
    EXPECT_EQ(parts[0].block_size, 48u);
    EXPECT_EQ(parts[1].first_group, 2u);
    EXPECT_EQ(parts[1].group_count, 1u);
    // The second partition starts where the data of the first one ends; offsets do not count the
    // 16 extra bytes of a block.
    EXPECT_EQ(parts[1].data_offset, 32u);
    EXPECT_EQ(parts[1].data_size, 8u);

    const Value subset(SchemaSplitter::BuildSubsetSchemaJson(schema.v, 0, 2));
    ASSERT_NE(subset.v, nullptr);
    EXPECT_EQ(subset.doc()["counter_groups"].size(), 2u);
    EXPECT_EQ(subset.doc()["counter_groups"][0]["num_counters"], 99.0);
    EXPECT_EQ(subset.doc()["title"], doc["title"]);
    // Because the name is derived from the content, any change to the canonical text renames the
    // partitions and their files.
    EXPECT_EQ(parts[0].name, zur::test::Md5Text(zur::json::CanonicalText(subset.doc())));
    const Value no_groups(Doc::object({{"version", "1.5.0"}}));
    EXPECT_EQ(SchemaSplitter::BuildSubsetSchemaJson(no_groups.v, 0, 1), nullptr);
    EXPECT_TRUE(SchemaSplitter::BuildPartitions(no_groups.v, 1).empty());

    Doc empty_group = CountersSchemaDoc({{"g0", {{"a"}}}, {"e", {}}, {"g2", {{"d"}}}});
    LogCapture log;
    // With a limit of 1 the empty group would form a partition without data. The whole call then
    // gives up and returns nothing, even though the other two groups are usable. The range in the
    // message uses zero-based group positions.
    EXPECT_TRUE(SchemaSplitter::BuildPartitions(Value(empty_group).v, 1).empty());
    EXPECT_EQ(log.count("Empty counter group in range 1-1"), 1u);
}

TEST(SchemaSplitter, CounterLimitCutsGroupsAndSizesComeFromTypes)
{
    Doc doc = CountersSchemaDoc({{"g0", {{"a"}, {"b", "UINT128"}, {"c", "STRING", 20}}},
                                 {"g1", {{"d"}, {"e"}, {"f"}, {"g"}, {"h", "INT128"}}}});
    for (Doc& g : doc["counter_groups"])
        for (Doc& c : g["counters"])
            c["offset"] = 999.0; // kept in the subsets, never used for the layout
    const Value schema(doc);
    // Eight counters in total exactly meet the limit, so there is nothing to split.
    EXPECT_TRUE(SchemaSplitter::BuildPartitionsByCounterLimit(schema.v, 8).empty());
    const std::vector<SchemaPartition> parts = SchemaSplitter::BuildPartitionsByCounterLimit(schema.v, 4);
    ASSERT_EQ(parts.size(), 2u);
    EXPECT_EQ(parts[0].data_offset, 0u);
    // The fourth counter is d, the first one of g1, so the cut falls inside that group: a, b, c
    // and d take 8 + 16 + 20 + 8 = 52 bytes.
    EXPECT_EQ(parts[0].data_size, 8u + 16 + 20 + 8);
    EXPECT_EQ(parts[0].counter_count, 4u);
    EXPECT_EQ(parts[1].data_offset, 52u);
    EXPECT_EQ(parts[1].data_size, 3u * 8 + 16);
    EXPECT_EQ(parts[1].block_size, 16u + 40);

    const Value first(SchemaSplitter::BuildSubsetSchemaJsonByCounterRange(schema.v, 0, 4));
    EXPECT_EQ(CounterNames(first.doc()), (std::vector<std::string>{"a", "b", "c", "d"}));
    // Unlike the subset by group range, this one recomputes num_counters, since a group may be
    // cut: g0 keeps three counters and g1 only d.
    EXPECT_EQ(first.doc()["counter_groups"][0]["num_counters"], 3.0);
    EXPECT_EQ(first.doc()["counter_groups"][1]["num_counters"], 1.0);
    EXPECT_EQ(first.doc()["counter_groups"][1]["counters"][0]["offset"], 999.0);
    const Value second(SchemaSplitter::BuildSubsetSchemaJsonByCounterRange(schema.v, 4, 4));
    EXPECT_EQ(CounterNames(second.doc()), (std::vector<std::string>{"e", "f", "g", "h"}));
    // All of g0 lies before counter 4, so the group is left out instead of being kept empty.
    EXPECT_EQ(second.doc()["counter_groups"].size(), 1u);

    // An empty group is kept only strictly inside the range.
    const Value with_empty(CountersSchemaDoc({{"a", {{"x"}}}, {"empty", {}}, {"b", {{"y"}}}}));
    // Counters 0 and 1 are x and y, with the empty group between them, so all three groups stay.
    EXPECT_EQ(Value(SchemaSplitter::BuildSubsetSchemaJsonByCounterRange(with_empty.v, 0, 2))
                  .doc()["counter_groups"]
                  .size(),
              3u);
    // The range starts at y, which puts the empty group outside it; only b is left.
    EXPECT_EQ(Value(SchemaSplitter::BuildSubsetSchemaJsonByCounterRange(with_empty.v, 1, 1))
                  .doc()["counter_groups"]
                  .size(),
              1u);
}

TEST(SchemaSplitter, NamePartitionsScatterTheirSlices)
{
    const Value schema(CountersSchemaDoc({{"g0", {{"port=1:rx_bytes"}, {"port=1:tx_bytes"}}},
                                          {"g1", {{"port=2:rx_bytes"}, {"dev:err", "STRING", 4}}}}));
    // There are three base names, rx_bytes, tx_bytes and err, so a limit of 3 names needs no
    // split.
    EXPECT_TRUE(SchemaSplitter::BuildPartitionsByCounterName(schema.v, 3).empty());
    const std::vector<SchemaPartition> parts = SchemaSplitter::BuildPartitionsByCounterName(schema.v, 1);
    ASSERT_EQ(parts.size(), 3u);
    EXPECT_EQ(parts[0].counter_names, (std::vector<std::string>{"rx_bytes"}));
    // The two rx_bytes counters lie at 0 and 16 with port=1:tx_bytes between them. Their bytes are
    // not adjacent, so each needs a slice of its own.
    ASSERT_EQ(parts[0].scatter_slices.size(), 2u);
    EXPECT_EQ(parts[0].scatter_slices[0].src_offset, 0u);
    EXPECT_EQ(parts[0].scatter_slices[1].src_offset, 16u);
    EXPECT_EQ(parts[0].block_size, 32u);
    EXPECT_EQ(parts[0].counter_count, 2u);
    EXPECT_EQ(parts[2].counter_names, (std::vector<std::string>{"err"}));
    // The string counter err takes 4 bytes, plus the 16 that every block here has on top of its
    // data.
    EXPECT_EQ(parts[2].block_size, 20u);

    // Naming a counter twice must not select it twice.
    const Value subset(SchemaSplitter::BuildSubsetSchemaJsonByNames(schema.v, {"tx_bytes", "tx_bytes"}));
    EXPECT_EQ(CounterNames(subset.doc()), (std::vector<std::string>{"port=1:tx_bytes"}));
    EXPECT_EQ(subset.doc()["counter_groups"][0]["num_counters"], 1.0);
}

class PartitionFilesTest : public ::testing::Test {
protected:
    // Returns every entry of the folder, so a leftover temporary file would show up in the count.
    // Sorting is needed because directory_iterator promises no order.
    std::vector<std::string> SchemaFiles(const std::string& dir)
    {
        std::vector<std::string> files;
        for (const auto& e : fs::directory_iterator(dir))
            files.push_back(e.path().filename().string());
        std::sort(files.begin(), files.end());
        return files;
    }
    TempDir dir_;
};

TEST_F(PartitionFilesTest, SubsetFilesHashToTheirNamesAndAreNeverRewritten)
{
    const Value schema(CountersSchemaDoc({{"g/0", {{"a/x"}, {"b"}}}, {"g1", {{"c"}}}}));
    const std::vector<SchemaPartition> parts = SchemaSplitter::BuildPartitions(schema.v, 1);
    ASSERT_EQ(parts.size(), 2u);
    const std::string out = dir_.path() + "/out";
    fs::create_directories(out);
    const std::string kept = out + "/schema_" + parts[1].name + ".json";
    // Occupies the file name of the second partition beforehand. The write must succeed and still
    // leave these 8 bytes alone, which the size check below confirms.
    std::ofstream(kept) << "not mine";
    ASSERT_TRUE(SchemaSplitter::WritePartitionSchemas(schema.v, parts, out, false));
    const std::string written = out + "/schema_" + parts[0].name + ".json";
    EXPECT_EQ(zur::test::PythonMd5(written), parts[0].name);
    EXPECT_EQ(zur::test::ReadBytes(kept).size(), 8u);
    const std::vector<uint8_t> text = zur::test::ReadBytes(written);
    // The digest is taken over text in which "/" is written as "\/". A file with plain slashes
    // would no longer hash to its name.
    EXPECT_NE(std::string(text.begin(), text.end()).find("a\\/x"), std::string::npos); // the fixed id text
    EXPECT_EQ(SchemaFiles(out).size(), 2u);                                            // no temporary left

    // A folder where the output folder should be: the write fails.
    std::ofstream(dir_.path() + "/plain") << "x";
    LogCapture log;
    EXPECT_FALSE(SchemaSplitter::WritePartitionSchemas(schema.v, parts, dir_.path() + "/plain/sub", false));
    EXPECT_EQ(log.count("[SchemaSplitter] Failed to write " + dir_.path() + "/plain/sub/schema_" +
                        parts[0].name + ".json: "),
              1u);
}

TEST_F(PartitionFilesTest, AllSchemasOfAFolderIncludingTheUnescapedTwin)
{
    const std::string schemas = dir_.path() + "/schemas";
    // A folder whose name looks like a schema file has to be passed over.
    fs::create_directories(schemas + "/schema_folder.json");
    const Doc doc = CountersSchemaDoc({{"g", {{"port=1:rx/s"}, {"port=2:rx/s"}, {"tx"}}}});
    const std::string escaped = zur::test::WriteSchemaFile(schemas, doc);
    // The same document with unescaped slashes: other bytes, hence another id and a second file.
    const std::string plain = zur::test::WriteSchemaFile(schemas, doc, zur::json::Slashes::kPlain);
    const std::string small = zur::test::WriteSchemaFile(schemas, CountersSchemaDoc({{"g", {{"only"}}}}));
    // None of these three may be parsed: a broken schema file makes the call return false. The
    // first one fits the schema_*.json form and is still left out; the other two do not fit it.
    std::ofstream(schemas + "/schema_map.json") << "{broken";
    std::ofstream(schemas + "/other.json") << "{broken";
    std::ofstream(schemas + "/schema_x.txt") << "{broken";

    const std::string out = dir_.path() + "/out/deep";
    PartitionMap map;
    // Creates the missing output folders itself. Even with 0 as the limit, the base names rx/s and
    // tx end up in two separate partitions.
    ASSERT_TRUE(SchemaSplitter::BuildAllPartitions(schemas, out, map, 0, ""));
    ASSERT_EQ(map.size(), 2u);
    ASSERT_EQ(map.count(escaped), 1u);
    ASSERT_EQ(map.count(plain), 1u);
    EXPECT_EQ(map.count(small), 0u); // one name: no split needed
    ASSERT_EQ(map[plain].size(), 2u);
    // Partition names come from canonical text and not from the bytes of the source file, so both
    // twins lead to the same subset files.
    EXPECT_EQ(map[plain][0].name, map[escaped][0].name);
    EXPECT_EQ(map[plain][0].counter_names, (std::vector<std::string>{"rx/s"}));
    for (const SchemaPartition& p : map[escaped])
        EXPECT_EQ(zur::test::PythonMd5(out + "/schema_" + p.name + ".json"), p.name);

    PartitionMap metric;
    // Given a metric name, only the partition for that name is built. The limit of 5 is above the
    // number of names, yet it does not suppress the result.
    ASSERT_TRUE(SchemaSplitter::BuildAllPartitions(schemas, out, metric, 5, "tx"));
    ASSERT_EQ(metric.size(), 2u);
    EXPECT_EQ(metric.count(small), 0u);
    ASSERT_EQ(metric[plain].size(), 1u);
    EXPECT_EQ(metric[plain][0].counter_names, (std::vector<std::string>{"tx"}));
    // The two rx/s counters before tx take 8 bytes each.
    EXPECT_EQ(metric[plain][0].scatter_slices[0].src_offset, 16u);
    PartitionMap none;
    // A metric that no schema contains is not an error; the map just stays empty.
    ASSERT_TRUE(SchemaSplitter::BuildAllPartitions(schemas, out, none, 5, "absent"));
    EXPECT_TRUE(none.empty());

    std::ofstream(schemas + "/schema_bad.json") << "{broken";
    LogCapture log;
    PartitionMap partial;
    EXPECT_FALSE(SchemaSplitter::BuildAllPartitions(schemas, out, partial, 1, ""));
    EXPECT_EQ(log.count("[SchemaSplitter] Failed to parse " + schemas + "/schema_bad.json"), 1u);
    // A missing input folder is reported by an exception, whereas an unparsable file only gives
    // false.
    EXPECT_THROW(SchemaSplitter::BuildAllPartitions(dir_.path() + "/missing", out, partial, 1, ""),
                 fs::filesystem_error);
}

} // namespace
