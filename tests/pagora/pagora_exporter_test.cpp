/*
 * Tests the page exporter from its options to the requests or datagrams it produces. Pages built
 * in memory are fed to OnDataPage through the driver; sending happens later on the exporter's
 * strand, so tests wait on the recorder or on the Python UDP receiver before they compare.
 * Scripted answers play the receiver's part, and held page requests let a backlog build up in a
 * known state. Captured log lines serve as evidence where a request alone shows too little. The
 * recorder and its script have to be set before the driver they are meant for starts sending.
 */
#include "exporters/pagora/zur_pagora_exporter.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <stdlib.h>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "common/captured_log.h"
#include "common/python_fixture_process.h"
#include "common/zur_dict.h"
#include "data/zur_schema_id.h"
#include "exporters/pagora/zur_pagora_driver.h"
#include "pagora/recording_client.h"
#include "serializers/serializer_fixture.h"

namespace {

using zur::exporter::PagoraExporter;
using zur::exporter::PagoraExporterDriver;
using zur::test::CapturedLog;
using zur::test::PageBuilder;
using zur::test::RecordedRequest;
using zur::test::RequestRecorder;
using zur::test::ScriptedAnswer;
using Options = std::map<std::string, std::string>;

const std::string kEndpoint = "http://receiver.test:8080";
// CountersPage copies these bytes into the page header, and the tests expect their text form in
// the request header and in the datagram.
const uint8_t kCounterId[16] = {0xde, 0xad, 0xbe, 0xef, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};

// Holds what the tests share: a recorder, a record that points to the fixture's type system, and
// the driver of the latest Start. Log capture begins at debug level because many of the expected
// lines are checked through the log.
class PagoraExporterTest : public ::testing::Test, protected zur::test::SerializerFixture {
protected:
    void SetUp() override
    {
        CapturedLog::install(ZUR_LOG_LEVEL_DEBUG);
        recorder_ = std::make_shared<RequestRecorder>();
        record_.user_data = types;
    }
    void TearDown() override
    {
        // Destroyed before the log function is taken out, so its last lines still go to the
        // capture.
        driver_.reset();
        zur_set_log_func(nullptr, ZUR_LOG_LEVEL_INFO);
    }

    // Replaces an earlier driver, so a test may call it again with new options. The client factory
    // is taken from recorder_ at this moment; a test that swaps the recorder has to do so before
    // the call.
    PagoraExporterDriver& Start(Options options = {})
    {
        if (!options.count("http-exporter-endpoint")) options["http-exporter-endpoint"] = kEndpoint;
        zur_custom_options* dict = zur_dict_create();
        for (const auto& [k, v] : options)
            zur_dict_add(dict, k.c_str(), v.c_str());
        // Built while the dictionary is alive and used after it is deleted, so it has to hold its
        // own copies.
        const PagoraExporter::Config config(dict);
        zur_dict_delete(dict);
        driver_ = std::make_unique<PagoraExporterDriver>(config, recorder_->Factory());
        driver_->Start();
        return *driver_;
    }

    // Makes a counters page whose header fields the tests know. The first time stamp is also the
    // time stamp of the counters block, so a page made with 5 and 6 carries 5 in both places.
    static std::unique_ptr<PageBuilder> CountersPage(const std::string& source, const std::string& tag,
                                                     uint64_t first = 11, uint64_t last = 22)
    {
        auto page = std::make_unique<PageBuilder>(4096);
        page->source(source, tag);
        std::memcpy(page->page()->schema_id, kCounterId, sizeof kCounterId);
        page->page()->first_timestamp = first;
        page->page()->last_timestamp = last;
        const auto values = Values();
        page->counters(first, values.data(), values.size());
        return page;
    }

    // Hands the page over with the fixture's record; tests that need another type system call
    // OnDataPage themselves.
    void Feed(PageBuilder& page) { driver_->exporter().OnDataPage(page.page(), &record_); }

    // The bytes the exporter is expected to send: the page without its header. filled_bytes counts
    // the header too, so it has to be at least ZUR_DATA_PAGE_HEADER_SIZE or the length would wrap
    // around.
    static std::string Body(PageBuilder& page)
    {
        return std::string(reinterpret_cast<const char*>(page.bytes()) + ZUR_DATA_PAGE_HEADER_SIZE,
                           page.page()->filled_bytes - ZUR_DATA_PAGE_HEADER_SIZE);
    }
    // Counts the captured lines that match a fragment, so a test can give the fixed part of a
    // message and leave out a part that varies.
    static size_t Count(const std::string& fragment) { return CapturedLog::matching(fragment).size(); }

    std::shared_ptr<RequestRecorder> recorder_;
    zur_exporter_schema_manager_t record_{};
    std::unique_ptr<PagoraExporterDriver> driver_;
};

using Headers = std::vector<std::pair<std::string, std::string>>;

// Sends one page of each kind and compares whole requests. The kinds differ in the schema header:
// counters pages name a counter schema, the events page an event schema, and the blob page
// neither.
TEST_F(PagoraExporterTest, PageRequestsCarryUrlHeadersAndBody)
{
    Start();
    // An empty source becomes "default" in the URL, while an empty tag stays empty and leaves a
    // trailing slash.
    auto counters = CountersPage("", "");
    auto tagged = CountersPage("nodeA", "nic", 5, 6);
    auto events = Page(1);
    events->page()->first_timestamp = 100;
    events->page()->last_timestamp = 200;
    auto blob = std::make_unique<PageBuilder>(4096);
    blob->source("b", "t");
    blob->block('B', 64);
    // The schema block directly follows the page header. Reading the id from the page keeps the
    // expected header in step with the fixture's types.
    const auto* schemas =
        reinterpret_cast<const zur_schema_block_t*>(events->bytes() + ZUR_DATA_PAGE_HEADER_SIZE);
    const std::string event_id = zur::data::SchemaId(schemas->schema_ids[0]).str();
    const std::string counter_id = zur::data::SchemaId(kCounterId).str();

    struct Case {
        PageBuilder* page;
        std::string url;
        Headers headers;
    };
    // Header lists are compared as whole vectors, so both a surplus header and another order fail.
    // That is why the names stand in alphabetical order.
    const std::vector<Case> cases = {
        {counters.get(),
         kEndpoint + "/data/default/",
         {{"Expect", ""},
          {"x-counter-schema-id", counter_id},
          {"x-end-timestamp", "22"},
          {"x-page-type", "0"},
          {"x-start-timestamp", "11"}}},
        {tagged.get(),
         kEndpoint + "/data/nodeA/nic",
         {{"Expect", ""},
          {"x-counter-schema-id", counter_id},
          {"x-end-timestamp", "6"},
          {"x-page-type", "0"},
          {"x-start-timestamp", "5"}}},
        {events.get(),
         kEndpoint + "/data/host1/nic",
         {{"Expect", ""},
          {"x-end-timestamp", "200"},
          {"x-event-schema-id", event_id},
          {"x-page-type", "2"},
          {"x-start-timestamp", "100"}}},
        {blob.get(),
         kEndpoint + "/data/b/t",
         {{"Expect", ""}, {"x-end-timestamp", "0"}, {"x-page-type", "3"}, {"x-start-timestamp", "0"}}},
    };
    for (const auto& c : cases)
        Feed(*c.page);
    ASSERT_TRUE(recorder_->WaitCount("/data/", cases.size()));
    const auto pages = recorder_->Matching("/data/");
    ASSERT_EQ(pages.size(), cases.size());
    // Compares by position, which also checks that pages go out in the order they were fed.
    for (size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(cases[i].url);
        EXPECT_EQ(pages[i].url, cases[i].url);
        EXPECT_EQ(pages[i].headers, cases[i].headers);
        EXPECT_EQ(pages[i].body, Body(*cases[i].page));
        EXPECT_EQ(pages[i].content_type, "application/octet-stream");
        EXPECT_EQ(pages[i].socket, kEndpoint);
        EXPECT_EQ(pages[i].connect_timeout, 30);
        EXPECT_EQ(pages[i].timeout, 30);
        // The default buffer size: 16 * 1024 * 1024 bytes.
        EXPECT_EQ(pages[i].buffer_size, 16777216);
    }
    // Four pages were sent, but just the events page may log this.
    EXPECT_EQ(Count("[Pagora exporter] Added event schema ID header: x-event-schema-id: " + event_id), 1u);
}

// A page with a bad schema index is still forwarded; it merely lacks the header that would name
// its event schema.
TEST_F(PagoraExporterTest, EventSchemaHeaderLeftOutWhenTheIndexIsOutOfRange)
{
    Start({{"http-exporter-client-buffer-size", "0"}});
    auto events = Page(1);
    // The first event header comes right after the page header and the schema block.
    auto* header = reinterpret_cast<zur_event_header_t*>(events->bytes() + ZUR_DATA_PAGE_HEADER_SIZE +
                                                         sizeof(zur_schema_block_t));
    header->schema_index = 200;
    Feed(*events);
    ASSERT_TRUE(recorder_->WaitCount("/data/", 1));
    const auto page = recorder_->Matching("/data/")[0];
    for (const auto& [name, value] : page.headers)
        EXPECT_NE(name, "x-event-schema-id");
    EXPECT_EQ(page.buffer_size, -1); // 0 leaves the client's own
}

// Runs the same check for indented and compact schemas. Two pages are fed, so a schema sent once
// per page would show up as a duplicate.
TEST_F(PagoraExporterTest, SchemasGoOnceBeforeTheirFirstPageInEitherForm)
{
    for (const char* pretty : {"1", "0"}) {
        SCOPED_TRACE(pretty);
        // A new recorder for each round, so the second round does not count the requests of the
        // first.
        recorder_ = std::make_shared<RequestRecorder>();
        Start({{"http-exporter-pretty-schemas", pretty}});
        auto first = CountersPage("a", "t");
        auto second = CountersPage("a", "t");
        Feed(*first);
        Feed(*second);
        ASSERT_TRUE(recorder_->WaitCount("/data/", 2));
        const auto all = recorder_->Requests();
        // Every schema request precedes the first page, each id once.
        std::vector<std::string> schema_urls;
        // all.size() means that no page has been seen yet; the loop replaces it once, at the first
        // page.
        size_t first_page = all.size();
        for (size_t i = 0; i < all.size(); ++i) {
            if (all[i].url.find("/data/") != std::string::npos && first_page == all.size()) first_page = i;
            if (all[i].url.find("/schema/") != std::string::npos) {
                EXPECT_LT(i, first_page);
                schema_urls.push_back(all[i].url);
                EXPECT_EQ(all[i].content_type, "application/json");
                // The indented form has line breaks and the compact form has none, so the presence
                // of a newline must agree with the option.
                EXPECT_EQ(all[i].body.find('\n') != std::string::npos, std::string(pretty) == "1");
                // What follows "schema_" has to be a 16-byte id written as 32 lowercase hex
                // digits.
                const std::string id = all[i].url.substr((kEndpoint + "/schema/schema_").size());
                EXPECT_EQ(id.size(), 32u);
                EXPECT_EQ(id.find_first_not_of("0123456789abcdef"), std::string::npos);
            }
        }
        EXPECT_GE(schema_urls.size(), 2u); // the counters schema and the event schema
        // Sorting puts equal URLs side by side, so adjacent_find reaches the end only if each id
        // was sent once.
        std::sort(schema_urls.begin(), schema_urls.end());
        EXPECT_EQ(std::adjacent_find(schema_urls.begin(), schema_urls.end()), schema_urls.end());
        driver_.reset();
    }
}

// A counters schema without groups carries nothing for the receiver. The exporter has to skip it,
// yet the pages themselves must still be sent.
TEST_F(PagoraExporterTest, EmptyCounterSchemaIsNeverSent)
{
    zur_type_system_t* empty = zur_create_type_system();
    // The schema has to exist and be empty; with none at all the test would not reach the skipping
    // code.
    if (!empty->counters_schema) empty->counters_schema = zur_create_counters_schema();
    for (const char* pretty : {"1", "0"}) {
        SCOPED_TRACE(pretty);
        recorder_ = std::make_shared<RequestRecorder>();
        // Cleared in each round, so the two skip messages counted below belong to this round's two
        // pages.
        CapturedLog::clear();
        Start({{"http-exporter-pretty-schemas", pretty}});
        zur_exporter_schema_manager_t record{};
        record.user_data = empty;
        auto a = CountersPage("a", "t");
        auto b = CountersPage("a", "t");
        driver_->exporter().OnDataPage(a->page(), &record);
        driver_->exporter().OnDataPage(b->page(), &record);
        ASSERT_TRUE(recorder_->WaitCount("/data/", 2));
        // Other schema requests are allowed; a body with counter groups is not.
        for (const auto& r : recorder_->Matching("/schema/"))
            EXPECT_EQ(r.body.find("\"counter_groups\""), std::string::npos) << r.body;
        // Tried again before each page, never marked as sent.
        EXPECT_EQ(Count("[Pagora exporter] Skipping empty counter schema with ID: "), 2u);
        driver_.reset();
    }
    // Comes after the last driver is gone, because the records given to the drivers pointed to
    // this type system.
    zur_destroy_type_system(empty);
}

// Two pages must be turned away, one with no data behind its header and one whose tag is not
// allowed, while the third passes.
TEST_F(PagoraExporterTest, IntakeSkipsHeaderOnlyAndFilteredPages)
{
    Start({{"http-exporter-allowed-tags", "nic"}});
    PageBuilder header_only(4096);
    header_only.source("a", "nic");
    auto rejected = CountersPage("a", "other");
    auto accepted = CountersPage("a", "nic");
    Feed(header_only);
    // Drops whatever the first page logged, so the check below covers the rejected page alone:
    // filtering by tag is expected to be silent.
    CapturedLog::clear();
    Feed(*rejected);
    for (const auto& line : CapturedLog::snapshot())
        EXPECT_NE(line.rfind("[Pagora exporter]", 0), 0u) << line;
    Feed(*accepted);
    // The accepted page was fed last. Pages go out in order, so once it has arrived, an earlier
    // one that slipped through would be recorded as well.
    ASSERT_TRUE(recorder_->WaitCount("/data/", 1));
    driver_->Stop();
    const auto pages = recorder_->Matching("/data/");
    ASSERT_EQ(pages.size(), 1u);
    EXPECT_EQ(pages[0].url, kEndpoint + "/data/a/nic");
}

// user_data can point to a type system or to the host's schema manager, and
// user_data_is_schema_manager tells which. This test covers the second form, with a type system
// that the fixture does not know.
TEST_F(PagoraExporterTest, FlaggedRecordUsesTheHostSchemaManager)
{
    Start();
    zur::SchemaManager host;
    zur_type_system_t* other = zur_create_type_system();
    uint8_t index = 0;
    zur_schema_t* schema = zur_type_system_add_schema(other, "hostprov", 0x00000101, &index);
    const zur_type_field_info_t field[] = {{"v", "", "uint32_t", 0, 1}};
    zur_schema_add_type(schema, "host_event", field, 1, nullptr);
    // Done after host_event has been added, so that the hashes cover it.
    zur_type_system_update_md5_hashes(other);
    // The deleter does nothing because the test keeps ownership and destroys the type system
    // itself at the end; a normal deleter would free it a second time.
    host.appendTypeSystem(std::shared_ptr<const zur_type_system_t>(other, [](auto*) {}));
    zur_exporter_schema_manager_t record{};
    record.user_data = &host;
    record.user_data_is_schema_manager = 1;
    auto page = CountersPage("a", "t");
    driver_->exporter().OnDataPage(page->page(), &record);
    ASSERT_TRUE(recorder_->WaitCount("/data/", 1));
    driver_->Stop();
    std::vector<std::string> expected;
    // The expected list follows the order in which the manager returns its schemas. Since the
    // lists are compared whole, a schema from the fixture's own type system would fail the test.
    for (const auto& [id, s] : host.getAllLoadedEventSchemas())
        expected.push_back(kEndpoint + "/schema/schema_" + id.str());
    std::vector<std::string> sent;
    for (const auto& r : recorder_->Matching("/schema/"))
        sent.push_back(r.url);
    EXPECT_EQ(sent, expected);
    zur_destroy_type_system(other);
}

// Feeds six pages and gives each a different answer: empty, a request for schemas, text that is
// not JSON, a JSON array, a string where a list belongs, and a list of other items. None of them
// may stop the pages that follow.
TEST_F(PagoraExporterTest, ReceiverAnswersToPages)
{
    // The second page's answer asks for the schemas; the others change nothing.
    std::vector<std::string> answers = {
        "",
        "{\"missing_initial_data\":[\"schemas\"]}",
        "not json",
        "[1,2]",
        "{\"missing_initial_data\":\"schemas\"}",
        "{\"missing_initial_data\":[\"labels\",\"ibnetdiscover\",\"other\"]}"};
    size_t page = 0;
    recorder_->SetScript([&](const RecordedRequest& r) {
        if (r.url.find("/data/") == std::string::npos) return ScriptedAnswer{};
        // The modulo keeps the index within the list should more page requests come than there are
        // answers.
        return ScriptedAnswer{ScriptedAnswer::kText, answers[page++ % answers.size()]};
    });
    Start();
    std::vector<std::unique_ptr<PageBuilder>> pages;
    for (size_t i = 0; i < answers.size(); ++i) {
        pages.push_back(CountersPage("a", "t"));
        Feed(*pages.back());
    }
    ASSERT_TRUE(recorder_->WaitCount("/data/", answers.size()));
    driver_->Stop();
    const auto all = recorder_->Requests();
    // Schema requests between the second and third page: every schema again.
    size_t seen = 0, before = 0, between = 0;
    for (const auto& r : all) {
        if (r.url.find("/data/") != std::string::npos) {
            ++seen;
            continue;
        }
        if (seen == 0) ++before;
        if (seen == 2) ++between;
        EXPECT_TRUE(seen == 0 || seen == 2) << "schemas re-sent after page " << seen;
    }
    EXPECT_GT(before, 0u);
    EXPECT_EQ(between, before);
    EXPECT_EQ(Count("[Pagora exporter] Receiver reported missing initial data: schemas"), 1u);
    EXPECT_EQ(Count("[Pagora exporter] Response is not JSON (expected): not json"), 1u);
    // Just one of the six answers may be reported as a failed send.
    EXPECT_EQ(Count("[Pagora exporter] Failed to send binary data to receiver: "), 1u);
    EXPECT_EQ(Count("[Pagora exporter] Receiver reported missing initial data: labels, ibnetdiscover, other"),
              1u);
    EXPECT_EQ(Count("[Pagora exporter] Labels file not configured in exporter - cannot provide labels"), 1u);
    EXPECT_EQ(Count("[Pagora exporter] Re-sending ibnetdiscover file to receiver"), 1u);
    // Logged for the second and the sixth page. The sixth counts although no labels file is
    // configured and "other" is not a known item.
    EXPECT_EQ(Count("[Pagora exporter] Successfully sent missing initial data to receiver"), 2u);
}

// A receiver that keeps rejecting pages for a missing schema must not be flooded with schemas.
// Four pages are rejected: the first three each cause a resend, numbered 1 to 3, and the fourth
// logs that the limit is reached.
TEST_F(PagoraExporterTest, MissingSchemaRejectionsResendThreeTimesThenStop)
{
    const std::string text = "{\"error\": \"Bad Request\", \"message\": \"unable to parse payload as events "
                             "binary data: Failed to open "
                             "file /x\"}";
    // Only page requests are rejected; the schema requests get the default answer, so each resend
    // itself succeeds.
    recorder_->SetScript([&](const RecordedRequest& r) {
        if (r.url.find("/data/") == std::string::npos) return ScriptedAnswer{};
        return ScriptedAnswer{ScriptedAnswer::kBadRequest, text};
    });
    Start();
    std::vector<std::unique_ptr<PageBuilder>> pages;
    for (int i = 0; i < 4; ++i) {
        pages.push_back(CountersPage("a", "t"));
        Feed(*pages.back());
    }
    ASSERT_TRUE(recorder_->WaitCount("/data/", 4));
    driver_->Stop();
    // The rejection is reported for all four pages, also for the one that causes no resend.
    EXPECT_EQ(
        Count("[Pagora exporter] Could not parse payload due to missing schema (error: '" + text + "')"), 4u);
    for (int n : {1, 2, 3})
        EXPECT_EQ(Count("[Pagora exporter] Sending schemas again (resend count: " + std::to_string(n) + ")"),
                  1u);
    EXPECT_EQ(Count("[Pagora exporter] Sending schemas again (resend count: 4)"), 0u);
    EXPECT_EQ(
        Count("[Pagora exporter] Too many consecutive schema resends (3). Skipping schema resend to avoid "
              "overload."),
        1u);
    // A rejection of another kind is only logged.
    recorder_->SetScript([](const RecordedRequest& r) {
        if (r.url.find("/data/") == std::string::npos) return ScriptedAnswer{};
        return ScriptedAnswer{ScriptedAnswer::kBadRequest, "bad tag"};
    });
    // A second driver on the same recorder: its page is the fifth in the recorder's count, which
    // is why the wait below asks for 5.
    Start();
    auto other = CountersPage("a", "t");
    Feed(*other);
    ASSERT_TRUE(recorder_->WaitCount("/data/", 5));
    driver_->Stop();
    EXPECT_EQ(Count("[Pagora exporter] Bad request while sending data page: bad tag"), 1u);
}

// With a capacity of 2 and page 1 held in its send, pages 2, 3 and 4 pile up. When the send is
// released they enter the queue together, page 2 is pushed out, and pages 3 and 4 follow page 1.
TEST_F(PagoraExporterTest, FullQueueDropsTheOldestPage)
{
    recorder_->HoldPages(true);
    Start({{"http-exporter-queue-size", "2"}});
    std::vector<std::unique_ptr<PageBuilder>> pages;
    for (int i = 1; i <= 4; ++i) {
        pages.push_back(CountersPage("p" + std::to_string(i), "t"));
        Feed(*pages.back());
        // Page 1 has to be in its send before the others arrive; otherwise it would be part of the
        // backlog and could be the one dropped.
        if (i == 1) {
            ASSERT_TRUE(recorder_->WaitCount("/data/", 1));
        }
    }
    // Waits until pages 2 to 4 are all copied, so that the release meets the complete backlog.
    // Three copies are still below the limit of twice the capacity, so none is refused at intake.
    ASSERT_TRUE(recorder_->WaitFor([&](auto&) { return driver_->exporter().PendingCopies() == 3; }));
    recorder_->HoldPages(false);
    ASSERT_TRUE(recorder_->WaitCount("/data/", 3));
    // Fed after the backlog is gone, to show that later pages pass without loss.
    pages.push_back(CountersPage("p5", "t"));
    Feed(*pages.back());
    ASSERT_TRUE(recorder_->WaitCount("/data/", 4));
    driver_->Stop();
    std::vector<std::string> urls;
    for (const auto& r : recorder_->Matching("/data/"))
        urls.push_back(r.url.substr(kEndpoint.size()));
    EXPECT_EQ(urls, (std::vector<std::string>{"/data/p1/t", "/data/p3/t", "/data/p4/t", "/data/p5/t"}));
    EXPECT_EQ(Count("[Pagora exporter] intake queue : Queue at capacity (2 items) - buffering incoming data"),
              1u);
    // The percentage relates lost to processed items: 1 / 2 gives 50.0, not one third of all
    // three.
    EXPECT_EQ(
        Count("[Pagora exporter] intake queue : Queue overload - processed 2 items, lost 1 (50.0% loss) - "
              "URGENT! Total system loss: "),
        1u);
}

// Complements the test above: here the limit on copied pages is reached, so new pages are refused
// before the queue's own dropping comes into play.
TEST_F(PagoraExporterTest, BacklogStopsCopyingAtTwiceTheCapacity)
{
    recorder_->HoldPages(true);
    Start({{"http-exporter-queue-size", "2"}});
    std::vector<std::unique_ptr<PageBuilder>> pages;
    for (int i = 1; i <= 10; ++i) {
        pages.push_back(CountersPage("p" + std::to_string(i), "t"));
        Feed(*pages.back());
        // Fixes which page is in the send, as the exact counts below depend on it.
        if (i == 1) {
            ASSERT_TRUE(recorder_->WaitCount("/data/", 1));
        }
    }
    // Page 1 is being sent; pages 2 to 5 wait on the strand, 6 to 10 are dropped uncopied.
    EXPECT_EQ(driver_->exporter().PendingCopies(), 4u);
    // Ten pages less the one being sent and the 2 * 2 = 4 copied ones leaves five.
    EXPECT_EQ(driver_->exporter().BacklogDropped(), 5u);
    // Logged at the first refused page; the four after it do not repeat this line.
    EXPECT_EQ(
        Count("[Pagora exporter] 4 pages wait for a send in progress; dropping new pages (1 dropped so far)"),
        1u);
    recorder_->HoldPages(false);
    // The queue keeps two of the four copied pages, so with page 1 three requests arrive.
    ASSERT_TRUE(recorder_->WaitCount("/data/", 3));
    driver_->Stop();
    // Checked again after Stop, when a late fourth request would have been recorded.
    EXPECT_EQ(recorder_->Matching("/data/").size(), 3u);
}

// Checks how a configuration is read, with no driver involved. Options come from the dictionary
// or, under two spellings of the name, from the environment.
TEST(PagoraConfigTest, OptionsEnvironmentAndDefaults)
{
    struct Case {
        Options options;
        std::map<std::string, std::string> env;
        std::function<bool(const PagoraExporter::Config&)> check;
        const char* what;
    };
    using C = const PagoraExporter::Config&;
    // Among the less obvious rules, "12x" is not accepted as a number and leaves the default of
    // 1024, while "+5" is read as 5. The value "true" does not turn the UDP switch on.
    const std::vector<Case> cases = {
        {{}, {}, [](C c) { return !c.IsConfigured() && c.queue_size == 1024 && c.threads == 1; }, "defaults"},
        {{},
         {{"ZUR_HTTP_EXPORTER_ENDPOINT", "http://e"}},
         [](C c) { return c.IsConfigured() && c.endpoint == "http://e"; },
         "prefixed environment"},
        {{}, {{"HTTP_EXPORTER_QUEUE_SIZE", "7"}}, [](C c) { return c.queue_size == 7; }, "bare environment"},
        {{{"http-exporter-queue-size", "12x"}, {"http-exporter-dump-interval", "+5"}},
         {},
         [](C c) { return c.queue_size == 1024 && c.dump_interval == 5; },
         "numbers"},
        {{{"http-exporter-pretty-schemas", "0"}, {"http-exporter-use-udp-payload", "true"}},
         {},
         [](C c) { return !c.pretty_schemas && !c.use_udp_payload; },
         "switches"},
        {{{"http-exporter-udp-host", "::1"}, {"http-exporter-udp-port", "70000"}},
         {},
         [](C c) { return c.udp_host == "::1" && c.udp_port == 70000 && c.udp_max_packet_size == 65507; },
         "udp"},
    };
    for (const auto& c : cases) {
        for (const auto& [k, v] : c.env)
            setenv(k.c_str(), v.c_str(), 1);
        zur_custom_options* dict = zur_dict_create();
        for (const auto& [k, v] : c.options)
            zur_dict_add(dict, k.c_str(), v.c_str());
        const PagoraExporter::Config config(dict);
        zur_dict_delete(dict);
        // Removed as soon as the configuration is built, so the next case does not inherit them;
        // the check below has to work from the configuration's own values.
        for (const auto& [k, v] : c.env)
            unsetenv(k.c_str());
        EXPECT_TRUE(c.check(config)) << c.what;
    }
}

// A queue without room could never pass a page on, so 0 is raised to 1 with a log line, and a page
// still gets through.
TEST_F(PagoraExporterTest, ZeroCapacityBecomesOne)
{
    Start({{"http-exporter-queue-size", "0"}});
    EXPECT_EQ(Count("[Pagora exporter] http-exporter-queue-size 0 is not usable; using 1"), 1u);
    auto page = CountersPage("a", "t");
    Feed(*page);
    ASSERT_TRUE(recorder_->WaitCount("/data/", 1));
}

// Pages as datagrams, checked by the Python receiver.
class PagoraUdpTest : public PagoraExporterTest {
protected:
    struct Receiver : zur::test::PythonFixtureProcess {
        Receiver() : PythonFixtureProcess(ZUR_TEST_SOURCE_DIR "/tests/pagora/udp_receiver.py", {}) {}
    };
    // Adds the UDP options to the test's own. The HTTP endpoint still comes from Start, so schemas
    // and pages that fall back reach the recorder.
    Options Udp(uint16_t port, Options extra = {})
    {
        extra["http-exporter-use-udp-payload"] = "1";
        extra["http-exporter-udp-port"] = std::to_string(port);
        return extra;
    }
};

// Checks the fields of each datagram as the receiver decoded them, for four counters pages and one
// events page.
TEST_F(PagoraUdpTest, EveryPageIsOneCheckedDatagram)
{
    Receiver receiver;
    ASSERT_NE(receiver.port(), 0);
    Start(Udp(receiver.port()));
    // No UDP host is set, so this also shows that the default is the local machine.
    EXPECT_EQ(
        Count("[Pagora exporter] UDP sender initialized for 127.0.0.1:" + std::to_string(receiver.port())),
        1u);
    std::vector<std::unique_ptr<PageBuilder>> pages;
    // Two sources in one run show that each has its own numbering: A gets 1, 2, 3, B starts again
    // at 1, and so does host1, the source of the events page.
    for (const char* source : {"A", "A", "A", "B"})
        pages.push_back(CountersPage(source, "nic", 7, 9));
    pages.push_back(Page(1));
    for (auto& p : pages)
        Feed(*p);
    const auto records = receiver.WaitRecords(pages.size());
    ASSERT_EQ(records.size(), pages.size());
    const std::vector<uint64_t> sequences = {1, 2, 3, 1, 1};
    for (size_t i = 0; i < records.size(); ++i) {
        SCOPED_TRACE(i);
        const auto& r = records[i];
        const std::string body = Body(*pages[i]);
        // The datagram is the page's body with 276 bytes in front of it.
        EXPECT_EQ(r["length"], 276 + body.size());
        EXPECT_EQ(r["magic"], 0x5A555244u);
        EXPECT_EQ(r["version"], 1u);
        EXPECT_EQ(r["sequence"], sequences[i]);
        EXPECT_EQ(r["payload_size"], body.size());
        EXPECT_TRUE(r["payload_matches"].get<bool>());
        EXPECT_EQ(r["fragment_index"], 0u);
        EXPECT_EQ(r["fragment_count"], 1u);
        EXPECT_TRUE(r["reserved_zero"].get<bool>());
        EXPECT_TRUE(r["crc_ok"].get<bool>());
        EXPECT_TRUE(r["source"]["padding_zero"].get<bool>());
        EXPECT_TRUE(r["tag"]["padding_zero"].get<bool>());
        EXPECT_EQ(r["tag"]["text"], "nic");
        // The first four are counters pages and carry the id from their page header. The events
        // page leaves the datagram's schema id all zero.
        if (i < 4) {
            EXPECT_EQ(r["page_type"], 0u);
            EXPECT_EQ(r["schema_id"]["text"], zur::data::SchemaId(kCounterId).str());
            EXPECT_EQ(r["first"], 7u);
            EXPECT_EQ(r["last"], 9u);
        } else {
            EXPECT_EQ(r["page_type"], 2u);
            EXPECT_TRUE(r["schema_all_zero"].get<bool>());
            EXPECT_EQ(r["source"]["text"], "host1");
        }
    }
    driver_->Stop();
    // Schemas still go over HTTP; pages do not.
    EXPECT_FALSE(recorder_->Matching("/schema/").empty());
    EXPECT_TRUE(recorder_->Matching("/data/").empty());
}

// A page that cannot go out as a datagram must not be lost: it is sent over HTTP instead, whatever
// the retry settings are.
TEST_F(PagoraUdpTest, RejectedDatagramsFallBackToHttp)
{
    Receiver receiver;
    ASSERT_NE(receiver.port(), 0);
    struct Case {
        Options options;
        int attempts; // sends tried; -1 for the size refusal
    };
    // The option gives the retries after the first try, so 0 means 1 send and 3 means 4. With -1
    // not even the first try is made. With fragmentation turned on, the page is refused for its
    // size before the socket is used.
    const std::vector<Case> cases = {
        {{{"http-exporter-udp-retry-attempts", "0"}}, 1},
        {{{"http-exporter-udp-retry-attempts", "3"}}, 4},
        {{{"http-exporter-udp-retry-attempts", "-1"}}, 0},
        {{{"http-exporter-udp-enable-fragmentation", "1"}}, -1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.options.begin()->first + "=" + c.options.begin()->second);
        recorder_ = std::make_shared<RequestRecorder>();
        CapturedLog::clear();
        Start(Udp(receiver.port(), c.options));
        // Larger than any IPv4 datagram, so the socket refuses it.
        PageBuilder big(80000);
        big.source("big", "t");
        big.block('B', 70000);
        Feed(big);
        ASSERT_TRUE(recorder_->WaitCount("/data/", 1));
        driver_->Stop();
        // The fallback has to carry the whole page body, unchanged by the failed attempts.
        EXPECT_EQ(recorder_->Matching("/data/")[0].body, Body(big));
        EXPECT_EQ(Count("[Pagora exporter] UDP transmission failed, falling back to HTTP"), 1u);
        if (c.attempts >= 0) {
            EXPECT_EQ(Count("[UDP Sender] UDP send failed (attempt "), static_cast<size_t>(c.attempts));
            EXPECT_EQ(Count("[UDP Sender] Failed to send UDP packet after " + std::to_string(c.attempts) +
                            " attempts"),
                      1u);
        } else {
            // 70276 is the 70000-byte body plus the 276 bytes in front of it.
            EXPECT_EQ(
                Count("[UDP Sender] Payload too large (70276 bytes), fragmentation not implemented yet"), 1u);
            EXPECT_EQ(Count("[UDP Sender] UDP send failed"), 0u);
        }
        // Counted once per page, not per attempt: it is 1 after four tries as well as after none.
        EXPECT_EQ(driver_->exporter().Udp()->GetStats().packets_failed, 1u);
        driver_.reset();
    }
}

} // namespace
