/*
 * Checks how zur::FieldSet flattens schemas into field lists, selects fields by token lines and
 * caches the result for each schema. Tests build types with SchemaBuilder, pass them to a set
 * through initializeFromLines or an update call, then read back layouts, selections or caches.
 * Cache entries are found by two indexes, the schema slot from GetSchemaId and the type index from
 * add. PrepareAccess makes one cached type current, so it runs before a test reads fields or
 * counts from field_set_.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "common/captured_log.h"
#include "data/zur_schema_manager.h"
#include "sets/sets_test_support.h"
#include "sets/zur_field_set.h"

namespace {

using zur::test::CapturedLog;
using zur::test::SchemaBuilder;

struct Expected {
    std::string name;
    uint64_t offset;
    uint32_t type;
    uint64_t array_length;
};

// Leaves out skip and index, so a layout comparison does not depend on which fields the tokens
// selected.
std::vector<Expected> Shape(const std::vector<field_t>& fields)
{
    std::vector<Expected> shape;
    for (const field_t& f : fields)
        shape.push_back({f.name, f.offset, f.field_type, f.array_length});
    return shape;
}

bool operator==(const Expected& a, const Expected& b)
{
    return a.name == b.name && a.offset == b.offset && a.type == b.type && a.array_length == b.array_length;
}

// GoogleTest finds this through the namespace of Expected and prints mismatches with it instead of
// raw bytes.
std::ostream& operator<<(std::ostream& out, const Expected& e)
{
    return out << e.name << "@" << e.offset << " type " << e.type << " len " << e.array_length;
}

// name -> (selected, index)
std::vector<std::pair<std::string, uint64_t>> Selected(const std::vector<field_t>& fields)
{
    std::vector<std::pair<std::string, uint64_t>> selected;
    for (const field_t& f : fields)
        if (!f.skip) selected.emplace_back(f.name, f.index);
    return selected;
}

// The log function is not tied to a FieldSet, so each test installs the capture and TearDown
// replaces it again.
class FieldSetSchemaTest : public ::testing::Test {
protected:
    void SetUp() override { CapturedLog::install(ZUR_LOG_LEVEL_WARNING); }
    void TearDown() override { zur_set_log_func(nullptr, ZUR_LOG_LEVEL_WARNING); }
};

TEST_F(FieldSetSchemaTest, FlattensArraysCharactersAndNestedTypes)
{
    SchemaBuilder b;
    const int inner = b.add("inner", {{"y", "uint32_t"}, {"x", "uint32_t"}});
    const int rec = b.add("rec", {{"x", "uint64_t"},
                                  {"a", "uint64_t", 3},
                                  {"name", "char", 16},
                                  {"none", "uint64_t", 0},
                                  {"zero", "char", 0},
                                  {"pair", "inner", 2}});
    const int outer = b.add("outer", {{"p", "uint64_t"}, {"q", "uint64_t"}, {"s", "inner"}});
    ASSERT_GE(inner, 0);
    ASSERT_GE(rec, 0);
    ASSERT_GE(outer, 0);

    zur::FieldSet set;
    set.initializeFromLines(b.schema(), {});
    // Offsets are running sums: a fills bytes 8 to 31 and name 32 to 47. One inner takes 8 bytes,
    // so pair.1.x sits at 48 + 8 + 4 = 60. The empty array none yields no entry, whereas the empty
    // character field zero stays, with length 0 and no space of its own.
    const std::vector<Expected> rec_fields = {
        {"x", 0, 21, 1},         {"a.0", 8, 21, 3},      {"a.1", 16, 21, 3},      {"a.2", 24, 21, 3},
        {"name", 32, 2, 16},     {"zero", 48, 2, 0},     {"pair.0.y", 48, 20, 1}, {"pair.0.x", 52, 20, 1},
        {"pair.1.y", 56, 20, 1}, {"pair.1.x", 60, 20, 1}};
    EXPECT_EQ(Shape(set.getFields(b.schema(), rec)), rec_fields);
    const std::vector<Expected> outer_fields = {
        {"p", 0, 21, 1}, {"q", 8, 21, 1}, {"s.y", 16, 20, 1}, {"s.x", 20, 20, 1}};
    EXPECT_EQ(Shape(set.getFields(b.schema(), outer)), outer_fields);

    std::set<std::string> nested;
    set.GetAllTypeNames(b.schema()->types[outer], nested);
    EXPECT_EQ(nested, std::set<std::string>{"inner"});
    // outer takes 8 + 8 + 8 = 24 bytes and rec takes 64, so the member describes the type handled
    // last.
    EXPECT_EQ(set.type_size_, 24u);

    // Without tokens every field is selected, numbered in order.
    const std::vector<field_t> fields = set.getFields(b.schema(), outer);
    for (size_t i = 0; i < fields.size(); ++i) {
        EXPECT_FALSE(fields[i].skip);
        EXPECT_EQ(fields[i].index, i + 1);
    }
}

TEST_F(FieldSetSchemaTest, SelectsByTokensWithExclusions)
{
    SchemaBuilder b;
    const int arr = b.add("arr", {{"a", "uint64_t", 3}});
    // The token a takes in a.0 to a.2, a leading minus removes, and with nothing but removals the
    // rest stays selected. Token order has no effect: with a.2 listed before a, a.2 still appears
    // once, as number 3. A token without a match selects nothing.
    struct Case {
        std::vector<std::string> lines;
        std::vector<std::pair<std::string, uint64_t>> selected;
    } cases[] = {
        {{"a", "-a.1"}, {{"a.0", 1}, {"a.2", 2}}},
        {{"-a.1"}, {{"a.0", 1}, {"a.2", 2}}},
        {{"a.2", "a"}, {{"a.0", 1}, {"a.1", 2}, {"a.2", 3}}},
        {{"^a.1$"}, {{"a.1", 1}}},
        {{"b"}, {}},
    };
    for (const Case& c : cases) {
        zur::FieldSet set;
        set.initializeFromLines(b.schema(), c.lines);
        const std::vector<field_t> fields = set.getFields(b.schema(), arr);
        EXPECT_EQ(Selected(fields), c.selected) << c.lines.front();
        // Fatal on failure, because the next line reads slot 0 without a bounds check.
        ASSERT_EQ(set.GetSchemaId(b.schema()), 0);
        EXPECT_EQ(set.num_included_cache_[0][arr], c.selected.size());
    }
}

TEST_F(FieldSetSchemaTest, AliasesPointAtPositionsAndMetaIds)
{
    SchemaBuilder b;
    const int arr = b.add("arr", {{"a", "uint64_t", 3}, {"b", "uint8_t"}});
    zur::FieldSet set;
    set.initializeFromLines(b.schema(), {"[arr]", "last=^b$", "mid=a.1", "meta_field_alias:timestamp=ts",
                                         "meta_field_alias:type_name=tn", "meta_field_alias:nothing=x"});
    // Alias indexes are positions from 0 in the full list a.0, a.1, a.2, b, skipped fields
    // included, so b is 3. The index of a selected field counts from 1 over selected fields only,
    // so there b is 2.
    EXPECT_EQ(set.field_alias_index_by_type_["arr"],
              (std::map<std::string, int32_t>{{"last", 3}, {"mid", 1}}));
    // Meta aliases hold the id of the built-in name, 0 for timestamp and 2 for type_name. An
    // unknown name such as nothing leaves no entry.
    EXPECT_EQ(set.meta_alias_index_by_type_["arr"], (std::map<std::string, int32_t>{{"ts", 0}, {"tn", 2}}));
    EXPECT_EQ(Selected(set.getFields(b.schema(), arr)),
              (std::vector<std::pair<std::string, uint64_t>>{{"a.1", 1}, {"b", 2}}));
}

TEST_F(FieldSetSchemaTest, UncoveredTypesSelectNothing)
{
    SchemaBuilder b;
    const int fan = b.add("fan", {{"rpm", "uint64_t"}});
    const int power = b.add("power", {{"watts", "uint64_t"}});
    const int board = b.add("board", {{"id", "uint64_t"}, {"psu", "power"}});
    zur::FieldSet set;
    set.initializeFromLines(b.schema(), {"[power]", "watts"});
    for (const field_t& f : set.getFields(b.schema(), fan))
        EXPECT_TRUE(f.skip);
    EXPECT_EQ(set.num_included_cache_[0][fan], 0u);
    EXPECT_EQ(set.PrepareAccess(0, fan), 0u);
    // A type holding a covered type is covered, with its own and the
    // default patterns only.
    EXPECT_EQ(set.num_included_cache_[0][board], 2u);
    // Returns the size of the type, or 0 for one that is not covered as above, and loads its
    // fields into field_set_.
    EXPECT_EQ(set.PrepareAccess(0, power), 8u);
    EXPECT_EQ(Selected(set.field_set_->fields),
              (std::vector<std::pair<std::string, uint64_t>>{{"watts", 1}}));
    EXPECT_EQ(set.type_names_cache_[0][board], "board");
}

TEST_F(FieldSetSchemaTest, EventBlocksFindTheirSchemaAndType)
{
    SchemaBuilder b;
    const int t = b.add("t", {{"v", "uint64_t"}, {"w", "uint32_t"}});
    zur::FieldSet set;
    set.initializeFromLines(b.schema(), {"w"});
    zur_schema_block_t block = {};
    // With 14 ids the last usable index is 13, the slot filled on the next line.
    block.num_schema_ids = 14;
    memcpy(block.schema_ids[13], b.schema()->md5_digest, ZUR_SCHEMA_ID_SIZE);
    zur_event_header_t header = {};
    header.schema_index = 13;
    header.type_index = static_cast<uint16_t>(t);
    EXPECT_EQ(set.GetSchemaId(&header, &block), 0);
    EXPECT_EQ(set.GetSchemaId(&header), -1); // nothing saved yet
    // Overloads without a block argument resolve the header against the block saved here.
    set.SaveLastSchemaBlock(&block);
    EXPECT_EQ(set.GetSchemaId(&header), 0);
    EXPECT_EQ(set.GetTypeSize(&header), 12u);
    EXPECT_EQ(set.getFields(&header, &block).size(), 2u);
    EXPECT_EQ(set.PrepareAccess(0, static_cast<unsigned short>(t)), 12u);
    EXPECT_EQ(set.field_set_->num_included, 1u);
    EXPECT_EQ(set.GetSchemaId(b.schema()->schema_id_str), 0);

    CapturedLog::clear();
    header.schema_index = 14;
    EXPECT_EQ(set.GetSchemaId(&header, &block), -1);
    EXPECT_EQ(set.GetTypeSize(&header, &block), 0u);
    header.schema_index = 12; // an id the field set has not seen
    EXPECT_EQ(set.GetSchemaId(&header, &block), -1);
    EXPECT_TRUE(set.getFields(&header, &block).empty());
    const std::vector<std::string> log = CapturedLog::snapshot();
    // The two calls with index 14 log first, so the message for index 12 stands third. This check
    // guards the reads of log[0] and log[2].
    ASSERT_GE(log.size(), 3u);
    EXPECT_EQ(log[0], "[GetSchemaId] data block schema_index is corrupted = 14, should be less that 14");
    EXPECT_EQ(log[2], "[GetSchemaId] cannot find schema idx! schema_id = 00000000000000000000000000000000, "
                      "event_block_header->schema_index = 12");

    // Indexes beyond their slot answer empty, never read outside.
    header.schema_index = 13;
    header.type_index = 999;
    EXPECT_EQ(set.GetTypeSize(&header, &block), 0u);
    EXPECT_TRUE(set.getFields(&header, &block).empty());
    EXPECT_EQ(set.PrepareAccess(0, 999), 0u);
    EXPECT_EQ(set.PrepareAccess(7, 0), 0u);
    EXPECT_TRUE(set.getFields(b.schema(), 200).empty());
}

TEST_F(FieldSetSchemaTest, RepeatedAndForcedUpdates)
{
    SchemaBuilder b;
    b.add("t", {{"v", "uint64_t"}});
    zur::FieldSet set;
    set.updateWithNewSchema(b.schema());
    set.updateWithNewSchema(b.schema());
    EXPECT_EQ(set.fields_cache_.size(), 1u);
    set.updateWithNewSchemas(b.types(), false);
    EXPECT_EQ(set.fields_cache_.size(), 1u);
    // Forcing adds a slot even for a known id, so two calls grow the cache from 1 to 3, and the id
    // then leads to the newest slot, 2.
    set.updateWithNewSchemas(b.types(), true);
    set.updateWithNewSchemas(b.types(), true);
    EXPECT_EQ(set.fields_cache_.size(), 3u);
    EXPECT_EQ(set.type_names_cache_.size(), 3u);
    EXPECT_EQ(set.GetSchemaId(b.schema()), 2);
    set.clearSchemaCache();
    EXPECT_EQ(set.GetSchemaId(b.schema()), -1);
    EXPECT_TRUE(set.fields_cache_.empty());
}

TEST_F(FieldSetSchemaTest, EmptyStringsAreSkippedForGpuEventsFromTypeSystemsAndPages)
{
    SchemaBuilder b;
    b.add("korvex_smi_event_x", {{"name", "char", 8}});
    zur::FieldSet one;
    one.updateWithNewSchema(b.schema());
    // This path leaves the flag unset, although the same schema sets it when it arrives through
    // its type system.
    EXPECT_FALSE(one.field_set_->skip_empty_strings);
    zur::FieldSet all;
    all.updateWithNewSchemas(b.types(), false);
    EXPECT_TRUE(all.field_set_->skip_empty_strings);

    // The schemas of a page, resolved through the schema manager.
    zur_type_system_t* types = zur_create_type_system();
    uint8_t position = 0;
    zur_schema_t* schema = zur_type_system_add_schema(types, "gpu", 0, &position);
    const zur_type_field_info_t field = {"name", "", "char", 0, 8};
    uint8_t index = 0;
    ASSERT_EQ(zur_schema_add_type(schema, "korvex_smi_event_y", &field, 1, &index), 0);
    // Must run after the type is added and before md5_digest is copied, since the block has to
    // carry the digest the manager looks up.
    zur_type_system_update_md5_hashes(types);
    zur::SchemaManager manager;
    // From here the shared pointer owns the type system, so the raw types and schema pointers are
    // usable only while a copy of it lives.
    manager.appendTypeSystem(std::shared_ptr<const zur_type_system_t>(types, [](const zur_type_system_t* ts) {
        zur_destroy_type_system(const_cast<zur_type_system_t*>(ts));
    }));
    zur_schema_block_t block = {};
    block.num_schema_ids = 2;
    memcpy(block.schema_ids[0], schema->md5_digest, ZUR_SCHEMA_ID_SIZE);
    block.schema_ids[1][0] = 0x42; // unknown to the manager: skipped, asked again later
    zur::FieldSet page;
    page.updateWithNewSchemas_yrn(&manager); // nothing saved: nothing happens
    EXPECT_TRUE(page.fields_cache_.empty());
    page.SaveLastSchemaBlock(&block);
    page.updateWithNewSchemas_yrn(&manager);
    EXPECT_EQ(page.fields_cache_.size(), 1u);
    EXPECT_EQ(page.GetSchemaId(schema), 0);
    EXPECT_TRUE(page.field_set_->skip_empty_strings);
    page.updateWithNewSchemas_yrn(&manager);
    EXPECT_EQ(page.fields_cache_.size(), 1u);
}

TEST_F(FieldSetSchemaTest, TheOneByteCacheIndexNeverWrapsOntoALiveSlot)
{
    SchemaBuilder b;
    b.add("t", {{"v", "uint64_t"}});
    zur::FieldSet set;
    for (int i = 0; i < 256; ++i) {
        // A new id string makes the same schema count as a new one, since the cache tells schemas
        // apart by it.
        snprintf(b.schema()->schema_id_str, sizeof b.schema()->schema_id_str, "%032x", i);
        set.updateWithNewSchema(b.schema());
        // Rounds 0 to 254 fill slots 0 to 254, so id and slot agree. Round 255 lands in slot 0 and
        // is checked after the loop.
        if (i < 255) {
            ASSERT_EQ(set.GetSchemaId(b.schema()), i);
        }
    }
    // The 256th emptied the cache and started over at 0.
    EXPECT_EQ(set.fields_cache_.size(), 1u);
    EXPECT_EQ(set.schema_ids_.size(), 1u);
    EXPECT_EQ(set.GetSchemaId(b.schema()), 0);
    EXPECT_EQ(CapturedLog::count_prefix("[updateWithNewSchema] schema cache of field set"), 1u);
    // One slot is taken at the start, so the cache holds 255 at i = 509 and is emptied again at i
    // = 510. The count of 1 below shows that the warning is not repeated.
    for (int i = 256; i < 520; ++i) {
        snprintf(b.schema()->schema_id_str, sizeof b.schema()->schema_id_str, "%032x", i);
        set.updateWithNewSchema(b.schema());
        ASSERT_LT(set.fields_cache_.size(), 256u);
    }
    EXPECT_EQ(CapturedLog::count_prefix("[updateWithNewSchema] schema cache of field set"), 1u);
}

TEST_F(FieldSetSchemaTest, CopiesAreIndependent)
{
    SchemaBuilder b;
    const int t = b.add("t", {{"v", "uint64_t"}, {"w", "uint64_t"}});
    zur::FieldSet set;
    set.initializeFromLines(b.schema(), {"v"});
    zur::FieldSet copy(set);
    // This call and the next change the copy only; the original must still find its schema
    // afterwards.
    copy.PrepareAccess(0, static_cast<unsigned short>(t));
    copy.clearSchemaCache();
    EXPECT_EQ(set.GetSchemaId(b.schema()), 0);
    EXPECT_NE(copy.field_set_.get(), set.field_set_.get());
    EXPECT_EQ(set.meta_field_names_.at(3), "source");
}

TEST_F(FieldSetSchemaTest, PrintsToStandardOutput)
{
    SchemaBuilder b;
    const int t = b.add("t", {{"v", "uint64_t"}, {"s", "char", 4}});
    zur::FieldSet set;
    set.initializeFromLines(b.schema(), {"v"});
    // PrintFieldSet shows the current type, so this comes first. Skipped fields are printed too,
    // with skip = 1.
    set.PrepareAccess(0, static_cast<unsigned short>(t));
    testing::internal::CaptureStdout();
    set.PrintFieldSet();
    const std::string text = testing::internal::GetCapturedStdout();
    EXPECT_EQ(text, "\n\n[PRINT FIELD SET]:\n"
                    "\n\n[PRINT FIELD SET]:\n"
                    "num_included = 1\n"
                    "field:\n"
                    "      name         = v\n"
                    "      skip         = 0\n"
                    "      name_len     = 1\n"
                    "      data_str_len = 0\n"
                    "      offset       = 0\n"
                    "      field_type   = uint64_t\n"
                    "field:\n"
                    "      name         = s\n"
                    "      skip         = 1\n"
                    "      name_len     = 1\n"
                    "      data_str_len = 0\n"
                    "      offset       = 8\n"
                    "      field_type   = char\n"
                    "\n");
}

} // namespace
