// The plug-in manager's rounds with a scripted provider and a recording
// feed, the page-size rules and page sharing.

#include <gtest/gtest.h>

#include <cstring>
#include <deque>
#include <string>
#include <vector>

#include "common/captured_log.h"
#include "common/fresh_process.h"
#include "counters/zur_counters_meta_plugin.h"
#include "counters/zur_plugin_manager.h"
#include "counters/zur_plugin_manager_page_size.h"
#include "counters/zur_plugin_manager_state.h"
#include "context/zur_context_services.h"

namespace {

using zur::test::CapturedLog;

// One scripted answer to a progress call. result is a plain int, so a script can also return a
// value the manager does not know, such as the 17 used below.
struct Step {
    int result;
    uint64_t bytes; // written into the free tail; kFill fills it
};
constexpr uint64_t kFill = ~uint64_t{0};

// An event provider that plays a script of progress results.
struct Scripted {
    zur_event_provider_t record{};
    // Consumed from the front, one step per progress call; once it is empty, Progress reports
    // success and writes nothing.
    std::deque<Step> script;
    // Null until PluginManager::Start fills it in; while it is null, round_flags records false.
    zur_plugin_context_t* context = nullptr; // to look at the current page
    std::vector<bool> round_flags;           // bit 0 of the page at each call
    std::vector<uint64_t> capacities;
    zur_page_hint_t hint{};
    bool has_hint = false;
    int enabled_calls = 0;

    explicit Scripted(const char* name)
    {
        record.name = name;
        record.data = this;
        record.initialize = [](zur_event_provider_t*, zur_type_system_t*, struct ev_loop*,
                               zur_push_data_cb_t) { return true; };
        record.start = [](zur_event_provider_t*) { return true; };
        record.stop = [](zur_event_provider_t*) { return true; };
        record.progress = [](zur_event_provider_t* self, uint16_t, zur_data_serializer_t* writer,
                             zur_type_system_t*) {
            return static_cast<Scripted*>(self->data)->Progress(writer);
        };
    }

    // Installs a get_page_hint callback that gives the same hint for every source. Call it before
    // the manager is initialised, because the hint shapes the page managers built there.
    void WithHint(const zur_page_hint_t& h)
    {
        hint = h;
        has_hint = true;
        record.get_page_hint = [](zur_event_provider_t* self, uint16_t, zur_page_hint_t* out) {
            *out = static_cast<Scripted*>(self->data)->hint;
            return true;
        };
    }

    int Progress(zur_data_serializer_t* writer)
    {
        // The page is looked at before anything is written, so round_flags describes the page a
        // call started on. When a page is handed on in mid-tick, the next call sees one whose bit
        // 0 is clear.
        const zur_data_page_t* page = context ? context->page_managers[0]->current_page : nullptr;
        round_flags.push_back(page && (page->flags & 1));
        capacities.push_back(writer->capacity);
        if (script.empty()) return ZUR_PROGRESS_SUCCESS;
        const Step step = script.front();
        script.pop_front();
        const uint64_t bytes =
            step.bytes == kFill ? writer->capacity : std::min(step.bytes, writer->capacity);
        if (writer->buffer) std::memset(writer->buffer, 'x', bytes);
        // This is how the manager learns the amount written: after success the page's fill grows
        // by it, after an error the page keeps its old fill.
        writer->used += bytes;
        return step.result;
    }
};

// A feed that records every page it is offered.
struct Feed {
    struct Offer {
        zur_data_page_t* page;
        uint64_t filled;
        bool round_flag;
    };
    std::vector<Offer> offers;
    int refuse = 0;          // refuse this many offers first
    bool hold_pages = false; // lock taken pages, as the aggregator does

    // Static, so that it fits the manager's callback type, with the Feed passed as self. The offer
    // is recorded before it is refused or taken, so offers includes refusals.
    static bool Take(void* self, zur_data_page_t* page)
    {
        auto* feed = static_cast<Feed*>(self);
        feed->offers.push_back({page, page->filled_bytes, (page->flags & 1) != 0});
        if (feed->refuse > 0) {
            --feed->refuse;
            return false;
        }
        // A locked page cannot become the provider's next page until it is unlocked, which lets a
        // test run a provider out of pages.
        if (feed->hold_pages) page->lock++;
        return true;
    }
};

// Drives a manager by hand: Start registers the scripted providers, Tick runs one round with feed_
// as the receiver, and Status condenses the recorded state into one string. Scripts and feed_ can
// be changed after Start to decide what the next round meets.
class PluginManager : public ::testing::Test {
protected:
    void SetUp() override
    {
        CapturedLog::install();
        type_system_ = zur_create_type_system();
        ASSERT_NE(type_system_, nullptr);
        manager_ = zur_create_plugin_manager(4096, 4096);
        ASSERT_NE(manager_, nullptr);
    }
    void TearDown() override
    {
        zur_destroy_plugin_manager(manager_);
        zur_destroy_type_system(type_system_);
    }

    // Appends, initialises and starts the providers.
    void Start(std::initializer_list<Scripted*> providers)
    {
        // A failing ASSERT returns from this helper, not from the test that called it. The
        // contexts are looked up last, once initialisation and start have succeeded.
        for (Scripted* p : providers)
            ASSERT_TRUE(zur_plugin_manager_append_provider(manager_, &p->record));
        ASSERT_TRUE(zur_plugin_manager_initialize(manager_, type_system_, nullptr));
        ASSERT_TRUE(zur_plugin_manager_start(manager_));
        for (Scripted* p : providers)
            p->context = zur_plugin_manager_find_context(manager_, p->record.name);
    }

    zur_data_page_t* Current(Scripted& p) { return p.context->page_managers[0]->current_page; }

    // Gives status and message, such as "running:Running", with nothing after the colon when there
    // is no message, and "-" when the manager has no entry for the name.
    std::string Status(const char* name)
    {
        const zur_provider_info_t* info = zur_plugin_manager_get_provider_info(manager_, name);
        if (!info) return "-";
        return std::string(zur_provider_run_status_to_string(info->status)) + ":" +
               (info->status_message ? info->status_message : "");
    }

    void Tick() { zur_plugin_manager_progress(manager_, &Feed::Take, &feed_); }

    zur_type_system_t* type_system_ = nullptr;
    zur_plugin_manager_t* manager_ = nullptr;
    Feed feed_;
};

TEST_F(PluginManager, ContextZeroIsTheMetaPluginAndSchemaIdReachesTheContext)
{
    ASSERT_EQ(manager_->num_contexts, 1u);
    EXPECT_STREQ(manager_->contexts[0]->plugin->name, ZUR_COUNTERS_PLUGIN_NAME);
    Scripted p("p");
    Start({&p});
    const std::string id = zur_context_get_counters_schema_id(nullptr);
    EXPECT_EQ(id.size(), 32u);
    EXPECT_EQ(id.find_first_not_of("0123456789abcdef"), std::string::npos);
    EXPECT_EQ(Status("p"), "running:Running");
}

// First, so that no earlier fatal result in this process holds the
// process-wide rate limit.
TEST_F(PluginManager, FatalErrorsAreLoggedOncePerTenSecondsAndDisable)
{
    if (!zur::test::InFreshProcess()) return;
    Scripted a("a"), b("b");
    Start({&a, &b});
    a.script = {{ZUR_PROGRESS_FATAL_ERROR, 0}};
    b.script = {{ZUR_PROGRESS_FATAL_ERROR, 0}};
    CapturedLog::clear();
    Tick();
    // Two providers fail in one tick but a single line is logged, so the limit is shared between
    // providers. Disabling and the failed status are not limited and reach both.
    EXPECT_EQ(CapturedLog::count_prefix("[plugins] provider "), 1u);
    EXPECT_FALSE(a.context->enabled);
    EXPECT_FALSE(b.context->enabled);
    EXPECT_EQ(Status("a"), "failed:Provider disabled on fatal error.");
    EXPECT_EQ(Status("b"), "failed:Provider disabled on fatal error.");
    Tick(); // disabled contexts are skipped
    EXPECT_EQ(a.round_flags.size(), 1u);
    EXPECT_EQ(b.round_flags.size(), 1u);
}

TEST_F(PluginManager, EachProgressResultDrivesTheRound)
{
    struct Case {
        const char* label;
        std::vector<Step> script;
        size_t calls;            // progress calls in the tick
        size_t fed;              // pages handed on
        int64_t kept_growth;     // growth of the current page's fill, -1: not checked
        std::vector<bool> flags; // round flag at each call
        std::string status;
    };
    // In the batch row the steps add 100 + 100 + 100 = 300 bytes to one page and nothing is fed.
    // With kFill the first step leaves no room, so the page is handed on and the second call
    // starts on another one: flags true, false. Rows that hand a page on use -1, because the
    // current page is then no longer the one measured.
    const Case cases[] = {
        {"success keeps the page", {{ZUR_PROGRESS_SUCCESS, 100}}, 1, 0, 100, {true}, "running:Running"},
        {"force sync hands it on", {{ZUR_PROGRESS_FORCE_SYNC, 100}}, 1, 1, -1, {true}, "running:Running"},
        {"more data hands on and asks again",
         {{ZUR_PROGRESS_MORE_DATA, 100}, {ZUR_PROGRESS_SUCCESS, 50}},
         2,
         1,
         -1,
         {true, false},
         "running:Running"},
        {"batch asks again on the same page",
         {{ZUR_PROGRESS_BATCH_HAS_MORE_DATA, 100},
          {ZUR_PROGRESS_BATCH_HAS_MORE_DATA, 100},
          {ZUR_PROGRESS_SUCCESS, 100}},
         3,
         0,
         300,
         {true, true, true},
         "running:Running"},
        {"batch that fills the page hands it on",
         {{ZUR_PROGRESS_BATCH_HAS_MORE_DATA, kFill}, {ZUR_PROGRESS_SUCCESS, 10}},
         2,
         1,
         -1,
         {true, false},
         "running:Running"},
        {"error leaves the page as it was", {{ZUR_PROGRESS_ERROR, 100}}, 1, 0, 0, {true}, "running:Running"},
        {"unknown result acts like success", {{17, 100}}, 1, 0, 100, {true}, "running:Running"},
        {"fatal error disables",
         {{ZUR_PROGRESS_FATAL_ERROR, 100}},
         1,
         0,
         0,
         {true},
         "failed:Provider disabled on fatal error."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        // Each row gets a fresh manager by running the fixture's own steps, and the last one is
        // left for the TearDown that gtest calls. Otherwise a row would inherit the status and
        // pages of the row before.
        TearDown();
        SetUp();
        feed_ = Feed();
        Scripted p("scripted");
        Start({&p});
        p.script.assign(c.script.begin(), c.script.end());
        // The page may already hold bytes before the provider writes, so growth is compared, not
        // the absolute fill.
        const uint64_t before = Current(p)->filled_bytes;
        zur_data_page_t* page = Current(p);
        Tick();
        EXPECT_EQ(p.round_flags.size(), c.calls);
        EXPECT_EQ(p.round_flags, c.flags);
        EXPECT_EQ(feed_.offers.size(), c.fed);
        if (c.kept_growth >= 0) {
            EXPECT_EQ(Current(p), page);
            EXPECT_EQ(page->filled_bytes - before, static_cast<uint64_t>(c.kept_growth));
        }
        if (c.fed) {
            EXPECT_TRUE(feed_.offers[0].round_flag);
        }
        EXPECT_EQ(Status("scripted"), c.status);
    }
}

TEST_F(PluginManager, RefusedPageStaysCurrentAndIsOfferedAgain)
{
    Scripted p("p");
    Start({&p});
    p.script = {{ZUR_PROGRESS_FORCE_SYNC, 100}, {ZUR_PROGRESS_FORCE_SYNC, 100}};
    feed_.refuse = 1;
    zur_data_page_t* page = Current(p);
    Tick();
    EXPECT_EQ(Current(p), page);
    EXPECT_TRUE(p.context->enabled);
    // The refusal turns the status to failed, with the same text as a fatal error, but the context
    // stays enabled, so the next tick calls the provider again.
    EXPECT_EQ(Status("p"), "failed:Provider disabled on fatal error.");
    Tick();
    ASSERT_EQ(feed_.offers.size(), 2u);
    EXPECT_EQ(feed_.offers[1].page, page);
    // The second step's 100 bytes land behind the first 100 on the same page, so the refusal loses
    // no data.
    EXPECT_EQ(feed_.offers[1].filled, feed_.offers[0].filled + 100);
    EXPECT_EQ(Status("p"), "running:Running");
}

TEST_F(PluginManager, MoreDataWithoutFreePageContinuesInGetMoreData)
{
    Scripted p("p");
    Start({&p});
    feed_.hold_pages = true;
    p.script = {{ZUR_PROGRESS_MORE_DATA, 100}, {ZUR_PROGRESS_MORE_DATA, 100}, {ZUR_PROGRESS_SUCCESS, 10}};
    Tick();
    // Both taken pages stay locked, so after the second MORE_DATA no page is free. The tick ends
    // with the third step still in the script and more_data_pending set.
    EXPECT_EQ(feed_.offers.size(), 2u);
    EXPECT_TRUE(p.context->more_data_pending);
    EXPECT_EQ(CapturedLog::count("[plugins] no data page to store data"), 1u);
    // Frees the pages so that get_more_data can run the third step. It continues the same round,
    // which is why the third flag is false, not true.
    zur_page_manager_unlock_all_pages(p.context->page_managers[0]);
    EXPECT_TRUE(zur_plugin_manager_get_more_data(manager_, &Feed::Take, &feed_));
    EXPECT_EQ(p.round_flags, (std::vector<bool>{true, false, false}));
    EXPECT_FALSE(p.context->more_data_pending);
}

TEST_F(PluginManager, ShutdownStopsTheTickAndPushDrivenContextsAreSkipped)
{
    Scripted pushed("pushed"), ticked("ticked");
    // Having initialize_push makes the provider push-driven, so it is set before Start registers
    // the record.
    pushed.record.initialize_push = pushed.record.initialize;
    Start({&pushed, &ticked});
    Tick();
    EXPECT_EQ(pushed.round_flags.size(), 0u);
    EXPECT_EQ(ticked.round_flags.size(), 1u);
    // A direct call still reaches a context that the tick passes over. The child below works on a
    // copy of this process, so neither its shutdown flag nor its tick changes the parent.
    EXPECT_TRUE(zur_plugin_manager_progress_single_context(pushed.context, &Feed::Take, &feed_));
    EXPECT_EQ(pushed.round_flags.size(), 1u);
    // The shutdown flag stays set for the process: ask in a child.
    EXPECT_EXIT(
        {
            zur_request_shutdown();
            Tick();
            std::exit(ticked.round_flags.size() == 1 ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

TEST_F(PluginManager, ForceFeedPadsAndKeptDataSkipsHeaderOnlyPages)
{
    zur_page_hint_t counters{};
    counters.flags = ZUR_PAGE_HINT_COUNTERS;
    counters.counters_hint = true;
    Scripted empty("empty"), written("written");
    empty.WithHint(counters);
    written.WithHint(counters);
    Start({&empty, &written});
    written.script = {{ZUR_PROGRESS_SUCCESS, 40}};
    Tick();

    // empty wrote nothing, and the counters plug-in's page is not offered either. The one offer is
    // filled to 760 bytes: the 720 a page holds before any data, plus the 40 written.
    zur_plugin_manager_kept_data_feed(manager_, &Feed::Take, &feed_);
    ASSERT_EQ(feed_.offers.size(), 1u);
    EXPECT_EQ(feed_.offers[0].page, Current(written));
    EXPECT_EQ(feed_.offers[0].filled, 720u + 40u);

    feed_.offers.clear();
    zur_data_page_t* page = Current(empty);
    EXPECT_TRUE(zur_plugin_manager_force_feed(manager_, &Feed::Take, &feed_));
    ASSERT_EQ(feed_.offers.size(), 3u); // the meta-plug-in's page too
    EXPECT_EQ(feed_.offers[1].page, page);
    EXPECT_EQ(feed_.offers[1].filled, 720u);
    const auto* bytes = reinterpret_cast<const uint8_t*>(page);
    // The tail from byte 720 to the end of the page is padded, yet the offer reports 720, so
    // padding does not count as data.
    EXPECT_EQ(bytes[720], 0x2D);
    EXPECT_EQ(bytes[page->page_size - 1], 0x2D);

    // The single refusal hits the first offer, the counters plug-in's page. The other two pages
    // are still offered, and the call returns false because of the one refused.
    feed_.refuse = 1;
    feed_.offers.clear();
    EXPECT_FALSE(zur_plugin_manager_force_feed(manager_, &Feed::Take, &feed_));
    EXPECT_EQ(feed_.offers.size(), 3u); // a refusal ends only that context
}

TEST(PluginManagerPageSize, LimitsAndLayouts)
{
    using zur::plugins::ComputePageLayout;
    using zur::plugins::ComputePageLimit;
    struct LimitCase {
        bool counters;
        uint32_t record;
        uint64_t wanted;
        uint32_t limit;
        bool raised;
    };
    // The counters rows fit 720 bytes of overhead plus the record, rounded up to a multiple of
    // 256: 720 + 1000 = 1720 gives 1792, and 720 + 0 gives 768. A wanted size that is already
    // large enough, such as 4096, is kept and not marked as raised.
    const LimitCase limits[] = {
        {true, 1000, 1024, 1792, true}, {true, 1000, 4096, 4096, false}, {true, 0, 0, 768, true},
        {false, 0, 4096, 4096, false},  {false, 100, 1000, 1280, true},  {false, 3200, 4096, 4352, true},
    };
    for (const LimitCase& c : limits) {
        const auto limit = ComputePageLimit(c.counters, c.record, c.wanted);
        EXPECT_EQ(limit.limit, c.limit) << c.record << " " << c.wanted;
        EXPECT_EQ(limit.raised, c.raised) << c.record << " " << c.wanted;
    }
    struct LayoutCase {
        bool has_hint;
        uint64_t flags;
        uint32_t block;
        bool share;
        bool counters;
        uint32_t limit;
        uint64_t page;
        uint32_t block_out;
        bool share_out;
        bool counters_out;
    };
    // Without a block size the page is the limit rounded down to a multiple of 256, 4100 to 4096,
    // and the block is what remains: 4096 - 720 = 3376. A flagged block of 5000 needs 5720,
    // rounded up to 5888, even though the limit is 4096; the layout does not refuse this,
    // initialisation does.
    const LayoutCase layouts[] = {
        {false, 0, 0, false, false, 4100, 4096, 3376, true, false},
        {true, ZUR_PAGE_HINT_BLOCK_SIZE, 5000, false, false, 4096, 5888, 5000, true, false},
        {true, ZUR_PAGE_HINT_BLOCK_SIZE, 0, false, false, 4096, 4096, 3376, true, false},
        {true, 0, 5000, false, false, 4096, 4096, 3376, true, false}, // block size not flagged
        {true, ZUR_PAGE_HINT_SHARE, 0, false, false, 4096, 4096, 3376, false, false},
        {true, 7, 1016, false, true, 1792, 1792, 1016, false, true},
        {true, ZUR_PAGE_HINT_COUNTERS, 0, false, true, 2000, 1792, 0, true, true},
    };
    for (const LayoutCase& c : layouts) {
        zur_page_hint_t hint{};
        // A hint field counts when its flag is set: share_pages false turns sharing off in the row
        // flagged for it, while rows without that flag still share.
        hint.flags = c.flags;
        hint.block_size = c.block;
        hint.share_pages = c.share;
        hint.counters_hint = c.counters;
        const auto layout = ComputePageLayout(c.has_hint ? &hint : nullptr, c.limit);
        EXPECT_EQ(layout.page_size, c.page) << c.flags << " " << c.block;
        EXPECT_EQ(layout.block_size, c.block_out) << c.flags << " " << c.block;
        EXPECT_EQ(layout.share, c.share_out) << c.flags << " " << c.block;
        EXPECT_EQ(layout.counters_hint, c.counters_out) << c.flags << " " << c.block;
    }
}

TEST_F(PluginManager, MetaPluginPageIsRaisedToFitTheCountersSchema)
{
    zur_destroy_plugin_manager(manager_);
    manager_ = zur_create_plugin_manager(1024, 4096);
    // Set before Start, which sizes the pages: 1000 + 720 = 1720 is rounded up to 1792, more than
    // the 1024 requested above.
    type_system_->counters_schema->size = 1000;
    Scripted p("p");
    Start({&p});
    EXPECT_EQ(
        CapturedLog::count("Counter buffer page is rounded up to 1792 bytes to fit a single counter schema"),
        1u);
    EXPECT_EQ(manager_->contexts[0]->page_managers[0]->page_size, 1792u);
    EXPECT_TRUE(manager_->contexts[0]->page_managers[0]->counters_hint);
}

TEST_F(PluginManager, BlockLargerThanTheLimitFailsInitialisation)
{
    zur_page_hint_t big{};
    big.flags = ZUR_PAGE_HINT_BLOCK_SIZE;
    big.block_size = 5000;
    Scripted p("p");
    p.WithHint(big);
    // Start is not used here because it asserts that initialisation succeeds. A page that cannot
    // be built fails the whole call, unlike a plug-in whose own initialize returns false.
    ASSERT_TRUE(zur_plugin_manager_append_provider(manager_, &p.record));
    EXPECT_FALSE(zur_plugin_manager_initialize(manager_, type_system_, nullptr));
    EXPECT_EQ(CapturedLog::count(
                  "[plugins] plugin p source 0 has requested data block of size 5888 greater then user "
                  "limit 4096"),
              1u);
    EXPECT_EQ(CapturedLog::count("[plugins] Failed to create per source buffers for p plugin"), 1u);
}

TEST_F(PluginManager, SameSourceSharesOnlyWithEqualHints)
{
    zur_page_hint_t small{}, other{};
    small.flags = other.flags = ZUR_PAGE_HINT_BLOCK_SIZE;
    small.block_size = 1000;
    other.block_size = 2000;
    Scripted a("a"), b("b"), c("c");
    a.WithHint(small);
    b.WithHint(small);
    c.WithHint(other);
    Start({&a, &b, &c});
    // Equal hints give a and b one page manager. The different block size of c leads to a private
    // one and a log line, not to a failed initialisation.
    EXPECT_EQ(a.context->page_managers[0], b.context->page_managers[0]);
    EXPECT_NE(a.context->page_managers[0], c.context->page_managers[0]);
    EXPECT_EQ(
        CapturedLog::count("[plugins] no compatible buffer found for provider c to share source 0 data. Will "
                           "create private page manager though."),
        1u);
    // Both sharers write into the one page.
    a.script = {{ZUR_PROGRESS_SUCCESS, 10}};
    b.script = {{ZUR_PROGRESS_SUCCESS, 20}};
    const uint64_t before = Current(a)->filled_bytes;
    Tick();
    EXPECT_EQ(Current(b)->filled_bytes, before + 30);
}

TEST_F(PluginManager, FailedInitialisationMarksTheStatusAndDropsAddedSchemas)
{
    Scripted p("p");
    // Adds a schema and then fails, so the test can see that the manager takes back what a failed
    // provider registered.
    p.record.initialize = [](zur_event_provider_t*, zur_type_system_t* ts, struct ev_loop*,
                             zur_push_data_cb_t) {
        zur_type_system_add_schema(ts, "p", 1, nullptr);
        return false;
    };
    Scripted q("q");
    ASSERT_TRUE(zur_plugin_manager_append_provider(manager_, &p.record));
    ASSERT_TRUE(zur_plugin_manager_append_provider(manager_, &q.record));
    // One plug-in's failure does not fail the call, and q is set up as usual. Its status has no
    // message because the manager was not started.
    EXPECT_TRUE(zur_plugin_manager_initialize(manager_, type_system_, nullptr));
    EXPECT_EQ(type_system_->num_schemas, 0u);
    EXPECT_EQ(Status("p"), "failed:Initialization failed");
    EXPECT_EQ(Status("q"), "created:");
    EXPECT_EQ(CapturedLog::count("[plugins] could not initialize plugin 'p'"), 1u);
}

} // namespace
