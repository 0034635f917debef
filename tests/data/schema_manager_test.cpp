/*
 * Exercises SchemaManager, which answers lookups by MD5 id for two kinds of schema, event and
 * counters. Schemas reach it in three ways: from files named after their id in its folder, from
 * payloads passed to saveSchemaToCache, and from type systems passed to appendTypeSystem. The
 * fixture supplies a fresh folder and a manager pointed at it, while tests of the size limit build
 * their own managers because the limit is fixed at construction. Lookups leave state behind, both
 * cached schemas and remembered absences, so the order of writes, removals and lookups within a
 * test is part of what it checks.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "common/zur_json.h"
#include "data/page_test_support.h"
#include "data/schema_manager_test_support.h"
#include "data/zur_page_manager.h"
#include "data/zur_schema_manager.h"

namespace {

using zur::SchemaManager;
using zur::data::SchemaId;
using zur::json::Document;
using zur::test::LogCapture;
using zur::test::ScratchDir;

// Hashes the canonical text of the document, so the id does not depend on the layout a file
// happens to use, while a changed field description gives a different id.
SchemaId IdOf(const Document& schema)
{
    return SchemaId(zur::test::IdOf(schema));
}

// GoogleTest builds a new fixture object for each test, so cached schemas and remembered absences
// in manager_ never carry over from one test to the next.
class SchemaManagerTest : public ::testing::Test {
protected:
    void SetUp() override { manager_.setSchemaDir(dir_.path()); }

    // Writes `text` as the schema file of `id`.
    std::string Put(const SchemaId& id, const std::string& text)
    {
        // The id is taken as given and not computed from the text, which lets a test store content
        // under a name that does not match it.
        const std::string path = dir_.file("schema_" + id.str() + ".json");
        zur::test::WriteAll(path, text);
        return path;
    }
    // Name and bytes both derive from the canonical text, so the file name is the MD5 of what is
    // written.
    std::string Put(const Document& schema) { return Put(IdOf(schema), zur::json::CanonicalText(schema)); }

    // Declared before manager_ because members are destroyed in reverse order: the folder is
    // removed only after the manager that uses it is gone.
    ScratchDir dir_;
    SchemaManager manager_;
};

TEST_F(SchemaManagerTest, LoadsEventAndCountersSchemaFiles)
{
    const Document event = zur::test::EventSchemaJson("fabric");
    const Document counters = zur::test::CountersSchemaJson("ports");
    Put(event);
    Put(counters);

    zur_schema_t* schema = manager_.getEventsSchema(IdOf(event));
    ASSERT_NE(schema, nullptr);
    EXPECT_STREQ(schema->name, "fabric");
    EXPECT_STREQ(schema->schema_id_str, IdOf(event).str().c_str());
    EXPECT_NE(zur_schema_find_type_definition(schema, "port"), nullptr);
    EXPECT_NE(zur_schema_find_type_definition(schema, "uint64_t"), nullptr); // resolved against the built-ins
    EXPECT_EQ(manager_.getEventsSchema(IdOf(event)), schema);                // a hit

    zur_counters_schema_t* loaded = manager_.getCountersSchema(IdOf(counters));
    ASSERT_NE(loaded, nullptr);
    EXPECT_EQ(loaded->num_groups, 1u);
    EXPECT_STREQ(manager_.getProviderName(IdOf(event)), "fabric");
    // The expected name is computed by the resolver function from the loaded schema, so this
    // checks that both routes agree and not a particular literal.
    EXPECT_STREQ(manager_.getProviderName(IdOf(counters)), zur_counters_schema_resolve_provider_name(loaded));

    EXPECT_EQ(manager_.getAllLoadedEventSchemas().size(), 1u);
    EXPECT_EQ(manager_.getAllLoadedCounterSchemas().size(), 1u);
    EXPECT_STREQ(manager_.getBuiltinSchema()->name, "<built-in>");
    EXPECT_EQ(manager_.getBuiltinSchema()->version, 1281u);
}

TEST_F(SchemaManagerTest, OneFileLookupAnswersBothCaches)
{
    const Document counters = zur::test::CountersSchemaJson("ports");
    const std::string path = Put(counters);
    // Asking for the wrong kind returns null, but the single read still stores the schema under
    // its real kind. That is why the counters lookup succeeds after the file has been removed.
    EXPECT_EQ(manager_.getEventsSchema(IdOf(counters)), nullptr);
    std::filesystem::remove(path);
    EXPECT_NE(manager_.getCountersSchema(IdOf(counters)), nullptr); // no file read
    EXPECT_EQ(manager_.getAllLoadedEventSchemas().size(), 0u);

    const Document event = zur::test::EventSchemaJson("fabric");
    // Put returns the path it wrote, so the file is created and removed again before the first
    // lookup of this id.
    std::filesystem::remove(Put(event));
    EXPECT_EQ(manager_.getCountersSchema(IdOf(event)), nullptr); // file gone before any lookup: absent
    Put(event);
    EXPECT_EQ(manager_.getCountersSchema(IdOf(event)), nullptr); // known absent, not read again
    EXPECT_NE(manager_.getEventsSchema(IdOf(event)), nullptr);   // the other kind still looks
    // The lookup above cached the event schema, so from here on the file is no longer needed to
    // answer for it.
    std::filesystem::remove(dir_.file("schema_" + IdOf(event).str() + ".json"));
    EXPECT_NE(manager_.getEventsSchema(IdOf(event)), nullptr);
}

TEST_F(SchemaManagerTest, AbsentIsRememberedAndRejectedIsRetried)
{
    const Document event = zur::test::EventSchemaJson("fabric");
    // This lookup runs before the file exists and marks the id as absent. Writing the file
    // afterwards does not undo that for this manager, so the second lookup is null as well.
    EXPECT_EQ(manager_.getEventsSchema(IdOf(event)), nullptr);
    Put(event);
    EXPECT_EQ(manager_.getEventsSchema(IdOf(event)), nullptr);

    const Document other = zur::test::EventSchemaJson("fabric", "other");
    // A file that exists but cannot be parsed is not recorded as absent, so good text under the
    // same name is picked up by the next lookup. The different description gives this schema its
    // own id, unaffected by the absence remembered above.
    Put(IdOf(other), "{ malformed");
    EXPECT_EQ(manager_.getEventsSchema(IdOf(other)), nullptr);
    Put(other);
    EXPECT_NE(manager_.getEventsSchema(IdOf(other)), nullptr);
}

TEST_F(SchemaManagerTest, FilesAreValidatedAgainstTheirId)
{
    const Document event = zur::test::EventSchemaJson("fabric");
    const Document other = zur::test::EventSchemaJson("fabric", "other");
    Document slashed = zur::test::EventSchemaJson("fabric", "rx/tx");
    // The canonical text escapes '/' and this variant does not, so one JSON value has two texts
    // and two MD5 ids. Both ids must be accepted, each with its own text.
    const std::string plain = zur::json::PrettyText(slashed, zur::json::Slashes::kPlain);
    const SchemaId plain_id(zur::test::Md5Text(plain));
    // provider_version marks an event schema and counter_groups a counters schema. This document
    // carries both, and the next one loses its only marker.
    Document both = event;
    both["counter_groups"] = Document::array();
    Document neither = event;
    neither.erase("provider_version");
    // Keeps a valid event marker and adds "schemas", so it is the extra key that must cause the
    // refusal.
    Document envelope = event;
    envelope["schemas"] = Document::array();

    const struct {
        const char* name;
        // The three documents with wrong markers are stored under their own correct ids. A refusal
        // there comes from the kind check and not from an id mismatch, which has its own case.
        SchemaId id;
        std::string text;
        bool accepted;
    } cases[] = {
        {"pretty text", IdOf(event), zur::json::CanonicalText(event), true},
        {"compact layout of the same value", IdOf(event), zur::json::CompactText(event), true},
        {"'/' written plain, id of that text", plain_id, plain, true},
        {"'/' written escaped, id of the escaped text", IdOf(slashed), zur::json::CanonicalText(slashed),
         true},
        {"content of another schema", IdOf(other), zur::json::CanonicalText(event), false},
        {"both kind markers", IdOf(both), zur::json::CanonicalText(both), false},
        {"no kind marker", IdOf(neither), zur::json::CanonicalText(neither), false},
        {"type-system envelope", IdOf(envelope), zur::json::CanonicalText(envelope), false},
        {"embedded NUL", IdOf(event), std::string("{\"a\":\0}", 7), false},
        {"empty file", IdOf(event), "", false},
    };
    // Several cases share the id of the event document, so each one gets a new folder and manager.
    // With shared ones, a schema cached by an accepted case would also answer for a rejected one.
    for (const auto& c : cases) {
        ScratchDir dir;
        SchemaManager manager;
        manager.setSchemaDir(dir.path());
        zur::test::WriteAll(dir.file("schema_" + c.id.str() + ".json"), c.text);
        EXPECT_EQ(manager.getEventsSchema(c.id) != nullptr, c.accepted) << c.name;
        if (c.accepted) {

            // The loaded schema must report the id it was requested by. This matters for the plain
            // '/' case, where hashing the canonical text would give a different id.
            EXPECT_STREQ(manager.getEventsSchema(c.id)->schema_id_str, c.id.str().c_str()) << c.name;
        }
    }
}

TEST_F(SchemaManagerTest, ReadsFileSnapshots)
{
    // Starts with content so that the check below proves the output is cleared when the file is
    // absent, and not merely left alone.
    std::string out = "junk";
    EXPECT_EQ(manager_.readSchemaFileSnapshot(dir_.file("missing"), out), SchemaManager::FileRead::kAbsent);
    EXPECT_TRUE(out.empty());
    ASSERT_TRUE(std::filesystem::create_directory(dir_.file("folder")));
    EXPECT_EQ(manager_.readSchemaFileSnapshot(dir_.file("folder"), out), SchemaManager::FileRead::kFailed);
    zur::test::WriteAll(dir_.file("file"), "abc");
    EXPECT_EQ(manager_.readSchemaFileSnapshot(dir_.file("file"), out), SchemaManager::FileRead::kRead);
    EXPECT_EQ(out, "abc");
    EXPECT_TRUE(manager_.schemaFileHashesToId(dir_.file("file"), SchemaId(zur::test::Md5Text("abc"))));
    EXPECT_FALSE(manager_.schemaFileHashesToId(dir_.file("file"), SchemaId()));
    // The id is the MD5 of zero bytes, so this would pass wrongly if a missing file were treated
    // as an empty one.
    EXPECT_FALSE(manager_.schemaFileHashesToId(dir_.file("missing"), SchemaId(zur::test::Md5Text(""))));

    // A folder in place of a schema file is a failed read: not remembered
    // as absent, so the file is found once it is there.
    const Document event = zur::test::EventSchemaJson("fabric");
    const std::string path = dir_.file("schema_" + IdOf(event).str() + ".json");
    ASSERT_TRUE(std::filesystem::create_directory(path));
    EXPECT_EQ(manager_.getEventsSchema(IdOf(event)), nullptr);
    // std::filesystem::remove also deletes an empty directory, which frees the name for the real
    // file.
    std::filesystem::remove(path);
    Put(event);
    EXPECT_NE(manager_.getEventsSchema(IdOf(event)), nullptr);
}

TEST_F(SchemaManagerTest, UnsetSchemaDirFindsNothingAndCachesNothing)
{
    SchemaManager manager;
    const Document event = zur::test::EventSchemaJson("fabric");
    Put(event);
    // The file exists in dir_, but this manager has not been given a folder yet. The miss must not
    // be remembered, or the lookup after setSchemaDir would fail too.
    EXPECT_EQ(manager.getEventsSchema(IdOf(event)), nullptr);
    manager.setSchemaDir(dir_.path());
    EXPECT_NE(manager.getEventsSchema(IdOf(event)), nullptr);
    EXPECT_EQ(manager.getSchemaDir(), dir_.path());
}

TEST(SchemaManagerHelpersTest, ExtractSchemaIdFromFileName)
{
    const std::string id = "0123456789abcdef0123456789abcdef";
    // A match needs the last path component to start with "schema_", case included, and to be long
    // enough: 7 + 32 + 5 = 44 characters with ".json". ".jso" gives 43 and fails, while "XXXXX"
    // gives 44 and passes. For a path ending in "/x" the last component is just "x".
    const struct {
        std::string name;
        std::string expected;
    } cases[] = {
        {"/a/b/schema_" + id + ".json", id},
        {"schema_" + id + ".json", id},
        {"schema_" + id + ".jso", ""},  // 43 characters
        {"schema_" + id + "XXXXX", id}, // the suffix is not checked
        {"/a/schema_" + id + ".json/x", ""},
        {"Schema_" + id + ".json", ""},
        {"", ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(SchemaManager::extractSchemaIdFromFileName(c.name), c.expected) << c.name;
}

TEST(SchemaManagerHelpersTest, ClassifiesBareSchemas)
{
    LogCapture log(ZUR_LOG_LEVEL_WARNING);
    // Preset to the opposite of the first expected result, so the check shows that
    // classifySchemaJson really writes the output.
    SchemaManager::SchemaJsonKind kind = SchemaManager::kEventSchema;
    EXPECT_TRUE(SchemaManager::classifySchemaJson(zur::test::CountersSchemaJson("g"), kind, "x"));
    EXPECT_EQ(kind, SchemaManager::kCountersSchema);
    EXPECT_TRUE(SchemaManager::classifySchemaJson(zur::test::EventSchemaJson("p"), kind, "x"));
    EXPECT_EQ(kind, SchemaManager::kEventSchema);
    // An array is valid JSON but cannot carry marker keys, so it is refused like an object with
    // none.
    EXPECT_FALSE(SchemaManager::classifySchemaJson(Document::array(), kind, "x"));
    Document both = Document::object();
    both["provider_version"] = "1";
    both["counter_groups"] = Document::array();
    EXPECT_FALSE(SchemaManager::classifySchemaJson(both, kind, "label-c"));
    EXPECT_FALSE(SchemaManager::classifySchemaJson(Document::object(), kind, "label-n"));
    // The messages are rate-limited process-wide: at most one of each here.
    EXPECT_LE(log.count("[schema manager] rejecting schema label-c: conflicting kind markers"), 1u);
}

// ZUR_MAX_SCHEMA_FILE_BYTES is read when a manager is built.
class ScopedSizeLimit {
public:
    // setenv copies the value, so callers may pass c_str() of a temporary string. The final 1
    // replaces a value that is already set.
    explicit ScopedSizeLimit(const char* value) { setenv("ZUR_MAX_SCHEMA_FILE_BYTES", value, 1); }
    ~ScopedSizeLimit() { unsetenv("ZUR_MAX_SCHEMA_FILE_BYTES"); }
};

TEST(SchemaManagerLimitTest, InvalidSizeLimitsKeepTheDefault)
{
    // Covers zero, a leading zero, a trailing letter, a number too large for 64 bits, a sign and a
    // leading space. Each must fall back to the default instead of being partly parsed, so "12k"
    // does not become 12.
    for (const char* value : {"0", "016", "12k", "99999999999999999999999", "-5", " 12"}) {
        // Must come before the manager, which reads the variable while it is being constructed.
        // LogCapture must also be in place by then to see the warning.
        ScopedSizeLimit limit(value);
        LogCapture log(ZUR_LOG_LEVEL_WARNING);
        SchemaManager manager;
        EXPECT_EQ(manager.sizeLimit(), SchemaManager::kDefaultSizeLimit) << value;
        EXPECT_EQ(log.count(std::string("[schema manager] ignoring invalid ZUR_MAX_SCHEMA_FILE_BYTES='") +
                            value + "'"),
                  1u)
            << value;
    }
    ScopedSizeLimit limit("12345");
    EXPECT_EQ(SchemaManager().sizeLimit(), 12345u);
}

TEST(SchemaManagerLimitTest, FileSizeAndSerializedBound)
{
    const Document event = zur::test::EventSchemaJson("fabric");
    const std::string text = zur::json::CanonicalText(event);
    ScratchDir dir;
    zur::test::WriteAll(dir.file("schema_" + IdOf(event).str() + ".json"), text);
    {
        // One byte over: refused before parsing.
        ScopedSizeLimit limit(std::to_string(text.size() - 1).c_str());
        SchemaManager manager;
        manager.setSchemaDir(dir.path());
        EXPECT_EQ(manager.getEventsSchema(IdOf(event)), nullptr);
    }
    {
        // The file fits, but the bound (six per string character) does not.
        ScopedSizeLimit limit(std::to_string(text.size()).c_str());
        SchemaManager manager;
        manager.setSchemaDir(dir.path());
        EXPECT_EQ(manager.getEventsSchema(IdOf(event)), nullptr);
        EXPECT_FALSE(manager.fitsSerializedSizeLimit(event));
    }
    {
        // Six times the whole text leaves room for the worst case of its strings as well as for
        // the layout, so the same file now loads.
        ScopedSizeLimit limit(std::to_string(text.size() * 6).c_str());
        SchemaManager manager;
        manager.setSchemaDir(dir.path());
        EXPECT_NE(manager.getEventsSchema(IdOf(event)), nullptr);
    }
}

TEST(SchemaManagerLimitTest, SerializedBoundTable)
{
    // Bounds of small values, by the limit at which they start to fit.
    const struct {
        const char* json;
        size_t bound;
    } cases[] = {
        {"\"abc\"", 2 + 18},
        {"1", 32},
        {"true", 5},
        {"null", 4},
        {"{}", 4},
        {"[]", 4},
        {"[1]", 4 + (4 + 2) + 32 + 0},
        {"{\"a\":1}", 4 + (4 + 4) + (6 + 2) + 32 + 0},
        {"{\"a\":[null,null]}", 4 + 8 + 8 + (4 + 2 * (8 + 2 + 4) + 4) + 0},
    };
    for (const auto& c : cases) {
        const Document value = zur::json::Parse(c.json);
        {
            // Each value is tried at exactly its bound, which must fit, and at one less, which
            // must not. Together these pin the estimate to a single number.
            ScopedSizeLimit limit(std::to_string(c.bound).c_str());
            EXPECT_TRUE(SchemaManager().fitsSerializedSizeLimit(value)) << c.json;
        }
        ScopedSizeLimit limit(std::to_string(c.bound - 1).c_str());
        EXPECT_FALSE(SchemaManager().fitsSerializedSizeLimit(value)) << c.json;
    }
}

TEST_F(SchemaManagerTest, ReceivedSchemaIsWrittenThenCached)
{
    const Document event = zur::test::EventSchemaJson("fabric");
    const std::string text = zur::json::CanonicalText(event);
    const SchemaId id = IdOf(event);
    const std::string path = dir_.file("schema_" + id.str() + ".json");

    // Saving must write the file and fill the cache, and the Python check confirms independently
    // that the file name is the MD5 of its bytes.
    EXPECT_TRUE(manager_.saveSchemaToCache(id.bytes, text.data(), text.size()));
    EXPECT_EQ(zur::test::ReadAll(path), text);
    EXPECT_EQ(zur::test::RunPython(zur::test::kPythonNameCheck, dir_.path()), "ok 1\n");
    zur_schema_t* cached = manager_.getEventsSchema(id);
    ASSERT_NE(cached, nullptr);
    EXPECT_STREQ(manager_.getProviderName(id), "fabric");

    {
        LogCapture log;
        EXPECT_TRUE(manager_.saveSchemaToCache(id.bytes, text.data(), text.size()));
        EXPECT_EQ(log.count("already cached and on disk, skipping save"), 1u);
    }
    // The schema stays in the cache while its file disappears. A repeated save must notice this
    // and restore the file instead of stopping at the cache hit.
    std::filesystem::remove(path);
    {
        LogCapture log;
        EXPECT_TRUE(manager_.saveSchemaToCache(id.bytes, text.data(), text.size()));
        EXPECT_EQ(log.count("already cached; missing or stale file rewritten"), 1u);
    }
    EXPECT_EQ(zur::test::ReadAll(path), text);
    // These bytes no longer hash to the id, so the save has to look at the content and not only at
    // whether the file exists.
    zur::test::WriteAll(path, "stale");
    EXPECT_TRUE(manager_.saveSchemaToCache(id.bytes, text.data(), text.size()));
    EXPECT_EQ(zur::test::ReadAll(path), text);
    EXPECT_EQ(manager_.getEventsSchema(id), cached); // never replaced
}

TEST_F(SchemaManagerTest, ReceivedPayloadForms)
{
    const Document counters = zur::test::CountersSchemaJson("ports");
    const std::string compact = zur::json::CompactText(counters);
    // The payload is compact, yet its id is that of the canonical text. The file must hold the
    // canonical form, since the compact bytes would not hash to the file name.
    EXPECT_TRUE(manager_.saveSchemaToCache(IdOf(counters).bytes, compact.data(), compact.size()));
    EXPECT_EQ(zur::test::ReadAll(dir_.file("schema_" + IdOf(counters).str() + ".json")),
              zur::json::CanonicalText(counters));
    EXPECT_NE(manager_.getCountersSchema(IdOf(counters)), nullptr);

    // Declared under the id of its plain-'/' text: accepted, and written in
    // that form so that the file name is still the MD5 of its bytes.
    const Document slashed = zur::test::EventSchemaJson("fabric", "rx/tx");
    const std::string plain = zur::json::PrettyText(slashed, zur::json::Slashes::kPlain);
    const SchemaId plain_id(zur::test::Md5Text(plain));
    EXPECT_TRUE(manager_.saveSchemaToCache(plain_id.bytes, plain.data(), plain.size()));
    EXPECT_EQ(zur::test::ReadAll(dir_.file("schema_" + plain_id.str() + ".json")), plain);
    // And under the id of the escaped text, in the escaped form.
    const std::string escaped = zur::json::CanonicalText(slashed);
    // The same plain bytes as before, declared under the other id: the id decides which form is
    // written, not the form that was received.
    EXPECT_TRUE(manager_.saveSchemaToCache(IdOf(slashed).bytes, plain.data(), plain.size()));
    EXPECT_EQ(zur::test::ReadAll(dir_.file("schema_" + IdOf(slashed).str() + ".json")), escaped);
    // Three files are expected: the counters schema and the two forms of the slashed one.
    EXPECT_EQ(zur::test::RunPython(zur::test::kPythonNameCheck, dir_.path()), "ok 3\n");

    // A fresh manager finds all of them on disk.
    SchemaManager reader;
    reader.setSchemaDir(dir_.path());
    EXPECT_NE(reader.getCountersSchema(IdOf(counters)), nullptr);
    EXPECT_NE(reader.getEventsSchema(plain_id), nullptr);
    EXPECT_NE(reader.getEventsSchema(IdOf(slashed)), nullptr);
}

TEST_F(SchemaManagerTest, ReceivedPayloadRefusals)
{
    const Document event = zur::test::EventSchemaJson("fabric");
    const std::string text = zur::json::CanonicalText(event);
    const SchemaId other = IdOf(zur::test::EventSchemaJson("fabric", "other"));
    // The id is computed after "version" is erased, so it matches the payload and the refusal must
    // come from the content.
    Document no_version = zur::test::CountersSchemaJson("ports");
    no_version.erase("version");
    const std::string no_version_text = zur::json::CanonicalText(no_version);
    Document envelope = event;
    envelope["schemas"] = Document::array();
    const std::string envelope_text = zur::json::CanonicalText(envelope);

    EXPECT_FALSE(manager_.saveSchemaToCache(other.bytes, text.data(), text.size()));
    EXPECT_FALSE(manager_.saveSchemaToCache(IdOf(event).bytes, nullptr, 5));
    EXPECT_FALSE(manager_.saveSchemaToCache(IdOf(event).bytes, text.data(), 0));
    // The length of 7 counts the NUL inside the literal, so the payload reaches the check whole
    // and not cut off at the NUL.
    EXPECT_FALSE(manager_.saveSchemaToCache(IdOf(event).bytes, "{\"a\":\0}", 7));
    EXPECT_FALSE(manager_.saveSchemaToCache(IdOf(event).bytes, "{oops", 5));
    EXPECT_FALSE(
        manager_.saveSchemaToCache(IdOf(no_version).bytes, no_version_text.data(), no_version_text.size()));
    EXPECT_FALSE(
        manager_.saveSchemaToCache(IdOf(envelope).bytes, envelope_text.data(), envelope_text.size()));
    // None of the refused payloads may leave a file behind, not even a partial or temporary one.
    EXPECT_TRUE(dir_.entries().empty());
    EXPECT_EQ(manager_.getCountersSchema(IdOf(no_version)), nullptr);
    EXPECT_TRUE(manager_.getAllLoadedEventSchemas().empty());

    SchemaManager unset;
    EXPECT_FALSE(unset.saveSchemaToCache(IdOf(event).bytes, text.data(), text.size()));

    // A checked write that cannot land caches nothing.
    zur::test::WriteAll(dir_.file("blocker"), "x");
    SchemaManager blocked;
    blocked.setSchemaDir(dir_.file("blocker/sub"));
    EXPECT_FALSE(blocked.saveSchemaToCache(IdOf(event).bytes, text.data(), text.size()));
    EXPECT_TRUE(blocked.getAllLoadedEventSchemas().empty());
}

// Publishes the type system by binding it to a page manager in staged mode.
zur_page_manager_t* Publish(zur_type_system_t* ts)
{
    zur_page_allocation_t heap{};
    heap.kind = ZUR_PAGE_ALLOCATION_HEAP;
    zur_page_manager_t* pages = zur_create_page_manager(1, 0, 8192, &heap);
    // EXPECT is used because ASSERT macros work only in functions returning void. The caller owns
    // the returned page manager and destroys it.
    EXPECT_NE(pages, nullptr);
    EXPECT_TRUE(zur_page_manager_set_type_system(pages, ts, ZUR_PAGE_MANAGER_BIND_STAGED));
    return pages;
}

TEST_F(SchemaManagerTest, AppendedTypeSystemsAnswerLookupsWithoutFiles)
{
    zur_type_system_t* raw = zur::test::NewTypeSystem("ports", "fabric");
    zur_schema_t* empty = zur_type_system_add_schema(raw, "empty", 1, nullptr); // no types
    ASSERT_NE(empty, nullptr);
    zur_page_manager_t* pages = Publish(raw);
    std::shared_ptr<const zur_type_system_t> ts(raw, zur_destroy_type_system);

    manager_.appendTypeSystem(ts);
    // A count above one shows that the manager keeps its own reference. The schema pointers it
    // returns point into the type system, so it must stay alive as long as they can be looked up.
    const long held = ts.use_count();
    EXPECT_GT(held, 1);
    uint8_t counters_id[16];
    ASSERT_TRUE(zur_type_system_read_counters_schema_id(raw, counters_id));
    EXPECT_EQ(manager_.getCountersSchema(SchemaId(counters_id)), raw->counters_schema);
    // Index 1 is the schema that NewTypeSystem added for "fabric"; the one without types was added
    // after it.
    zur_schema_t* schema = raw->schemas[1];
    EXPECT_EQ(manager_.getEventsSchema(SchemaId(schema->md5_digest)), schema);
    EXPECT_STREQ(manager_.getProviderName(SchemaId(schema->md5_digest)), "fabric");
    EXPECT_EQ(manager_.getAllLoadedEventSchemas().size(), 1u); // the schema without types is left out
    EXPECT_TRUE(dir_.entries().empty());

    manager_.appendTypeSystem(ts); // nothing new: not kept twice
    EXPECT_EQ(ts.use_count(), held);
    manager_.appendTypeSystem(std::shared_ptr<const zur_type_system_t>());
    // Done explicitly while ts still holds the type system, because the page manager is bound to
    // it.
    zur_destroy_page_manager(pages);
}

TEST_F(SchemaManagerTest, InconsistentFrozenTypeSystemsThrowAndChangeNothing)
{
    zur_type_system_t* raw = zur::test::NewTypeSystem("ports", "fabric");
    zur_page_manager_t* pages = Publish(raw);
    std::shared_ptr<const zur_type_system_t> ts(raw, zur_destroy_type_system);

    // The type system is published, but one of its schemas claims not to be frozen. The flag is
    // restored before the next step so that each throw has a single cause.
    raw->schemas[1]->frozen = false;
    EXPECT_THROW(manager_.appendTypeSystem(ts), std::runtime_error);
    raw->schemas[1]->frozen = true;
    // Swaps the first digit for one that is certain to differ, so the id string no longer agrees
    // with the digest of the schema.
    raw->schemas[1]->schema_id_str[0] = raw->schemas[1]->schema_id_str[0] == 'a' ? 'b' : 'a';
    EXPECT_THROW(manager_.appendTypeSystem(ts), std::runtime_error);
    // Only the local reference remains, so neither failed call kept the type system.
    EXPECT_EQ(ts.use_count(), 1);
    EXPECT_TRUE(manager_.getAllLoadedCounterSchemas().empty());
    EXPECT_TRUE(manager_.getAllLoadedEventSchemas().empty());
    zur_destroy_page_manager(pages);
}

TEST_F(SchemaManagerTest, AppendsATypeSystemGivenAsText)
{
    zur_type_system_t* ts = zur::test::NewTypeSystem("ports", "fabric");
    const Document json = zur::test::TypeSystemJson(ts);
    // The document holds its own copy of the data, so the type system can go before its text is
    // appended.
    zur_destroy_type_system(ts);
    manager_.appendTypeSystem(zur::json::CanonicalText(json));
    EXPECT_NE(manager_.getCountersSchema(IdOf(json["counters_schema"])), nullptr);
    EXPECT_NE(manager_.getEventsSchema(IdOf(json["schemas"][0])), nullptr);
    EXPECT_THROW(manager_.appendTypeSystem(std::string("{nope")), std::runtime_error);
    // This text parses but lacks the schema members, so well-formed JSON alone is not enough.
    EXPECT_THROW(manager_.appendTypeSystem(std::string("{\"version\":\"1.0.0\"}")), std::runtime_error);
}

TEST_F(SchemaManagerTest, ProviderNames)
{
    // A received schema names its provider as a fallback; an appended type
    // system whose schema claims the same id with another name makes the
    // name ambiguous, which an event schema answers with null.
    const Document event = zur::test::EventSchemaJson("fabric");
    const std::string text = zur::json::CanonicalText(event);
    ASSERT_TRUE(manager_.saveSchemaToCache(IdOf(event).bytes, text.data(), text.size()));
    EXPECT_STREQ(manager_.getProviderName(IdOf(event)), "fabric");

    zur_type_system_t* raw = zur::test::NewTypeSystem(nullptr, "renamed");
    // Copies 32 hex digits and the terminator, 33 bytes, so that "renamed" claims the id of the
    // received schema. This type system was never published, and appending it with the changed id
    // string does not throw.
    std::memcpy(raw->schemas[1]->schema_id_str, IdOf(event).str().c_str(), 33);
    std::shared_ptr<const zur_type_system_t> ts(raw, zur_destroy_type_system);
    manager_.appendTypeSystem(ts);
    EXPECT_EQ(manager_.getProviderName(IdOf(event)), nullptr);

    // An id seen as both kinds is conflicting.
    const Document counters = zur::test::CountersSchemaJson("ports");
    const std::string counters_text = zur::json::CanonicalText(counters);
    ASSERT_TRUE(manager_.saveSchemaToCache(IdOf(counters).bytes, counters_text.data(), counters_text.size()));
    EXPECT_NE(manager_.getProviderName(IdOf(counters)), nullptr);
    zur_type_system_t* clash = zur::test::NewTypeSystem(nullptr, "clash");
    // Here an event schema takes the id of a counters schema, so the clash is between kinds and
    // not just between names.
    std::memcpy(clash->schemas[1]->schema_id_str, IdOf(counters).str().c_str(), 33);
    manager_.appendTypeSystem(std::shared_ptr<const zur_type_system_t>(clash, zur_destroy_type_system));
    EXPECT_EQ(manager_.getProviderName(IdOf(counters)), nullptr);

    EXPECT_EQ(manager_.getProviderName(SchemaId()), nullptr);
}

} // namespace
