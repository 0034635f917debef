/*
 * Drives text commands that turn providers, components and single items on or off, and checks the
 * reply, the later effect and what is saved. A command is answered at once, but its actions run
 * from an event loop, so tests send text through Turn or Cancel and then let RunUntil spin the
 * loop until the effect shows. The fixture builds plug-in contexts and a counter provider from
 * plain records, and RecordingTargets hands them to the command code and logs its saves. Provider
 * callbacks report through globals that SetUp resets before each test.
 */
#include "counters/zur_on_off_commands.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <ctime>
#include <functional>
#include <mutex>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "common/captured_log.h"
#include "common/zur_json.h"

namespace {

using zur::json::Document;
using zur::plugins::OnOffCommands;
using zur::plugins::OnOffTargets;
using zur::test::CapturedLog;

// Formats a time the way history keys are written: local time to the second, with no zone, as the
// pattern in the first test spells out. Tests use it to compute the key they expect.
std::string Local(time_t t)
{
    struct tm tm {};
    localtime_r(&t, &tm);
    char text[64];
    strftime(text, sizeof text, "%FT%H:%M:%S", &tm);
    return text;
}

// Records every save and where the targets were asked for.
class RecordingTargets : public OnOffTargets {
public:
    std::vector<zur_provider_t*> CounterProviders() override
    {
        // Remembers who asked, so the thread test can prove that a command was handled on the
        // loop's thread and not on its caller's.
        thread_ = std::this_thread::get_id();
        return providers;
    }
    std::vector<zur_plugin_context_t*> PluginContexts() override { return contexts; }
    void SaveBoolean(const std::string& dotted, bool value) override { booleans.emplace_back(dotted, value); }
    void SaveString(const std::string& dotted, const std::string& value) override
    {
        strings.emplace_back(dotted, value);
    }
    void SaveHistory(Document actions) override { histories.push_back(std::move(actions)); }

    std::thread::id Thread() const { return thread_; }

    std::vector<zur_provider_t*> providers;
    std::vector<zur_plugin_context_t*> contexts;
    std::vector<std::pair<std::string, bool>> booleans;
    std::vector<std::pair<std::string, std::string>> strings;
    // One entry per save, holding the complete history as it stood then. back() is thus the
    // current state, an empty object means that nothing is pending, and the size counts the saves.
    std::vector<Document> histories;

private:
    // Atomic because the loop thread may write it while another thread owns the test.
    std::atomic<std::thread::id> thread_{};
};

// Global because the provider callbacks are plain function pointers and cannot capture the
// fixture.
std::vector<std::string> g_requests;

void SetComponentsStatus(zur_provider_t*, command_request_t* request, command_response_t*)
{
    // Copies the request into a document of its own and stores its compact text, so a test can
    // compare whole requests as strings without depending on the request's lifetime.
    g_requests.push_back(zur::json::CompactText(
        Document(*zur::json::FromHandle(const_cast<zur_json_object_t*>(request->object)))));
}

void GetComponentsStatus(zur_provider_t*, command_response_t* response)
{
    // Reports a status for the item of component c and for nothing else. It agrees with the first
    // command of ComponentAndItemTargets, which expects "disabled" to be saved under that path.
    cmd_set_string_by_key(response, "c.brx5_0_status", "disabled");
}

int g_enables = 0;
int g_disables = 0;
void OnEnable(zur_event_provider_t*)
{
    ++g_enables;
}
void OnDisable(zur_event_provider_t*)
{
    ++g_disables;
}

// Fixture with two initialised plug-in contexts, the counters one and x, and a counter provider
// ctr. Its records are members because the command code and the tests look at the same objects: an
// action flips a flag here and the test reads it back.
class OnOff : public ::testing::Test {
protected:
    void SetUp() override
    {
        CapturedLog::install(ZUR_LOG_LEVEL_INFO);
        g_requests.clear();
        g_enables = g_disables = 0;
        loop_ = ev_loop_new(EVFLAG_AUTO);
        ASSERT_NE(loop_, nullptr);
        zur_action_manager_init(&holder_, loop_);

        meta_record_.name = "Counters provider";
        meta_.plugin = &meta_record_;
        meta_.initialized = meta_.enabled = true;
        x_record_.name = "x";
        x_record_.on_enable = &OnEnable;
        x_record_.on_disable = &OnDisable;
        x_.plugin = &x_record_;
        x_.initialized = x_.enabled = true;

        for (size_t i = 0; i < kComponents; ++i) {
            // Gives c, d, e2 up to e11. The strings live in the fixture because each component's
            // name points straight into its string's buffer.
            names_[i] = i == 0 ? "c" : i == 1 ? "d" : "e" + std::to_string(i);
            components_[i].name = names_[i].data();
            components_[i].enabled = true;
            component_list_[i] = &components_[i];
        }
        ctr_.name = "ctr";
        // Exposes just c and d of the twelve components; AtMostTenActionsPerCommand raises the
        // number to reach the rest.
        ctr_.num_components = 2;
        ctr_.components = component_list_;
        ctr_.set_components_status = &SetComponentsStatus;
        ctr_.get_components_status = &GetComponentsStatus;

        targets_.providers = {&ctr_};
        targets_.contexts = {&meta_, &x_};
        commands_ = std::make_unique<OnOffCommands>(&holder_, targets_);
    }
    void TearDown() override
    {
        // The commands were built on an action manager tied to this loop, so they go while the
        // loop still exists.
        commands_.reset();
        ev_loop_destroy(loop_);
        zur_set_log_func(nullptr, ZUR_LOG_LEVEL_WARNING);
    }

    // Runs the loop until the condition holds or the deadline passes.
    bool RunUntil(const std::function<bool()>& done, double seconds)
    {
        // Carries the state through timer.data, since a libev callback is a plain function pointer
        // and its lambda cannot capture.
        struct Poll {
            const std::function<bool()>* done;
            ev_tstamp deadline;
            bool met;
        } poll{&done, ev_time() + seconds, false};
        ev_timer timer;
        ev_timer_init(
            &timer,
            [](struct ev_loop* loop, ev_timer* w, int) {
                auto* p = static_cast<Poll*>(w->data);
                p->met = (*p->done)();
                // The condition is tested before the deadline, so a result that arrives with the
                // last poll still counts. EVBREAK_ONE leaves the ev_run below and no outer one.
                if (p->met || ev_time() > p->deadline) ev_break(loop, EVBREAK_ONE);
            },
            0.0, 0.01);
        // The timer fires at once and then every 10 ms, which bounds how late a change is noticed.
        timer.data = &poll;
        ev_timer_start(loop_, &timer);
        ev_run(loop_, 0);
        // The timer lives on this stack frame, so it must be off the loop before the function
        // returns.
        ev_timer_stop(loop_, &timer);
        return poll.met;
    }

    // Sends one command and returns the "result" text, or an empty string if the reply has none.
    // The response is a local that the view merely refers to, which works because TurnOnOff has
    // filled it by the time it returns.
    std::string Turn(const std::string& text, std::string* reason = nullptr)
    {
        Document response = Document::object();
        command_response_t view{zur::json::ObjectHandle(response)};
        commands_->TurnOnOff(text.c_str(), &view);
        if (reason) *reason = response.value("reason", "");
        return response.value("result", "");
    }
    std::string Cancel(const std::string& text, std::string* reason = nullptr)
    {
        Document response = Document::object();
        command_response_t view{zur::json::ObjectHandle(response)};
        commands_->CancelActions(text.c_str(), &view);
        if (reason) *reason = response.value("reason", "");
        return response.value("result", "");
    }

    // Two more than the ten actions that one command may schedule.
    static constexpr size_t kComponents = 12;
    struct ev_loop* loop_ = nullptr;
    zur_action_manager_t holder_{};
    zur_event_provider_t meta_record_{};
    zur_event_provider_t x_record_{};
    zur_plugin_context_t meta_{};
    zur_plugin_context_t x_{};
    std::string names_[kComponents];
    zur_component_t components_[kComponents] = {};
    zur_component_t* component_list_[kComponents] = {};
    zur_provider_t ctr_{};
    RecordingTargets targets_;
    std::unique_ptr<OnOffCommands> commands_;
};

TEST_F(OnOff, TemporaryOffThenBackOnWithSavedHistory)
{
    // Read before the command is sent, so the command may be stamped with this second or, if the
    // clock moves on in between, the next one.
    const time_t accepted = time(nullptr);
    EXPECT_EQ(Turn("turn off provider x for 1"), "accepted");
    // The history is saved on acceptance, before the loop has run at all.
    ASSERT_EQ(targets_.histories.size(), 1u);
    ASSERT_EQ(targets_.histories[0].size(), 1u);
    const std::string key = targets_.histories[0].begin().key();
    EXPECT_TRUE(key == Local(accepted) || key == Local(accepted + 1)) << key;
    EXPECT_TRUE(std::regex_match(key, std::regex(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d)")));
    EXPECT_EQ(targets_.histories[0].begin().value(), "turn off provider x for 1");

    // Taken before the loop switches x off, so the time until x is on again covers the full
    // one-second duration. The 900 ms bound leaves some slack for timer rounding.
    const auto t0 = std::chrono::steady_clock::now();
    ASSERT_TRUE(RunUntil([&] { return !x_.enabled; }, 2.0));
    EXPECT_EQ(g_disables, 1);
    ASSERT_TRUE(RunUntil([&] { return x_.enabled; }, 3.0));
    EXPECT_GE(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(900));
    EXPECT_EQ(g_enables, 1);
    EXPECT_TRUE(commands_->Commands().empty());
    EXPECT_EQ(targets_.histories.back(), Document::object());
    EXPECT_TRUE(targets_.booleans.empty()); // temporary changes are not saved as state
}

TEST_F(OnOff, PermanentOnIsSavedAndLeavesHistory)
{
    x_.enabled = false;
    // Upper-case X finds the provider x, so names match without regard to case. Without "for" the
    // change is permanent: it is saved as a boolean, and the command leaves the history once
    // carried out.
    EXPECT_EQ(Turn("turn on provider X"), "accepted");
    ASSERT_TRUE(RunUntil([&] { return commands_->Commands().empty(); }, 2.0));
    EXPECT_TRUE(x_.enabled);
    ASSERT_EQ(targets_.booleans.size(), 1u);
    EXPECT_EQ(targets_.booleans[0], (std::pair<std::string, bool>{"providers.x.enabled", true}));
    EXPECT_EQ(targets_.histories.back(), Document::object());
}

TEST_F(OnOff, ComponentAndItemTargets)
{
    // Provider, component and item are all named, so one request goes to c and the new status is
    // saved as a string.
    EXPECT_EQ(Turn("turn off provider ctr.c.brx5_0"), "accepted");
    ASSERT_TRUE(RunUntil([&] { return commands_->Commands().empty(); }, 2.0));
    EXPECT_EQ(g_requests, (std::vector<std::string>{R"({"c":{"brx5_0_status":"disabled"}})"}));
    ASSERT_EQ(targets_.strings.size(), 1u);
    EXPECT_EQ(targets_.strings[0],
              (std::pair<std::string, std::string>{"providers.ctr.c.brx5_0_status", "disabled"}));

    g_requests.clear();
    // brx5_0 is not a component of ctr, so it is taken as an item of both c and d and yields two
    // requests. The command stays active for its 30 seconds, so the wait counts requests instead
    // of waiting for the list to empty.
    EXPECT_EQ(Turn("turn on provider ctr.brx5_0 for 30"), "accepted");
    ASSERT_TRUE(RunUntil([&] { return g_requests.size() == 2; }, 2.0));
    EXPECT_EQ(g_requests, (std::vector<std::string>{R"({"c":{"brx5_0_status":"enabled"}})",
                                                    R"({"d":{"brx5_0_status":"enabled"}})"}));
    EXPECT_EQ(Cancel("cancel_actions ctr"), "accepted");
    EXPECT_TRUE(commands_->Commands().empty());

    // Here d is a component, so its own enabled flag changes and is saved, and c stays on.
    EXPECT_EQ(Turn("turn off provider ctr.d"), "accepted");
    ASSERT_TRUE(RunUntil([&] { return !components_[1].enabled; }, 2.0));
    EXPECT_TRUE(components_[0].enabled);
    EXPECT_EQ(targets_.booleans.back(), (std::pair<std::string, bool>{"providers.ctr.d.enabled", false}));
}

TEST_F(OnOff, RefusedCommandsLeaveNothingBehind)
{
    std::string reason;
    // One unknown name refuses the whole list: x is valid, yet it must not be switched off.
    EXPECT_EQ(Turn("turn off provider x,nope for 30", &reason), "not accepted");
    EXPECT_EQ(reason, "unable to parse command");
    EXPECT_EQ(CapturedLog::count("[plugins] unable to handle command 'turn off provider x,nope for 30'"), 1u);
    EXPECT_EQ(Turn("provider x turn sideways", &reason), "not accepted");
    EXPECT_EQ(reason, "unable to parse enable mode");
    EXPECT_EQ(CapturedLog::count("[plugins] unable to parse command 'provider x turn sideways' reason: "
                                 "unable to parse enable mode"),
              1u);
    // Only initialised plug-in contexts are targets.
    x_.initialized = false;
    EXPECT_EQ(Turn("turn off provider x", &reason), "not accepted");
    x_.initialized = true;
    // Gives the loop a tenth of a second in which a wrongly scheduled action would fire, before
    // checking that x is still on.
    RunUntil([] { return false; }, 0.1);
    EXPECT_TRUE(x_.enabled);
    EXPECT_TRUE(commands_->Commands().empty());
    EXPECT_TRUE(targets_.histories.empty());
    EXPECT_EQ(Cancel("cancel_actions", &reason), "not accepted");
    EXPECT_EQ(reason, "there are no active commands");
}

TEST_F(OnOff, AtMostTenActionsPerCommand)
{
    ctr_.num_components = kComponents;
    // Twelve components want an action and ten fit, so two are logged as not scheduled. They are
    // taken in list order: index 9 is the last to be switched off and index 10 stays on.
    EXPECT_EQ(Turn("turn off provider ctr for 30"), "accepted");
    ASSERT_EQ(commands_->Commands().size(), 1u);
    EXPECT_EQ(commands_->Commands()[0]->num_actions, 10);
    EXPECT_EQ(CapturedLog::count("[plugins] unable to schedule event component action"), 2u);
    ASSERT_TRUE(RunUntil([&] { return !components_[9].enabled; }, 2.0));
    EXPECT_TRUE(components_[10].enabled);
}

// Two commands of one second keep their own records; the file keys differ
// by a second; cancelling one leaves the other.
TEST_F(OnOff, SameSecondCommandsStayApart)
{
    time_t first = 0;
    // Retry until both land in one second (each try takes microseconds).
    for (int attempt = 0; attempt < 5; ++attempt) {
        first = time(nullptr);
        EXPECT_EQ(Turn("turn off provider x for 30"), "accepted");
        EXPECT_EQ(Turn("turn off provider ctr.c for 30"), "accepted");
        const auto commands = commands_->Commands();
        if (commands.size() == 2 && commands[0]->when == commands[1]->when) break;
        Cancel("cancel_actions");
    }
    const auto commands = commands_->Commands();
    ASSERT_EQ(commands.size(), 2u);
    ASSERT_EQ(commands[0]->when, commands[1]->when);
    // Valid until the next save, since adding to histories can move its elements. It is read for
    // the last time before Cancel below.
    const Document& saved = targets_.histories.back();
    ASSERT_EQ(saved.size(), 2u);
    EXPECT_EQ(saved.at(Local(commands[0]->when)), "turn off provider x for 30");
    // Both commands keep the same time in memory, but a key can hold one text, so the second is
    // filed one second later.
    EXPECT_EQ(saved.at(Local(commands[0]->when + 1)), "turn off provider ctr.c for 30");

    EXPECT_EQ(Cancel("cancel_actions x"), "accepted");
    ASSERT_EQ(commands_->Commands().size(), 1u);
    EXPECT_EQ(commands_->Commands()[0]->text, "turn off provider ctr.c for 30");
    EXPECT_EQ(targets_.histories.back().size(), 1u);
    EXPECT_EQ(targets_.histories.back().begin().value(), "turn off provider ctr.c for 30");
    // The first name, matched without regard to case, selects the command; the words after it do
    // not get in the way.
    EXPECT_EQ(Cancel("cancel_actions CTR.C other names here"), "accepted");
    EXPECT_TRUE(commands_->Commands().empty());
    (void)first;
}

TEST_F(OnOff, ReplayShortensOrDrops)
{
    CapturedLog::install(ZUR_LOG_LEVEL_DEBUG);
    const time_t now = time(nullptr);
    // A 60-second command issued 30 seconds ago is due at once and has 30 seconds left. If the
    // clock ticks during the call it logs 29, so the two counts are added and must total one. The
    // original time is kept, so the history key does not move.
    commands_->ReplayCommand(Local(now - 30).c_str(), "turn off provider x for 60");
    ASSERT_EQ(commands_->Commands().size(), 1u);
    EXPECT_EQ(commands_->Commands()[0]->when, now - 30);
    const size_t logged = CapturedLog::count("[plugins] key:" + Local(now - 30) +
                                             " value:turn off provider x for 60 x off start=0 "
                                             "duration=30") +
                          CapturedLog::count("[plugins] key:" + Local(now - 30) +
                                             " value:turn off provider x for 60 x off start=0 duration=29");
    EXPECT_EQ(logged, 1u);
    ASSERT_TRUE(RunUntil([&] { return !x_.enabled; }, 2.0));
    EXPECT_EQ(targets_.histories.back().begin().key(), Local(now - 30));

    const size_t saves = targets_.histories.size();
    // All 60 seconds have passed, so nothing is scheduled and the earlier command stays alone, but
    // the history is still saved once more.
    commands_->ReplayCommand(Local(now - 60).c_str(), "turn on provider x for 60");
    EXPECT_EQ(commands_->Commands().size(), 1u);
    EXPECT_EQ(targets_.histories.size(), saves + 1);

    commands_->ReplayCommand("yesterday", "turn on provider x");
    EXPECT_EQ(CapturedLog::count("[plugins] unable to parse time yesterday"), 1u);
}

// A command from another thread runs on the loop thread; its caller waits.
TEST_F(OnOff, CommandsFromOtherThreadsRunOnTheLoop)
{
    std::atomic<bool> stop{false};
    std::thread::id loop_thread;
    std::thread loop([&] {
        // A plain variable is enough, because the test reads it after join, when the write is
        // complete.
        loop_thread = std::this_thread::get_id();
        RunUntil([&] { return stop.load(); }, 10.0);
    });
    std::vector<std::thread> callers;
    std::atomic<int> accepted{0};
    for (int i = 0; i < 3; ++i)
        callers.emplace_back([&] {
            if (Turn("turn off provider x for 30") == "accepted") ++accepted;
        });
    for (auto& t : callers)
        t.join();
    EXPECT_EQ(accepted.load(), 3);
    // Sent while the loop is still running, since a call from this thread also needs the loop to
    // carry it out. The stop flag is set afterwards.
    EXPECT_EQ(Cancel("cancel_actions"), "accepted");
    stop = true;
    loop.join();
    EXPECT_EQ(targets_.Thread(), loop_thread);
    EXPECT_TRUE(commands_->Commands().empty());
}

} // namespace
