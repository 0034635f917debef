/*
 * Turns JSON pattern files into tables of name-matching entries and checks how those tables find,
 * shorten and annotate counter names. Each test writes its JSON into a scratch folder, loads a
 * table from there, queries it and releases it with metadata_free. The first test fixes the
 * entries and the lookup rules, the second which folders and files a load accepts, the third how
 * the labels reshape a counters document. They share one sample text, so editing it shifts
 * expected counts and positions in several places.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <string>

#include "common/zur_json.h"
#include "data/zur_schema_metadata.h"

namespace {

// A scratch folder tree, removed with the object.
class Folder {
public:
    Folder()
    {
        // mkdtemp fills in the X characters in place, so this must be a writable array and not a
        // pointer to a literal.
        char pattern[] = "/tmp/zur_metadata_test_XXXXXX";
        path_ = mkdtemp(pattern);
    }
    ~Folder() { std::system(("rm -rf " + path_).c_str()); }
    std::string write(const std::string& relative, const std::string& text) const
    {
        const std::string full = path_ + "/" + relative;
        // The prefix path_ + "/" guarantees at least one slash, so rfind cannot miss. For
        // "metadata/metadata_s.json" the part before the last slash names the subfolder to create.
        const size_t slash = full.rfind('/');
        std::system(("mkdir -p " + full.substr(0, slash)).c_str());
        // The temporary stream closes at the end of this statement, so the text is on disk before
        // a loader opens the file.
        std::ofstream(full) << text;
        return full;
    }
    const std::string& path() const { return path_; }

private:
    std::string path_;
};

const char kHcaFile[] = R"({"metadata_content": {"counters": {"name_match_labels": [
    {"pattern": "^$MATCH:", "index_names": ["hca"], "matches_and_labels": [
        {"pattern_match": ["brx5_0"], "labels": {"rack": "r1", "n": 3}},
        {"pattern_match": ["brx5_0:1"], "index_names": ["hca", "port", "lane"], "index_values": ["x"]}]},
    {"pattern": "exact_$MATCH$", "matches_and_labels": [{"pattern_match": ["one"]}]},
    {"pattern": "$MATCH-$MATCH-$MATCH", "matches_and_labels": [{"pattern_match": ["a", 5]}]},
    {"matches_and_labels": [{"pattern_match": ["skipped"]}]}
]}}})";

TEST(SchemaMetadataTest, EntriesFromPatterns)
{
    Folder folder;
    folder.write("metadata_hca.json", kHcaFile);
    metadata_t* table = metadata_load_for_schema(folder.path().c_str(), "hca");
    ASSERT_NE(table, nullptr);
    // The first pattern yields two entries, the next two yield one each, and the last block has no
    // pattern and is skipped: 2 + 1 + 1 = 4.
    ASSERT_EQ(table->count, 4);
    EXPECT_STREQ(table->entries[0].name, "brx5_0:");
    EXPECT_FALSE(table->entries[0].exact);
    ASSERT_EQ(table->entries[0].num_index_pairs, 1);
    EXPECT_STREQ(table->entries[0].index_pairs[0].key, "hca");
    EXPECT_STREQ(table->entries[0].index_pairs[0].value, "brx5_0");
    ASSERT_EQ(table->entries[0].num_label_pairs, 2);
    EXPECT_STREQ(table->entries[0].label_pairs[1].key, "n");
    // In the sample "n" is the number 3, not a string; the pair is kept but its value comes out
    // empty.
    EXPECT_STREQ(table->entries[0].label_pairs[1].value, "");
    // Three names but one value: one pair, its value from index_values.
    ASSERT_EQ(table->entries[1].num_index_pairs, 1);
    EXPECT_STREQ(table->entries[1].index_pairs[0].value, "x");
    EXPECT_STREQ(table->entries[2].name, "exact_one");
    EXPECT_TRUE(table->entries[2].exact);
    // The first $MATCH becomes "a"; the number 5 and the absent third element each leave nothing,
    // so only the dashes remain.
    EXPECT_STREQ(table->entries[3].name, "a--");

    // The longer prefix wins; an exact entry matches only its own name.
    const metadata_entry_t* port = metadata_find_entry(table, "brx5_0:1:rx");
    EXPECT_EQ(port, &table->entries[1]);
    EXPECT_STREQ(metadata_display_name(port, "brx5_0:1:rx"), "rx");
    const metadata_entry_t* hca = metadata_find_entry(table, "brx5_0:temp");
    EXPECT_EQ(hca, &table->entries[0]);
    EXPECT_STREQ(metadata_display_name(hca, "brx5_0:temp"), "temp");
    // Cutting the prefix here would leave an empty name, so the full name is shown instead.
    EXPECT_STREQ(metadata_display_name(metadata_find_entry(table, "brx5_0:"), "brx5_0:"), "brx5_0:");
    EXPECT_EQ(metadata_find_entry(table, "exact_one"), &table->entries[2]);
    EXPECT_STREQ(metadata_display_name(&table->entries[2], "exact_one"), "exact_one");
    EXPECT_EQ(metadata_find_entry(table, "exact_one_more"), nullptr);
    metadata_free(table);
}

TEST(SchemaMetadataTest, DirectoriesAndRefusals)
{
    Folder folder;
    folder.write("metadata/metadata_s.json", kHcaFile);
    // Written only to bring the schema folder into being; the metadata itself lies in the sibling
    // folder "metadata".
    folder.write("schema/keep", "");
    const std::string schema_dir = folder.path() + "/schema/";
    metadata_t* beside = metadata_load_for_schema_via_schema_dir(schema_dir.c_str(), "s");
    ASSERT_NE(beside, nullptr);
    metadata_free(beside);
    folder.write("schema/metadata_t.json", kHcaFile);
    metadata_t* inside = metadata_load_for_schema_via_schema_dir(schema_dir.c_str(), "t");
    ASSERT_NE(inside, nullptr);
    metadata_free(inside);
    // An empty schema name is refused, although the folder does hold metadata files.
    EXPECT_EQ(metadata_load_for_schema_via_schema_dir(schema_dir.c_str(), ""), nullptr);

    metadata_t* single = metadata_load_from_dir((folder.path() + "/metadata").c_str());
    ASSERT_NE(single, nullptr);
    EXPECT_EQ(single->count, 4);
    metadata_free(single);
    // Without a schema name the loader needs a single candidate; this second file makes the choice
    // ambiguous and the load returns null.
    folder.write("metadata/metadata_u.json", kHcaFile);
    EXPECT_EQ(metadata_load_from_dir((folder.path() + "/metadata").c_str()), nullptr);

    folder.write("bad/metadata_x.json", "{not json");
    EXPECT_EQ(metadata_load_for_schema((folder.path() + "/bad").c_str(), "x"), nullptr);
    // A well-formed file that yields no entries is refused just like broken JSON.
    folder.write("empty/metadata_x.json", R"({"metadata_content": {"counters": {"name_match_labels": []}}})");
    EXPECT_EQ(metadata_load_for_schema((folder.path() + "/empty").c_str(), "x"), nullptr);
}

TEST(SchemaMetadataTest, EnrichCountersJson)
{
    Folder folder;
    folder.write("metadata_hca.json", kHcaFile);
    metadata_t* table = metadata_load_for_schema(folder.path().c_str(), "hca");
    ASSERT_NE(table, nullptr);
    json_value_t* value = zur::json::NewValue(zur::json::Parse(R"({"groups": [{"labels": {"x": 1},
        "counter_sets": [{"brx5_0:rx": 5, "other": 1}]}]})"));
    ASSERT_EQ(metadata_enrich_counters_json(value, table), value);
    // Each counter set becomes an array: the matched counter gets an object with its shortened
    // name, indexes and labels, and the unmatched "other" goes into an object of its own. The
    // group's own "labels" member is dropped.
    EXPECT_EQ(
        zur::json::CompactText(value->document),
        R"({"groups":[{"counter_sets":[[{"rx":5,"indexes":{"hca":"brx5_0"},"labels":{"rack":"r1","n":""}},)"
        R"({"other":1}]]}]})");
    json_value_free(value);
    metadata_free(table);
}

} // namespace
