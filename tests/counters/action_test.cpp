/*
 * Runs timed actions on a private libev loop and checks which callbacks fire, in which order and
 * with which reason. Each action gets its own Record as user data, and the callbacks append to it.
 * The stopped callback comes last and destroys the action, so the tests read only the records
 * after the loop has run.
 */
#include "counters/zur_action.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/captured_log.h"

namespace {

struct Record {
    std::vector<std::string> events;
};

void OnStart(void* data, zur_action_t*)
{
    static_cast<Record*>(data)->events.push_back("start");
}
void OnEnd(void* data, zur_action_t*)
{
    static_cast<Record*>(data)->events.push_back("end");
}
void OnStopped(void* data, zur_action_t* action, zur_action_reason_t reason)
{
    // The reason is recorded before the action is destroyed; the action must not be used after
    // that.
    static_cast<Record*>(data)->events.push_back(std::string("stopped:") + zur_action_reason_to_str(reason));
    zur_destroy_action(action);
}

class Action : public ::testing::Test {
protected:
    void SetUp() override
    {
        loop_ = ev_loop_new(EVFLAG_AUTO);
        ASSERT_NE(loop_, nullptr);
        zur_action_manager_init(&holder_, loop_);
    }
    void TearDown() override { ev_loop_destroy(loop_); }
    // Runs until no watcher is left, bounded by a guard timer.
    void RunToEnd(double guard_seconds)
    {
        // The guard lives on this stack frame, so it has to be stopped before the function
        // returns.
        ev_timer guard;
        ev_timer_init(
            &guard, [](struct ev_loop* loop, ev_timer*, int) { ev_break(loop, EVBREAK_ALL); }, guard_seconds,
            0.0);
        ev_timer_start(loop_, &guard);
        ev_unref(loop_); // the guard alone does not keep the loop running
        ev_run(loop_, 0);
        // Stopping an active timer drops a loop reference, so the one given up above is restored
        // first.
        ev_ref(loop_);
        ev_timer_stop(loop_, &guard);
    }
    struct ev_loop* loop_ = nullptr;
    zur_action_manager_t holder_{};
};

TEST_F(Action, ReasonTexts)
{
    zur::test::CapturedLog::install();
    EXPECT_STREQ(zur_action_reason_to_str(ZUR_ACTION_DONE), "ZUR_ACTION_DONE");
    EXPECT_STREQ(zur_action_reason_to_str(ZUR_ACTION_CANCELED), "ZUR_ACTION_CANCELED");
    // A value outside the enum yields a fixed text and a log entry, not a null pointer.
    EXPECT_STREQ(zur_action_reason_to_str(static_cast<zur_action_reason_t>(7)), "UNKNOWN");
    EXPECT_EQ(zur::test::CapturedLog::count("[action] Unknown action reason 7"), 1u);
    zur_set_log_func(nullptr, ZUR_LOG_LEVEL_WARNING);
}

TEST_F(Action, LifeCycles)
{
    Record permanent, temporary, cancelled;
    // With a duration of 0 there is nothing to undo, so OnEnd is skipped although it was supplied.
    ASSERT_NE(zur_create_action(&holder_, 0, OnStart, 0, OnEnd, OnStopped, &permanent), nullptr);
    ASSERT_NE(zur_create_action(&holder_, 0, OnStart, 1, OnEnd, OnStopped, &temporary), nullptr);
    // Cancelled before the loop runs, this action never starts, so neither start nor end is
    // recorded.
    zur_action_t* doomed = zur_create_action(&holder_, 5, OnStart, 5, OnEnd, OnStopped, &cancelled);
    ASSERT_NE(doomed, nullptr);
    zur_cancel_action(doomed);
    // The five-second guard leaves ample room for the one-second action.
    RunToEnd(5.0);
    EXPECT_EQ(permanent.events, (std::vector<std::string>{"start", "stopped:ZUR_ACTION_DONE"}));
    EXPECT_EQ(temporary.events, (std::vector<std::string>{"start", "end", "stopped:ZUR_ACTION_DONE"}));
    EXPECT_EQ(cancelled.events, (std::vector<std::string>{"stopped:ZUR_ACTION_CANCELED"}));
}

TEST_F(Action, NoLoopNoAction)
{
    // A zeroed manager has no loop, and creation is refused just as for a null manager.
    zur_action_manager_t empty{};
    Record r;
    EXPECT_EQ(zur_create_action(&empty, 0, OnStart, 0, nullptr, OnStopped, &r), nullptr);
    EXPECT_EQ(zur_create_action(nullptr, 0, OnStart, 0, nullptr, OnStopped, &r), nullptr);
}

} // namespace
