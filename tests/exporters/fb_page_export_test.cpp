// One Fluent Bit destination exporting pages into the stand-in forwarding
// library: the route by tag, the checked block walk, event records read
// back by python3-msgpack.

#include "exporters/zur_fluent_bit_exporter.h"

#include <gtest/gtest.h>

#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "common/captured_log.h"
#include "common/fresh_process.h"
#include "data/zur_data_serializer.h"
#include "data/zur_opaque_events.h"
#include "data/zur_schema_id.h"
#include "data/zur_schema_json.h"
#include "data/zur_schema_manager.h"
#include "data/zur_type_system.h"
#include "exporters/zur_cache_context.h"
#include "exporters/exporter_test_support.h"
#include "../data/page_builder.h"

namespace zur::test {
namespace {

namespace fs = std::filesystem;

#pragma pack(push, 1)
// Packed to 8 + 16 + 4 + 1 = 29 bytes. The events are copied into pages as raw memory, so order
// and sizes have to follow the port_event fields declared in SetUp.
struct PortEvent {
    uint64_t node_guid;
    char state[16];
    int32_t errors;
    bool up;
};
#pragma pack(pop)

// Holds one type system with two event types, used both to fill pages and to read them back. Tests
// get their pages from EventsPage or build them by hand, and send them through a Destination.
class FbPageExportTest : public SkeinCaptureTest {
protected:
    void SetUp() override
    {
        SkeinCaptureTest::SetUp();
        types_ = zur_create_type_system();
        uint8_t index = 0;
        zur_schema_t* schema = zur_type_system_add_schema(types_, "prov", 0x00000501, &index);
        const zur_type_field_info_t fields[] = {{"Node_GUID", "", "uint64_t", 0, 1},
                                                {"state", "", "char", 0, 16},
                                                {"errors", "", "int32_t", 0, 1},
                                                {"up", "", "bool", 0, 1}};
        zur_schema_add_type(schema, "port_event", fields, 4, &event_type_);
        // Short fields last: 8 bytes at their offsets would lie past the record.
        const zur_type_field_info_t short_fields[] = {
            {"up", "", "bool", 0, 1}, {"timestamp", "", "uint32_t", 0, 1}, {"has_guid", "", "bool", 0, 1}};
        zur_schema_add_type(schema, "short_event", short_fields, 3, &short_type_);
        // Comes after both types are added, so the hashes are taken from the finished schema.
        zur_type_system_update_md5_hashes(types_);
        // The rest of lookup_ stays zero, so its user data is read as a type system and not as a
        // schema manager.
        lookup_.user_data = types_;
    }
    void TearDown() override
    {
        zur_destroy_type_system(types_);
        SkeinCaptureTest::TearDown();
    }
    std::vector<std::string> Sent() const { return Records(); }
    // A page of a schemas block, then `count` port events, then padding.
    void EventsPage(PageBuilder& page, uint8_t count, const char* tag = "")
    {
        page.source("host1", tag);
        page.schemas(types_);
        std::vector<PortEvent> events(count);
        for (uint8_t i = 0; i < count; ++i) {
            // Gives each event its own values: event 1 has node_guid 0xabd, errors -3 and up
            // false. An event read from the wrong offset therefore shows in the decoded text.
            events[i] = PortEvent{0xabcu + i, "up", -3 * i, i % 2 == 0};
        }
        // The last argument is the block's time in microseconds, which the records show as 1.5
        // seconds.
        page.events(0, event_type_, count, events.data(), events.size() * sizeof(PortEvent), 1500000);
        page.append(64); // zero padding reads as an unknown block
    }
    // Connects last, once plugin, layout and field set are in place. Passing false leaves the
    // field set out, which makes event pages fail but does not hinder dictionary pages.
    std::unique_ptr<FluentBitExporter> Destination(const char* layout, bool field_set = true)
    {
        auto d = std::make_unique<FluentBitExporter>();
        d->setPluginWithDefaultHostAndPort("forward");
        d->setMsgpackDataLayout(layout);
        if (field_set) d->createFieldSet(types_, nullptr);
        EXPECT_TRUE(d->connectToFlb());
        return d;
    }
    zur_type_system_t* types_ = nullptr;
    uint8_t event_type_ = 0;
    uint8_t short_type_ = 0;
    zur_exporter_schema_manager_t lookup_{};
};

TEST_F(FbPageExportTest, EventsBecomeOneRecordEachInBothLayouts)
{
    PageBuilder page;
    EventsPage(page, 3);
    auto flb = Destination("flb_std");
    EXPECT_TRUE(flb->exportDataPage(page.page(), &lookup_));
    // Both destinations append to the same capture file, so records 0 to 2 are in the flb_std
    // layout and 3 to 5 in the custom one.
    auto custom = Destination("custom");
    EXPECT_TRUE(custom->exportDataPage(page.page(), &lookup_));
    const auto records = Sent();
    ASSERT_EQ(records.size(), 6u);
    std::string all;
    for (const auto& r : records)
        all += r;
    const std::string decoded =
        RunPython("import msgpack,sys\nu=msgpack.Unpacker(sys.stdin.buffer,raw=False)\n"
                  "for o in u: print(o)",
                  all);
    // The flb_std layout is a [seconds, map] pair with the event's fields directly in the map;
    // custom is a bare map that puts them under 'values'. The source is made from Node_GUID, so
    // 2748 appears as 0x000000000abc.
    EXPECT_EQ(decoded,
              "[1.5, {'timestamp': 1500000, 'type': 'events', 'type_name': 'port_event', 'source': "
              "'0x000000000abc', 'Node_GUID': 2748, 'state': 'up', 'errors': 0, 'up': True}]\n"
              "[1.5, {'timestamp': 1500000, 'type': 'events', 'type_name': 'port_event', 'source': "
              "'0x000000000abd', 'Node_GUID': 2749, 'state': 'up', 'errors': -3, 'up': False}]\n"
              "[1.5, {'timestamp': 1500000, 'type': 'events', 'type_name': 'port_event', 'source': "
              "'0x000000000abe', 'Node_GUID': 2750, 'state': 'up', 'errors': -6, 'up': True}]\n"
              "{'timestamp': 1500000, 'type': 'events', 'type_name': 'port_event', 'source': "
              "'0x000000000abc', 'values': {'Node_GUID': 2748, 'state': 'up', 'errors': 0, 'up': True}}\n"
              "{'timestamp': 1500000, 'type': 'events', 'type_name': 'port_event', 'source': "
              "'0x000000000abd', 'values': {'Node_GUID': 2749, 'state': 'up', 'errors': -3, 'up': False}}\n"
              "{'timestamp': 1500000, 'type': 'events', 'type_name': 'port_event', 'source': "
              "'0x000000000abe', 'values': {'Node_GUID': 2750, 'state': 'up', 'errors': -6, 'up': True}}\n");
    // Every record is in its shortest form.
    for (const auto& r : records)
        EXPECT_EQ(RunPython("import msgpack,sys; b=sys.stdin.buffer.read(); "
                            "print(msgpack.packb(msgpack.unpackb(b), use_bin_type=True)==b)",
                            r),
                  "True\n");
}

TEST_F(FbPageExportTest, EventsWithoutFieldSetFailOnceReportedPerTenSeconds)
{
    PageBuilder page;
    EventsPage(page, 1);
    auto d = Destination("flb_std", false);
    EXPECT_FALSE(d->exportDataPage(page.page(), &lookup_));
    // The repeat still returns false; only its log line is held back, which is why exactly one is
    // counted below.
    EXPECT_FALSE(d->exportDataPage(page.page(), &lookup_));
    EXPECT_EQ(CapturedLog::matching(
                  "[Fluent Bit Export] [exportZurDataPage] field_set_ is not set. Skipping data page.")
                  .size(),
              1u);
    EXPECT_TRUE(Sent().empty());
}

TEST_F(FbPageExportTest, MalformedPagesEndTheWalkWithoutOverread)
{
    // Its lines are rate-limited per process, and the cases count on that.
    if (!zur::test::InFreshProcess()) return;
    struct Case {
        const char* what;
        // Damages a page that is already complete, so each case differs from a good page in one
        // place.
        void (*spoil)(zur_data_page_t* page, uint8_t* bytes);
        // Events in front of the damage are still sent, even though the export as a whole returns
        // false.
        size_t records;  // sent before the fault
        const char* log; // null: the same text again within 10 s is not repeated
    };
    // The offsets come from the page layout: the schemas block starts at 720 and takes 256 bytes,
    // so the events block starts at 976, and its 16-byte header puts the first event at 992. Two
    // events of 29 bytes would end at 1050. Filling only 1049 bytes leaves the second one byte
    // short, so a single record goes out. Filling 920 bytes already cuts the schemas block.
    const Case cases[] = {
        {"schemas block of size 0",
         [](zur_data_page_t*, uint8_t* b) { reinterpret_cast<zur_schema_block_t*>(b + 720)->block_size = 0; },
         0, "schemas block of 0 bytes at offset 720 does not fit the page"},
        {"schemas block past the filled bytes",
         [](zur_data_page_t* p, uint8_t*) { p->filled_bytes = 720 + 200; }, 0, nullptr},
        {"events past the filled bytes",
         [](zur_data_page_t* p, uint8_t*) { p->filled_bytes = 720 + 256 + 16 + 2 * sizeof(PortEvent) - 1; },
         1, "pass the page's filled bytes"},
        {"an unknown event type",
         [](zur_data_page_t*, uint8_t* b) {
             // Only two event types are declared, so 77 matches neither of them.
             reinterpret_cast<zur_event_header_t*>(b + 720 + 256)->type_index = 77;
         },
         0, "events of an unknown type at offset 976"},
        {"filled bytes beyond the page",
         [](zur_data_page_t* p, uint8_t*) { p->filled_bytes = p->page_size + 1; }, 0, "outside 720.."},
    };
    for (const auto& c : cases) {
        CapturedLog::clear();
        // Starts each case with no capture file, so that the count below covers this case alone.
        fs::remove(capture_);
        PageBuilder page;
        EventsPage(page, 3);
        c.spoil(page.page(), page.bytes());
        auto d = Destination("flb_std");
        EXPECT_FALSE(d->exportDataPage(page.page(), &lookup_)) << c.what;
        EXPECT_EQ(Sent().size(), c.records) << c.what;
        // The second case produces the same text as the first within the quiet period, so the
        // check there is that the line is absent. This makes the order of the cases matter.
        if (c.log)
            EXPECT_TRUE(Logged(c.log)) << c.what;
        else
            EXPECT_TRUE(CapturedLog::matching("does not fit the page").empty()) << c.what;
    }
}

TEST_F(FbPageExportTest, RoutesAndSelection)
{
    // The tag "other" is not in the list set below. Such a page is skipped and reported as
    // success, since it is simply not for this destination.
    PageBuilder events;
    EventsPage(events, 1, "other");
    auto d = Destination("flb_std");
    zur_string_array_t* tags = zur_init_string_array();
    ASSERT_TRUE(zur_append_string_array(&tags, "mine"));
    d->setSourceTagList(tags);
    EXPECT_TRUE(d->exportDataPage(events.page(), &lookup_));
    EXPECT_TRUE(Sent().empty());

    // Here the tag matches but the page has no blocks, which is a failure and is logged.
    PageBuilder empty;
    empty.source("host1", "mine");
    EXPECT_FALSE(d->exportDataPage(empty.page(), &lookup_));
    EXPECT_TRUE(Logged("[exportZurDataPage] data page is empty"));

    // This page is as empty as the one before, and the influxdb destination is not even connected.
    // The export still returns true, so the page is passed over before either of these matters.
    PageBuilder dict;
    dict.source("host1", "dict_x");
    auto influx = std::make_unique<FluentBitExporter>();
    influx->setPluginWithDefaultHostAndPort("influxdb");
    influx->setMsgpackDataLayout("flb_std");
    EXPECT_TRUE(influx->exportDataPage(dict.page(), &lookup_));
    // Released by the test itself, after the last export that uses the list.
    zur_free_string_array(tags);
}

TEST_F(FbPageExportTest, DictionaryPagesGiveOneRecordPerDictionaryOrPerList)
{
    const uint8_t any_app[16] = {};
    struct Step {
        python_event_type_t kind;
        uint32_t key;
        std::string payload;
    };
    const uint64_t timestamp = 1500000;
    // Keys are numbers on the page: the PYTHON_ID step ties 1 to "name", and each later string
    // with key 1 becomes the value of "name". The collection's 8-byte payload is its time,
    // 1500000, which gives the 1.5 in the records. All strings are copied, so the steps can be
    // written again in the second round.
    std::vector<Step> steps = {
        {PYTHON_NEW_COLLECTION, 0, std::string(reinterpret_cast<const char*>(&timestamp), 8)},
        {PYTHON_ID, 1, "name"},
        {PYTHON_LIST_START, kDictNoKey, ""}};
    for (const char* name : {"eth0", "eth1"}) {
        steps.push_back({PYTHON_DICT_START, kDictNoKey, ""});
        steps.push_back({PYTHON_STRING, 1, name});
        steps.push_back({PYTHON_DICT_END, 0, ""});
    }
    steps.push_back({PYTHON_LIST_END, 0, ""});
    // Indexed by the batch flag: entry 0 has one record per dictionary, entry 1 a single record
    // with the whole list.
    const char* const expected[] = {"[1.5, {'name': 'eth0'}]\n[1.5, {'name': 'eth1'}]\n",
                                    "[1.5, [{'name': 'eth0'}, {'name': 'eth1'}]]\n"};
    for (bool batch : {false, true}) {
        fs::remove(capture_);
        // Each round gets a new ring. The tag begins with "dict_", as on the dictionary page in
        // RoutesAndSelection.
        OpaquePages pages(16384, "dict_ifc");
        zur_data_serializer_t serializer{};
        zur_data_serializer_reset(&serializer, pages.ts, pages.page);
        for (const auto& step : steps) {
            // Packs two numbers into one: the kind goes into the upper 32 bits and the key into
            // the lower 32. The inner cast to an unsigned 32-bit value keeps a sign from spreading
            // when the kind is widened.
            const uint64_t value1 = (uint64_t(uint32_t(step.kind)) << 32) | step.key;
            ASSERT_TRUE(zur_opaque_events_write(pages.writer, &serializer, 0, any_app, value1, 0,
                                                step.payload.data(), uint32_t(step.payload.size())));
        }
        // Books the bytes the serializer has written as used. It has to come before the export,
        // which reads only the filled part of the page.
        zur_data_page_consume_free_space(pages.page, serializer.used);
        auto d = Destination("flb_std", false);
        d->setBatchMode(batch);
        // Uses the lookup of pages, because the type indexes on this page belong to its own schema
        // and not to types_.
        EXPECT_TRUE(d->exportDataPage(pages.page, &pages.lookup));
        std::string all;
        for (const auto& r : Sent())
            all += r;
        EXPECT_EQ(
            RunPython("import msgpack,sys\nfor o in msgpack.Unpacker(sys.stdin.buffer,raw=False): print(o)",
                      all),
            expected[batch]);
    }
}

TEST_F(FbPageExportTest, ShortGuidAndTimestampFieldsAreNotReadPastTheEvent)
{
    PageBuilder page;
    page.source("host1", "");
    page.schemas(types_);
    // Six bytes in field order: up is 1, the four timestamp bytes are little-endian 0x11223344, or
    // 287454020, and has_guid is 1. The timestamp starts at byte 1, so reading it as 8 bytes would
    // need 9, three more than the event has.
    const uint8_t record[] = {1, 0x44, 0x33, 0x22, 0x11, 1};
    page.events(0, short_type_, 1, record, sizeof record, 1500000);
    auto flb = Destination("flb_std");
    EXPECT_TRUE(flb->exportDataPage(page.page(), &lookup_));
    auto custom = Destination("custom");
    EXPECT_TRUE(custom->exportDataPage(page.page(), &lookup_));
    std::string all;
    for (const auto& r : Sent())
        all += r;
    // The source falls back to the page's, the custom timestamp to the header's.
    EXPECT_EQ(
        RunPython("import msgpack,sys\nfor o in msgpack.Unpacker(sys.stdin.buffer,raw=False): print(o)", all),
        "[1.5, {'type': 'events', 'type_name': 'short_event', 'source': 'host1', 'up': True, 'timestamp': "
        "287454020, 'has_guid': True}]\n"
        "{'timestamp': 1500000, 'type': 'events', 'type_name': 'short_event', 'source': 'host1', 'values': "
        "{'up': True, 'timestamp': 287454020, 'has_guid': True}}\n");
}

// Pages of a peer's producers: the schemas come from the schema manager,
// found by the ids the page carries, and give the records the type-system
// walk gives.
TEST_F(FbPageExportTest, TheSchemaManagerWalkGivesTheRecordsOfTheTypeSystemWalk)
{
    // A counters schema of its own type system, and its page.
    zur_type_system_t* counters = zur_create_type_system();
    zur_counter_info_t info[2] = {};
    info[0].name = const_cast<char*>("rx");
    info[1].name = const_cast<char*>("tx");
    info[0].description = info[1].description = const_cast<char*>("");
    info[0].units = info[1].units = const_cast<char*>("bytes");
    info[0].data_type = info[1].data_type = ZUR_DATA_TYPE_UINT64;
    ASSERT_TRUE(zur_counters_schema_add_counter(counters->counters_schema, info, 2, "port"));
    ASSERT_TRUE(zur_counters_schema_update_counter_offsets(counters->counters_schema));
    PageBuilder counters_page;
    counters_page.source("host1", "");
    // Stores the id in the page header, by which the schema manager later finds the schema. The id
    // is computed from the schema, so both counters and their offsets must be in place first.
    ASSERT_TRUE(zur_calc_counters_schema_id(counters_page.page()->schema_id, counters->counters_schema));
    const uint64_t values[] = {1000, 2000};
    counters_page.counters(1500000, values, sizeof values);
    PageBuilder events_page;
    EventsPage(events_page, 3);

    // The reference: both pages through the type systems.
    zur_exporter_schema_manager_t counters_lookup{};
    // The counters page needs a lookup of its own, as its schema lives in another type system than
    // the events.
    counters_lookup.user_data = counters;
    auto reference = Destination("flb_std");
    EXPECT_TRUE(reference->exportDataPage(counters_page.page(), &counters_lookup));
    EXPECT_TRUE(reference->exportDataPage(events_page.page(), &lookup_));
    const std::vector<std::string> expected = Sent();
    // One record for the counters block and three for the events.
    ASSERT_EQ(expected.size(), 4u);
    // The reference records are already held in expected; deleting the file leaves only the
    // manager's records for the next comparison.
    fs::remove(capture_);

    // A shared pointer whose deleter does nothing: the manager can hold the type systems while the
    // test and the fixture remain the ones that destroy them.
    const auto borrowed = [](zur_type_system_t* types) {
        return std::shared_ptr<const zur_type_system_t>(types, [](const zur_type_system_t*) {});
    };
    {
        // Lives in an inner block so that it is gone before the counters type system it borrows is
        // destroyed at the end of the test.
        SchemaManager manager;
        manager.setSchemaDir(::testing::TempDir());
        manager.appendTypeSystem(borrowed(counters));
        manager.appendTypeSystem(borrowed(types_));
        zur_exporter_schema_manager_t yrn{};
        yrn.user_data = &manager;
        // Tells the exporter that user_data is a schema manager; left at 0, as in the reference
        // run, the pointer is taken for a type system.
        yrn.user_data_is_schema_manager = 1;
        // The field set starts empty: it learns the event schema from the
        // manager through the page's schemas block.
        auto d = std::make_unique<FluentBitExporter>();
        d->setPluginWithDefaultHostAndPort("forward");
        d->setMsgpackDataLayout("flb_std");
        d->createFieldSet(nullptr, nullptr);
        ASSERT_TRUE(d->connectToFlb());
        EXPECT_TRUE(d->exportDataPage(counters_page.page(), &yrn));
        EXPECT_TRUE(d->exportDataPage(events_page.page(), &yrn));
        // Compares the packed bytes themselves, in order, so even a different encoding of an equal
        // value would fail.
        EXPECT_EQ(Sent(), expected);

        // A schema the manager lacks: the events cannot be read, nothing is
        // sent; a counters id it lacks sends nothing and is no failure (the
        // error line is rate-limited process-wide, so not checked here).
        SchemaManager other;
        other.setSchemaDir(::testing::TempDir());
        yrn.user_data = &other;
        // A new destination with its own empty field set, because d has already learned the event
        // schema and could no longer show that it is missing.
        auto stranger = std::make_unique<FluentBitExporter>();
        stranger->setPluginWithDefaultHostAndPort("forward");
        stranger->setMsgpackDataLayout("flb_std");
        stranger->createFieldSet(nullptr, nullptr);
        ASSERT_TRUE(stranger->connectToFlb());
        // Removes the records of the successful run, which would otherwise make the final
        // emptiness check fail.
        fs::remove(capture_);
        EXPECT_TRUE(stranger->exportDataPage(counters_page.page(), &yrn));
        EXPECT_FALSE(stranger->exportDataPage(events_page.page(), &yrn));
        EXPECT_TRUE(Sent().empty());
    }
    zur_destroy_type_system(counters);
}

} // namespace
} // namespace zur::test
