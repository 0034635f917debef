/*
 * Checks how schemas and type systems become JSON text and how their 16-byte ids follow from the
 * MD5 of that text. Small helpers copy C results into std::string values and free them, so an id
 * from the library can be set against a digest of text the test holds. The fixture tests build a
 * schema, render it, hash it and read it back. The table tests go the other way: builder functions
 * compose JSON documents that the decoders must accept or refuse. The last test turns the raw
 * bytes of one record into JSON.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "common/zur_json.h"
#include "common/zur_md5.h"
#include "data/page_test_support.h"
#include "data/zur_schema.h"
#include "data/zur_schema_json.h"
#include "data/zur_type_system.h"

namespace {

using zur::test::LogCapture;

// Text form of a 16-byte id; the buffer holds its 32 hex digits and the terminating zero.
std::string Hex(const uint8_t* id)
{
    char text[33];
    zur_schema_id_to_schema_string(id, text);
    return text;
}

// The reference digest the ids are compared with. It covers the exact bytes of `text` without a
// terminator, so a changed space or key order gives another result.
std::string Md5Hex(const std::string& text)
{
    char out[33];
    zur_HexMD5(text.data(), text.size(), out);
    return out;
}

// Asks for the indented form, which the Python check compares byte for byte. The C string is
// copied before it is freed; a null result becomes an empty string, which a caller has to test for
// before relying on the text.
std::string TypeSystemText(const zur_type_system_t* ts)
{
    char* text = zur_type_system_serialize(ts, true);
    std::string out = text ? text : "";
    json_free_serialized_string(text);
    return out;
}

// Canonical text of one schema, the input of its id. The text is made while the JSON value is
// still alive, and a schema that can't be turned into JSON gives an empty string.
std::string SchemaText(const zur_schema_t* schema)
{
    json_value_t* value = zur_schema_jsonify(schema);
    if (!value) return {};
    std::string text = zur::json::CanonicalText(value->document);
    json_value_free(value);
    return text;
}

// Describes one field for zur_schema_add_type. A `length` of 1 is a single value and a larger one
// an array: "char" with length 8 takes 8 bytes.
zur_type_field_info_t Field(const char* name, const char* description, const char* type, uint16_t length = 1)
{
    return zur_type_field_info_t{name, description, type, 0, length};
}

// Gives each test its own type system, freed in TearDown together with the schemas added to it.
// Slot 0 of `schemas` holds the built-in types and isn't counted, so after one added schema
// num_schemas is 1 and that schema is schemas[1].
class SchemaJsonTest : public ::testing::Test {
protected:
    void SetUp() override { ts_ = zur_create_type_system(); }
    void TearDown() override { zur_destroy_type_system(ts_); }

    // Adds provider "prov" with one type "t" of 16 bytes: 8 for port_guid and 8 for the char
    // array. The description is the part the tests vary, to get special characters into the hashed
    // text. The result belongs to ts_ and must not be destroyed by the caller.
    zur_schema_t* AddSchema(const char* description)
    {
        zur_schema_t* schema = zur_type_system_add_schema(ts_, "prov", 0x00020001, nullptr);
        const zur_type_field_info_t fields[] = {Field("port_guid", description, "uint64_t"),
                                                Field("name", "", "char", 8)};
        // EXPECT rather than ASSERT, because gtest's ASSERT macros return without a value and so
        // don't compile in a function that returns a pointer.
        EXPECT_EQ(zur_schema_add_type(schema, "t", fields, 2, nullptr), 0);
        return schema;
    }

    zur_type_system_t* ts_ = nullptr;
};

// Pins the canonical text itself: key order, four-space indent and no newline at the end. The
// digest checks below compare the library's text with its own hash, so a changed layout would pass
// them unnoticed without this golden.
TEST_F(SchemaJsonTest, CanonicalTextAndIdOfOneType)
{
    zur_schema_t* schema = zur_type_system_add_schema(ts_, "p", 1, nullptr);
    const zur_type_field_info_t fields[] = {Field("f", "", "uint8_t")};
    ASSERT_EQ(zur_schema_add_type(schema, "t", fields, 1, nullptr), 0);
    const std::string text = SchemaText(schema);
    EXPECT_EQ(text, R"({
    "title": "Telvane schema",
    "zur_version": "1.5.0",
    "provider_name": "p",
    "provider_version": "1.0.0",
    "types": [
        {
            "name": "t",
            "size": 1,
            "fields": [
                {
                    "field_name": "f",
                    "description": "",
                    "type_name": "uint8_t",
                    "counting_mode": "ABSOLUTE",
                    "offset": 0,
                    "type_size": 1,
                    "index": 0
                }
            ],
            "type_index": 0
        }
    ]
})");
    uint8_t id[16];
    // Computes the id from the schema as it stands, before it is finalized; the finalized schema
    // must then carry the same id as a string.
    ASSERT_TRUE(zur_schema_extract_id(schema, id));
    EXPECT_EQ(Hex(id), Md5Hex(text));
    // The built-in schema in slot 0 is passed in so that field types such as uint8_t can be
    // resolved.
    ASSERT_TRUE(zur_schema_finalize(schema, ts_->schemas[0]));
    EXPECT_EQ(std::string(schema->schema_id_str), Md5Hex(text));
}

// An independent writer (Python's json) must produce the same bytes and the
// same digest for a whole type system without '/' or fractions.
TEST_F(SchemaJsonTest, IdOracleAgreesWithPython)
{
    // Mixes raw multi-byte UTF-8 with a quote and a backslash. The first must stay unescaped, as
    // Python writes it with ensure_ascii=False, while the other two need an escape.
    AddSchema("Größe \xe2\x82\xac \"quoted\" back\\slash");
    zur_schema_t* second = zur_type_system_add_schema(ts_, "other", 3, nullptr);
    const zur_type_field_info_t fields[] = {Field("a", "x", "uint16_t", 4), Field("b", "y", "int128")};
    ASSERT_EQ(zur_schema_add_type(second, "pair", fields, 2, nullptr), 0);
    const char* names[] = {"b"};
    ASSERT_EQ(zur_schema_set_field_indexes(second, 0, names, 1), 0);
    zur_counter_info_t counter{};
    counter.name = const_cast<char*>("rx");
    counter.description = const_cast<char*>("received");
    counter.units = const_cast<char*>("bytes");
    counter.data_type = ZUR_DATA_TYPE_UINT64;
    ASSERT_TRUE(zur_counters_schema_add_counter(ts_->counters_schema, &counter, 1, "grp"));
    // Comes after the counter is added and before text and id are taken, so that both describe the
    // same layout.
    ASSERT_TRUE(zur_counters_schema_update_counter_offsets(ts_->counters_schema));

    const std::string text = TypeSystemText(ts_);
    ASSERT_FALSE(text.empty());
    zur::test::TempFile file("ts.json");
    file.write(text.data(), text.size());
    // Parses the text, writes it again and compares the bytes before it prints a digest. A failed
    // assert ends Python with a non-zero status, for which RunPython returns an empty string, so
    // differing texts show up as a mismatch with `expected`.
    const std::string oracle = R"(import hashlib, json, sys
raw = open(sys.argv[1], 'rb').read()
doc = json.loads(raw.decode('utf-8'))
again = json.dumps(doc, indent=4, ensure_ascii=False).encode('utf-8')
assert again == raw, 'texts differ'
for part in [doc['counters_schema']] + doc['schemas']:
    print(hashlib.md5(json.dumps(part, indent=4, ensure_ascii=False).encode('utf-8')).hexdigest())
)";
    // Built in the order in which the script prints: the counters schema first, then the event
    // schemas.
    std::string expected;
    uint8_t id[16];
    ASSERT_TRUE(zur_calc_counters_schema_id(id, ts_->counters_schema));
    expected += Hex(id) + "\n";
    // Starts at 1 because slot 0 holds the built-in types, which are not in the serialized
    // `schemas` array.
    for (int i = 1; i <= 2; ++i) {
        ASSERT_TRUE(zur_schema_extract_id(ts_->schemas[i], id));
        expected += Hex(id) + "\n";
    }
    EXPECT_EQ(zur::test::RunPython(oracle, file.path()), expected);
}

// Goldens where Python's writer differs: '/' is always "\/" in the hashed
// text, and control bytes use lower-case \u00xx.
TEST_F(SchemaJsonTest, SlashAndControlCharacterGoldens)
{
    zur_schema_t* schema = AddSchema("a/b\x01\x1f\t\n");
    const std::string text = SchemaText(schema);
    EXPECT_NE(text.find(R"("description": "a\/b\u0001\u001f\t\n",)"), std::string::npos) << text;
    uint8_t id[16];
    ASSERT_TRUE(zur_schema_extract_id(schema, id));
    EXPECT_EQ(Hex(id), Md5Hex(text));
    // The output texts of the serializers may write '/' plainly; that does
    // not reach the id.
    json_value_t* value = zur_schema_jsonify(schema);
    const std::string plain = zur::json::PrettyText(value->document, zur::json::Slashes::kPlain);
    json_value_free(value);
    EXPECT_NE(plain.find("a/b"), std::string::npos);
    // Taken a second time, after the plain-slash text was written, to show that the slash mode of
    // one rendering doesn't carry over into the hash.
    uint8_t again[16];
    ASSERT_TRUE(zur_schema_extract_id(schema, again));
    EXPECT_EQ(memcmp(id, again, 16), 0);
    // A fixed digest, since the checks above take text and hash from the same library and would
    // still agree if both changed. A change here means that ids of existing schemas change too.
    EXPECT_EQ(Hex(id), "4958c1e3bebb7739e0de5d923d88afe5");
}

// Compares the two ways to add a schema from JSON. The serialized path hashes the text as
// received, so key order matters; the authored path decodes first and hashes the canonical text,
// so key order drops out.
TEST_F(SchemaJsonTest, SerializedIdHashesTheTextAuthoredIdTheSchema)
{
    zur_schema_t* schema = AddSchema("d");
    const std::string text = SchemaText(schema);
    uint8_t canonical[16];
    ASSERT_TRUE(zur_schema_extract_id(schema, canonical));

    // The same schema with its first two keys swapped.
    json_value_t* value = zur_schema_jsonify(schema);
    // Relies on Document keeping keys in the order of insertion. If it sorted them, the swap would
    // vanish and both paths would give the same digest.
    zur::json::Document swapped = zur::json::Document::object();
    swapped["zur_version"] = value->document["zur_version"];
    swapped["title"] = value->document["title"];
    for (const char* key : {"provider_name", "provider_version", "types"})
        swapped[key] = value->document[key];
    json_value_free(value);
    const std::string reordered = zur::json::CanonicalText(swapped);

    zur_type_system_t* target = zur_create_type_system();
    // A start value that no call here should return, so that the 0 expected below proves the index
    // was written.
    uint8_t index = 99;
    ASSERT_EQ(zur_type_system_add_schema_from_serialized_json(target, reordered.c_str(), &index), 0);
    // The returned index counts added schemas from 0, while the array has the built-in schema in
    // front: index 0 is schemas[1], and index 1 is schemas[2].
    EXPECT_EQ(index, 0);
    EXPECT_EQ(Hex(target->schemas[1]->md5_digest), Md5Hex(reordered));
    EXPECT_NE(memcmp(target->schemas[1]->md5_digest, canonical, 16), 0);
    ASSERT_EQ(zur_type_system_add_schema_from_authored_json(target, reordered.c_str(), &index), 0);
    // The same content gets a second entry, because its digest differs from the one stored by the
    // serialized path.
    EXPECT_EQ(index, 1);
    EXPECT_EQ(memcmp(target->schemas[2]->md5_digest, canonical, 16), 0);
    // The canonical text through the serialized path gives the canonical id,
    // and then it is found as already present.
    ASSERT_EQ(zur_type_system_add_schema_from_serialized_json(target, text.c_str(), &index), 0);
    EXPECT_EQ(index, 1);
    // Still two: a text whose digest is already known returns the index of the existing entry and
    // adds nothing.
    EXPECT_EQ(target->num_schemas, 2);
    // Adding from JSON also resolves the field types, so the schema can be used without a separate
    // finalize call.
    EXPECT_NE(target->schemas[1]->types[0]->fields[0]->type_definition, nullptr);
    zur_destroy_type_system(target);
}

// Text, decoded and written again, must be the same byte for byte; otherwise an id would change
// when a type system passes through a file.
TEST_F(SchemaJsonTest, TypeSystemRoundTrip)
{
    AddSchema("desc");
    zur_type_system_set_provider_name(ts_, "envelope");
    const std::string text = TypeSystemText(ts_);
    zur_type_system_t* back = zur_type_system_deserialize(text.c_str());
    ASSERT_NE(back, nullptr);
    EXPECT_EQ(TypeSystemText(back), text);
    EXPECT_EQ(back->num_schemas, 1);
    // The provider name set on the type system is kept in its counters schema, so it has to
    // survive there.
    EXPECT_STREQ(back->counters_schema->provider_name, "envelope");
    // The decoded schema's id must equal the digest of the schema it was written from.
    EXPECT_EQ(std::string(back->schemas[1]->schema_id_str), Md5Hex(SchemaText(ts_->schemas[1])));
    // Schemas are chained through `next` as well as held in the array; the added one points back
    // to the built-in one.
    EXPECT_EQ(back->schemas[1]->next, back->schemas[0]);
    zur_destroy_type_system(back);
}

// Two loaders read the same file with different results: one returns a finalized schema that the
// caller owns, the other appends to a type system and leaves the id unset.
TEST_F(SchemaJsonTest, SchemaFilesLoadFinalized)
{
    zur_schema_t* schema = AddSchema("d");
    const std::string text = SchemaText(schema);
    zur::test::TempFile file("schema.json");
    file.write(text.data(), text.size());
    zur_schema_t* loaded = zur_schema_load_from_file(file.path().c_str(), ts_->schemas[0]);
    ASSERT_NE(loaded, nullptr);
    EXPECT_EQ(std::string(loaded->schema_id_str), Md5Hex(text));
    // Compares pointers, not contents: the field refers to the uint64_t definition inside ts_'s
    // built-in schema. That schema therefore has to stay alive while `loaded` is used.
    EXPECT_EQ(loaded->types[0]->fields[0]->type_definition, ts_->schemas[0]->types[20]);
    zur_destroy_schema(loaded);

    zur_schema_t* appended = zur_type_system_load_schema(ts_, file.path().c_str());
    ASSERT_NE(appended, nullptr);
    // The count rises to two although ts_ already holds a schema of the same content: this path
    // doesn't look for duplicates.
    EXPECT_EQ(ts_->num_schemas, 2);
    EXPECT_TRUE(zur_schema_id_is_unset(appended->md5_digest));
    // Replaces the whole file with a lone opening brace, which is no complete JSON document, so
    // the load must give null.
    file.write("{", 1);
    EXPECT_EQ(zur_schema_load_from_file(file.path().c_str(), ts_->schemas[0]), nullptr);

    char* compact = zur_schema_serialize_type_definition(schema, "t", false);
    ASSERT_NE(compact, nullptr);
    // The first 30 characters end just after the "fields" key. The size of 16 is the 8-byte
    // port_guid plus 8 chars.
    EXPECT_EQ(std::string(compact).substr(0, 30), R"({"name":"t","size":16,"fields")");
    json_free_serialized_string(compact);
    EXPECT_EQ(zur_schema_serialize_type_definition(schema, "missing", true), nullptr);
}

// The key is left out for a single value and written from 2 on; the decoder must read a missing
// key as 1, or single fields would not survive a round trip.
TEST(SchemaJsonFieldTest, ArrayLengthKeyOnlyFromTwo)
{
    zur_type_field_definition_t field{};
    field.field_name = const_cast<char*>("f");
    field.description = const_cast<char*>("");
    field.type_name = const_cast<char*>("char");
    field.type_size = 1;
    field.array_length = 1;
    json_value_t* one = zur_type_field_definition_jsonify(&field);
    EXPECT_FALSE(one->document.contains("array_length"));
    field.array_length = 2;
    json_value_t* two = zur_type_field_definition_jsonify(&field);
    EXPECT_EQ(two->document["array_length"].get<double>(), 2.0);
    zur_type_field_definition_t* back = zur_type_field_definition_from_json(one);
    ASSERT_NE(back, nullptr);
    EXPECT_EQ(back->array_length, 1);
    zur_destroy_type_field_definition(back);
    json_value_free(one);
    json_value_free(two);
    // A counting mode without a name in JSON makes the conversion fail as a whole. It is set last
    // because the calls above need a valid mode.
    field.counting_mode = 7;
    EXPECT_EQ(zur_type_field_definition_jsonify(&field), nullptr);
}

// Composes an event schema document around the given pieces, which are inserted as they are.
// `type` is the JSON text of a type object, and there is no title, so the decoder must manage
// without one.
std::string SchemaDoc(const std::string& version, const std::string& type)
{
    return R"({"zur_version": ")" + version +
           R"(", "provider_name": "p", "provider_version": "1.0.0", "types": [)" + type + "]}";
}

// The size is passed as text and not derived from the fields, so a case can declare one that the
// fields don't fit.
std::string TypeDoc(const std::string& size, const std::string& fields)
{
    return R"({"name": "t", "size": )" + size + R"(, "fields": [)" + fields + "]}";
}

// `extra` goes between the offset and the closing brace, so it has to bring its own leading comma,
// as in `, "array_length": 16`.
std::string FieldDoc(const std::string& name, const std::string& type, int type_size, int offset,
                     const std::string& extra = "")
{
    return R"({"field_name": ")" + name + R"(", "description": "", "type_name": ")" + type +
           R"(", "counting_mode": "ABSOLUTE", "type_size": )" + std::to_string(type_size) +
           R"(, "offset": )" + std::to_string(offset) + extra + "}";
}

// One row of a decoder table; the label is printed when the outcome differs from `accepted`.
struct DecodeCase {
    const char* label;
    std::string schema;
    bool accepted;
};

// Event schemas from outside: versions, sizes and field bounds.
TEST(SchemaJsonDecodeTest, EventSchemaRefusals)
{
    const std::string u8 = FieldDoc("a", "uint8_t", 1, 0);
    // A field must end at or before the type's size. Field b starts at 1 and takes 8 bytes, so it
    // ends at 9: size 9 passes and size 8 doesn't. Sixteen chars from offset 0 need 16, so 15 is
    // refused. A uint64_t declared with type_size 1 is refused in a type of 4 bytes, where its
    // real 8 would not fit. The offset 1e300 lies beyond any integer type, and a type that
    // contains itself has no finite size. A newer patch level is accepted, a newer minor or major
    // version isn't.
    const std::vector<DecodeCase> cases = {
        {"version 1.0.0", SchemaDoc("1.0.0", TypeDoc("1", u8)), true},
        {"version 1.5.3", SchemaDoc("1.5.3", TypeDoc("1", u8)), true},
        {"version 1.6.0", SchemaDoc("1.6.0", TypeDoc("1", u8)), false},
        {"version 2.0.0", SchemaDoc("2.0.0", TypeDoc("1", u8)), false},
        {"type size 0", SchemaDoc("1.5.0", TypeDoc("0", u8)), false},
        {"not a schema", R"({"zur_version": "1.5.0"})", false},
        {"field without counting mode", SchemaDoc("1.5.0", TypeDoc("1", R"({"field_name": "a"})")), false},
        {"field ends at size", SchemaDoc("1.5.0", TypeDoc("9", u8 + "," + FieldDoc("b", "uint64_t", 8, 1))),
         true},
        {"field passes size", SchemaDoc("1.5.0", TypeDoc("8", u8 + "," + FieldDoc("b", "uint64_t", 8, 1))),
         false},
        {"declared size understated", SchemaDoc("1.5.0", TypeDoc("4", FieldDoc("b", "uint64_t", 1, 0))),
         false},
        {"array passes size",
         SchemaDoc("1.5.0", TypeDoc("15", FieldDoc("c", "char", 1, 0, R"(, "array_length": 16)"))), false},
        {"array fits",
         SchemaDoc("1.5.0", TypeDoc("16", FieldDoc("c", "char", 1, 0, R"(, "array_length": 16)"))), true},
        {"huge offset",
         SchemaDoc("1.5.0", TypeDoc("8", FieldDoc("b", "uint8_t", 1, 0) + "," +
                                             R"({"field_name": "z", "description": "",
             "type_name": "uint8_t", "counting_mode": "ABSOLUTE", "type_size": 1, "offset": 1e300})")),
         false},
        {"own type", SchemaDoc("1.5.0", TypeDoc("8", FieldDoc("self", "t", 1, 0))), false},
    };
    for (const DecodeCase& c : cases) {
        // Parsed apart from the decoding and asserted, so that a refusal below comes from the
        // schema rules and not from a typing error in the JSON.
        std::optional<zur::json::Document> doc = zur::json::TryParse(c.schema);
        ASSERT_TRUE(doc) << c.label;
        json_value_t* value = zur::json::NewValue(*doc);
        zur_schema_t* schema = zur_schema_from_json(value);
        EXPECT_EQ(schema != nullptr, c.accepted) << c.label;
        // Also reached with null, for the refused cases; the JSON value is freed separately in
        // both outcomes.
        zur_destroy_schema(schema);
        json_value_free(value);
    }
}

TEST(SchemaJsonDecodeTest, TypeSystemRefusals)
{
    const std::string event = SchemaDoc("1.5.0", TypeDoc("1", FieldDoc("a", "uint8_t", 1, 0)));
    std::string many = R"({"version": "1.5.0", "schemas": [)";
    // The comma goes before each element but the first, which keeps the array valid JSON; the case
    // is about the number of schemas, not the syntax.
    for (int i = 0; i < 256; ++i)
        many += (i ? "," : "") + event;
    many += "]}";
    const std::string groups = R"("counter_groups": [])";
    // The version floor is higher than for a single event schema: 1.3.0 is refused here, while
    // 1.0.0 passes there. A document is either an envelope with `schemas` or `counters_schema`, or
    // a bare counters schema with `counter_groups` at the top; mixing the forms or having neither
    // is refused. The type "nope" is declared with 8 bytes and fits its record, so that case fails
    // on the unknown name alone.
    const std::vector<DecodeCase> cases = {
        {"version 1.3.0", R"({"version": "1.3.0", "schemas": []})", false},
        {"version 1.4.0", R"({"version": "1.4.0", "schemas": []})", true},
        {"no version", R"({"schemas": []})", false},
        {"not an object", "[]", false},
        {"256 schemas", many, false},
        {"bare counters schema", R"({"version": "1.5.0", )" + groups + "}", true},
        {"counters_schema and counter_groups",
         R"({"version": "1.5.0", "counters_schema": {"version": "1.5.0", )" + groups + "}, " + groups + "}",
         false},
        {"schemas and counter_groups", R"({"version": "1.5.0", "schemas": [], )" + groups + "}", false},
        {"schemas not an array", R"({"version": "1.5.0", "schemas": {}})", false},
        {"bad event schema", R"({"version": "1.5.0", "schemas": [{"zur_version": "1.5.0"}]})", false},
        {"unresolved field type",
         R"({"version": "1.5.0", "schemas": [)" +
             SchemaDoc("1.5.0", TypeDoc("8", FieldDoc("a", "nope", 8, 0))) + "]}",
         false},
        {"neither", R"({"version": "1.5.0"})", false},
    };
    for (const DecodeCase& c : cases) {
        zur_type_system_t* ts = zur_type_system_deserialize(c.schema.c_str());
        EXPECT_EQ(ts != nullptr, c.accepted) << c.label;
        zur_destroy_type_system(ts);
    }
}

TEST(SchemaJsonDecodeTest, BareCountersSchemaIdHashesTheDocument)
{
    const std::string text = R"({"version": "1.5.0", "counter_groups": [{"granularity": "NODE", "name": "g",
        "num_counters": 1, "num_counter_sets": 1, "counters": [{"name": "c", "description": "", "units": "",
        "data_type": "UINT64", "counting_type": "DELTA", "length": 8, "offset": 0}]}]})";
    zur_type_system_t* ts = zur_type_system_deserialize(text.c_str());
    ASSERT_NE(ts, nullptr);
    uint8_t id[16];
    ASSERT_TRUE(zur_type_system_read_counters_schema_id(ts, id));
    // The received text has line breaks of its own, so it is parsed and rendered canonically
    // before hashing. The document has no title, and the expected digest covers it without one.
    EXPECT_EQ(Hex(id), Md5Hex(zur::json::CanonicalText(zur::json::Parse(text))));
    EXPECT_EQ(ts->counters_schema->num_groups, 1u);
    zur_destroy_type_system(ts);
}

// An added counters schema gets its id as an event schema does: the text as
// received, or the canonical one; a publisher takes it over as it is.
TEST(SchemaJsonDecodeTest, AddedCountersSchemaCarriesTheIdOfItsPolicy)
{
    const std::string text = R"({"title": "Telvane performance counters collector", "version": "1.5.0",
        "counter_groups": [{"granularity": "NODE", "name": "g", "num_counters": 1, "num_counter_sets": 1,
        "counters": [{"name": "c", "description": "", "units": "", "data_type": "UINT64",
        "counting_type": "DELTA", "length": 8, "offset": 0}]}]})";
    // Runs the same text through both policies, each with a fresh type system so that the second
    // can't find the schema of the first.
    for (bool serialized : {true, false}) {
        zur_type_system_t* ts = zur_create_type_system();
        uint8_t index = 0;
        ASSERT_EQ(serialized ? zur_type_system_add_schema_from_serialized_json(ts, text.c_str(), &index)
                             : zur_type_system_add_schema_from_authored_json(ts, text.c_str(), &index),
                  0);
        // Not a position in `schemas`: this value tells the caller that the text was a counters
        // schema.
        EXPECT_EQ(index, ZUR_MAX_EVENT_SCHEMAS);
        uint8_t canonical[16];
        ASSERT_TRUE(zur_calc_counters_schema_id(canonical, ts->counters_schema));
        EXPECT_TRUE(ts->counters_schema->schema_id_valid) << serialized;
        // The serialized path hashes the raw text, line breaks included, so it can't match the
        // canonical digest; the authored path must.
        EXPECT_EQ(Hex(ts->counters_schema->schema_id), serialized ? Md5Hex(text) : Hex(canonical));
        zur_destroy_type_system(ts);
    }
}

// Lays out one record by hand and compares its JSON. The fields start at bytes 0, 8, 12, 16 and
// 32, and the record is 36 bytes long.
TEST(SchemaJsonRecordTest, RecordAsJson)
{
    zur_type_system_t* ts = zur_create_type_system();
    zur_schema_t* schema = zur_type_system_add_schema(ts, "p", 1, nullptr);
    const zur_type_field_info_t inner[] = {Field("v", "", "int16_t")};
    ASSERT_EQ(zur_schema_add_type(schema, "inner", inner, 1, nullptr), 0);
    const zur_type_field_info_t fields[] = {Field("node_guid", "", "uint64_t"), Field("name", "", "char", 4),
                                            Field("pair", "", "inner", 2), Field("big", "", "uint128"),
                                            Field("count", "", "uint32_t")};
    // "inner" was added before, so "rec" can use it as a field type and is itself types[1].
    ASSERT_EQ(zur_schema_add_type(schema, "rec", fields, 5, nullptr), 0);
    uint8_t record[8 + 4 + 4 + 16 + 4] = {};
    record[0] = 1;
    // Two of the four chars stay zero; the text must stop at the first zero and read "ab".
    memcpy(record + 8, "ab", 2);
    const int16_t pair[2] = {-2, 7};
    memcpy(record + 12, pair, 4);
    // The first and last of the field's 16 bytes. The expected text starts with ab and ends with
    // 01, so 128-bit values are printed in memory order. The GUID differs: its first byte, 1, is
    // printed last, as the low end of a little-endian number.
    record[16] = 0xab;
    record[31] = 0x01;
    const uint32_t count = 42;
    memcpy(record + 32, &count, 4);
    json_value_t* value = zur_type_definition_jsonify_data(schema->types[1], record);
    ASSERT_NE(value, nullptr);
    EXPECT_EQ(zur::json::CompactText(value->document),
              R"({"node_guid":"0x0000000000000001","name":"ab","pair":[{"v":-2},{"v":7}],)"
              R"("big":"0xab000000000000000000000000000001","count":42})");
    json_value_free(value);

    const uint64_t guid = 5;
    // The field name decides the form: a uint64_t whose name contains GUID, in upper or lower
    // case, becomes a fixed-width hex string instead of a number.
    json_value_t* scalar = zur_builtin_type_jsonify_with_field_name(ZUR_BUILTIN_UINT64, &guid, "port_GUID");
    EXPECT_EQ(scalar->document.get<std::string>(), "0x0000000000000005");
    json_value_free(scalar);
    // A type code outside the built-in ones gives null and no value to free.
    EXPECT_EQ(zur_builtin_type_jsonify(99, &guid), nullptr);
    zur_destroy_type_system(ts);
}

} // namespace
