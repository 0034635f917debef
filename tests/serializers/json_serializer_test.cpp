/*
 * Compares the exact text of the JSON writers with expected strings, down to member order and the
 * closing newline. The row tests place raw values at fixed offsets of a Block, describe them with
 * a counter set that names the same offsets, and pass both to a writer; other tests feed it flat
 * lists of event items or a block of bytes. The stream is read only after generateOutput. Tests
 * that expect errors redirect the process-wide log first and put it back at the end, so that later
 * tests are not affected.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <sstream>

#include "common/captured_log.h"
#include "common/zur_json_writer.h"
#include "csv_fixture.h"
#include "data/zur_schema.h"
#include "data/zur_type_system.h"
#include "serializers/zur_fast_json_serializer.h"
#include "serializers/zur_json_serializer.h"
#include "text_readers.h"

namespace {

using zur::test::Block;
using zur::test::CapturedLog;
using zur::test::MakeCounter;
using zur::test::MakeSet;

const zur::prometheus::Tag kTag("nic");

using Labels = zur::test::RowStorage;

TEST(JsonSerializer, RowMembersInOrder)
{
    Block block;
    // The offsets must agree with the second argument of the MakeCounter calls below: port is read
    // at 16, a at 24, d at 32, text at 40 and flag at 48.
    block.put<uint32_t>(16, 1)
        .put<uint64_t>(24, 5)
        .put<double>(32, 1.5)
        .text(40, "a/b", 4)
        .put<uint8_t>(48, 1);
    zur::data::Counter constant = MakeCounter("site", 0, 0);
    constant.constant_value_ = "c1";
    zur::data::Counter empty = MakeCounter("spare", 0, 0);
    // A counter with an empty value is still written, as "spare":"-", whereas none, which has
    // neither a value nor a type, leaves no member. The flag and id counters are absent from the
    // expected row too.
    empty.empty_value_ = "-";
    auto set = MakeSet("t",
                       {MakeCounter("a", 24, ZUR_BUILTIN_UINT64), MakeCounter("d", 32, ZUR_BUILTIN_DOUBLE),
                        MakeCounter("text", 40, ZUR_BUILTIN_CHAR, ZUR_COUNTING_ABSOLUTE, 8),
                        MakeCounter("flag", 48, ZUR_BUILTIN_BOOL), MakeCounter("id", 56, ZUR_BUILTIN_UINT128),
                        empty, MakeCounter("none", 0, 0)},
                       {MakeCounter("port", 16, ZUR_BUILTIN_UINT32), constant});
    Labels labels;
    // A dot in a label name nests it: loc.rack and loc.row share one object loc, while zone stays
    // at the top level. Label values stay text, so 2 is written as "2".
    labels.row = {{"loc.rack", "r1"}, {"loc.row", "2"}, {"zone", "z/1"}};
    std::ostringstream out;
    JsonSerializer writer(true, true, true, false, &labels, out);
    // The time is in microseconds and the row shows milliseconds, cut and not rounded: 1234567
    // becomes 1234. The key counters port and site come first, then the labels, then the other
    // counters and the writer's own members.
    writer.serializeCounterSet("host1", kTag, set, block.data(), 1234567, "sid");
    writer.generateOutput();
    EXPECT_EQ(out.str(),
              "[{\"port\":1,\"site\":\"c1\",\"loc\":{\"rack\":\"r1\",\"row\":\"2\"},\"zone\":\"z/1\","
              "\"a\":5,\"d\":1.5,\"text\":\"a/b\",\"spare\":\"-\",\"source_id\":\"host1\","
              "\"timestamp\":1234,\"schema_id\":\"sid\",\"data_type\":\"t\",\"tag\":\"nic\"}]\n");
}

TEST(JsonSerializer, OwnMembersWinAndRefusedValuesAreLeftOut)
{
    CapturedLog::install(ZUR_LOG_LEVEL_ERROR);
    Block block;
    // NaN has no JSON form and the byte 0xff is not valid UTF-8, so f and bad are each dropped
    // with one logged error while the rest of the row is kept.
    block.put<uint64_t>(16, 9).put<float>(24, std::nanf("")).put<uint64_t>(32, 3).text(40, "ok\xff", 4);
    auto set =
        MakeSet("t", {MakeCounter("source_id", 16, ZUR_BUILTIN_UINT64),
                      MakeCounter("f", 24, ZUR_BUILTIN_FLOAT), MakeCounter("dup", 32, ZUR_BUILTIN_UINT64),
                      MakeCounter("bad", 40, ZUR_BUILTIN_CHAR, ZUR_COUNTING_ABSOLUTE, 8)});
    // The first dup reads 3 at offset 32 and this one reads 9 at offset 16, so the row shows 9.
    // The counter named source_id likewise keeps its 9 against the writer's own host1.
    set.counters_.push_back(MakeCounter("dup", 16, ZUR_BUILTIN_UINT64));
    std::ostringstream out;
    JsonSerializer writer(false, false, false, true, nullptr, out);
    writer.serializeCounterSet("host1", kTag, set, block.data(), 1234567);
    writer.generateOutput();
    // A second member of one name replaces the first in its place.
    EXPECT_EQ(out.str(), "[{\"source_id\":9,\"dup\":9,\"data_type\":\"t\"}]\n");
    EXPECT_EQ(CapturedLog::count("Unable to append field f to json object for source_id host1"), 1u);
    EXPECT_EQ(CapturedLog::count("Unable to append field bad to json object for source_id host1"), 1u);
    zur_set_log_func(nullptr, ZUR_LOG_LEVEL_INFO);
}

TEST(JsonSerializer, TimestampsAndEmptyOutputs)
{
    Block block;
    // With an empty set name and an empty source, data_type and source_id are left out, so the
    // timestamp stands alone in the row.
    auto set = MakeSet("", {});
    const struct {
        bool usec;
        const char* expected;
    } cases[] = {{false, "[{\"timestamp\":1234}]\n"}, {true, "[{\"timestamp\":1234567}]\n"}};
    // The same 1234567 is cut to 1234 milliseconds or written whole, depending on the writer's
    // fourth argument.
    for (const auto& c : cases) {
        std::ostringstream out;
        JsonSerializer writer(false, true, false, c.usec, nullptr, out);
        writer.serializeCounterSet("", kTag, set, block.data(), 1234567);
        writer.generateOutput();
        EXPECT_EQ(out.str(), c.expected);
    }
    // Every row filtered: an empty array; no operation: nothing.
    zur::test::CsvSets sets;
    std::ostringstream filtered, none;
    JsonSerializer a(false, true, false, false, nullptr, filtered);
    a.serializeCounterSet("h", kTag, sets.filtered, sets.block.data(), 1);
    a.generateOutput();
    JsonSerializer b(false, true, false, false, nullptr, none);
    b.generateOutput();
    EXPECT_EQ(filtered.str(), "[]\n");
    EXPECT_EQ(none.str(), "");
    {
        // A row without a single member is still a row, unlike the filtered one above: the array
        // holds an empty object.
        std::ostringstream out;
        JsonSerializer writer(false, false, false, false, nullptr, out);
        writer.serializeCounterSet("", kTag, set, block.data(), 1);
        writer.generateOutput();
        EXPECT_EQ(out.str(), "[{}]\n");
    }
}

using zur::test::EventItem;

TEST(JsonSerializer, DictionaryEvents)
{
    const double pi = 3.25;
    const int64_t big = -7;
    CacheContext::CachedEvent event;
    event.index = "i1";
    event.items = {EventItem(PYTHON_DICT_START), EventItem(PYTHON_STRING, "a", "x", 1),
                   EventItem(PYTHON_DICT_END)};
    CacheContext::CachedEvent nested;
    // Items form a flat sequence in which start and end items mark the nesting. The PYTHON_ID item
    // adds no member, list elements carry no name, and the string f replaces the false stored
    // under that name. The 12 is the length of over/written.
    nested.items = {EventItem(PYTHON_DICT_START),
                    EventItem(PYTHON_ID, "id"),
                    EventItem(PYTHON_LIST_START, "l"),
                    EventItem(PYTHON_DOUBLE, "", &pi),
                    EventItem(PYTHON_LONG, "", &big),
                    EventItem(PYTHON_BOOL_TRUE),
                    EventItem(PYTHON_NONE),
                    EventItem(PYTHON_LIST_END),
                    EventItem(PYTHON_BOOL_FALSE, "f"),
                    EventItem(PYTHON_STRING, "f", "over/written", 12),
                    EventItem(PYTHON_DICT_END)};
    std::ostringstream out;
    JsonSerializer writer(false, false, false, false, nullptr, out);
    writer.serializePythonEvent("src", event);
    writer.serializePythonEvent("src", nested);
    writer.generateOutput();
    EXPECT_EQ(out.str(), "[{\"a\":\"x\"},{\"l\":[3.25,-7,true,null],\"f\":\"over/written\"}]\n");
}

TEST(JsonSerializer, DictionaryEventErrorsEndTheEvent)
{
    CapturedLog::install(ZUR_LOG_LEVEL_ERROR);
    const double nan = std::nan("");
    CacheContext::CachedEvent event;
    event.index = "i9";
    // The NaN ends the event: later is never added, but ok, collected before it, is written even
    // though the dictionary was not closed. A counter set row, in contrast, loses only the field
    // that failed.
    event.items = {EventItem(PYTHON_DICT_START), EventItem(PYTHON_STRING, "ok", "v", 1),
                   EventItem(PYTHON_DOUBLE, "n", &nan), EventItem(PYTHON_STRING, "later", "w", 1)};
    CacheContext::CachedEvent unbalanced;
    // An end item with nothing open is logged and yields no object, so the output array holds only
    // the first event.
    unbalanced.items = {EventItem(PYTHON_LIST_END)};
    std::ostringstream out;
    JsonSerializer writer(false, false, false, false, nullptr, out);
    writer.serializePythonEvent("src", event);
    writer.serializePythonEvent("src", unbalanced);
    writer.generateOutput();
    EXPECT_EQ(out.str(), "[{\"ok\":\"v\"}]\n");
    // The whole log is compared, so the order counts and any extra message fails the test. The
    // first two lines come from event i9, the third from the unbalanced one.
    EXPECT_EQ(CapturedLog::snapshot(),
              (std::vector<std::string>{
                  "Unable to create json number for field n source_id src index i9",
                  "serializePythonEvent: Error in python dictionary serialization",
                  "Error in logic: PYTHON_LIST_END but there is no objects in json_values_stack",
              }));
    zur_set_log_func(nullptr, ZUR_LOG_LEVEL_INFO);
}

TEST(JsonSerializer, CollectionObjectWithPythonsBase64)
{
    std::string bytes;
    // All 256 byte values, zero included, so the length has to be passed along. Since 256 is 85 *
    // 3 + 1, the encoded text has 344 characters and ends in two padding signs.
    for (int i = 0; i < 256; ++i)
        bytes += static_cast<char>(i);
    std::ostringstream out;
    JsonSerializer writer(false, false, false, false, nullptr, out);
    writer.serializeGetCollection(7, "/data/x.bin", bytes.data(), bytes.size(), true);
    writer.generateOutput();
    const std::string python = zur::test::RunPython(
        "import base64, sys\nsys.stdout.write(base64.b64encode(open(sys.argv[1], 'rb').read()).decode())\n",
        bytes);
    EXPECT_EQ(out.str(), "{\"block\":7,\"contains_header\":true,\"path\":\"/data/x.bin\",\"data\":\"" +
                             python + "\"}\n");
    // A null pointer becomes JSON null, while an empty text stays an empty string even though both
    // have length 0.
    const struct {
        const char* path;
        const char* data;
        const char* expected;
    } cases[] = {
        {nullptr, nullptr, "{\"block\":0,\"contains_header\":false,\"path\":null,\"data\":null}\n"},
        {"p", "", "{\"block\":0,\"contains_header\":false,\"path\":\"p\",\"data\":\"\"}\n"},
    };
    for (const auto& c : cases) {
        std::ostringstream text;
        zur::data::FastJsonSerializer fast(false, false, false, false, nullptr, text);
        fast.serializeGetCollection(0, c.path, c.data, 0, false);
        fast.generateOutput();
        EXPECT_EQ(text.str(), c.expected);
    }
}

// Texts hashed into schema ids escape '/' whatever serializers were made;
// the serializers' own texts never do.
TEST(JsonSerializer, NoProcessWideSlashSwitch)
{
    // Builds a new type system on each call, with a slash in the provider, type and field names,
    // so that a change in escaping would change the id.
    auto schemaId = [] {
        zur_type_system_t* types = zur_create_type_system();
        uint8_t index = 0;
        zur_schema_t* schema = zur_type_system_add_schema(types, "prov/a", 0x00000501, &index);
        const zur_type_field_info_t fields[] = {{"rx/tx", "", "uint64_t", 0, 1}};
        zur_schema_add_type(schema, "io/stats", fields, 1, nullptr);
        zur_type_system_update_md5_hashes(types);
        // Copied into a string because the schema belongs to the type system destroyed on the next
        // line.
        const std::string id(schema->schema_id_str);
        zur_destroy_type_system(types);
        return id;
    };
    const zur::json::Document document = {{"a/b", 1}};
    // Both reference texts are taken before the two writers exist and compared while both are
    // alive, so a process-wide setting changed by a constructor would show.
    const std::string before = schemaId();
    const std::string canonical = zur::json::CanonicalText(document);
    std::ostringstream out;
    JsonSerializer json(false, false, false, false, nullptr, out);
    zur::data::FastJsonSerializer fast(false, false, false, false, nullptr, out);
    EXPECT_EQ(schemaId(), before);
    EXPECT_EQ(zur::json::CanonicalText(document), canonical);
    // Equality alone would also hold if neither text escaped the slash; this makes sure that the
    // canonical one does.
    EXPECT_NE(canonical.find("a\\/b"), std::string::npos);
    Block block;
    block.text(16, "p/q", 4);
    auto set = MakeSet("t/u", {MakeCounter("v", 16, ZUR_BUILTIN_CHAR, ZUR_COUNTING_ABSOLUTE, 8)});
    // Both writers share one stream, so their arrays follow each other. The texts differ only in
    // the order of data_type and source_id.
    json.serializeCounterSet("s/1", kTag, set, block.data(), 0);
    json.generateOutput();
    fast.serializeCounterSet("s/1", kTag, set, block.data(), 0);
    fast.generateOutput();
    EXPECT_EQ(out.str(), "[{\"v\":\"p/q\",\"source_id\":\"s/1\",\"data_type\":\"t/u\"}]\n"
                         "[{\"v\":\"p/q\",\"data_type\":\"t/u\",\"source_id\":\"s/1\"}]\n");
}

} // namespace
