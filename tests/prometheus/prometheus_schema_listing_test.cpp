// Schema listing texts: metadata records, provider names, file entries and
// listings of several entries, compact and pretty.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "common/captured_log.h"
#include "common/zur_json.h"
#include "common/zur_timestamp.h"
#include "http/http_error.h"
#include "prometheus/exporter/zur_prometheus_schema.h"
#include "serializers/serializer_fixture.h"

namespace {

using zur::test::CapturedLog;
namespace fs = std::filesystem;

// An entry whose schema JSON is given as text; "fail" makes serialize fail.
class CraftedSchema : public PrometheusSchema {
public:
    // The base class gets creation time 0, but serializeMetadataImpl prints the fixed text T in
    // its place, so the expected records can be written out as plain literals.
    CraftedSchema(std::string id, std::string json, bool fail = false)
        : PrometheusSchema(std::move(id), 0), json_(std::move(json)), fail_(fail)
    {
    }
    // Both flags are ignored and the metadata record is written, so the output tells whether a
    // listing went through serialize or through getSchemaJson. A failing entry returns before
    // anything reaches out.
    bool serialize(bool, bool, std::ostream& out) const override
    {
        if (fail_) return false;
        serializeMetadataImpl(out);
        return true;
    }
    // Returns a new value that the caller must release with json_value_free, or null when the text
    // does not parse.
    json_value_t* getSchemaJson() const override
    {
        auto parsed = zur::json::TryParse(json_);
        return parsed ? zur::json::NewValue(std::move(*parsed)) : nullptr;
    }
    void serializeMetadataImpl(std::ostream& out) const override
    {
        // The default carries its own quotes because it goes into the record as finished JSON.
        // When getProviders succeeds it is replaced by an array, so provider_name is a string for
        // unknown providers and an array otherwise, even an empty one.
        std::string providers = "\"UNKNOWN\"";
        json_value_t* json = getSchemaJson();
        // The ordered set sorts the names and drops duplicates: providers b, a, b come out as a,
        // b.
        std::set<std::string> names;
        if (getProviders(json, names)) providers = toJsonArrayString(names);
        json_value_free(json);
        printSchemaMetadataFormat(providers, "T", out);
    }

private:
    std::string json_;
    bool fail_;
};

class SchemaListingTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        CapturedLog::install(ZUR_LOG_LEVEL_DEBUG);
        // mkdtemp writes the chosen name over the X characters, so the pattern has to be a
        // writable array and not a pointer to a literal.
        char pattern[] = "/tmp/schema_listing_XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        dir = pattern;
    }
    void TearDown() override
    {
        fs::remove_all(dir);
        zur_set_log_func(nullptr, ZUR_LOG_LEVEL_ERROR);
    }
    std::string write(const std::string& name, const std::string& text)
    {
        const std::string path = dir + "/" + name;
        // Binary mode keeps the line feeds as given, and the temporary stream closes at the end of
        // this statement, so the file is complete before its path is returned.
        std::ofstream(path, std::ios::binary) << text;
        return path;
    }
    static std::string metadata(const PrometheusSchema& schema, bool pretty)
    {
        std::ostringstream out;
        EXPECT_TRUE(schema.serializeMetadata(pretty, out));
        return out.str();
    }
    static std::string localTime(uint64_t usec)
    {
        char* text = zur_timestamp_to_string(usec);
        std::string s(text);
        free(text);
        return s;
    }

    std::string dir;
};

// A top-level provider_name wins over the groups. Otherwise a group gives its provider, or its
// name when it has no provider: the second row takes a from a name, while z is ignored because
// that group has provider b. An empty group list is valid and gives [], but one malformed group
// makes the whole result UNKNOWN, even after a good one.
TEST_F(SchemaListingTest, ProviderNamesFromSchemaJson)
{
    struct Case {
        const char* json;
        const char* providers;
        const char* warning;
    } cases[] = {
        {R"({"provider_name": "p", "counter_groups": [{"provider": "x"}]})", R"(["p"])", nullptr},
        {R"({"counter_groups": [{"provider": "b"}, {"name": "a"}, {"provider": "b", "name": "z"}]})",
         R"(["a","b"])", nullptr},
        {R"({"counter_groups": []})", "[]", nullptr},
        {R"({"groups": []})", "\"UNKNOWN\"", "Could not get providers for schema_id1: invalid schema"},
        {R"([1])", "\"UNKNOWN\"",
         "Could not get providers for schema_id1: could not retrieve JSON_Object from json_schema"},
        {R"({"counter_groups": [{"provider": "a"}, 3]})", "\"UNKNOWN\"",
         "Could not get providers for schema_id1: could not retrieve object from counter_value"},
        {R"({"counter_groups": [{"provider": 1}]})", "\"UNKNOWN\"",
         "Could not get providers for schema_id1: could not retrieve provider name from counter_object"},
        // Names from producers are escaped; '/' stays plain.
        {R"({"provider_name": "a\"b/c\\d\u0001"})", R"(["a\"b/c\\d\u0001"])", nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.json);
        // The rows share the id id1, so the log is emptied to count just the warnings of this row.
        CapturedLog::clear();
        CraftedSchema schema("id1", c.json);
        const std::string record = metadata(schema, false);
        EXPECT_EQ(record, std::string(R"({"schema_id":"id1","provider_name":)") + c.providers +
                              R"(,"creation_time":"T"})");
        EXPECT_TRUE(zur::json::TryParse(record).has_value());
        if (c.warning) {
            EXPECT_EQ(CapturedLog::count(c.warning), 1u);
        }
    }
}

// The override in CraftedSchema receives no pretty flag, so the four-space indent and the final
// line feed come from serializeMetadata. The compact record has neither.
TEST_F(SchemaListingTest, PrettyMetadataEndsInALineFeed)
{
    CraftedSchema schema("id1", R"({"provider_name": "p"})");
    EXPECT_EQ(metadata(schema, true),
              "{\n    \"schema_id\": \"id1\",\n    \"provider_name\": [\n        \"p\"\n    "
              "],\n    \"creation_time\": \"T\"\n}\n");
}

TEST_F(SchemaListingTest, CompactListingSkipsFailedEntriesWithoutSeparators)
{
    PrometheusSchemaSet set;
    std::ostringstream empty;
    ASSERT_TRUE(PrometheusSchema::serializeAll(set, false, false, empty));
    EXPECT_EQ(empty.str(), "[]");
    std::ostringstream emptyPretty;
    ASSERT_TRUE(PrometheusSchema::serializeAll(set, true, false, emptyPretty));
    EXPECT_EQ(emptyPretty.str(), "[]\n");

    // Two entries fail: d is last both by id and by insertion, and a comes either first or between
    // b and c. A comma written before the outcome of an entry was known would show up as a
    // leading, doubled or trailing one.
    set.insert(std::make_unique<CraftedSchema>("b", R"({"provider_name": "p"})"));
    set.insert(std::make_unique<CraftedSchema>("a", R"({"provider_name": "p"})", true));
    set.insert(std::make_unique<CraftedSchema>("c", R"({"provider_name": "q"})"));
    set.insert(std::make_unique<CraftedSchema>("d", R"({"provider_name": "q"})", true));
    std::ostringstream out;
    ASSERT_TRUE(PrometheusSchema::serializeAll(set, false, false, out));
    EXPECT_EQ(out.str(), R"([{"schema_id":"b","provider_name":["p"],"creation_time":"T"},)"
                         R"({"schema_id":"c","provider_name":["q"],"creation_time":"T"}])");

    // Pretty and full: an entry without schema JSON is skipped with a warning.
    PrometheusSchemaSet full;
    // The expected text is the entry's own JSON and not the metadata record that serialize would
    // write, so the pretty full listing is built from getSchemaJson. That returns null for y,
    // whose text does not parse.
    full.insert(std::make_unique<CraftedSchema>("x", R"({"k": 1})"));
    full.insert(std::make_unique<CraftedSchema>("y", "not json"));
    std::ostringstream pretty;
    ASSERT_TRUE(PrometheusSchema::serializeAll(full, true, true, pretty));
    EXPECT_EQ(pretty.str(), "[\n    {\n        \"k\": 1\n    }\n]\n");
    EXPECT_EQ(CapturedLog::count("Could not serialize schema_y"), 1u);
}

TEST_F(SchemaListingTest, FileEntries)
{
    const std::string text = "{\n  \"counter_groups\": [{\"provider\": \"fab\"}]\n}\n\n";
    const std::string path = write("schema_f1.json", text);
    EXPECT_THROW(PrometheusSchemaFromFile("nope", dir + "/schema_nope.json"), yrn::http::ErrorNotFound);
    try {
        PrometheusSchemaFromFile("nope", dir + "/schema_nope.json");
    } catch (const yrn::http::ErrorNotFound& e) {
        EXPECT_EQ(std::string(e.what()), "Schema path '" + dir + "/schema_nope.json' does not exist");
    }

    const time_t mtime = 1700000000;
    struct timespec times[2] = {{mtime, 0}, {mtime, 0}};
    ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
    PrometheusSchemaFromFile file("f1", path);
    EXPECT_EQ(file.creationTime(), 1700000000000000u);
    EXPECT_EQ(metadata(file, false), R"({"schema_id":"f1","provider_name":["fab"],"creation_time":")" +
                                         localTime(1700000000000000u) + "\"}");

    // In full the file's bytes whatever the pretty flag, trailing line feeds
    // included; in a compact listing too.
    for (bool pretty : {true, false}) {
        std::ostringstream out;
        ASSERT_TRUE(file.serialize(pretty, true, out));
        EXPECT_EQ(out.str(), text);
    }
    PrometheusSchemaSet set;
    set.insert(std::make_unique<PrometheusSchemaFromFile>("f1", path));
    set.insert(std::make_unique<PrometheusSchemaFromFile>("f2", write("schema_f2.json", "[]")));
    std::ostringstream listing;
    ASSERT_TRUE(PrometheusSchema::serializeAll(set, false, true, listing));
    // The line feeds of the first file stay in front of the comma, since a full compact listing
    // copies file contents without trimming them.
    EXPECT_EQ(listing.str(), "[" + text + ",[]]");

    // Removed after construction: serialize fails and writes nothing.
    fs::remove(path);
    // The entry goes back to the file when it is serialized, so a later removal is noticed then,
    // and it is returned as false instead of thrown as in the constructor.
    std::ostringstream gone;
    EXPECT_FALSE(file.serialize(false, true, gone));
    EXPECT_EQ(gone.str(), "");
    EXPECT_EQ(CapturedLog::count("Could not serialize schema_f1: schema path '" + path + "' does not exist"),
              1u);
}

TEST_F(SchemaListingTest, UnreadableFileShowsUnknown)
{
    // A dangling link exists, cannot be read and has no modification time.
    const std::string path = dir + "/schema_l.json";
    ASSERT_EQ(symlink((dir + "/missing").c_str(), path.c_str()), 0);
    // Nothing is thrown here, unlike for the missing path in FileEntries: the link itself passes
    // the check for existence, and the trouble shows up as a time of 0 and the UNKNOWN texts.
    PrometheusSchemaFromFile file("l", path);
    EXPECT_EQ(file.creationTime(), 0u);
    EXPECT_EQ(CapturedLog::count_prefix("Could not get creation time of schema_l: "), 1u);
    EXPECT_EQ(metadata(file, false),
              R"({"schema_id":"l","provider_name":"UNKNOWN","creation_time":"UNKNOWN"})");
    EXPECT_EQ(CapturedLog::count("Could not open file '" + path + "' for reading for schema_l"), 1u);

    // Readable but not JSON: the time is known, the providers are not.
    PrometheusSchemaFromFile bad("b", write("schema_b.json", "{"));
    const std::string record = metadata(bad, false);
    EXPECT_NE(record.find(R"("provider_name":"UNKNOWN")"), std::string::npos);
    EXPECT_EQ(record.find(R"("creation_time":"UNKNOWN")"), std::string::npos);
    EXPECT_EQ(CapturedLog::count("Could not get providers for schema_b: getSchemaJson() returned NULL"), 1u);
}

class SchemaFromMemoryTest : public SchemaListingTest, public zur::test::SerializerFixture {};

TEST_F(SchemaFromMemoryTest, FullAndMetadataFromATypeSystem)
{
    const uint64_t created = 1700000000123000u;
    PrometheusSchemaFromMemory events("e1", created, types->schemas[1]);
    json_value_t* json = events.getSchemaJson();
    ASSERT_NE(json, nullptr);
    const std::string compact = zur::json::CompactText(json->document);
    const std::string pretty = zur::json::PrettyText(json->document);
    json_value_free(json);
    std::ostringstream c, p;
    ASSERT_TRUE(events.serialize(false, true, c));
    ASSERT_TRUE(events.serialize(true, true, p));
    EXPECT_EQ(c.str(), compact);
    EXPECT_EQ(p.str(), pretty);
    EXPECT_EQ(metadata(events, false),
              R"({"schema_id":"e1","provider_name":["prov"],"creation_time":")" + localTime(created) + "\"}");

    // A null schema is accepted at construction. Full output then fails with nothing written,
    // while the metadata record is still produced, with the known time and UNKNOWN providers.
    PrometheusSchemaFromMemory none("n", created, static_cast<const zur_schema_t*>(nullptr));
    std::ostringstream out;
    EXPECT_FALSE(none.serialize(false, true, out));
    EXPECT_EQ(out.str(), "");
    EXPECT_EQ(CapturedLog::count("Could not serialize schema_n: unable to retrieve JSON_Value"), 1u);
    EXPECT_EQ(metadata(none, false),
              R"({"schema_id":"n","provider_name":"UNKNOWN","creation_time":")" + localTime(created) + "\"}");
}

} // namespace
