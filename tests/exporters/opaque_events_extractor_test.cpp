// The opaque events extractor over pages written by the data model's
// opaque events writer, and over those pages corrupted.

#include "exporters/zur_opaque_events_extractor.h"

#include <gtest/gtest.h>

#include <string.h>

#include <map>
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

const uint8_t kAppId[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
// Only the first byte is set, so the id printed in the log begins with 09000000-, the text that
// the test of other applications searches for.
const uint8_t kOtherAppId[16] = {9};
const uint8_t kAnyAppId[16] = {};

using PageBytes = std::vector<uint8_t>;

// Holds its own copies of the text and data, so a test can still compare them after the page
// buffer given to Process is gone.
struct Delivered {
    std::string source;
    std::map<std::string, std::string> metadata;
    uint64_t value1 = 0, value2 = 0;
    std::string data;
};

struct Recipient {
    std::vector<Delivered> events;
    // OnEvent hands this back to the extractor; false stands for a recipient that refuses the
    // event.
    bool answer = true;
};

// The context is really the fixture's Recipient, cast in MakeExtractor and cast back here. The
// event is stored before the answer is returned, so a refused event still counts in events.
bool OnEvent(zur_opaque_events_extractor_recipient_ctx* context, const char* id, const char* tag,
             const zur_custom_options* metadata, const uint8_t*, uint64_t value1, uint64_t value2,
             const void* data, uint32_t size)
{
    auto* recipient = reinterpret_cast<Recipient*>(context);
    Delivered event;
    event.source = std::string(id) + ":" + tag;
    // The lambda has to be captureless to serve as a plain function pointer, so the map travels
    // through the user pointer. A null value is stored as an empty string, since a std::string
    // cannot be built from null.
    zur_dict_enum(
        metadata,
        [](const char* key, const char* value, void* user) {
            (*static_cast<std::map<std::string, std::string>*>(user))[key] = value ? value : "";
            return true;
        },
        &event.metadata);
    event.value1 = value1;
    event.value2 = value2;
    // Copied by length because payloads may hold zero bytes: Payload starts with one, and a C
    // string copy would come out empty.
    event.data.assign(static_cast<const char*>(data), size);
    recipient->events.push_back(std::move(event));
    return recipient->answer;
}

// Pages are written with the real writer, copied out as bytes, and fed to the extractor through
// Process, which needs MakeExtractor to have run first. Deliveries gather in recipient_ for the
// whole test, across pages. The raw pointers are borrowed from pages_, while extractor_ belongs to
// the fixture.
class OpaqueEventsExtractorTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        CapturedLog::install();
        pages_ = std::make_unique<OpaquePages>(4096, "tag1");
        ts_ = pages_->ts;
        schema_ = pages_->schema;
        writer_ = pages_->writer;
        pm_ = pages_->pm;
        page_ = pages_->page;
        lookup_ = pages_->lookup;
    }
    void TearDown() override
    {
        zur_opaque_events_extractor_delete(extractor_);
        // From here on the borrowed pointers such as page_ and writer_ dangle, so nothing may use
        // them after this reset.
        pages_.reset();
        zur_set_log_func(nullptr, ZUR_LOG_LEVEL_WARNING);
    }

    // Copies the whole page, not just the filled part, so a test can raise filled_bytes or append
    // blocks in the copy. It must run before the pages are swapped, because page_ then points to
    // another page.
    PageBytes Snapshot() const
    {
        const auto* bytes = reinterpret_cast<const uint8_t*>(page_);
        return PageBytes(bytes, bytes + page_->page_size);
    }

    // The pages of one chunked event with metadata a=1, b=.
    std::vector<PageBytes> ChunkedPages(const std::string& payload)
    {
        // The closing entry has a null key as well as a null value. Entry b has a null value only
        // and must still be delivered, with an empty string.
        const zur_opaque_event_meta_t meta[] = {{"a", "1"}, {"b", nullptr}, {nullptr, nullptr}};
        zur_opaque_events_write_ctx_t* ctx = zur_opaque_events_write_begin(
            writer_, meta, kAppId, 11, 22, payload.data(), static_cast<int32_t>(payload.size()));
        std::vector<PageBytes> pages;
        // The bound turns a writer that never reports completion into a wrong page count, which
        // the tests assert on, instead of an endless loop.
        for (int round = 0; ctx && round < 50; ++round) {
            zur_data_serializer_t serializer{};
            zur_data_serializer_reset(&serializer, ts_, page_);
            const bool done = zur_opaque_events_write_next(ctx, &serializer, 0);
            // Books the serialized bytes in the page before the copy is taken; the extractor
            // judges the extent of the content by filled_bytes.
            zur_data_page_consume_free_space(page_, serializer.used);
            pages.push_back(Snapshot());
            page_ = zur_page_manager_swap_pages(pm_);
            if (done) break;
        }
        zur_opaque_events_write_done(ctx);
        return pages;
    }

    // Puts the payloads one after another into a single page through one serializer, so together
    // they must fit; a write that fails is reported by the expectation. The page is swapped
    // afterwards, and the next call starts on another one.
    PageBytes SinglesPage(const std::vector<std::string>& payloads, const uint8_t* app_id = kAppId)
    {
        zur_data_serializer_t serializer{};
        zur_data_serializer_reset(&serializer, ts_, page_);
        for (const auto& p : payloads)
            EXPECT_TRUE(
                zur_opaque_events_write(writer_, &serializer, 0, app_id, 5, 6, p.data(), uint32_t(p.size())));
        zur_data_page_consume_free_space(page_, serializer.used);
        PageBytes bytes = Snapshot();
        page_ = zur_page_manager_swap_pages(pm_);
        return bytes;
    }

    // A fatal assertion leaves only the function it stands in, so a failed creation here does not
    // by itself stop the calling test.
    void MakeExtractor(const uint8_t* app_id)
    {
        zur_opaque_events_extractor_delete(extractor_);
        // The context points at a member of the fixture and not at a local, so it stays valid for
        // as long as the extractor does.
        const zur_opaque_events_extractor_recipient_t r{
            OnEvent, nullptr, reinterpret_cast<zur_opaque_events_extractor_recipient_ctx*>(&recipient_)};
        extractor_ = zur_opaque_events_extractor_create(app_id, &r);
        ASSERT_NE(extractor_, nullptr);
    }

    bool Process(const PageBytes& bytes)
    {
        return zur_opaque_events_extractor_process_data_page(
            extractor_, reinterpret_cast<const zur_data_page_t*>(bytes.data()), &lookup_);
    }

    // The count starts at the beginning of the page and includes the header, so 720 means a page
    // without blocks.
    static uint64_t Filled(const PageBytes& bytes)
    {
        return reinterpret_cast<const zur_data_page_t*>(bytes.data())->filled_bytes;
    }

    std::unique_ptr<OpaquePages> pages_;
    zur_type_system_t* ts_ = nullptr;
    zur_schema_t* schema_ = nullptr;
    zur_opaque_events_t* writer_ = nullptr;
    zur_page_manager_t* pm_ = nullptr;
    zur_data_page_t* page_ = nullptr;
    zur_exporter_schema_manager_t lookup_{};
    Recipient recipient_;
    zur_opaque_events_extractor_t* extractor_ = nullptr;
};

// The bytes run 0, 32, 65, 98, 131 and so on, and the pattern repeats only after 1024 bytes. A
// lost or misplaced chunk therefore shows in a comparison unless it is shifted by a multiple of
// 1024.
std::string Payload(size_t size)
{
    std::string payload(size, '\0');
    for (size_t i = 0; i < size; ++i)
        payload[i] = static_cast<char>((i * 131) >> 2);
    return payload;
}

TEST_F(OpaqueEventsExtractorTest, PageChecksComeInOrder)
{
    MakeExtractor(kAnyAppId);
    PageBytes good = SinglesPage({"x"});
    struct Case {
        const char* title;
        void (*edit)(zur_data_page_t*);
        std::string line;
    };
    // Each case changes one header field of an otherwise good page. The version keeps its major
    // number in the lowest byte and its minor number in the next one. The extents follow from the
    // 720-byte header and the 4096-byte page: 4096 + 1 = 4097 is past the end, and 723 - 720
    // leaves 3 bytes.
    const std::vector<Case> cases = {
        {"version 1.6", [](zur_data_page_t* p) { p->version = (p->version & ~0xff00u) | (6u << 8); },
         "[opaque events extractor] Received incompatible data page. Skipping."},
        {"major 2", [](zur_data_page_t* p) { p->version = (p->version & ~0xffu) | 2u; },
         "[opaque events extractor] Received incompatible data page. Skipping."},
        {"header only", [](zur_data_page_t* p) { p->filled_bytes = 720; },
         "[opaque events extractor] Received empty data page. Skipping."},
        {"filled past the page", [](zur_data_page_t* p) { p->filled_bytes = p->page_size + 1; },
         "[opaque events extractor] invalid page header extents (offset=720, filled=4097, page=4096)"},
        {"three trailing bytes", [](zur_data_page_t* p) { p->filled_bytes = 723; },
         "[opaque events extractor] 3 trailing byte(s) cannot hold a block header"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.title);
        // The first two cases expect the same text, so without clearing the second could pass on
        // the message of the first.
        CapturedLog::clear();
        PageBytes bytes = good;
        c.edit(reinterpret_cast<zur_data_page_t*>(bytes.data()));
        EXPECT_FALSE(Process(bytes));
        EXPECT_FALSE(CapturedLog::matching(c.line).empty());
    }
    EXPECT_TRUE(recipient_.events.empty());
    // The same extractor now takes the unedited page, which shows that the rejected ones left it
    // usable.
    EXPECT_TRUE(Process(good));
    ASSERT_EQ(recipient_.events.size(), 1u);
    EXPECT_EQ(recipient_.events[0].source, "host1:tag1");
    EXPECT_EQ(recipient_.events[0].data, "x");
    EXPECT_EQ(recipient_.events[0].value1, 5u);
}

TEST_F(OpaqueEventsExtractorTest, ChunkedEventOverThreePagesArrivesWhole)
{
    MakeExtractor(kAppId);
    // With 720 of 4096 bytes taken by the header, two pages hold at most 2 * 3376 = 6752 bytes, so
    // 7000 need a third.
    const std::string payload = Payload(7000);
    const auto pages = ChunkedPages(payload);
    ASSERT_EQ(pages.size(), 3u);
    for (const auto& page : pages)
        EXPECT_TRUE(Process(page));
    ASSERT_EQ(recipient_.events.size(), 1u);
    const Delivered& event = recipient_.events[0];
    EXPECT_EQ(event.data, payload);
    EXPECT_EQ(event.metadata, (std::map<std::string, std::string>{{"a", "1"}, {"b", ""}}));
    EXPECT_EQ(event.value1, 11u);
    EXPECT_EQ(event.value2, 22u);
}

TEST_F(OpaqueEventsExtractorTest, BeginWhileUnfinishedDropsTheEarlierEvent)
{
    MakeExtractor(kAppId);
    const std::string payload = Payload(7000);
    const auto pages = ChunkedPages(payload);
    ASSERT_EQ(pages.size(), 3u);
    EXPECT_TRUE(Process(pages[0]));
    // The first page once more: its begin chunk meets the assembly left open by the previous call.
    // That one is dropped with a log line and a new one starts, yet the page itself succeeds.
    EXPECT_TRUE(Process(pages[0]));
    EXPECT_FALSE(
        CapturedLog::matching("[opaque events extractor] unfinished event deleted (src=host1 tag=tag1 id=")
            .empty());
    EXPECT_TRUE(Process(pages[1]));
    EXPECT_TRUE(Process(pages[2]));
    ASSERT_EQ(recipient_.events.size(), 1u);
    // Equality with the payload shows that the first page's bytes were not counted twice.
    EXPECT_EQ(recipient_.events[0].data, payload);
}

TEST_F(OpaqueEventsExtractorTest, ChunkAtWrongOffsetDropsTheAssembly)
{
    MakeExtractor(kAppId);
    const auto pages = ChunkedPages(Payload(7000));
    ASSERT_EQ(pages.size(), 3u);
    EXPECT_TRUE(Process(pages[0]));
    // Skipping the middle page makes this chunk's offset disagree with what has been gathered so
    // far. The assembly is discarded, so the middle page, which would have fitted before, then
    // finds no event to join. Both pages still return true.
    EXPECT_TRUE(Process(pages[2]));
    EXPECT_FALSE(CapturedLog::matching("[opaque events extractor] Chunk event with bad offset ").empty());
    EXPECT_TRUE(Process(pages[1]));
    EXPECT_FALSE(CapturedLog::matching(
                     "[opaque events extractor] Chunk event from unknown source: host1:tag1. Skipped")
                     .empty());
    EXPECT_TRUE(recipient_.events.empty());
}

TEST_F(OpaqueEventsExtractorTest, OtherApplicationsAreSkippedWithoutFailingThePage)
{
    MakeExtractor(kAppId);
    PageBytes mixed = SinglesPage({"mine"});
    PageBytes other = SinglesPage({"theirs"}, kOtherAppId);
    EXPECT_TRUE(Process(mixed));
    EXPECT_TRUE(Process(other));
    ASSERT_EQ(recipient_.events.size(), 1u);
    EXPECT_EQ(recipient_.events[0].data, "mine");
    EXPECT_FALSE(CapturedLog::matching("[opaque events extractor] Not a desired app_id (09000000-").empty());
}

TEST_F(OpaqueEventsExtractorTest, RefusingRecipientFailsThePage)
{
    MakeExtractor(kAnyAppId);
    recipient_.answer = false;
    // Two events are in the page but only one reaches the recipient, so the walk stops at the
    // first refusal.
    EXPECT_FALSE(Process(SinglesPage({"a", "b"})));
    EXPECT_EQ(recipient_.events.size(), 1u);
    EXPECT_FALSE(
        CapturedLog::matching("[opaque events extractor] Unable to handle a relevant opaque event").empty());
}

TEST_F(OpaqueEventsExtractorTest, BlobBlockEndsTheWalkWithTrue)
{
    MakeExtractor(kAnyAppId);
    PageBytes bytes = SinglesPage({"first"});
    auto* header = reinterpret_cast<zur_data_page_t*>(bytes.data());
    // The events block starts behind the 720-byte header and the 256 bytes that come before it in
    // these pages.
    const uint64_t events_start = 720 + 256;
    const uint64_t events_end = header->filled_bytes;
    const PageBytes events(bytes.begin() + events_start, bytes.begin() + events_end);
    // blob block, then the events block again
    uint64_t at = events_end;
    zur_zur_blob_data_block_t blob{};
    memcpy(&blob.header, "ZURB", 4);
    memcpy(bytes.data() + at, &blob, sizeof(blob));
    at += sizeof(blob);
    memcpy(bytes.data() + at, events.data(), events.size());
    // The fill count has to take in both appended blocks; otherwise the walk would end before
    // reaching them and the test would prove nothing.
    header->filled_bytes = at + events.size();
    EXPECT_TRUE(Process(bytes));
    // A single event means that the repeated events block behind the blob was not read, although
    // the page returned true.
    EXPECT_EQ(recipient_.events.size(), 1u);
}

TEST_F(OpaqueEventsExtractorTest, CorruptedPagesNeverOverreadOrHang)
{
    const auto chunked = ChunkedPages(Payload(7000));
    std::vector<PageBytes> pages = chunked;
    pages.push_back(SinglesPage({"one", "two", std::string(300, 'z')}));
    const uint8_t values[] = {0x00, 0x01, 0x7f, 0xff};
    // One extractor serves all the runs, so whatever state a damaged page leaves behind is carried
    // into the next.
    MakeExtractor(kAnyAppId);
    size_t runs = 0;
    for (const auto& page : pages) {
        const uint64_t filled = Filled(page);
        // Starts behind the page header, so the extents stay valid and the damage falls on the
        // blocks.
        for (uint64_t at = 720; at < filled; ++at) {
            for (uint8_t value : values) {
                PageBytes bytes = page;
                bytes[at] = value;
                // The result is ignored because a changed byte may still leave a valid page. The
                // buffer is a heap block of exactly one page, so a memory checker such as
                // AddressSanitizer can report a read past its end.
                Process(bytes);
                ++runs;
            }
        }
    }
    // Guards against loops that ran over nothing: the chunked payload alone gives 7000 * 4 = 28000
    // runs.
    EXPECT_GT(runs, 1000u);
}

} // namespace
} // namespace zur::test
