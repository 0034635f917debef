// Dictionary pages (streams of tree steps carried as opaque events) read
// as trees of value objects and as cached events.

#include "exporters/zur_dictionary_reader.h"

#include <gtest/gtest.h>

#include <string.h>

#include <memory>
#include <string>
#include <vector>

#include "common/captured_log.h"
#include "exporters/exporter_test_support.h"
#include "data/zur_data_serializer.h"
#include "data/zur_opaque_events.h"
#include "data/zur_page_manager.h"
#include "data/zur_type_system.h"

namespace zur::test {
namespace {

const uint8_t kAnyAppId[16] = {};

struct Step {
    python_event_type_t kind;
    uint32_t key;
    std::string payload;
};

std::string U64(uint64_t value)
{
    return std::string(reinterpret_cast<const char*>(&value), 8);
}

// One collection: keys name (1) and up (2), then a root list of the given
// interface names, each {name: NAME, up: true}.
std::vector<Step> InterfaceList(uint64_t timestamp, const std::vector<std::string>& names)
{
    std::vector<Step> steps = {{PYTHON_NEW_COLLECTION, 0, U64(timestamp)},
                               {PYTHON_ID, 1, "name"},
                               {PYTHON_ID, 2, "up"},
                               {PYTHON_LIST_START, kDictNoKey, ""}};
    for (const auto& name : names) {
        steps.push_back({PYTHON_DICT_START, kDictNoKey, ""});
        steps.push_back({PYTHON_STRING, 1, name});
        steps.push_back({PYTHON_BOOL_TRUE, 2, ""});
        steps.push_back({PYTHON_DICT_END, 0, ""});
    }
    steps.push_back({PYTHON_LIST_END, 0, ""});
    return steps;
}

class DictionaryReaderTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        CapturedLog::install();
        SetTag("dict_ifc");
    }
    void TearDown() override
    {
        pages_.reset();
        zur_set_log_func(nullptr, ZUR_LOG_LEVEL_WARNING);
    }
    void SetTag(const char* tag)
    {
        pages_ = std::make_unique<OpaquePages>(16384, tag);
        ts_ = pages_->ts;
        writer_ = pages_->writer;
        page_ = pages_->page;
        lookup_ = pages_->lookup;
    }

    std::vector<uint8_t> Page(const std::vector<Step>& steps)
    {
        zur_data_serializer_t serializer{};
        zur_data_serializer_reset(&serializer, ts_, page_);
        for (const auto& s : steps) {
            const uint64_t value1 = (uint64_t(uint32_t(s.kind)) << 32) | s.key;
            EXPECT_TRUE(zur_opaque_events_write(writer_, &serializer, 0, kAnyAppId, value1, 0,
                                                s.payload.data(), uint32_t(s.payload.size())));
        }
        zur_data_page_consume_free_space(page_, serializer.used);
        std::vector<uint8_t> copy = pages_->TakePage();
        page_ = pages_->page;
        return copy;
    }

    bool Read(DataDictionaryReader& reader, const std::vector<uint8_t>& page)
    {
        return reader.ReadPage(reinterpret_cast<const zur_data_page_t*>(page.data()), &lookup_);
    }

    std::unique_ptr<OpaquePages> pages_;
    zur_type_system_t* ts_ = nullptr;
    zur_opaque_events_t* writer_ = nullptr;
    zur_data_page_t* page_ = nullptr;
    zur_exporter_schema_manager_t lookup_{};
};

struct Messages {
    std::vector<std::string> roots; // "<kind>:<children>@<timestamp>"
};

std::string Describe(const zur::data::DataObject* object)
{
    std::string text = object->name_ ? *object->name_ : "";
    switch (object->kind_) {
    case zur::data::DATA_ITEM_STRING:
        return text + "=" + *static_cast<const zur::data::StringDataObject*>(object)->value_;
    case zur::data::DATA_ITEM_BOOL:
        return text + (static_cast<const zur::data::BoolDataObject*>(object)->value_ ? "=true" : "=false");
    case zur::data::DATA_ITEM_DOUBLE:
        return text + "=" + std::to_string(static_cast<const zur::data::DoubleDataObject*>(object)->value_);
    case zur::data::DATA_ITEM_DICTIONARY:
    case zur::data::DATA_ITEM_LIST: {
        const auto* c = static_cast<const zur::data::ContainerDataObject*>(object);
        text += c->kind_ == zur::data::DATA_ITEM_LIST ? "[" : "{";
        bool first = true;
        for (const auto* child : c->children_) {
            if (!first) text += ",";
            first = false;
            text += Describe(child);
        }
        return text + (c->kind_ == zur::data::DATA_ITEM_LIST ? "]" : "}");
    }
    default: return text + "=?";
    }
}

bool Collect(dict_reader_user_ctx* user, const data_dict_message_t* message)
{
    reinterpret_cast<Messages*>(user)->roots.push_back(std::string(message->source_id) + ":" +
                                                       message->source_tag + " " + Describe(message->root) +
                                                       "@" + std::to_string(message->timestamp));
    return true;
}

TEST_F(DictionaryReaderTest, RootListGivesOneMessagePerDictionaryOrOneForTheWholeRoot)
{
    const auto page = Page(InterfaceList(1500000, {"eth0", "eth1", "eth2"}));
    for (bool whole : {false, true}) {
        SCOPED_TRACE(whole);
        Messages messages;
        data_dict_reader_user_t settings;
        settings.callback = Collect;
        settings.user = reinterpret_cast<dict_reader_user_ctx*>(&messages);
        settings.deliver_whole_root = whole;
        DataDictionaryReader reader(&settings, kAnyAppId, DataDictionaryReader::DECODER_DATA_OBJECTS);
        ASSERT_TRUE(reader.IsReady());
        EXPECT_TRUE(Read(reader, page));
        EXPECT_TRUE(Read(reader, page));
        const std::vector<std::string> one = {"host1:dict_ifc {name=eth0,up=true}@1500000",
                                              "host1:dict_ifc {name=eth1,up=true}@1500000",
                                              "host1:dict_ifc {name=eth2,up=true}@1500000"};
        const std::string list =
            "host1:dict_ifc [{name=eth0,up=true},{name=eth1,up=true},{name=eth2,up=true}]@1500000";
        std::vector<std::string> expected;
        for (int round = 0; round < 2; ++round) {
            if (whole)
                expected.push_back(list);
            else
                expected.insert(expected.end(), one.begin(), one.end());
        }
        EXPECT_EQ(messages.roots, expected);
    }
}

TEST_F(DictionaryReaderTest, StreamFaultsAndWaitingForACollection)
{
    struct Case {
        const char* title;
        std::vector<Step> steps;
        bool result;
        std::string line;
    };
    const std::vector<Case> cases = {
        {"events before the first collection",
         {{PYTHON_ID, 1, "name"}, {PYTHON_DICT_START, kDictNoKey, ""}},
         true,
         "[zur_dictionary_reader] ignoring an event - waiting to a 'start collection' event"},
        {"a collection stamp of 4 bytes",
         {{PYTHON_NEW_COLLECTION, 0, "abcd"}},
         false,
         "[zur_dictionary_reader] 'new collection' invalid size"},
        {"a double of 4 bytes",
         {{PYTHON_NEW_COLLECTION, 0, U64(1)},
          {PYTHON_ID, 1, "x"},
          {PYTHON_DICT_START, kDictNoKey, ""},
          {PYTHON_DOUBLE, 1, "abcd"}},
         false,
         "[zur_dictionary_reader] could not add double item"},
        {"a string in a list",
         {{PYTHON_NEW_COLLECTION, 0, U64(1)},
          {PYTHON_LIST_START, kDictNoKey, ""},
          {PYTHON_STRING, kDictNoKey, "s"}},
         false,
         "[zur_dictionary_reader] could not add string item"},
        {"an unknown key",
         {{PYTHON_NEW_COLLECTION, 0, U64(1)}, {PYTHON_DICT_START, 7, ""}},
         false,
         "[zur_dictionary_reader] could not find key_id 7"},
        {"a list end closing a dictionary",
         {{PYTHON_NEW_COLLECTION, 0, U64(1)}, {PYTHON_DICT_START, kDictNoKey, ""}, {PYTHON_LIST_END, 0, ""}},
         false,
         "[zur_dictionary_reader] 'list end' event does not fit collected data"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.title);
        CapturedLog::clear();
        Messages messages;
        data_dict_reader_user_t settings;
        settings.callback = Collect;
        settings.user = reinterpret_cast<dict_reader_user_ctx*>(&messages);
        DataDictionaryReader reader(&settings, kAnyAppId, DataDictionaryReader::DECODER_DATA_OBJECTS);
        EXPECT_EQ(Read(reader, Page(c.steps)), c.result);
        EXPECT_FALSE(CapturedLog::matching(c.line).empty());
        EXPECT_TRUE(messages.roots.empty());
    }
}

TEST_F(DictionaryReaderTest, PagesWithoutTheDictPrefixAreNotRead)
{
    SetTag("dict");
    Messages messages;
    data_dict_reader_user_t settings;
    settings.callback = Collect;
    settings.user = reinterpret_cast<dict_reader_user_ctx*>(&messages);
    DataDictionaryReader reader(&settings, kAnyAppId, DataDictionaryReader::DECODER_DATA_OBJECTS);
    EXPECT_TRUE(Read(reader, Page(InterfaceList(1, {"eth0"}))));
    EXPECT_TRUE(messages.roots.empty());
    DataDictionaryReader wrong(&settings, kAnyAppId, static_cast<DataDictionaryReader::DecoderType_e>(3));
    EXPECT_FALSE(wrong.IsReady());
}

struct Sink {
    std::vector<CacheContext::CachedEvent*> events;
    int first_collections = 0;
    ~Sink()
    {
        for (auto* e : events)
            CacheContext::CachedEvent::Deleter()(e);
    }
};

TEST_F(DictionaryReaderTest, CachedEventsCarryTheirIndex)
{
    const std::vector<std::pair<std::set<std::string>, std::vector<std::string>>> cases = {
        {{"name", "up"}, {"eth0_true", "eth1_true"}},
        {{"name"}, {"eth0", "eth1"}},
        {{}, {"", ""}},
    };
    const auto page = Page(InterfaceList(42, {"eth0", "eth1"}));
    for (const auto& c : cases) {
        Sink sink;
        {
            auto* context = new CacheContext(
                c.first,
                [&](CacheContext::CachedEvent* e) {
                    sink.events.push_back(e);
                    return true;
                },
                [&] { ++sink.first_collections; });
            DataDictionaryReader reader(kAnyAppId, context);
            EXPECT_TRUE(Read(reader, page));
            std::vector<std::string> indexes;
            for (auto* e : sink.events) {
                indexes.push_back(e->index);
                EXPECT_EQ(e->timestamp, 42u);
            }
            EXPECT_EQ(indexes, c.second);
            EXPECT_EQ(sink.first_collections, 1);
            ASSERT_EQ(sink.events.size(), 2u);
            // The first event of a collection starts with its stamp.
            std::vector<python_event_type_t> kinds;
            for (const auto& item : sink.events[0]->items)
                kinds.push_back(item.kind);
            EXPECT_EQ(kinds, (std::vector<python_event_type_t>{PYTHON_NEW_COLLECTION, PYTHON_ID, PYTHON_ID,
                                                               PYTHON_DICT_START, PYTHON_STRING,
                                                               PYTHON_BOOL_TRUE, PYTHON_DICT_END}));
            EXPECT_EQ(sink.events[0]->items[4].name, "name");
            EXPECT_EQ(std::string(static_cast<const char*>(sink.events[0]->items[4].value),
                                  sink.events[0]->items[4].length),
                      "eth0");
            for (auto* e : sink.events)
                CacheContext::CachedEvent::Deleter()(e);
            sink.events.clear();
        }
    }
}

TEST_F(DictionaryReaderTest, IndexValuesOfADiscardedEventAreDroppedWithIt)
{
    std::vector<CacheContext::CachedEvent*> held;
    auto* context = new CacheContext(
        {"name"},
        [&](CacheContext::CachedEvent* e) {
            held.push_back(e);
            return true;
        },
        nullptr);
    DataDictionaryReader reader(kAnyAppId, context);
    // An unfinished dictionary, then a whole collection.
    std::vector<Step> steps = {{PYTHON_NEW_COLLECTION, 0, U64(1)},
                               {PYTHON_ID, 1, "name"},
                               {PYTHON_DICT_START, kDictNoKey, ""},
                               {PYTHON_STRING, 1, "stale"}};
    const auto whole = InterfaceList(2, {"eth0"});
    steps.insert(steps.end(), whole.begin(), whole.end());
    EXPECT_TRUE(Read(reader, Page(steps)));
    EXPECT_FALSE(
        CapturedLog::matching("Error: PYTHON_NEW_COLLECTION when previous event was not sent").empty());
    ASSERT_EQ(held.size(), 1u);
    EXPECT_EQ(held[0]->index, "eth0");
    CacheContext::CachedEvent::Deleter()(held[0]);
}

TEST_F(DictionaryReaderTest, CacheContextReusesItsPoolOnceWarm)
{
    const auto page = Page(InterfaceList(7, {"eth0"}));
    std::vector<CacheContext::CachedEvent*> held;
    auto* context = new CacheContext(
        {"name"},
        [&](CacheContext::CachedEvent* e) {
            held.push_back(e);
            return true;
        },
        nullptr);
    DataDictionaryReader reader(kAnyAppId, context);
    ASSERT_TRUE(Read(reader, page));
    ASSERT_EQ(held.size(), 1u);
    CacheContext::CachedEvent* first = held[0];
    std::vector<const void*> buffers;
    for (const auto& item : first->items)
        buffers.push_back(item.value);
    CacheContext::CachedEvent::Deleter()(first);
    held.clear();
    for (int round = 0; round < 3; ++round) {
        ASSERT_TRUE(Read(reader, page));
        ASSERT_EQ(held.size(), 1u);
        EXPECT_EQ(held[0], first);
        std::vector<const void*> again;
        for (const auto& item : held[0]->items)
            again.push_back(item.value);
        EXPECT_EQ(again, buffers);
        CacheContext::CachedEvent::Deleter()(held[0]);
        held.clear();
    }
}

TEST_F(DictionaryReaderTest, CacheContextRecordsKeylessValuesAndRefusesShortNumbers)
{
    std::vector<CacheContext::CachedEvent*> held;
    auto* context = new CacheContext(
        {},
        [&](CacheContext::CachedEvent* e) {
            held.push_back(e);
            return true;
        },
        nullptr);
    DataDictionaryReader reader(kAnyAppId, context);
    const std::vector<Step> keyless = {{PYTHON_NEW_COLLECTION, 0, U64(1)},
                                       {PYTHON_ID, 1, "l"},
                                       {PYTHON_DICT_START, kDictNoKey, ""},
                                       {PYTHON_LIST_START, 1, ""},
                                       {PYTHON_STRING, kDictNoKey, "s"},
                                       {PYTHON_LIST_END, 0, ""},
                                       {PYTHON_DICT_END, 0, ""}};
    EXPECT_TRUE(Read(reader, Page(keyless)));
    EXPECT_FALSE(CapturedLog::matching("OnString: Unable to find field name for key_id 4294967295").empty());
    ASSERT_EQ(held.size(), 1u);
    const std::vector<Step> short_long = {
        {PYTHON_NEW_COLLECTION, 0, U64(2)}, {PYTHON_DICT_START, kDictNoKey, ""}, {PYTHON_LONG, 1, "abc"}};
    EXPECT_FALSE(Read(reader, Page(short_long)));
    EXPECT_FALSE(CapturedLog::matching("[zur_dictionary_reader] could not add long item").empty());
    for (auto* e : held)
        CacheContext::CachedEvent::Deleter()(e);
}

} // namespace
} // namespace zur::test
