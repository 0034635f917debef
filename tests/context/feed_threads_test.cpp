// Runner threads feed their own sources at once, as provider runners do:
// the feed mutex must keep every page whole in its source's data file and
// hand each consumer one page at a time.

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "common/captured_log.h"
#include "context/context_consumer_fakes.h"
#include "context/zur_context_api.h"
#include "context/zur_context_services.h"
#include "context/zur_context_state.h"

namespace fs = std::filesystem;

namespace {

using zur::test::ConsumerRecord;
using zur::test::ExporterManagerRecord;

// Feeds pages from several threads into one context and checks that none is refused, lost or mixed
// with another. Each thread owns one page with its own source id and feeds it repeatedly, so each
// source should end with one file that holds a header and a whole number of pages. A probe page,
// fed before the threads start, gives the bytes per page. A hook that the fakes run on each call
// counts consumers that overlap.
constexpr int kThreads = 4;
constexpr int kPagesPerThread = 50;
constexpr uint64_t kPageSize = 8192;

// Returns null on failure instead of asserting, since gtest's fatal assertions need a function
// that returns void. The caller owns the page and destroys it.
zur_data_page_t* MakePage(int source)
{
    zur_page_allocation_t allocation{};
    zur_data_page_t* page = zur_create_data_page(0, kPageSize, &allocation);
    if (!page) return nullptr;
    snprintf(page->source_id, sizeof(page->source_id), "src%d", source);
    strcpy(page->source_tag, "tag");
    // 8092 of the 8192 bytes are filled, which leaves the feed a tail of 100 bytes to pad.
    page->filled_bytes = kPageSize - 100;
    zur_data_block_set_type(reinterpret_cast<unsigned char*>(page) + ZUR_DATA_PAGE_HEADER_SIZE,
                            ZUR_PAGE_BLOCK);
    return page;
}

class FeedThreads : public ::testing::Test {
protected:
    void SetUp() override
    {
        zur::test::CapturedLog::install(ZUR_LOG_LEVEL_WARNING);
        ExporterManagerRecord() = {};
        ConsumerRecord() = {};
        char pattern[] = "/tmp/feed_threads_XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        root_ = pattern;
        client_ = zur_client_id_allocate();
        ASSERT_NE(client_, nullptr);
        context_.type_system = zur_create_type_system();
        context_.data_writer = zur_create_writer(client_);
        ASSERT_NE(context_.data_writer, nullptr);
        ASSERT_TRUE(zur_data_writer_set_data_root(context_.data_writer, root_.c_str()));
        context_.metadata_storage = zur_metadata_storage_create(nullptr);
        context_.pt_exporter = zur_create_pt_exporter_without_malloc_maintenance(nullptr);
        context_.exporter_manager =
            zur_exporter_manager_create(nullptr, nullptr, nullptr, nullptr, nullptr, false);
        ConsumerRecord().calls.clear();
    }

    void TearDown() override
    {
        // The hook refers to local variables of the test, which are gone by now, and the destroy
        // calls below may still reach the fakes.
        ConsumerRecord().on_call = nullptr;
        zur_destroy_writer(context_.data_writer);
        zur_exporter_manager_delete(context_.exporter_manager);
        zur_destroy_pt_exporter(context_.pt_exporter);
        zur_metadata_storage_destroy(context_.metadata_storage);
        zur_destroy_type_system(context_.type_system);
        free(client_);
        fs::remove_all(root_);
        zur_set_log_func(nullptr, ZUR_LOG_LEVEL_INFO);
    }

    // Directory iteration has no fixed order, so callers may compare the sizes but not tell from a
    // position which source a file belongs to.
    std::vector<uintmax_t> FileSizes() const
    {
        std::vector<uintmax_t> sizes;
        for (const auto& entry : fs::recursive_directory_iterator(root_))
            if (entry.is_regular_file() && entry.path().extension() == ".bin")
                sizes.push_back(entry.file_size());
        return sizes;
    }

    std::string root_;
    zur_client_id_t* client_ = nullptr;
    zur_context_t context_{};
};

TEST_F(FeedThreads, ConcurrentSourcesKeepWholePagesAndConsumersSeeOneAtATime)
{
    // One page alone gives the bytes a page adds to its file.
    zur_data_page_t* probe = MakePage(99);
    ASSERT_NE(probe, nullptr);
    probe->first_timestamp = 1;
    ASSERT_TRUE(zur_context_feed_consumers(&context_, probe));
    zur_destroy_data_page(probe);
    const std::vector<uintmax_t> alone = FileSizes();
    ASSERT_EQ(alone.size(), 1u);
    // The file header is written once and the rest grows with each page, so it must be taken off
    // to get the share of one page.
    const uintmax_t header = 256;
    const uintmax_t per_page = alone[0] - header;
    ASSERT_GT(per_page, 0u);

    std::atomic<int> inside{0}, overlaps{0};
    ConsumerRecord().on_call = [&](const std::string&) {
        // fetch_add returns the earlier value: 0 means that no other call is in progress, anything
        // else that two consumers run at once.
        if (inside.fetch_add(1) != 0) overlaps.fetch_add(1);
        // Lets other threads run while this call still counts as inside, which makes an overlap
        // more likely to show.
        std::this_thread::yield();
        inside.fetch_sub(1);
    };
    std::atomic<int> refused{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&, t] {
            zur_data_page_t* page = MakePage(t);
            if (!page) {
                // Counts all 50 pages as refused, so a page that could not be created fails the
                // check after the join.
                refused.fetch_add(kPagesPerThread);
                return;
            }
            for (int i = 0; i < kPagesPerThread; ++i) {
                // Same file for the source: the first timestamp stays.
                page->first_timestamp = 1000;
                page->last_timestamp = 0;
                // The feed stamps and pads the page, so these fields are set back before each
                // round.
                page->filled_bytes = kPageSize - 100;
                if (!zur_context_feed_consumers(&context_, page)) refused.fetch_add(1);
            }
            zur_destroy_data_page(page);
        });
    for (auto& thread : threads)
        thread.join();
    // All threads have been joined, so nothing can be calling the hook while it is removed.
    ConsumerRecord().on_call = nullptr;

    EXPECT_EQ(refused.load(), 0);
    EXPECT_EQ(overlaps.load(), 0);
    std::vector<uintmax_t> sizes = FileSizes();
    // One file for the probe's source and one for each of the four threads.
    ASSERT_EQ(sizes.size(), 1u + kThreads);
    int full = 0;
    // A thread's file holds the header plus 50 pages. The probe's file has a single page and does
    // not match, so the count must be exactly 4.
    for (uintmax_t size : sizes)
        if (size == header + kPagesPerThread * per_page) ++full;
    EXPECT_EQ(full, kThreads);
    // Three recorded consumer calls a page: refresh, export, exporter manager.
    EXPECT_EQ(ConsumerRecord().calls.size(), 3u * (1 + kThreads * kPagesPerThread));
}

} // namespace
