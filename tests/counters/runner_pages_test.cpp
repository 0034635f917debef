// Pages of a plug-in runner: sizes, feeding rules of the progress results,
// the round flag, batching and the "<tag>_x<K>" downsampled pages.

#include <gtest/gtest.h>

#include "common/captured_log.h"
#include "runner_test_support.h"

namespace zur::test {
namespace {

// Samples start here. filled_bytes counts from the page start, so 50 bytes of samples read as 976
// + 50 = 1026.
constexpr uint64_t kDataStart = 976; // page header and schemas block

class RunnerPagesTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        RunnerContextFake::Get().Reset();
        CapturedLog::install();
        ScriptedProvider::Install(&provider_);
    }
    // The runner goes first, because its thread may still be calling the provider and writing to
    // the log that the next calls take away.
    void TearDown() override
    {
        runner_.reset();
        ScriptedProvider::Install(nullptr);
        zur_set_log_func(nullptr, ZUR_LOG_LEVEL_ERROR);
    }

    // The reference lasts until runner_ is reset or replaced. A failed Initialize is recorded but
    // does not end the test.
    PluginRunner& Start(const RunnerArgs& args)
    {
        runner_ = MakeRunner(args);
        EXPECT_TRUE(runner_->Initialize(options_.get()));
        return *runner_;
    }

    // Waiting for either outcome lets a refused page size show up at once instead of after the
    // full timeout.
    static bool Settled(const PluginRunner& runner)
    {
        return StatusIs(runner, "Running") || StatusIs(runner, "Page manager init failed");
    }

    TestOptions options_;
    ScriptedProvider provider_;
    std::unique_ptr<PluginRunner> runner_;
};

// With buffer size 0 the page is R * (1 + headroom), rounded down: 1092 * 1.3 = 1419.6 gives 1419.
// A set buffer size is used as it is, without headroom, but must hold R, so 1092 passes and 1000
// is refused.
TEST_F(RunnerPagesTest, PageSizeTable)
{
    // The provider's only type is 100 bytes: R = 116 + 976 = 1092.
    struct Case {
        uint32_t buffer_size;
        float headroom;
        uint64_t page_size; // 0: refused
    };
    for (const Case& c : {Case{0, 0.0f, 1092}, Case{0, 0.3f, 1419}, Case{2000, 0.3f, 2000},
                          Case{1092, 0.0f, 1092}, Case{1000, 0.0f, 0}, Case{0, -0.5f, 0}}) {
        // The message checked after the loop belongs to the last case, 1092 * 0.5 = 546, and this
        // clear drops what earlier cases logged. Keep that case last.
        CapturedLog::clear();
        RunnerArgs args;
        args.buffer_size = c.buffer_size;
        args.headroom = c.headroom;
        PluginRunner& runner = Start(args);
        ASSERT_TRUE(Eventually([&] { return Settled(runner); })) << c.buffer_size;
        if (c.page_size) {
            ASSERT_EQ(runner.PageManagers().size(), 1u);
            EXPECT_EQ(runner.PageManagers()[0]->page_size, c.page_size) << c.buffer_size << " " << c.headroom;
        } else {
            EXPECT_TRUE(StatusIs(runner, "Page manager init failed")) << c.buffer_size;
        }
        runner_.reset();
    }
    EXPECT_FALSE(
        CapturedLog::matching("Computed page size underflowed (required=1092, computed=546)").empty());
}

TEST_F(RunnerPagesTest, TooSmallBufferNamesBothSizes)
{
    RunnerArgs args;
    args.buffer_size = 1000;
    PluginRunner& runner = Start(args);
    ASSERT_TRUE(Eventually([&] { return Settled(runner); }));
    EXPECT_FALSE(
        CapturedLog::matching("[plugin runner] [scripted] Page size is too small to fit the required data. "
                              "Please check the buffer size configuration. (required: 1092, provided: 1000)")
            .empty());
    runner_->Stop(true);
    EXPECT_EQ(provider_.finalizes.load(), 0); // the thread ended early
}

// The batch is the sync interval divided by the update period, but at least 1: 1000000 / 100000 =
// 10, while 50000 / 100000 = 0 is raised to 1. A missing interval or a zero period also gives 1.
TEST_F(RunnerPagesTest, BatchSize)
{
    struct Case {
        std::optional<int64_t> sync_us;
        int64_t update_us;
        uint32_t batch;
    };
    for (const Case& c : {Case{1000000, 100000, 10}, Case{50000, 100000, 1}, Case{std::nullopt, 100000, 1},
                          Case{1000000, 0, 1}}) {
        RunnerArgs args;
        args.sync_interval_us = c.sync_us;
        args.update_us = c.update_us;
        EXPECT_EQ(MakeRunner(args)->calculate_batch_size(), c.batch);
    }
}

TEST_F(RunnerPagesTest, BatchedSamplesEnlargeThePage)
{
    RunnerArgs args;
    args.sync_interval_us = 100000;
    args.update_us = 20000; // 5 samples per progress call
    PluginRunner& runner = Start(args);
    ASSERT_TRUE(Eventually([&] { return Settled(runner); }));
    EXPECT_EQ(runner.PageManagers()[0]->page_size, 5 * 116 + kDataStart);
}

TEST_F(RunnerPagesTest, MoreDataFeedsAndCallsAgainOnTheNextPage)
{
    provider_.SetScript({{ZUR_PROGRESS_MORE_DATA, 50}, {ZUR_PROGRESS_SUCCESS, 30}});
    RunnerArgs args;
    args.buffer_size = 4096;
    Start(args);
    // By the fourth call the runner is past both scripted steps, so a wrong feed of the second
    // page would show in the list.
    ASSERT_TRUE(Eventually([&] { return provider_.progresses.load() >= 4; }));
    runner_->Stop(true);
    const auto pages = RunnerContextFake::Get().Pages();
    ASSERT_EQ(pages.size(), 1u); // the second page is kept: no sync, not full
    EXPECT_EQ(pages[0].filled_bytes, kDataStart + 50);
    EXPECT_EQ(pages[0].flags & 1, 1); // first page of the round
    EXPECT_EQ(pages[0].bytes[kDataStart], 1);
    EXPECT_FALSE(
        CapturedLog::matching("[status=ZUR_PROGRESS_MORE_DATA, sync_time_expired=false, is_full=false]")
            .empty());
}

// Unlike MORE_DATA, this result keeps adding to the same page while it has room. The provider
// stamps its output with the call number, so 1 and 2 sit at data offsets 0 and 58. The 20 bytes of
// call 3 belong to the next page, which is not fed here.
TEST_F(RunnerPagesTest, BatchHasMoreDataFillsThePageBeforeFeeding)
{
    // 1092-byte pages hold 116 data bytes: 58 + 58 fill one.
    provider_.SetScript({{ZUR_PROGRESS_BATCH_HAS_MORE_DATA, 58},
                         {ZUR_PROGRESS_BATCH_HAS_MORE_DATA, 58},
                         {ZUR_PROGRESS_SUCCESS, 20}});
    Start({});
    ASSERT_TRUE(RunnerContextFake::Get().WaitFor([](const auto& pages) { return !pages.empty(); }));
    ASSERT_TRUE(Eventually([&] { return provider_.progresses.load() >= 5; }));
    runner_->Stop(true);
    const auto pages = RunnerContextFake::Get().Pages();
    ASSERT_EQ(pages.size(), 1u);
    EXPECT_EQ(pages[0].filled_bytes, 1092u);
    EXPECT_EQ(pages[0].bytes[kDataStart], 1);
    EXPECT_EQ(pages[0].bytes[kDataStart + 58], 2);
}

// While feeds are refused, the runner keeps the full page and goes on calling the provider. The
// second SetScript argument is the step repeated once the list is used up.
TEST_F(RunnerPagesTest, FullPageIsOfferedWithNoBufferThenFed)
{
    // 116 bytes fill the page; the next call sees capacity 0 and a null buffer.
    provider_.SetScript({{ZUR_PROGRESS_SUCCESS, 116}}, {ZUR_PROGRESS_SUCCESS, 0});
    RunnerContextFake::Get().feed_result = false;
    Start({});
    ASSERT_TRUE(Eventually([&] { return provider_.progresses.load() >= 3; }));
    EXPECT_EQ(provider_.last_capacity.load(), 0u);
    {
        // The runner thread may read feed_result now, so the change needs the mutex. The
        // assignment before Start came before that thread existed.
        std::lock_guard<std::mutex> lock(RunnerContextFake::Get().mutex);
        RunnerContextFake::Get().feed_result = true;
    }
    ASSERT_TRUE(RunnerContextFake::Get().WaitFor([](const auto& pages) { return !pages.empty(); }));
    runner_->Stop(true);
    EXPECT_EQ(RunnerContextFake::Get().Pages()[0].filled_bytes, 1092u);
}

// A limit of 0 has already expired at each call, so a page leaves with the 10 bytes of one call.
TEST_F(RunnerPagesTest, SyncTimeLimitZeroFeedsEveryCall)
{
    provider_.SetScript({}, {ZUR_PROGRESS_SUCCESS, 10});
    RunnerArgs args;
    args.sync_limit_s = 0;
    Start(args);
    ASSERT_TRUE(RunnerContextFake::Get().WaitFor([](const auto& pages) { return pages.size() >= 3; }));
    runner_->Stop(true);
    for (const FedPage& page : RunnerContextFake::Get().Pages())
        EXPECT_EQ(page.filled_bytes, kDataStart + 10);
}

// Factor 3 takes outputs 1, 4, 7 and 10, so its first two pages hold 1, 4 and 7, 10. The main tag
// keeps each output, two to a page, so its fifth page starts with 9.
TEST_F(RunnerPagesTest, DownsamplersTakeEveryKthOutputUnderTheirOwnTags)
{
    provider_.SetScript({}, {ZUR_PROGRESS_SUCCESS, 58}); // two outputs fill a page
    RunnerArgs args;
    args.tag = "abcdefghijkl";
    args.factors = {3, 10, 5};
    PluginRunner& runner = Start(args);
    ASSERT_TRUE(RunnerContextFake::Get().WaitFor([](const auto& pages) {
        int x3 = 0, main = 0;
        for (const FedPage& page : pages) {
            x3 += page.source_tag == "abcdefghijkl_x3";
            main += page.source_tag == "abcdefghijkl";
        }
        return x3 >= 2 && main >= 5;
    }));
    runner_->Stop(true);
    ASSERT_EQ(runner.Downsamplers().size(), 3u);
    EXPECT_EQ(runner.Downsamplers()[0].source_tag, "abcdefghijkl_x3");
    // Tags are held to 15 characters by cutting the base, not the suffix: 12 + 3 fits for _x3, but
    // _x10 needs 4, so the base loses its last letter.
    EXPECT_EQ(runner.Downsamplers()[1].source_tag, "abcdefghijk_x10");
    EXPECT_EQ(runner.Downsamplers()[2].source_tag, "abcdefghijkl_x5");

    const auto x3 = RunnerContextFake::Get().PagesOf("abcdefghijkl_x3");
    ASSERT_GE(x3.size(), 2u);
    EXPECT_EQ(x3[0].filled_bytes, 1092u); // fed only when full
    EXPECT_EQ(x3[0].bytes[kDataStart], 1);
    EXPECT_EQ(x3[0].bytes[kDataStart + 58], 4);
    EXPECT_EQ(x3[1].bytes[kDataStart], 7);
    EXPECT_EQ(x3[1].bytes[kDataStart + 58], 10);
    const auto main = RunnerContextFake::Get().PagesOf("abcdefghijkl");
    ASSERT_GE(main.size(), 5u);
    EXPECT_EQ(main[0].bytes[kDataStart + 58], 2);
    EXPECT_EQ(main[4].bytes[kDataStart], 9);
}

TEST_F(RunnerPagesTest, RestartBuildsFreshPages)
{
    provider_.SetScript({}, {ZUR_PROGRESS_FORCE_SYNC, 10});
    RunnerArgs args;
    args.factors = {2};
    Start(args);
    ASSERT_TRUE(Eventually([&] { return Settled(*runner_); }));
    runner_->SetCounterExcludePatterns("x");
    ASSERT_TRUE(PluginRunner::RestartPlugin("scripted", runner_, options_.get()));
    ASSERT_TRUE(Eventually([&] { return Settled(*runner_); }));
    // One of each, not two, shows that a restart drops the old managers and downsamplers instead
    // of adding to them.
    EXPECT_EQ(runner_->PageManagers().size(), 1u);
    EXPECT_EQ(runner_->Downsamplers().size(), 1u);
    EXPECT_EQ(runner_->GetCounterExcludePatterns(), "x");
    // The list may hold pages from before the restart, so only growth from here, at least three
    // pages, proves that the restarted runner feeds.
    const size_t fed = RunnerContextFake::Get().Pages().size();
    ASSERT_TRUE(RunnerContextFake::Get().WaitFor([&](const auto& pages) { return pages.size() > fed + 2; }));
    EXPECT_EQ(provider_.finalizes.load(), 1);
    EXPECT_EQ(provider_.initializes.load(), 2);
}

} // namespace
} // namespace zur::test
