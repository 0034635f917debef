// After a shutdown request the tick stops the loop and the feed ends after
// the Prometheus exporter. The request is final for the process, hence a file of
// its own.

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "common/captured_log.h"
#include "context/context_consumer_fakes.h"
#include "context/zur_context_api.h"
#include "context/zur_context_services.h"
#include "context/zur_context_state.h"

namespace {

using zur::test::CapturedLog;
using zur::test::ConsumerRecord;
using zur::test::ExporterManagerRecord;

// Takes one context with all its consumers across a shutdown request. The tick called afterwards
// returns false and logs the reason, while a page fed directly still passes the data writer, the
// metadata storage and the Prometheus exporter, and stops short of the exporter manager. There is
// no fixture, so the test itself creates, clears and destroys everything in order.
TEST(FeedShutdown, PagesStillReachTheWriterAndPrometheusButNotTheExporterPlugins)
{
    CapturedLog::install();
    char pattern[] = "/tmp/feed_shutdown_XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    zur_client_id_t* client = zur_client_id_allocate();
    zur_context_t context;
    context.type_system = zur_create_type_system();
    context.data_writer = zur_create_writer(client);
    ASSERT_TRUE(zur_data_writer_set_data_root(context.data_writer, pattern));
    context.exporter_manager =
        zur_exporter_manager_create(nullptr, nullptr, nullptr, nullptr, nullptr, false);
    ExporterManagerRecord().calls.clear();
    context.metadata_storage = zur_metadata_storage_create(nullptr);
    context.pt_exporter = zur_create_pt_exporter_without_malloc_maintenance(nullptr);
    ConsumerRecord().calls.clear();

    // The test relies on nothing earlier in the process having requested a shutdown.
    EXPECT_FALSE(zur_is_shutdown_requested());
    zur_request_shutdown();
    EXPECT_TRUE(zur_is_shutdown_requested());
    // This context was given no plugin manager; the tick has to leave at the shutdown check.
    EXPECT_FALSE(zur_context_collection_tick(&context));
    EXPECT_EQ(CapturedLog::count("[context] Shutdown requested, exiting collection loop."), 1u);

    zur_page_allocation_t allocation{};
    zur_data_page_t* page = zur_create_data_page(0, 4096, &allocation);
    strcpy(page->source_id, "src1");
    zur_data_page_update_first_timestamp(page);
    page->filled_bytes = 1000;
    // Leaving out the exporter manager is no failure, so the feed still returns true.
    EXPECT_TRUE(zur_context_feed_consumers(&context, page));
    EXPECT_EQ(CapturedLog::count("[context] Writing data to local file..."), 1u);
    EXPECT_EQ(ConsumerRecord().calls, (std::vector<std::string>{"md_refresh", "pt_export src1"}));
    EXPECT_TRUE(ExporterManagerRecord().calls.empty());

    zur_destroy_data_page(page);
    // The writer goes first, as it was created from the client id freed below.
    zur_destroy_writer(context.data_writer);
    zur_exporter_manager_delete(context.exporter_manager);
    zur_destroy_pt_exporter(context.pt_exporter);
    zur_metadata_storage_destroy(context.metadata_storage);
    zur_destroy_type_system(context.type_system);
    free(client);
    std::filesystem::remove_all(pattern);
    zur_set_log_func(nullptr, ZUR_LOG_LEVEL_INFO);
}

} // namespace
