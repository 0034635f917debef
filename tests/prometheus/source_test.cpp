// The cache of one source: pages crafted block by block against the walk's
// refusals, the commit (in place, replaced under a reader), incremental
// serving per scraper, and ageing with the clock moved.

#include <gtest/gtest.h>

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <string>
#include <sstream>
#include <thread>
#include <tuple>
#include <vector>

#include <boost/regex.hpp>

#include "common/captured_log.h"
#include "common/paced_threads.h"
#include "common/zur_md5.h"
#include "common/zur_timestamp.h"
#include "data/page_builder.h"
#include "prometheus/dictionary_page.h"
#include "http/http_error.h"
#include "prometheus/exporter/zur_prometheus_statistics.h"
#include "prometheus/store/zur_source.h"
#include "serializers/zur_prometheus_serializer.h"
#include "serializers/serializer_fixture.h"
#include "sets/zur_counter_set_storage.h"

namespace {

using zur::prometheus::Source;
using zur::test::CapturedLog;
using zur::test::PageBuilder;

// Drives a Source through onDataPage with crafted pages and reads its cache back. The log is
// captured down to debug level because refusals and the handling of a tag are visible there as
// text.
class SourceTest : public ::testing::Test, public zur::test::SerializerFixture {
protected:
    void SetUp() override { CapturedLog::install(ZUR_LOG_LEVEL_DEBUG); }
    void TearDown() override { zur_set_log_func(nullptr, ZUR_LOG_LEVEL_ERROR); }

    std::shared_ptr<Source> MakeSource()
    {
        // The last argument decides whether blocks are kept compressed; most tests here work on
        // plain ones.
        return std::make_shared<Source>("host1", storage, statistics, 0, false);
    }
    void Feed(Source& source, PageBuilder& page)
    {
        // Counts just the blocks the source reports as new for this page. An update in place does
        // not reach the callback, so newBlocks stays 0 for it.
        newBlocks = 0;
        source.onDataPage(page.page(), types, nullptr,
                          [this](const zur::prometheus::BlockIndex&,
                                 const std::shared_ptr<zur::data::CounterSet>&) { ++newBlocks; });
    }
    std::vector<std::string> Errors()
    {
        std::vector<std::string> texts;
        for (const auto& record : CapturedLog::records())
            if (record.first <= ZUR_LOG_LEVEL_ERROR) texts.push_back(record.second);
        return texts;
    }

    zur::data::CounterSetStorage storage;
    PrometheusStatistics statistics;
    int newBlocks = 0;
};

// Every refusal is logged with its text and commits nothing of the page,
// also what the walk had accepted before it.
TEST_F(SourceTest, CraftedPagesAreTakenOrRefusedWithTheirText)
{
    // A counters block takes a 16-byte header and the values; this total is the block size that
    // the refusal text names.
    const size_t countersBlock = 16 + Values().size();
    struct Case {
        const char* name;
        // Edits a page that already names its source and tag. The lambdas capture values and
        // record by reference, so both have to outlive the table.
        std::function<void(PageBuilder&)> build;
        std::string error; // empty: no error
        size_t counters, events;
    };
    const std::vector<uint8_t> values = Values();
    const zur::test::EventRecord record = Record();
    // Several rows stand on both sides of a limit: 719 filled bytes are refused while 720, a bare
    // header, are accepted, and 15 schema ids are refused while 14 pass. A schemas block has to
    // state exactly 256 bytes here, since that is the smallest size and also what is left on the
    // page.
    const std::vector<Case> cases = {
        {"whole page",
         [&](PageBuilder& p) {
             // Copies what the fixture's page holds behind its 720-byte header, so this row sends
             // one counter block and one event block through the walk.
             auto full = Page();
             p.raw(full->bytes() + 720, full->page()->filled_bytes - 720);
         },
         "", 1, 1},
        {"filled 719", [](PageBuilder& p) { p.page()->filled_bytes = 719; },
         "invalid page header extents (offset=720, filled=719, page=65536)", 0, 0},
        {"filled 720", [](PageBuilder&) {}, "", 0, 0},
        {"filled page size + 1", [](PageBuilder& p) { p.page()->filled_bytes = 65537; },
         "invalid page header extents (offset=720, filled=65537, page=65536)", 0, 0},
        {"three trailing bytes",
         [&](PageBuilder& p) {
             // The counter block is complete, yet the expected counts are 0: the bytes behind it
             // refuse the page as a whole.
             p.counters(1, values.data(), values.size());
             p.append(3);
         },
         "3 trailing byte(s) cannot hold a block header", 0, 0},
        {"events before schemas", [&](PageBuilder& p) { p.events(0, event_type, 1, &record, sizeof record); },
         "source: host1, tag: nic: provides ZUR_EVENTS_BLOCK without ZUR_SCHEMAS_BLOCK before it", 0, 0},
        {"schemas block of 255 bytes",
         [&](PageBuilder& p) {
             // Cuts the last byte off the block by moving the end of the filled area, without
             // touching the size the block states.
             p.schemas(types);
             p.page()->filled_bytes -= 1;
         },
         "truncated schemas block (255 bytes)", 0, 0},
        {"schemas block with 15 ids", [&](PageBuilder& p) { p.schemas(types)->num_schema_ids = 15; },
         "schemas block declares 15 ids (max 14)", 0, 0},
        {"schemas block with 14 ids and nothing else",
         [&](PageBuilder& p) { p.schemas(types)->num_schema_ids = 14; }, "", 0, 0},
        {"schemas block size 255", [&](PageBuilder& p) { p.schemas(types)->block_size = 255; },
         "schemas block size 255 outside [256, 256]", 0, 0},
        {"schemas block larger than the rest", [&](PageBuilder& p) { p.schemas(types)->block_size = 272; },
         "schemas block size 272 outside [256, 256]", 0, 0},
        {"counters block overrunning",
         [&](PageBuilder& p) {
             // The header still states the full size while the last 8 bytes of the block now lie
             // beyond the filled end.
             p.counters(1, values.data(), values.size());
             p.page()->filled_bytes -= 8;
         },
         "counter block size " + std::to_string(countersBlock) + " is greater than remaining bytes " +
             std::to_string(countersBlock - 8),
         0, 0},
        {"event payload crossing the filled bytes",
         [&](PageBuilder& p) {
             p.schemas(types);
             // Two records are declared but the bytes of one are appended. The remaining count in
             // the text is therefore the 16-byte header plus one record, too little for the
             // payload of two.
             p.events(0, event_type, 2, &record, sizeof record);
         },
         "event payload (2 x " + std::to_string(sizeof record) + " bytes) crosses the filled extent (" +
             std::to_string(16 + sizeof record) + " remaining) for schema " +
             types->schemas[1]->schema_id_str,
         0, 0},
        {"zero records",
         [&](PageBuilder& p) {
             // An event block without records is no error: it commits nothing and the walk goes on
             // to the counters behind it.
             p.schemas(types);
             p.events(0, event_type, 0, nullptr, 0);
             p.counters(1, values.data(), values.size());
         },
         "", 1, 0},
        {"unknown block after a good one",
         [&](PageBuilder& p) {
             p.counters(1, values.data(), values.size());
             p.block('Q', 16);
         },
         "Error: unexpected block type 4", 0, 0},
        {"schema index beyond the ids",
         [&](PageBuilder& p) {
             // One schema id is declared, so index 0 is the highest valid one.
             p.schemas(types);
             p.events(3, event_type, 1, &record, sizeof record);
         },
         "event schema_index=3 but num_schema_ids=1", 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CapturedLog::clear();
        PageBuilder page;
        page.source("host1", "nic");
        c.build(page);
        auto source = MakeSource();
        Feed(*source, page);
        const auto errors = Errors();
        if (c.error.empty()) {
            // errors.front() is evaluated only when the check fails, and then the list has a first
            // element.
            EXPECT_TRUE(errors.empty()) << errors.front();
        } else {
            ASSERT_FALSE(errors.empty());
            EXPECT_EQ(errors.front(), c.error);
        }
        EXPECT_EQ(source->getAllCounterDataBlocks().size(), c.counters);
        EXPECT_EQ(source->getAllEventDataBlocks().size(), c.events);
        EXPECT_EQ(newBlocks, static_cast<int>(c.counters + c.events));
    }
}

// A type system of one schema with the types of the special paths.
struct SpecialTypes {
    SpecialTypes()
    {
        types = zur_create_type_system();
        uint8_t index = 0;
        zur_schema_t* schema = zur_type_system_add_schema(types, "special", 0x00000100, &index);
        // The types share one layout of a single 8-byte field, so their names alone decide which
        // path the source takes.
        const zur_type_field_info_t one[] = {{"a", "", "uint64_t", 0, 1}};
        for (const char* name : {"opaque_event_blob", "port_log", "_logs", "plain"}) {
            uint8_t type = 0;
            zur_schema_add_type(schema, name, one, 1, &type);
            indexOf[name] = type;
        }
        // Comes after the loop, so that the hashes are worked out with the four types in place.
        zur_type_system_update_md5_hashes(types);
    }
    ~SpecialTypes() { zur_destroy_type_system(types); }
    void page(PageBuilder& page, const char* type)
    {
        const uint64_t value = 7;
        page.source("host1", "nic");
        // The schemas block has to come before the events, or the source refuses the page.
        page.schemas(types);
        page.events(0, indexOf.at(type), 1, &value, sizeof value);
    }
    zur_type_system_t* types = nullptr;
    std::map<std::string, uint8_t> indexOf;
};

TEST_F(SourceTest, OpaqueTagsEndAsNonDictionaryAndLogRecordsAreSkipped)
{
    SpecialTypes special;
    auto source = MakeSource();
    auto feed = [&](const char* type) {
        PageBuilder page;
        special.page(page, type);
        source->onDataPage(page.page(), special.types, nullptr, nullptr);
    };
    // The first page of the tag settles how it is treated. No dictionary is recognised in this
    // event, so nic is remembered as opaque but not as a dictionary.
    feed("opaque_event_blob");
    EXPECT_EQ(
        CapturedLog::count("tag nic was not detected as python dictionary opaque event: storing it as known "
                           "non-python opaque event"),
        1u);
    // The tag stays opaque: even a plain type of it takes the opaque path.
    feed("plain");
    EXPECT_EQ(CapturedLog::count("tag nic is opaque event but not related to python dictionary: skipping it"),
              1u);
    EXPECT_TRUE(source->getAllEventDataBlocks().empty());

    // A second source is needed because the first one has marked nic as opaque. Log records leave
    // no such mark: the plain event fed last under the same tag is stored.
    auto logs = MakeSource();
    for (const char* type : {"port_log", "_logs"}) {
        PageBuilder page;
        special.page(page, type);
        logs->onDataPage(page.page(), special.types, nullptr, nullptr);
    }
    EXPECT_TRUE(logs->getAllEventDataBlocks().empty());
    EXPECT_TRUE(Errors().empty());
    PageBuilder plain;
    special.page(plain, "plain");
    logs->onDataPage(plain.page(), special.types, nullptr, nullptr);
    EXPECT_EQ(logs->getAllEventDataBlocks().size(), 1u);
}

// The producer raises filled_bytes past the page while the walk runs; the
// logger, called synchronously by the walk, plays the producer.
zur_data_page_t* raisedPage = nullptr;
// Global, like raisedPage, because the logger is a plain function without room for state.
std::string lastError;
void RaisingSink(int level, const char* format, ...)
{
    char text[512];
    va_list args;
    va_start(args, format);
    vsnprintf(text, sizeof text, format, args);
    va_end(args);
    // 34 is the length of the compared text. The message comes up while the walk handles the first
    // counter block, and raising the value to 65536 + 4096 gives the 69632 in the expected
    // refusal.
    if (std::strncmp(text, "handleCounterBlock: detected block", 34) == 0 && raisedPage)
        raisedPage->filled_bytes = raisedPage->page_size + 4096;
    if (level <= ZUR_LOG_LEVEL_ERROR) lastError = text;
}

TEST_F(SourceTest, FilledBytesRaisedDuringTheWalkRefuseThePage)
{
    PageBuilder page;
    page.source("host1", "nic");
    const std::vector<uint8_t> values = Values();
    page.counters(1, values.data(), values.size());
    page.counters(2, values.data(), values.size());
    raisedPage = page.page();
    // Replaces the capturing logger from SetUp, so this test reads lastError instead of Errors().
    zur_set_log_func(&RaisingSink, ZUR_LOG_LEVEL_DEBUG);
    auto source = MakeSource();
    Feed(*source, page);
    raisedPage = nullptr;
    EXPECT_EQ(lastError, "invalid page header extents (offset=720, filled=69632, page=65536)");
    // The extents are checked again after the walk has begun, and the block it had already handled
    // is dropped along with the page.
    EXPECT_TRUE(source->getAllCounterDataBlocks().empty());
}

TEST_F(SourceTest, UpdatesInPlaceAloneAndReplacesUnderAReader)
{
    auto source = MakeSource();
    auto first = Page();
    Feed(*source, *first);
    ASSERT_EQ(newBlocks, 2);
    // The block is held just until the end of this statement. Keeping the pointer would count as a
    // reader, and the next page would replace the block instead of changing it.
    const auto id = source->getAllCounterDataBlocks().at(0)->Id();

    // Same index again with nobody holding the block: changed in place.
    auto second = Page();
    Feed(*source, *second);
    EXPECT_EQ(newBlocks, 0);
    EXPECT_EQ(source->getAllCounterDataBlocks().at(0)->Id(), id);

    // A reader holds the block: the page gives a new block, the reader keeps
    // the bytes it had.
    auto held = source->getAllCounterDataBlocks().at(0);
    zur::prometheus::ByteVector before;
    held->getData(before);
    PageBuilder third;
    third.source("host1", "nic");
    std::vector<uint8_t> values = Values();
    values[8] = 0x77; // second counter, same index
    // The later timestamp shows which page the new block came from.
    third.counters(zur::test::kBlockTime + 1, values.data(), values.size());
    Feed(*source, third);
    auto now = source->getAllCounterDataBlocks().at(0);
    EXPECT_NE(now->Id(), held->Id());
    zur::prometheus::ByteVector after;
    held->getData(after);
    EXPECT_EQ(after, before);
    EXPECT_EQ(now->timestamp, zur::test::kBlockTime + 1);
}

// The listing shows the uncompressed data of every block, whether the cache
// keeps it compressed or not, and adds up its sizes.
TEST_F(SourceTest, DumpsTheCacheAsYaml)
{
    // The sums start above 0 to show that the dump adds to them and does not reset them.
    uint64_t counterBytes = 5, eventBytes = 7;
    std::ostringstream empty;
    // A source without blocks writes no headings either.
    MakeSource()->dumpToYaml(empty, "  ", counterBytes, eventBytes);
    EXPECT_EQ(empty.str(), "");
    EXPECT_EQ(counterBytes, 5u);
    EXPECT_EQ(eventBytes, 7u);

    for (const bool compressed : {false, true}) {
        SCOPED_TRACE(compressed ? "compressed" : "plain");
        Source source("host1", storage, statistics, 0, compressed);
        auto page = Page();
        Feed(source, *page);
        auto counters = source.getAllCounterDataBlocks().at(0);
        auto events = source.getAllEventDataBlocks().at(0);
        auto md5 = [](const zur::prometheus::IDataBlock& block) {
            zur::prometheus::ByteVector bytes;
            block.getData(bytes);
            char text[33];
            return std::string(zur_HexMD5(bytes.data(), bytes.size(), text));
        };
        const size_t counterSize = 16 + Values().size();
        const size_t eventSize = sizeof(zur::test::EventRecord);
        std::ostringstream out;
        counterBytes = 5;
        eventBytes = 7;
        source.dumpToYaml(out, "  ", counterBytes, eventBytes);
        // The counters key is the index text; the events key is checked below.
        std::string text = out.str();
        const std::string keyLine = "    - key: ";
        // Cuts out the value behind the first key line, which belongs to the counter block, up to
        // the line feed.
        const size_t key = text.find(keyLine) + keyLine.size();
        text.replace(key, text.find('\n', key) - key, "<key>");
        const std::string time = std::to_string(zur::test::kBlockTime);
        const std::vector<std::string> lines = {
            "  counter_blocks:",
            "    - key: <key>",
            "      schema_id: " + zur::data::SchemaId(counters->schemaId).str(),
            "      timestamp: " + time,
            "      size: " + std::to_string(counterSize),
            "      data_md5: " + md5(*counters),
            "      tag: nic",
            "  event_blocks:",
            "    - key: " + source.getAllEventDataBlockIndexes().at(0).str(),
            "      name: port_event",
            "      timestamp: " + time,
            "      type_index: " + std::to_string(event_type),
            "      size: " + std::to_string(eventSize),
            "      data_md5: " + md5(*events),
            "      tag: nic",
        };
        std::string expected;
        for (const std::string& line : lines)
            expected += line + "\n";
        EXPECT_EQ(text, expected);
        // Checked after the dump: reading the data for the listing does not change how the block
        // is kept.
        EXPECT_EQ(counters->isCompressed(), compressed);
        EXPECT_EQ(counterBytes, 5 + counterSize);
        EXPECT_EQ(eventBytes, 7 + eventSize);
    }
}

TEST_F(SourceTest, ServesEachScraperEveryBlockOnceAfterEachChange)
{
    auto source = MakeSource();
    auto page = Page();
    Feed(*source, *page);
    EXPECT_EQ(source->getCounterDataBlocks("a").size(), 1u);
    EXPECT_EQ(source->getCounterDataBlocks("a").size(), 0u);
    EXPECT_EQ(source->getCounterDataBlocks("a?x=1").size(), 1u); // another query, another scraper
    // Counters and events are tracked apart, so scraper a still gets the event it has not seen.
    EXPECT_EQ(source->getEventDataBlocks("a").size(), 1u);
    EXPECT_EQ(source->getEventDataBlocks("a").size(), 0u);

    auto again = Page();
    Feed(*source, *again);
    // The second page changes the block in place, and this makes it due again for a scraper that
    // already had it.
    EXPECT_EQ(source->getCounterDataBlocks("a").size(), 1u);
    EXPECT_EQ(source->getCounterDataBlocks("a").size(), 0u);

    // Ids beyond the bound are not recorded: such a scraper is served again.
    for (int i = 0; i < 70; ++i)
        source->getCounterDataBlocks("s" + std::to_string(i));
    const auto block = source->getAllCounterDataBlocks().at(0);
    // The 70 further scrapers exceed the bound. s1 was among the first and is recorded, so it gets
    // nothing more; s69 came when the list was full, so both of its calls return the block.
    EXPECT_EQ(source->scrapersOf(block.get()), zur::prometheus::ScrapeTracker::kMaxScrapersPerBlock);
    EXPECT_EQ(source->getCounterDataBlocks("s69").size(), 1u);
    EXPECT_EQ(source->getCounterDataBlocks("s69").size(), 1u);
    EXPECT_EQ(source->getCounterDataBlocks("s1").size(), 0u);
}

TEST_F(SourceTest, WithoutIncrementalUpdatesEveryCallGetsEveryBlock)
{
    setenv("ZUR_PROMETHEUS_INCREMENTAL_UPDATES", "false", 1);
    auto source = MakeSource();
    // The setting is read while the source is built, so it can be removed again before the page is
    // fed.
    unsetenv("ZUR_PROMETHEUS_INCREMENTAL_UPDATES");
    auto page = Page();
    Feed(*source, *page);
    EXPECT_EQ(source->getCounterDataBlocks("a").size(), 1u);
    EXPECT_EQ(source->getCounterDataBlocks("a").size(), 1u);
    EXPECT_EQ(source->scrapeTrackerSize(), 0u);
}

TEST_F(SourceTest, AgesCounterBlocksByTheirPattern)
{
    zur::data::PatternMapEx<unsigned long> map;
    const uint64_t age = 300ull * 1000000;
    // Ages are in microseconds: 300 s for counters, 60 s for event types whose name begins with
    // port.
    map.patterns["counters"] = age;
    map.patterns["^port"] = 60ull * 1000000;

    auto run = [&](int64_t target, std::vector<std::string>& evicted) {
        auto source = MakeSource();
        auto page = Page();
        Feed(*source, *page);
        // Leaves an entry in the tracker, so the check after the sweep can see it go.
        source->getCounterDataBlocks("a");
        zur_timestamp_set_offset(0);
        // The offset was set to 0 just before, so the timestamp read here is the real clock, and
        // the difference then puts the shifted clock at target.
        zur_timestamp_set_offset(target - static_cast<int64_t>(zur_take_timestamp()));
        source->clearOutdatedData(
            map, [&](const zur::prometheus::BlockIndex& index) { evicted.push_back(index.str()); });
        zur_timestamp_set_offset(0);
        return source;
    };
    // Well inside the age: the counter block is kept (the clock runs on
    // between the offset and the sweep, so this side has a margin); the
    // event type port_event matches ^port and is past its 60 s.
    std::vector<std::string> evicted;
    // This is 299 s after the block time: inside 300 s for the counters, beyond 60 s for the
    // event, so one index is reported.
    auto kept = run(static_cast<int64_t>(zur::test::kBlockTime + age) - 1000000, evicted);
    EXPECT_EQ(kept->getAllCounterDataBlocks().size(), 1u);
    EXPECT_EQ(kept->getAllEventDataBlocks().size(), 0u);
    EXPECT_EQ(evicted.size(), 1u);
    // One microsecond past it: removed, reported, and the tracker forgets it.
    evicted.clear();
    auto removed = run(static_cast<int64_t>(zur::test::kBlockTime + age) + 1, evicted);
    EXPECT_EQ(removed->getAllCounterDataBlocks().size(), 0u);
    EXPECT_EQ(evicted.size(), 2u);
    EXPECT_EQ(removed->scrapeTrackerSize(), 0u);

    // An empty map removes nothing, whatever its default.
    zur::data::PatternMapEx<unsigned long> empty;
    // A default of 1 microsecond would clear these old blocks at once if it were applied; without
    // patterns the sweep does not get that far.
    empty.defaultValue = 1;
    auto source = MakeSource();
    auto page = Page();
    Feed(*source, *page);
    source->clearOutdatedData(empty, nullptr);
    EXPECT_EQ(source->getAllCounterDataBlocks().size(), 1u);
}

} // namespace

namespace {

// Records the dictionary records it is handed, by index text.
class DictionaryRecorder : public PrometheusSerializer {
public:
    // The stream merely satisfies the base class, since the override below renders nothing.
    explicit DictionaryRecorder(std::ostream& out)
        : PrometheusSerializer(false, false, false, false, nullptr, out, false)
    {
    }
    void serializePythonEvent(const std::string&, const CacheContext::CachedEvent& event) override
    {
        indexes.push_back(event.index);
    }
    std::vector<std::string> indexes;
};

class SourceDictionaryTest : public SourceTest {
protected:
    void SetUp() override
    {
        SourceTest::SetUp();
        // Read once per process: every test here uses the same names.
        storage.setFsetIndexPattern("[python_dictionary]a,b");
        source = MakeSource();
        // Indexes join the values of a and b with an underscore. The times are microseconds:
        // 1499999 lies one below the 1.5 s that the filter test uses, and t2 holds the one later
        // record.
        for (const auto& [tag, index, timestamp] :
             std::vector<std::tuple<std::string, std::string, uint64_t>>{
                 {"t1", "x_1", 1500000}, {"t1", "y_2", 1499999}, {"t2", "x_2", 3000000}}) {
            CacheContext::CachedEvent event;
            event.index = index;
            event.timestamp = timestamp;
            source->storeDictionaryEvent(tag, std::move(event));
        }
    }
    std::vector<std::string> Print(const yrn::http::Parameters& params, const std::string& tag = "")
    {
        std::ostringstream out;
        DictionaryRecorder recorder(out);
        // An empty tag selects the records of all tags.
        source->printPythonDictionary("", params, &recorder, tag);
        return recorder.indexes;
    }
    std::shared_ptr<Source> source;
};

TEST_F(SourceDictionaryTest, TimestampFilterForms)
{
    // Ten digits are read as seconds and multiplied by 1000000, while the eleven-digit number is
    // taken as microseconds already. The value with a decimal point is in seconds, and text left
    // over after the number is refused instead of ignored.
    struct Case {
        const char* text;
        int64_t micros; // -1: refused
    } cases[] = {
        {"1700000000", 1700000000000000},
        {"17000000000", 17000000000},
        {"1.5", 1500000},
        {"1,5", -1},
        {"12abc", -1},
        {"", -1},
        {"1.5x", -1},
        {"-2", -2000000},
    };
    for (const auto& c : cases) {
        if (c.micros == -1) {
            try {
                Source::parseDictionaryTimestamp(c.text);
                ADD_FAILURE() << c.text;
            } catch (const yrn::http::GenericError& e) {
                EXPECT_EQ(static_cast<int>(e.status()), 400) << c.text;
                EXPECT_EQ(std::string(e.what()),
                          "Unable to convert string " + std::string(c.text) + " to zur_timestamp_t");
            }
        } else {
            EXPECT_EQ(Source::parseDictionaryTimestamp(c.text), c.micros) << c.text;
        }
    }
}

TEST_F(SourceDictionaryTest, FiltersByTimeTagAndIndexValues)
{
    EXPECT_EQ(Print({}), (std::vector<std::string>{"x_1", "y_2", "x_2"}));
    // A record at the filter is kept, one just below it is not.
    EXPECT_EQ(Print({{"ts", "1.5"}}), (std::vector<std::string>{"x_1", "x_2"}));
    EXPECT_EQ(Print({}, "t2"), (std::vector<std::string>{"x_2"}));
    EXPECT_EQ(Print({{"a", "x"}}), (std::vector<std::string>{"x_1", "x_2"}));
    // Values of the same name are alternatives, while different names must match together: a is x
    // or y and b is 2, which leaves out x_1.
    EXPECT_EQ(Print({{"a", "x"}, {"a", "y"}, {"b", "2"}}), (std::vector<std::string>{"y_2", "x_2"}));
    // A name without a wanted value turns into .* so that its place in the index is kept. Without
    // parameters the pattern is empty and filters nothing.
    EXPECT_EQ(source->getPythonDictionaryIndexPattern({{"b", {"x", "y"}}}), ".*_(x|y)");
    EXPECT_EQ(source->getPythonDictionaryIndexPattern({}), "");
}

// A wanted value whose match would not end fails the request quickly.
TEST_F(SourceDictionaryTest, PathologicalIndexValueFailsTheRequest)
{
    CacheContext::CachedEvent event;
    // The 40 x can be split between the nested repeats in a huge number of ways, and none leads to
    // the y, so the search grows exponentially until the regex library gives up; the request then
    // fails with status 400.
    event.index = std::string(40, 'x') + "_1";
    source->storeDictionaryEvent("t3", std::move(event));
    try {
        Print({{"a", "(x+x+)+y"}}, "t3");
        ADD_FAILURE() << "matched";
    } catch (const yrn::http::GenericError& e) {
        EXPECT_EQ(static_cast<int>(e.status()), 400);
    }
    EXPECT_THROW(Print({{"a", "("}}), boost::regex_error);
}

TEST_F(SourceDictionaryTest, DictionaryPagesFillTheRecordsOfTheirTag)
{
    zur::test::DictionaryPage dict("dict_ifc");
    ASSERT_TRUE(dict.Collection(2000000, {{"eth0", true}, {"eth1", false}}));
    source->onDataPage(dict.page(), dict.types(), nullptr, nullptr);
    EXPECT_EQ(CapturedLog::count("tag dict_ifc was detected as python dictionary opaque event: storing it as "
                                 "known opaque event"),
              1u);
    EXPECT_EQ(Print({}, "dict_ifc"), (std::vector<std::string>{"eth0_true", "eth1_false"}));
    // A later collection replaces the record of an index and adds new ones.
    zur::test::DictionaryPage next("dict_ifc");
    ASSERT_TRUE(next.Collection(4000000, {{"eth0", true}, {"eth2", true}}));
    source->onDataPage(next.page(), next.types(), nullptr, nullptr);
    EXPECT_EQ(CapturedLog::count("tag dict_ifc is known python dictionary opaque event: processing it..."),
              1u);
    // eth1 is missing from the second collection but stays, with its old time of 2 s. The filter
    // at 3 s below therefore drops it and keeps the records written at 4 s.
    EXPECT_EQ(Print({}, "dict_ifc"), (std::vector<std::string>{"eth0_true", "eth1_false", "eth2_true"}));
    EXPECT_EQ(Print({{"ts", "3"}}, "dict_ifc"), (std::vector<std::string>{"eth0_true", "eth2_true"}));
    // The records filed by hand keep their tags.
    EXPECT_EQ(Print({}, "t2"), (std::vector<std::string>{"x_2"}));

    // Opaque events of another tag are no dictionary: ignored from then on.
    zur::test::DictionaryPage other("opaque_x");
    ASSERT_TRUE(other.Collection(2000000, {{"eth0", true}}));
    // The page is fed twice: the first settles that the tag is no dictionary, and the skip
    // message, counted once, belongs to the second.
    source->onDataPage(other.page(), other.types(), nullptr, nullptr);
    source->onDataPage(other.page(), other.types(), nullptr, nullptr);
    EXPECT_EQ(
        CapturedLog::count("tag opaque_x is opaque event but not related to python dictionary: skipping it"),
        1u);
    EXPECT_TRUE(Print({}, "opaque_x").empty());
    // Clearing everything returns the records to their pools.
    source->clearAllData();
    EXPECT_TRUE(Print({}).empty());
}

// A management request clears the cache while intake decodes: the records
// go back to the decoder's pool from the clearing thread.
TEST_F(SourceDictionaryTest, RecordsClearedWhileDecodingGoBackToTheirPool)
{
    zur::test::DictionaryPage dict("dict_ifc");
    ASSERT_TRUE(dict.Collection(2000000, {{"eth0", true}, {"eth1", false}}));
    zur::test::PacedThreads clearing([&](uint64_t) { source->clearAllData(); });
    for (int i = 0; i < 300; ++i) {
        // Hands one clear to the other thread per page, so the two can meet at different points of
        // the decoding over 300 rounds.
        clearing.Hand(1); // a clear while this page is decoded
        source->onDataPage(dict.page(), dict.types(), nullptr, nullptr);
    }
    // The count matches the 300 clears handed out, so none was lost.
    EXPECT_EQ(clearing.Stop(), 300u);
    // With the clearing thread stopped, one more page gives a known result, and it shows that the
    // tag is still recognised as a dictionary after the clears.
    source->onDataPage(dict.page(), dict.types(), nullptr, nullptr);
    EXPECT_EQ(Print({}, "dict_ifc"), (std::vector<std::string>{"eth0_true", "eth1_false"}));
}

} // namespace
