/*
 * Tests the queue and thread of OutboundWorker: what happens when the queue is full, when the
 * worker is destroyed with work left, and when its callbacks throw. Submit puts batches into a
 * bounded queue and the worker's thread hands them to the sink after running the start action.
 * Gate holds that thread at a known point, so the tests can fill the queue without racing against
 * it.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <stdexcept>
#include <thread>

#include "common/captured_log.h"
#include "exporters/tarnel/zur_elk_service.h"

namespace {

using zur::exporter::DocumentBatch;
using zur::exporter::OutboundWorker;
using zur::test::CapturedLog;

// A sink or start action that holds until opened.
class Gate {
public:
    void Enter()
    {
        std::unique_lock<std::mutex> lock(mutex_);
        ++entered_;
        // Wakes WaitEntered, which waits on the same condition variable. The gate stays open once
        // opened, so later calls to Enter return at once.
        cv_.notify_all();
        cv_.wait(lock, [&] { return open_; });
    }
    void Open()
    {
        std::lock_guard<std::mutex> lock(mutex_);
        open_ = true;
        cv_.notify_all();
    }
    bool WaitEntered(int count)
    {
        std::unique_lock<std::mutex> lock(mutex_);
        return cv_.wait_for(lock, std::chrono::seconds(10), [&] { return entered_ >= count; });
    }

private:
    std::mutex mutex_;
    std::condition_variable cv_;
    bool open_ = false;
    int entered_ = 0;
};

// Polls for conditions that have nothing to wait on, and gives up after 10 seconds so that a
// failure does not hang the run.
bool WaitFor(const std::function<bool()>& condition)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!condition()) {
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::yield();
    }
    return true;
}

class OutboundWorkerTest : public ::testing::Test {
protected:
    void SetUp() override { CapturedLog::install(); }
    void TearDown() override { zur_set_log_func(nullptr, ZUR_LOG_LEVEL_INFO); }
};

TEST_F(OutboundWorkerTest, FullQueueRefusesWholeBatchesAndWarnsEveryThousandth)
{
    Gate gate;
    std::atomic<int> sent{0};
    {
        OutboundWorker worker(
            [&](DocumentBatch) {
                gate.Enter();
                ++sent;
            },
            4096, nullptr);
        worker.Submit({"first"});
        // The first batch must have left the queue before the filling starts. It is held in the
        // sink and takes no place, so exactly 4096 more fit.
        ASSERT_TRUE(gate.WaitEntered(1));
        for (int i = 0; i < 4096; ++i)
            worker.Submit({"queued"});
        EXPECT_EQ(worker.queued(), 4096u);
        for (int i = 0; i < 1001; ++i)
            worker.Submit({"refused"});
        EXPECT_EQ(worker.dropped(), 1001u);
        std::vector<std::string> warnings;
        for (const auto& r : CapturedLog::matching("outbound queue full"))
            warnings.push_back(r.second);
        // The warning comes with the first refused batch and again after 1000 more, so 1001
        // refusals leave two lines.
        EXPECT_EQ(warnings, (std::vector<std::string>{
                                "[exporter adapter] outbound queue full (4096); 1 batches dropped",
                                "[exporter adapter] outbound queue full (4096); 1001 batches "
                                "dropped"}));
        // The sink has to be released before the worker goes out of scope, as its thread still
        // waits in the gate.
        gate.Open();
    }
}

TEST_F(OutboundWorkerTest, DestroyDiscardsQueuedBatches)
{
    Gate start;
    std::atomic<int> sent{0};
    auto* worker = new OutboundWorker([&](DocumentBatch) { ++sent; }, 16, [&] { start.Enter(); });
    ASSERT_TRUE(start.WaitEntered(1));
    // Ten batches fit into the queue of 16, so none is refused and all are still waiting when the
    // destructor runs.
    for (int i = 0; i < 10; ++i)
        worker->Submit({"doc"});
    // The start action holds the thread until the destructor has asked it
    // to stop; the queue is then left unsent.
    std::thread destroyer([&] { delete worker; });
    ASSERT_TRUE(WaitFor([&] { return worker->stopping(); }));
    start.Open();
    destroyer.join();
    EXPECT_EQ(sent.load(), 0);
}

TEST_F(OutboundWorkerTest, FailingStartAndSinkAreLoggedAndTheWorkerGoesOn)
{
    std::atomic<int> calls{0};
    OutboundWorker worker(
        [&](DocumentBatch) {
            ++calls;
            // The start action throws an int and the sink a std::exception, so both kinds of
            // handler are exercised. All five calls must happen, which shows that neither ends the
            // thread.
            throw std::runtime_error("boom");
        },
        16, [] { throw 7; });
    for (int i = 0; i < 5; ++i)
        worker.Submit({"doc"});
    ASSERT_TRUE(WaitFor([&] { return calls.load() == 5; }));
    EXPECT_EQ(CapturedLog::matching("[outbound worker] on_start failed with a non-standard exception").size(),
              1u);
    // Five sends fail but only one line is expected: repeated failures are not each logged.
    EXPECT_EQ(CapturedLog::matching("[outbound worker] send failed, batch dropped: boom").size(), 1u);
}

} // namespace
