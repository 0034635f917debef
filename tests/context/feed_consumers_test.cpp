// The consumer feed and the collection tick against a real data writer in
// a temporary folder and recording metadata storage, Prometheus exporter
// and exporter manager.

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "common/captured_log.h"
#include "common/zur_timestamp.h"
#include "context/context_consumer_fakes.h"
#include "context/zur_context_api.h"
#include "context/zur_context_services.h"
#include "context/zur_context_state.h"

namespace fs = std::filesystem;

namespace {

using zur::test::CapturedLog;
using zur::test::ConsumerRecord;
using zur::test::ExporterManagerRecord;

// Feeds hand-made pages through the context's consumers and checks their order, the padding, the
// results and the log lines; it also drives the collection tick, which treats a context without
// consumers as idle. A context starts with just a type system, and each test attaches the
// consumers it needs through the Add helpers. The fakes write into records shared by the whole
// process, so SetUp resets them and the helpers clear them after creation. Pages and attached
// consumers live until TearDown destroys them.
class Feed : public ::testing::Test {
protected:
    void SetUp() override
    {
        CapturedLog::install();
        ExporterManagerRecord() = {};
        ConsumerRecord() = {};
        // mkdtemp writes the final name over the X's, so this must be a writable array.
        char pattern[] = "/tmp/feed_test_XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        root_ = pattern;
        client_ = zur_client_id_allocate();
        ASSERT_NE(client_, nullptr);
        context_.type_system = zur_create_type_system();
        ASSERT_NE(context_.type_system, nullptr);
    }

    void TearDown() override
    {
        if (context_.data_writer) zur_destroy_writer(context_.data_writer);
        if (context_.exporter_manager) zur_exporter_manager_delete(context_.exporter_manager);
        zur_destroy_pt_exporter(context_.pt_exporter);
        zur_metadata_storage_destroy(context_.metadata_storage);
        zur_destroy_type_system(context_.type_system);
        for (auto* page : pages_)
            zur_destroy_data_page(page);
        // Freed after the writer that was created from it.
        free(client_);
        fs::remove_all(root_);
        zur_set_log_func(nullptr, ZUR_LOG_LEVEL_INFO);
    }

    void AddWriter(const std::string& root)
    {
        context_.data_writer = zur_create_writer(client_);
        ASSERT_NE(context_.data_writer, nullptr);
        ASSERT_TRUE(zur_data_writer_set_data_root(context_.data_writer, root.c_str()));
    }

    void AddExporterManager()
    {
        context_.exporter_manager =
            zur_exporter_manager_create(nullptr, nullptr, nullptr, nullptr, nullptr, false);
        // Drops what creation itself may have recorded, so tests compare only the calls made by
        // feeding.
        ExporterManagerRecord().calls.clear();
    }

    void AddPrometheusAndStorage()
    {
        context_.metadata_storage = zur_metadata_storage_create(nullptr);
        context_.pt_exporter = zur_create_pt_exporter_without_malloc_maintenance(nullptr);
        ConsumerRecord().calls.clear();
    }

    // Builds a page of `size` bytes, of which `filled` count as used. `filled` is measured from
    // the start of the page, so 720, where the block begins, means that no block data follows. The
    // page goes into pages_ and is destroyed in TearDown; callers must not destroy it themselves.
    zur_data_page_t* MakePage(uint64_t size, uint64_t filled)
    {
        zur_page_allocation_t allocation{};
        zur_data_page_t* page = zur_create_data_page(0, size, &allocation);
        pages_.push_back(page);
        strcpy(page->source_id, "src1");
        strcpy(page->source_tag, "tag");
        zur_data_page_update_first_timestamp(page);
        page->filled_bytes = filled;
        // One page block, which the writer stores as it is.
        zur_data_block_set_type(reinterpret_cast<unsigned char*>(page) + 720, ZUR_PAGE_BLOCK);
        return page;
    }

    // Searches the whole tree under root_, so the count does not depend on the subfolder the
    // writer chooses. Files with another extension are left out.
    size_t DataFiles() const
    {
        size_t count = 0;
        for (auto& entry : fs::recursive_directory_iterator(root_))
            if (entry.is_regular_file() && entry.path().extension() == ".bin") ++count;
        return count;
    }

    std::string root_;
    zur_client_id_t* client_ = nullptr;
    zur_context_t context_;
    std::vector<zur_data_page_t*> pages_;
};

TEST_F(Feed, PadsThePageTailAndStampsTheLastTimestamp)
{
    // A partly filled page, a full one with nothing to pad, and one that ends where its first
    // block would begin.
    struct Case {
        uint64_t size, filled;
    } cases[] = {{4096, 1000}, {4096, 4096}, {4096, 720}};
    for (const auto& c : cases) {
        zur_data_page_t* page = MakePage(c.size, c.filled);
        auto* bytes = reinterpret_cast<unsigned char*>(page);
        // With 1000 filled bytes this marks 276 of them, offsets 724 to 999. The condition matters
        // for 720, where the unsigned subtraction would wrap to a huge length.
        memset(bytes + 724, 0x11, c.filled > 724 ? c.filled - 724 : 0);
        // No consumer is attached here: the feed still succeeds, pads and stamps.
        ASSERT_TRUE(zur_context_feed_consumers(&context_, page)) << c.filled;
        // Starts at 724 to leave out the beginning of the block at 720, where MakePage has set the
        // type. With 1000 filled bytes, offsets 1000 to 4095 must hold the padding byte 0x2D.
        for (uint64_t i = 724; i < c.size; ++i)
            ASSERT_EQ(bytes[i], i < c.filled ? 0x11 : 0x2D) << "offset " << i << " filled " << c.filled;
        EXPECT_NE(page->last_timestamp, 0u);
    }
}

TEST_F(Feed, WriterThenExporterManagerWithTheTypeSystemView)
{
    AddWriter(root_);
    AddExporterManager();
    zur_data_page_t* page = MakePage(4096, 1000);
    ASSERT_TRUE(zur_context_feed_consumers(&context_, page));
    EXPECT_EQ(ExporterManagerRecord().calls, std::vector<std::string>{"progress src1"});
    EXPECT_EQ(DataFiles(), 1u);
    EXPECT_EQ(CapturedLog::count("[context] Writing data to local file..."), 1u);
}

TEST_F(Feed, ConsumersSeeThePageInOrderAndARefusalStopsTheChain)
{
    AddWriter(root_);
    AddPrometheusAndStorage();
    AddExporterManager();
    // Each fake call leaves a line next to the writer's own.
    ConsumerRecord().on_call = [](const std::string& call) { zur_log_debug("[test] %s", call.c_str()); };
    ASSERT_TRUE(zur_context_feed_consumers(&context_, MakePage(4096, 1000)));
    // The writer is real and the others are fakes, so the captured log is the one place where all
    // their steps stand in a single sequence. Other log lines are filtered out.
    std::vector<std::string> order;
    for (const auto& line : CapturedLog::snapshot())
        if (line == "[context] Writing data to local file..." || line.rfind("[test] ", 0) == 0)
            order.push_back(line);
    EXPECT_EQ(order, (std::vector<std::string>{"[context] Writing data to local file...", "[test] md_refresh",
                                               "[test] pt_export src1", "[test] em_progress src1"}));

    // A storage that cannot read a source logs and hands the page on.
    ConsumerRecord().calls.clear();
    ConsumerRecord().md_refuse_refresh = true;
    CapturedLog::clear();
    EXPECT_TRUE(zur_context_feed_consumers(&context_, MakePage(4096, 1000)));
    // Both pages go through the refused refresh within moments, so each reaches the exporters
    // while the log line appears once.
    EXPECT_TRUE(zur_context_feed_consumers(&context_, MakePage(4096, 1000)));
    EXPECT_EQ(ConsumerRecord().calls,
              (std::vector<std::string>{"md_refresh", "pt_export src1", "em_progress src1", "md_refresh",
                                        "pt_export src1", "em_progress src1"}));
    // At most once per 10 s.
    EXPECT_EQ(CapturedLog::count("[context] failed to refresh metadata storage"), 1u);
    ConsumerRecord().md_refuse_refresh = false;

    // A refused export ends the chain before the exporter manager, so em_progress is missing from
    // the first list. A refused progress call comes last, so its list is complete and only the
    // result and the log line differ.
    struct Case {
        bool refuse_refresh, refuse_export, refuse_progress;
        std::vector<std::string> calls;
        const char* line;
    } cases[] = {
        {false,
         true,
         false,
         {"md_refresh", "pt_export src1"},
         "[context] failed to export data page to prometheus from source src1:tag"},
        {false,
         false,
         true,
         {"md_refresh", "pt_export src1", "em_progress src1"},
         "[context] export manager failed to export data page from source src1:tag"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        ConsumerRecord().calls.clear();
        ConsumerRecord().md_refuse_refresh = c.refuse_refresh;
        ConsumerRecord().pt_refuse_export = c.refuse_export;
        ExporterManagerRecord().refuse_progress = c.refuse_progress;
        CapturedLog::clear();
        // Unlike a refused refresh, either of these refusals makes the whole feed return false.
        EXPECT_FALSE(zur_context_feed_consumers(&context_, MakePage(4096, 1000)));
        EXPECT_EQ(ConsumerRecord().calls, c.calls);
        EXPECT_EQ(CapturedLog::count(c.line), 1u);
    }
}

TEST_F(Feed, APrometheusExporterAloneKeepsTheTickCollecting)
{
    // Timestamps are in microseconds: the start lies 3 s back and the limit is 2 s. Without any
    // consumer these values stop the collector, as the idle limit test shows.
    context_.statistics.start_time = zur_take_timestamp() - 3000000;
    context_.idle_time_limit_usec = 2000000;
    context_.pt_exporter = zur_create_pt_exporter_without_malloc_maintenance(nullptr);
    // With a consumer present the tick goes on to collect, so it gets a plugin manager. TearDown
    // does not destroy one, which is why the test does so at its end.
    context_.plugin_manager = zur_create_plugin_manager(4096, 4096);
    ASSERT_NE(context_.plugin_manager, nullptr);
    EXPECT_TRUE(zur_context_collection_tick(&context_));
    EXPECT_EQ(CapturedLog::count_prefix("[context] Idle time"), 0u);
    zur_destroy_plugin_manager(context_.plugin_manager);
    context_.plugin_manager = nullptr;
}

TEST_F(Feed, AnExporterManagerRefusalFailsTheFeed)
{
    AddExporterManager();
    ExporterManagerRecord().refuse_progress = true;
    EXPECT_FALSE(zur_context_feed_consumers(&context_, MakePage(4096, 1000)));
    EXPECT_EQ(CapturedLog::count("[context] export manager failed to export data page from source src1:tag"),
              1u);
}

TEST_F(Feed, FinalWriterFeedPadsAndWritesWithoutTheExporters)
{
    AddWriter(root_);
    AddExporterManager();
    zur_data_page_t* page = MakePage(2048, 800);
    EXPECT_TRUE(zur_context_feed_data_writer(&context_, page));
    // The last byte of the 2048-byte page, far beyond the 800 filled ones, shows that this path
    // pads too.
    EXPECT_EQ(reinterpret_cast<unsigned char*>(page)[2047], 0x2D);
    // The exporter manager is attached, yet this call goes to the writer alone.
    EXPECT_TRUE(ExporterManagerRecord().calls.empty());
    EXPECT_EQ(DataFiles(), 1u);
    EXPECT_EQ(CapturedLog::count("[context] Writing data to local file on shutdown..."), 1u);
}

TEST_F(Feed, WithoutConsumersTheTickCollectsNothingUntilTheIdleLimit)
{
    context_.statistics.start_time = zur_take_timestamp() - 3000000;
    // A limit of 0 means no limit: the tick returns true although 3 s have passed.
    context_.idle_time_limit_usec = 0;
    EXPECT_TRUE(zur_context_collection_tick(&context_));
    context_.idle_time_limit_usec = 10000000;
    EXPECT_TRUE(zur_context_collection_tick(&context_));
    // Of the three limits only this one is set and shorter than the 3 s since the start; 10 s was
    // not reached yet.
    context_.idle_time_limit_usec = 2000000;
    EXPECT_FALSE(zur_context_collection_tick(&context_));
    // The tick that ends the loop is counted as well.
    EXPECT_EQ(context_.statistics.ticks, 3u);
    // The time is printed with one decimal, so the few milliseconds since start_time was set do
    // not change the 3.0.
    EXPECT_EQ(CapturedLog::count_prefix("[context] Idle time 3.0 exceeded limit 2.0. Stopping collector."),
              1u);
}

} // namespace
