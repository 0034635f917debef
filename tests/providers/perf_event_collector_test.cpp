/*
 * Drives the perf event collector through discovery, group start, read, stop and teardown against
 * an in-memory backend. A test fills the fake state, calls Init, builds counter groups with
 * MakeGroup and then checks both the calls the backend recorded and the log records. The fixture
 * shares the state with the backend, so tests can change counts and failures while a collector
 * runs. Init has to succeed before a group can start, because the group reaches its collector
 * through the provider record.
 */
#include "providers/perf_event/perf_event_collector.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "common/captured_log.h"
#include "data/zur_provider.h"
#include "providers/fake_perf_backend.h"

namespace {

using zur::perf_event::Collector;
using zur::perf_event::GroupState;
using zur::test::CapturedLog;
using zur::test::FakePerfBackend;
using zur::test::FakePerfState;
using Record = CapturedLog::Record;

constexpr int kDebug = ZUR_LOG_LEVEL_DEBUG;
constexpr int kInfo = ZUR_LOG_LEVEL_INFO;
constexpr int kWarning = ZUR_LOG_LEVEL_WARNING;
constexpr int kError = ZUR_LOG_LEVEL_ERROR;

// Selects the records by the collector's tag, so exact comparisons are not upset by log lines
// without it.
std::vector<Record> PerfRecords()
{
    return CapturedLog::matching("[perf_event]");
}

// The accepted rows cover hexadecimal, octal and decimal numbers with blanks around the term: 0x1b
// = 16 + 11, 033 = 3 x 8 + 3 and 27 are the same config. The largest 64-bit value passes and the
// next number is refused instead of wrapping to 0.
TEST(ParseEventConfig, AcceptsOnlyOneEventTerm)
{
    const struct {
        const char* text;
        bool ok;
        uint64_t config;
    } cases[] = {
        {"event=0x1b", true, 27},
        {"  event=27\n", true, 27},
        {"event=033", true, 27},
        {"event=0X1B", true, 27},
        {"\tevent=16 \t\r\n", true, 16},
        {"event=18446744073709551615", true, UINT64_MAX},
        {"event=0x1b,umask=0x2", false, 0},
        {"config=1,event=2", false, 0},
        {"config=0x1", false, 0},
        {"event=", false, 0},
        {"event=0x1b x", false, 0},
        {"event=18446744073709551616", false, 0},
        {"", false, 0},
        {"umask=1", false, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        uint64_t config = 12345;
        EXPECT_EQ(Collector::ParseEventConfig(c.text, &config), c.ok);
        // The value is compared on success alone; what a refused text leaves in config is not
        // fixed by this test.
        if (c.ok) {
            EXPECT_EQ(config, c.config);
        }
    }
    uint64_t config = 0;
    EXPECT_FALSE(Collector::ParseEventConfig(nullptr, &config));
    EXPECT_FALSE(Collector::ParseEventConfig("event=1", nullptr));
}

// Holds one collector, its provider record and its options, with the fake state shared between
// test and backend. Init may be called again in a test, after Finalize has released the components
// of the earlier run.
class CollectorTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        CapturedLog::install();
        state_ = std::make_shared<FakePerfState>();
        // Settings from the surrounding environment would otherwise change which PMU and CPU the
        // tests get.
        for (const char* name :
             {"ZUR_PERF_EVENT_PMU", "PERF_EVENT_PMU", "ZUR_PERF_EVENT_CPU", "PERF_EVENT_CPU"})
            unsetenv(name);
    }
    void TearDown() override
    {
        // Runs even where a test has already finalized, so Finalize has to tolerate a second call.
        // A test that destroyed its collector skips it.
        if (collector_) collector_->Finalize(&provider_);
        zur_dict_delete(dict_);
        unsetenv("ZUR_PERF_EVENT_CPU");
        unsetenv("PERF_EVENT_CPU");
    }

    void SetOption(const char* key, const char* value)
    {
        // The dictionary is made on first use, so Init(nullptr) without other options passes a
        // null one to the collector.
        if (!dict_) dict_ = zur_dict_create();
        ASSERT_TRUE(zur_dict_add(dict_, key, value));
    }

    bool Init(const char* pmu = "fake0")
    {
        if (pmu) SetOption(zur::perf_event::kPmuConfigKey, pmu);
        collector_ = std::make_unique<Collector>(std::make_unique<FakePerfBackend>(state_));
        // Zeroing the record drops its component pointers, so a repeated Init without a Finalize
        // before it would leak them.
        provider_ = zur_provider_t{};
        const bool ok = collector_->Init(&provider_, dict_);
        // The group calls find the collector through this pointer; after a failed Init it stays
        // null.
        if (ok) provider_.data = collector_.get();
        return ok;
    }

    // A group over the given events with values at the given byte offsets.
    struct TestGroup {
        zur_counter_group_t group{};
        std::vector<zur_counter_info_t> infos;
        std::vector<zur_counter_info_t*> pointers;
    };
    std::unique_ptr<TestGroup> MakeGroup(const std::vector<uint32_t>& ids,
                                         const std::vector<uint32_t>& offsets)
    {
        auto g = std::make_unique<TestGroup>();
        // Sized before the addresses are taken: growing the vector later would move the infos and
        // leave the pointers dangling.
        g->infos.resize(ids.size());
        for (size_t i = 0; i < ids.size(); ++i) {
            g->infos[i].id = ids[i];
            g->infos[i].offset = offsets[i];
            g->infos[i].length = 8;
            g->pointers.push_back(&g->infos[i]);
        }
        // Points into the fixture, so a group made before a new Init reaches the new collector
        // through the same record.
        g->group.provider = &provider_;
        g->group.num_counters = static_cast<uint32_t>(ids.size());
        g->group.counters = g->pointers.empty() ? nullptr : g->pointers.data();
        return g;
    }

    // The names sort as a, b, c, d, so counter id i has config i + 1. Later tests rely on that.
    void AddFourEvents()
    {
        state_->AddPmu("fake0", "7\n",
                       {{"a", "event=0x1"}, {"b", "event=0x2"}, {"c", "event=0x3"}, {"d", "event=0x4"}});
    }

    std::shared_ptr<FakePerfState> state_;
    std::unique_ptr<Collector> collector_;
    zur_provider_t provider_{};
    zur_custom_options* dict_ = nullptr;
};

// Discovery outcomes over what the PMU publishes: the result, the events
// kept (sorted) and the exact [perf_event] records with their levels.
TEST_F(CollectorTest, DiscoveryTable)
{
    struct Event {
        std::string name;
        uint64_t config;
    };
    const struct {
        const char* label;
        bool with_type;
        bool with_events_dir;
        std::vector<std::pair<std::string, std::string>> files; // listed and readable
        std::vector<std::string> unreadable;                    // listed, no file
        bool ok;
        std::vector<Event> events;
        std::vector<Record> log;
    } cases[] = {
        {"missing type file",
         false,
         true,
         {{"a", "event=1"}},
         {},
         false,
         {},
         {{kDebug, "[perf_event] PMU type file missing for 'fake0'"}}},
        {"no events folder",
         true,
         false,
         {},
         {},
         false,
         {},
         {{kDebug, "[perf_event] no PMU events discovered under 'fake0'"}}},
        {"empty events folder",
         true,
         true,
         {},
         {},
         false,
         {},
         {{kDebug, "[perf_event] no PMU events discovered under 'fake0'"}}},
        {"hexadecimal",
         true,
         true,
         {{"cycles", "event=0x10\n"}},
         {},
         true,
         {{"cycles", 16}},
         {{kInfo, "[perf_event] discovered 1 events from fake0 (type=7 cpu=0)"}}},
        {"decimal",
         true,
         true,
         {{"cycles", "event=16\n"}},
         {},
         true,
         {{"cycles", 16}},
         {{kInfo, "[perf_event] discovered 1 events from fake0 (type=7 cpu=0)"}}},
        {"only a multi-term encoding",
         true,
         true,
         {{"mixed", "config=1,event=2"}},
         {},
         false,
         {},
         {{kDebug, "[perf_event] skip unsupported event encoding for 'mixed': config=1,event=2"},
          {kDebug, "[perf_event] no supported PMU events after parsing for 'fake0'"}}},
        {"unreadable and unsupported skipped one by one, the rest sorted",
         true,
         true,
         {{"zeta", "event=0x3"}, {"scale", "2.5e-1\n"}, {"alpha", "event=1"}},
         {"ghost"},
         true,
         {{"alpha", 1}, {"zeta", 3}},
         {{kDebug, "[perf_event] skip unreadable event 'ghost'"},
          {kDebug, "[perf_event] skip unsupported event encoding for 'scale': 2.5e-1\n"},
          {kInfo, "[perf_event] discovered 2 events from fake0 (type=7 cpu=0)"}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        // A new state for each case, since files left from the previous one would be discovered as
        // well.
        state_ = std::make_shared<FakePerfState>();
        const std::string base = "/sys/bus/event_source/devices/fake0";
        state_->dirs["/sys/bus/event_source/devices"] = {"fake0"};
        if (c.with_type) state_->files[base + "/type"] = "7\n";
        // The lookup alone creates an empty list, which makes the folder exist without events.
        // Without it the listing fails; both cases must end in the same log record.
        if (c.with_events_dir) state_->dirs[base + "/events"];
        for (const auto& [name, text] : c.files) {
            state_->dirs[base + "/events"].push_back(name);
            state_->files[base + "/events/" + name] = text;
        }
        // Listed without a file behind it, so the name is found but reading its encoding fails.
        for (const auto& name : c.unreadable)
            state_->dirs[base + "/events"].push_back(name);
        CapturedLog::clear();

        EXPECT_EQ(Init(), c.ok);
        ASSERT_EQ(collector_->events().size(), c.events.size());
        for (size_t i = 0; i < c.events.size(); ++i) {
            EXPECT_EQ(collector_->events()[i].name, c.events[i].name);
            EXPECT_EQ(collector_->events()[i].config, c.events[i].config);
        }
        std::vector<Record> log = PerfRecords();
        if (c.ok) {
            // A successful Init ends with one more record that the table leaves out; it is checked
            // here and removed so the rest compares directly.
            ASSERT_FALSE(log.empty());
            EXPECT_EQ(log.back(), Record(kDebug, "[perf_event] initialized with " +
                                                     std::to_string(c.events.size()) + " counters"));
            log.pop_back();
        }
        // "ghost" is listed last but logged before "scale", so events are handled in name order
        // and not in listing order.
        EXPECT_EQ(log, c.log);
        EXPECT_EQ(provider_.components == nullptr, !c.ok);
        // Also called after a failed Init, which must leave nothing that Finalize cannot handle.
        collector_->Finalize(&provider_);
        collector_.reset();
    }
}

TEST_F(CollectorTest, ComponentAndCountersFollowTheSortedEvents)
{
    // Long enough to overflow the description but still expected whole as the counter name. Its
    // x's sort after "c", which gives it id 3.
    const std::string long_name(200, 'x');
    state_->AddPmu("fake0", "9",
                   {{"c", "event=3"}, {"a", "event=1"}, {"b", "event=2"}, {long_name, "event=4"}});
    ASSERT_TRUE(Init());
    EXPECT_EQ(collector_->pmu_type(), 9u);

    ASSERT_EQ(provider_.num_components, 1);
    const zur_component_t* component = provider_.components[0];
    EXPECT_EQ(component->id, 0u);
    EXPECT_STREQ(component->name, "fake0");
    EXPECT_STREQ(component->description, "KORVEX QMF PMU counters from sysfs perf events");
    EXPECT_TRUE(component->enabled);
    EXPECT_EQ(component->status_string, nullptr);
    ASSERT_EQ(component->num_counters, 4);

    const char* names[] = {"a", "b", "c", long_name.c_str()};
    for (int i = 0; i < 4; ++i) {
        SCOPED_TRACE(i);
        const zur_counter_info_t* counter = component->counters[i];
        EXPECT_EQ(counter->id, static_cast<uint32_t>(i));
        EXPECT_STREQ(counter->name, names[i]);
        EXPECT_STREQ(counter->units, "count");
        EXPECT_EQ(counter->data_type, ZUR_DATA_TYPE_UINT64);
        EXPECT_EQ(counter->counting_type, ZUR_COUNTING_RUNNING_SUM);
        EXPECT_EQ(counter->length, 8u);
        // Discovery leaves the offset at 0; the place of a value is set by the counter group that
        // uses it.
        EXPECT_EQ(counter->offset, 0u);
        EXPECT_FALSE(counter->hidden);
        EXPECT_FALSE(counter->mandatory);
        EXPECT_EQ(counter->index, 0);
        EXPECT_EQ(counter->string_format, ZUR_STRING_FORMAT_DEFAULT);
    }
    EXPECT_STREQ(component->counters[0]->description, "KORVEX QMF PMU event a");
    // The fixed prefix has 21 characters, so the full text would have 221; it is cut to 127, which
    // leaves 106 of the x's.
    const std::string cut = ("KORVEX QMF PMU event " + long_name).substr(0, 127);
    EXPECT_EQ(std::string(component->counters[3]->description), cut);

    collector_->Finalize(&provider_);
    // The pointer and the count are both cleared, so a later walk over the provider's components
    // finds none.
    EXPECT_EQ(provider_.components, nullptr);
    EXPECT_EQ(provider_.num_components, 0);
    EXPECT_TRUE(collector_->events().empty());
}

TEST_F(CollectorTest, DefaultsLookForTheDefaultPmuOnCpuZero)
{
    state_->AddPmu("korvex_qmf_pmu_0", "7", {{"a", "event=1"}});
    // With no PMU name in the options or the environment, the collector must pick its built-in
    // default name and CPU 0.
    ASSERT_TRUE(Init(nullptr));
    EXPECT_EQ(collector_->pmu_name(), "korvex_qmf_pmu_0");
    EXPECT_EQ(collector_->cpu(), 0);
    EXPECT_TRUE(CapturedLog::matching("multiple").empty());
}

TEST_F(CollectorTest, CpuOption)
{
    state_->AddPmu("fake0", "7", {{"a", "event=1"}});
    // Text that is not a number must not fail Init; the CPU falls back to 0.
    SetOption(zur::perf_event::kCpuConfigKey, "x");
    ASSERT_TRUE(Init());
    EXPECT_EQ(collector_->cpu(), 0);
    collector_->Finalize(&provider_);

    setenv("ZUR_PERF_EVENT_CPU", "3", 1);
    setenv("PERF_EVENT_CPU", "5", 1);
    // An option takes precedence over the environment, so the old dictionary has to go before the
    // variables can count.
    zur_dict_delete(dict_);
    dict_ = nullptr;
    CapturedLog::clear();
    ASSERT_TRUE(Init());
    // The two variables disagree, 3 against 5: the one with the ZUR_ prefix wins and the conflict
    // is logged once as a warning.
    EXPECT_EQ(collector_->cpu(), 3);
    const auto conflicts = CapturedLog::matching("Environment variables conflict");
    ASSERT_EQ(conflicts.size(), 1u);
    EXPECT_EQ(conflicts[0].first, kWarning);
    auto group = MakeGroup({0}, {0});
    ASSERT_TRUE(collector_->GroupStart(&group->group));
    // The chosen CPU must reach the open call and not just the accessor.
    EXPECT_EQ(state_->opens.back().cpu, 3);
    collector_->GroupDestroy(&group->group);
    collector_->Finalize(&provider_);

    // Both variables are still set here, so the result 2 shows the option winning over them.
    SetOption(zur::perf_event::kCpuConfigKey, "2");
    ASSERT_TRUE(Init());
    EXPECT_EQ(collector_->cpu(), 2);
}

TEST_F(CollectorTest, WarnsOnceWhenSeveralInstancesShareTheStem)
{
    // Instance 1 is added first, while the expected message lists the names sorted.
    state_->AddPmu("korvex_qmf_pmu_1", "8", {{"a", "event=1"}});
    state_->AddPmu("korvex_qmf_pmu_0", "7", {{"a", "event=1"}});
    // Does not share the stem, the name without its trailing digits, so it must not appear in the
    // warning.
    state_->dirs["/sys/bus/event_source/devices"].push_back("msr");
    ASSERT_TRUE(Init("korvex_qmf_pmu_0"));
    const auto warnings = CapturedLog::matching("multiple");
    ASSERT_EQ(warnings.size(), 1u);
    EXPECT_EQ(warnings[0], Record(kWarning, "[perf_event] multiple 'korvex_qmf_pmu_' PMU instances detected "
                                            "(korvex_qmf_pmu_0, korvex_qmf_pmu_1); collecting only from "
                                            "'korvex_qmf_pmu_0' - multiple PMUs are not supported yet"));
    // Type 7 belongs to the requested instance; 8 would mean the first listed one had been taken.
    EXPECT_EQ(collector_->pmu_type(), 7u);
}

// Removing the digits from "12" leaves an empty stem, which would otherwise make "12" and "13"
// look like instances of one PMU.
TEST_F(CollectorTest, AllDigitNameHasNoStem)
{
    state_->AddPmu("12", "7", {{"a", "event=1"}});
    state_->AddPmu("13", "7", {{"a", "event=1"}});
    ASSERT_TRUE(Init("12"));
    EXPECT_TRUE(CapturedLog::matching("multiple").empty());
}

TEST_F(CollectorTest, GroupLifecycleOpensOneGroupAndReadsAtOffsets)
{
    AddFourEvents();
    SetOption(zur::perf_event::kCpuConfigKey, "1");
    ASSERT_TRUE(Init());
    // Counters in a different order than the events, values placed backwards.
    auto g = MakeGroup({2, 0, 3, 1}, {24, 16, 8, 0});
    CapturedLog::clear();
    ASSERT_TRUE(collector_->GroupStart(&g->group));

    ASSERT_EQ(state_->opens.size(), 4u);
    const uint64_t configs[] = {3, 1, 4, 2};
    const int leader = state_->opens[0].fd;
    for (size_t i = 0; i < 4; ++i) {
        SCOPED_TRACE(i);
        const auto& open = state_->opens[i];
        perf_event_attr expected;
        // The whole struct is compared by bytes, so an attribute bit set beyond type, size and
        // config fails the test.
        memset(&expected, 0, sizeof expected);
        expected.type = 7;
        // Written as a number because sizeof perf_event_attr depends on the installed kernel
        // headers.
        expected.size = 120;
        expected.config = configs[i];
        EXPECT_EQ(memcmp(&open.attr, &expected, sizeof expected), 0);
        // With pid -1 and a given CPU, perf counts whatever runs on that CPU and not a single
        // process.
        EXPECT_EQ(open.pid, -1);
        EXPECT_EQ(open.cpu, 1);
        // The first counter opens with -1 and becomes the leader; the other three name its
        // descriptor to join the group.
        EXPECT_EQ(open.group_fd, i == 0 ? -1 : leader);
        EXPECT_EQ(open.flags, 0u);
    }
    // Reset (0x2403) comes before enable (0x2400), so counting starts from zero. Both go to the
    // leader alone: two requests serve four descriptors.
    const std::vector<std::pair<int, unsigned long>> start_ioctls = {{leader, 0x2403}, {leader, 0x2400}};
    EXPECT_EQ(state_->ioctls, start_ioctls);
    EXPECT_EQ(state_->ioctl_args, (std::vector<unsigned long>{1, 1}));

    const GroupState* gs = collector_->GetGroupState(&g->group);
    EXPECT_TRUE(gs->enabled);
    EXPECT_EQ(gs->leader_fd, leader);
    for (size_t i = 0; i < 4; ++i)
        state_->counts[state_->opens[i].fd] = 1000 + i;

    zur_counter_value_t values[4] = {};
    ASSERT_TRUE(collector_->GroupRead(&g->group, values));
    // The first opened counter holds 1000 and has offset 24; 24 / 8 = 3, so it lands in values[3].
    EXPECT_EQ(values[3].u64, 1000u);
    EXPECT_EQ(values[2].u64, 1001u);
    EXPECT_EQ(values[1].u64, 1002u);
    EXPECT_EQ(values[0].u64, 1003u);

    ASSERT_TRUE(collector_->GroupStop(&g->group));
    EXPECT_EQ(state_->ioctls.back(), std::make_pair(leader, 0x2401ul));
    // A stopped group refuses reads although its descriptors are still open; they are released by
    // GroupDestroy below.
    EXPECT_FALSE(collector_->GroupRead(&g->group, values));
    EXPECT_EQ(state_->open_fds.size(), 4u); // stop keeps them open

    collector_->GroupDestroy(&g->group);
    EXPECT_TRUE(state_->open_fds.empty());
    EXPECT_EQ(state_->closed.size(), 4u);
    EXPECT_TRUE(PerfRecords().empty());
}

TEST_F(CollectorTest, OpenFailingOnTheThirdOfFourClosesTheEarlierTwo)
{
    AddFourEvents();
    ASSERT_TRUE(Init());
    auto g = MakeGroup({0, 1, 2, 3}, {0, 8, 16, 24});
    // Zero-based, so the open for id 2, event 'c', fails after descriptors 100 and 101 were handed
    // out.
    state_->fail_open_call = 2;
    CapturedLog::clear();
    EXPECT_FALSE(collector_->GroupStart(&g->group));

    EXPECT_EQ(state_->open_calls, 3);
    EXPECT_TRUE(state_->open_fds.empty());
    EXPECT_EQ(state_->closed, (std::vector<int>{100, 101}));
    // Reset and enable wait until the whole group is open, so a partial group does not start
    // counting.
    EXPECT_TRUE(state_->ioctls.empty());
    EXPECT_EQ(
        PerfRecords(),
        (std::vector<Record>{{kError, "[perf_event] perf_event_open failed for 'c': Permission denied"}}));
    // The group state remains after a failed start but is back to its idle values, which is what
    // lets the same group start again below.
    const GroupState* gs = collector_->GetGroupState(&g->group);
    EXPECT_TRUE(gs->fds.empty());
    EXPECT_EQ(gs->leader_fd, -1);
    EXPECT_FALSE(gs->enabled);
    zur_counter_value_t values[4] = {};
    EXPECT_FALSE(collector_->GroupRead(&g->group, values));

    // A later start succeeds with the failure gone.
    state_->fail_open_call = -1;
    EXPECT_TRUE(collector_->GroupStart(&g->group));
    EXPECT_EQ(state_->open_fds.size(), 4u);
}

TEST_F(CollectorTest, IoctlFailuresCloseEverything)
{
    const struct {
        unsigned long request;
        const char* message;
    } cases[] = {
        {0x2403, "[perf_event] PERF_EVENT_IOC_RESET failed: Invalid argument"},
        {0x2400, "[perf_event] PERF_EVENT_IOC_ENABLE failed: Invalid argument"},
    };
    AddFourEvents();
    ASSERT_TRUE(Init());
    // Each failure comes after both opens succeeded, so the start must undo them. The two requests
    // are reset and enable, in the order in which they are issued.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.message);
        auto g = MakeGroup({0, 1}, {0, 8});
        state_->fail_ioctl_request = c.request;
        CapturedLog::clear();
        EXPECT_FALSE(collector_->GroupStart(&g->group));
        EXPECT_TRUE(state_->open_fds.empty());
        EXPECT_EQ(PerfRecords(), (std::vector<Record>{{kError, c.message}}));
        EXPECT_FALSE(collector_->GetGroupState(&g->group)->enabled);
        collector_->GroupDestroy(&g->group);
    }

    auto g = MakeGroup({0}, {0});
    // Matches disable alone, so reset and enable still succeed and the failure shows up in
    // GroupStop.
    state_->fail_ioctl_request = 0x2401;
    ASSERT_TRUE(collector_->GroupStart(&g->group));
    CapturedLog::clear();
    EXPECT_FALSE(collector_->GroupStop(&g->group));
    EXPECT_EQ(PerfRecords(), (std::vector<Record>{
                                 {kError, "[perf_event] PERF_EVENT_IOC_DISABLE failed: Invalid argument"}}));
    // A failed disable still marks the group as stopped.
    EXPECT_FALSE(collector_->GetGroupState(&g->group)->enabled);
    // Not enabled any more: a second stop does not disable again.
    const size_t ioctls = state_->ioctls.size();
    EXPECT_TRUE(collector_->GroupStop(&g->group));
    EXPECT_EQ(state_->ioctls.size(), ioctls);
    collector_->GroupDestroy(&g->group);
    EXPECT_TRUE(state_->open_fds.empty());
}

// Misuse that returns false, or does nothing, without a log record or an open call. Stopping a
// group that was not started counts as success, while stopping a null group does not.
TEST_F(CollectorTest, QuietRefusals)
{
    AddFourEvents();
    ASSERT_TRUE(Init());
    auto empty = MakeGroup({}, {});
    auto g = MakeGroup({0}, {0});
    zur_counter_value_t values[1] = {};
    CapturedLog::clear();

    EXPECT_FALSE(collector_->GroupStart(&empty->group));    // no counters
    EXPECT_FALSE(collector_->GroupRead(&g->group, values)); // never started
    EXPECT_TRUE(collector_->GroupStop(&g->group));          // never started
    collector_->GroupDestroy(&g->group);                    // never started
    EXPECT_FALSE(collector_->GroupStart(nullptr));
    EXPECT_FALSE(collector_->GroupRead(nullptr, values));
    EXPECT_FALSE(collector_->GroupStop(nullptr));
    collector_->GroupDestroy(nullptr);
    collector_->GroupCloseFds(nullptr);

    // GroupStart checks the record behind the group, so calling it on a live collector does not
    // help when the data pointer or the provider is null.
    provider_.data = nullptr; // no collector behind the record
    EXPECT_FALSE(collector_->GroupStart(&g->group));
    g->group.provider = nullptr;
    EXPECT_FALSE(collector_->GroupStart(&g->group));
    EXPECT_TRUE(PerfRecords().empty());
    EXPECT_TRUE(state_->opens.empty());

    provider_.data = collector_.get();
    g->group.provider = &provider_;
    // With the record restored the same group starts, so the refusal below is due to the null
    // values pointer. The group stays running, and Finalize in TearDown closes it.
    ASSERT_TRUE(collector_->GroupStart(&g->group));
    EXPECT_FALSE(collector_->GroupRead(&g->group, nullptr));
}

TEST_F(CollectorTest, InvalidCounterIdFailsTheStart)
{
    AddFourEvents();
    ASSERT_TRUE(Init());
    // Ids 0 to 3 exist. The valid id 0 stands before the bad 9, and still no descriptor may be
    // left open.
    auto g = MakeGroup({0, 9}, {0, 8});
    CapturedLog::clear();
    EXPECT_FALSE(collector_->GroupStart(&g->group));
    EXPECT_EQ(PerfRecords(), (std::vector<Record>{{kError, "[perf_event] invalid counter id 9"}}));
    EXPECT_TRUE(state_->open_fds.empty());
}

TEST_F(CollectorTest, RestartReopensAndResets)
{
    AddFourEvents();
    ASSERT_TRUE(Init());
    auto g = MakeGroup({0, 1}, {0, 8});
    ASSERT_TRUE(collector_->GroupStart(&g->group));
    for (int fd : state_->open_fds)
        state_->counts[fd] = 55;
    const std::set<int> first = state_->open_fds;

    // Starting a running group again replaces its descriptors; the fake gives new numbers, so the
    // old ones must be gone from open_fds.
    ASSERT_TRUE(collector_->GroupStart(&g->group));
    for (int fd : first)
        EXPECT_EQ(state_->open_fds.count(fd), 0u);
    EXPECT_EQ(state_->open_fds.size(), 2u);
    // Preset to 55, the old count, so the zeros below must have been written by the read.
    zur_counter_value_t values[2] = {{55}, {55}};
    ASSERT_TRUE(collector_->GroupRead(&g->group, values));
    EXPECT_EQ(values[0].u64, 0u);
    EXPECT_EQ(values[1].u64, 0u);
}

TEST_F(CollectorTest, FailedReadOfTheSecondOfThree)
{
    AddFourEvents();
    ASSERT_TRUE(Init());
    auto g = MakeGroup({0, 1, 2}, {0, 8, 16});
    ASSERT_TRUE(collector_->GroupStart(&g->group));
    state_->counts[state_->opens[0].fd] = 11;
    state_->counts[state_->opens[2].fd] = 33;
    state_->fail_read_fd = state_->opens[1].fd;
    // The 7 marks untouched slots. Reading stops at the first failure: slot 0 has its new value
    // 11, and slot 2 keeps 7 although 33 was ready for it.
    zur_counter_value_t values[3] = {{7}, {7}, {7}};
    CapturedLog::clear();
    EXPECT_FALSE(collector_->GroupRead(&g->group, values));
    EXPECT_EQ(values[0].u64, 11u);
    EXPECT_EQ(values[1].u64, 7u);
    EXPECT_EQ(values[2].u64, 7u);
    EXPECT_EQ(
        PerfRecords(),
        (std::vector<Record>{{kError, "[perf_event] read failed for counter index 1: Input/output error"}}));
}

TEST_F(CollectorTest, FailedCloseIsLoggedAndTheRestStillClosed)
{
    AddFourEvents();
    ASSERT_TRUE(Init());
    auto g = MakeGroup({0, 1, 2}, {0, 8, 16});
    ASSERT_TRUE(collector_->GroupStart(&g->group));
    const int second = state_->opens[1].fd;
    state_->open_fds.erase(second); // the fake refuses to close it
    CapturedLog::clear();
    collector_->GroupDestroy(&g->group);
    // The fake records the attempt even when it fails, so 3 shows that the third descriptor was
    // tried after the second one failed.
    EXPECT_EQ(state_->closed.size(), 3u);
    EXPECT_TRUE(state_->open_fds.empty());
    EXPECT_EQ(PerfRecords(),
              (std::vector<Record>{{kError, "[perf_event] failed to close fd " + std::to_string(second) +
                                                ": Bad file descriptor"}}));
}

TEST_F(CollectorTest, FinalizeAndDestructorCloseOpenGroups)
{
    AddFourEvents();
    ASSERT_TRUE(Init());
    auto g1 = MakeGroup({0, 1}, {0, 8});
    auto g2 = MakeGroup({2, 3}, {0, 8});
    ASSERT_TRUE(collector_->GroupStart(&g1->group));
    ASSERT_TRUE(collector_->GroupStart(&g2->group));
    // Both groups are still running; Finalize must close the descriptors of each without a
    // GroupStop or GroupDestroy first.
    collector_->Finalize(&provider_);
    EXPECT_TRUE(state_->open_fds.empty());
    // A group released after Finalize has nothing left to close.
    collector_->GroupDestroy(&g1->group);
    // Two groups of two descriptors make 4; a higher count would mean the late GroupDestroy closed
    // some twice.
    EXPECT_EQ(state_->closed.size(), 4u);

    ASSERT_TRUE(Init());
    auto g3 = MakeGroup({0}, {0});
    ASSERT_TRUE(collector_->GroupStart(&g3->group));
    EXPECT_EQ(state_->open_fds.size(), 1u);
    collector_->Finalize(&provider_);
    ASSERT_TRUE(Init());
    // The same group starts on the new collector, since its provider record now points there.
    ASSERT_TRUE(collector_->GroupStart(&g3->group));
    collector_.reset(); // no Finalize: the destructor still closes
    EXPECT_TRUE(state_->open_fds.empty());
    // With the collector gone there is no Finalize to release the components, so the test frees
    // each one and then the array. The copy is shallow and shares the pointers with provider_.
    zur_provider_t leftover = provider_;
    for (uint16_t i = 0; i < leftover.num_components; ++i)
        zur_free_component_info(leftover.components[i]);
    free(leftover.components);
    // Clears the pointers that were just freed, so the fixture does not keep dangling ones.
    provider_ = zur_provider_t{};
}

} // namespace
