/*
 * Runs periodic jobs on a real libev loop, created anew for each test, and checks when they are
 * due. Most tests read the watcher's offset, interval and next due time without running the loop;
 * one runs it and records the loop time of each call through count_calls. That callback shares a
 * Counter with its test, and its result decides whether the loop goes on. A guard timer bounds the
 * one real run, so a job that fails to stop shows up as a timeout instead of a hang.
 */
#include "common/zur_periodic_job.h"

#include <gtest/gtest.h>
#include <math.h>

#include <vector>

#include "common/captured_log.h"

namespace {

class PeriodicJob : public ::testing::Test {
protected:
    void SetUp() override
    {
        zur::test::CapturedLog::install();
        loop_ = ev_loop_new(EVFLAG_AUTO);
        ASSERT_NE(loop_, nullptr);
    }
    void TearDown() override
    {
        // Most tests do not arm the guard; stopping it is still fine, since libev ignores a
        // watcher that is not active and guard_ starts zeroed.
        ev_timer_stop(loop_, &guard_);
        ev_loop_destroy(loop_);
    }

    // Bounds a loop run: breaks it after a deadline and records that it did.
    void arm_deadline(double seconds)
    {
        // The lambda captures nothing, so it converts to the C callback; the flag reaches it
        // through the watcher's data pointer. A repeat of 0.0 makes the timer fire once.
        ev_timer_init(
            &guard_,
            [](struct ev_loop* loop, ev_timer* w, int) {
                *static_cast<bool*>(w->data) = true;
                // EVBREAK_ONE would end only the innermost run and leave the outer one going when
                // the callback has nested.
                ev_break(loop, EVBREAK_ALL);
            },
            seconds, 0.0);
        guard_.data = &timed_out_;
        ev_timer_start(loop_, &guard_);
    }

    struct ev_loop* loop_ = nullptr;
    ev_timer guard_{};
    bool timed_out_ = false;
};

// With stop_at left at 0 the callback does not ask to stop, as calls is at least 1 when the two
// are compared. A test that runs the loop must set loop, which the callback reads.
struct Counter {
    int calls = 0;
    int stop_at = 0;
    struct ev_loop* loop = nullptr;
    bool nest = false;
    std::vector<double> times;
};

bool count_calls(void* data)
{
    auto* c = static_cast<Counter*>(data);
    ++c->calls;
    c->times.push_back(ev_now(c->loop));
    // A nested run inside the callback: a later false result must end it and
    // the outer run alike.
    if (c->nest && c->calls == 1) ev_run(c->loop, 0);
    // calls is read after the nested run: with stop_at 3, calls 2 and 3 happen inside the first
    // one, which then also compares 3 with 3 and returns false.
    return c->calls != c->stop_at;
}

TEST_F(PeriodicJob, StartCountsTheIntervalFromNow)
{
    Counter counter;
    zur_periodic_job_t* job = zur_create_periodic_job(count_calls, &counter);
    ASSERT_NE(job, nullptr);
    EXPECT_EQ(job->loop, nullptr);
    EXPECT_FALSE(ev_is_active(&job->watcher));

    // Refreshes the loop's cached time, which stands still while the loop is not running, so that
    // the start below counts from the same now.
    ev_now_update(loop_);
    const double now = ev_now(loop_);
    zur_periodic_job_start(job, loop_, 7.0f);
    EXPECT_EQ(job->loop, loop_);
    EXPECT_TRUE(ev_is_active(&job->watcher));
    // The offset puts now itself on the grid: for now = 100 it is 2, the grid is 2, 9, ..., 100,
    // 107, and the next run falls at 107.
    EXPECT_DOUBLE_EQ(job->watcher.offset, fmod(now, 7.0));
    EXPECT_NEAR(ev_periodic_at(&job->watcher), now + 7.0, 1e-3);
    zur_destroy_periodic_job(job);
    EXPECT_EQ(zur::test::CapturedLog::count("Stopping periodic job."), 1u);
}

TEST_F(PeriodicJob, StartNowFallsOnMultiplesOfTheInterval)
{
    Counter counter;
    zur_periodic_job_t* job = zur_create_periodic_job(count_calls, &counter);
    ASSERT_NE(job, nullptr);
    ev_now_update(loop_);
    const double now = ev_now(loop_);
    zur_periodic_job_start_now(job, loop_, 10.0f);
    // Without an offset the grid is the multiples of the interval: from 1003 the next run is at
    // 1010, so the first wait may be shorter than the interval.
    EXPECT_EQ(job->watcher.offset, 0.0);
    const double at = ev_periodic_at(&job->watcher);
    EXPECT_GT(at, now);
    EXPECT_LE(at, now + 10.0);
    EXPECT_NEAR(fmod(at, 10.0), 0.0, 1e-6);
    zur_destroy_periodic_job(job);
}

TEST_F(PeriodicJob, IntervalIsSinglePrecisionAndChangeReArms)
{
    Counter counter;
    zur_periodic_job_t* job = zur_create_periodic_job(count_calls, &counter);
    ASSERT_NE(job, nullptr);
    zur_periodic_job_start(job, loop_, 0.1f);
    EXPECT_EQ(job->watcher.interval, static_cast<double>(0.1f));
    // 0.1f widened to double is about 0.1000000015, so the two differ.
    EXPECT_NE(job->watcher.interval, 0.1);

    ev_now_update(loop_);
    const double now = ev_now(loop_);
    zur_periodic_job_change_interval(job, 30.0f);
    EXPECT_EQ(job->watcher.interval, 30.0);
    EXPECT_TRUE(ev_is_active(&job->watcher));
    const double at = ev_periodic_at(&job->watcher);
    EXPECT_GT(at, now);
    EXPECT_LE(at, now + 30.0);
    zur_destroy_periodic_job(job);
}

TEST_F(PeriodicJob, FalseResultBreaksAllNestedRuns)
{
    Counter counter;
    counter.loop = loop_;
    counter.stop_at = 3;
    counter.nest = true;
    zur_periodic_job_t* job = zur_create_periodic_job(count_calls, &counter);
    ASSERT_NE(job, nullptr);
    arm_deadline(5.0);
    ev_now_update(loop_);
    const double start = ev_now(loop_);
    zur_periodic_job_start(job, loop_, 0.02f);
    ev_run(loop_, 0);

    EXPECT_FALSE(timed_out_);
    ASSERT_EQ(counter.calls, 3);
    // Runs fall on the grid counted from the start: the first one interval
    // after it, never earlier.
    const double interval = static_cast<double>(0.02f);
    // Only early runs fail: the calls may come no sooner than 20, 40 and 60 ms after the start,
    // while a slow machine may make them later. The 1e-6 allows for rounding.
    for (size_t i = 0; i < counter.times.size(); ++i)
        EXPECT_GE(counter.times[i] - start, static_cast<double>(i + 1) * interval - 1e-6) << i;
    // The job stays registered until it is destroyed.
    EXPECT_TRUE(ev_is_active(&job->watcher));
    // Must come before TearDown destroys the loop, with which the watcher is still registered.
    zur_destroy_periodic_job(job);
}

TEST_F(PeriodicJob, DestroyWithoutStartAndInvalidIntervalsAreHarmless)
{
    Counter counter;
    zur_periodic_job_t* job = zur_create_periodic_job(count_calls, &counter);
    ASSERT_NE(job, nullptr);
    zur_periodic_job_change_interval(job, 5.0f); // stored only
    EXPECT_EQ(job->loop, nullptr);
    zur_destroy_periodic_job(job);
    zur_destroy_periodic_job(nullptr);

    // NAN needs its own case because it compares false with everything, so a plain test for an
    // interval of zero or less would let it through.
    for (float bad : {0.0f, -1.0f, NAN}) {
        job = zur_create_periodic_job(count_calls, &counter);
        ASSERT_NE(job, nullptr);
        zur_periodic_job_start(job, loop_, bad);
        EXPECT_FALSE(ev_is_active(&job->watcher));
        EXPECT_EQ(job->loop, nullptr);
        zur_destroy_periodic_job(job);
    }
}

} // namespace
