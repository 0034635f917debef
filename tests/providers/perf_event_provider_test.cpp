/*
 * Tests the perf_event provider at three depths. Fixture tests fill a temporary sysfs tree and
 * drive the linked entry points; others hand the record a Collector over a fake backend, so opens
 * and closes can be counted without a kernel counter; the plug-in tests inspect and load the built
 * shared library. The common path is set or construct a record, initialize it, create a group from
 * a component, add counters, start, read, stop, then free and finalize. Log output is checked
 * through a capture shared by the process, so tests that compare it exactly depend on its being
 * reset first.
 */
#include "providers/perf_event/perf_event_provider.h"

#include <dlfcn.h>
#include <gtest/gtest.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <string.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include "common/captured_log.h"
#include "common/zur_platform_root.h"
#include "providers/fake_perf_backend.h"
#include "providers/perf_event/perf_event_collector.h"

namespace {

namespace fs = std::filesystem;
using zur::perf_event::Collector;
using zur::test::CapturedLog;
using zur::test::FakePerfBackend;
using zur::test::FakePerfState;
using Record = CapturedLog::Record;

// Points at the staged shared library, not at the provider code linked into this test binary. The
// stage directory is fixed when the test is compiled.
const std::string kPluginPath = std::string(ZUR_TEST_STAGE_DIR) + "/lib/providers/libperfora_provider.so";

// Filtering by the provider's tag keeps messages from other components out of the exact
// comparisons below.
std::vector<Record> PerfRecords()
{
    return CapturedLog::matching("[perf_event]");
}

// A fixture sysfs tree as the platform root, and an options record whose
// dictionary names the PMU.
class ProviderTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        CapturedLog::install();
        // Inherited values are dropped so that settings in the shell running the tests cannot
        // influence which PMU or CPU is used.
        for (const char* name :
             {"ZUR_PERF_EVENT_PMU", "PERF_EVENT_PMU", "ZUR_PERF_EVENT_CPU", "PERF_EVENT_CPU"})
            unsetenv(name);
        // mkdtemp writes the generated name over the X characters, so this has to be a writable
        // array and not a pointer to a literal.
        char pattern[] = "/tmp/perfora_XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        root_ = pattern;
        // The member's storage is passed, not the local array, so the pointer stays valid until
        // TearDown resets the root.
        zur_platform_set_root(root_.c_str());
        dict_ = zur_dict_create();
        // The options only borrow the dictionary; the fixture owns it and deletes it in TearDown.
        options_.custom_options = dict_;
    }
    void TearDown() override
    {
        // Reset before the tree is removed, so the platform root never names a deleted directory
        // and later tests do not inherit it.
        zur_platform_set_root(nullptr);
        fs::remove_all(root_);
        zur_dict_delete(dict_);
    }
    // Takes a path relative to the devices directory, so "fake0/type" becomes
    // root_/sys/bus/event_source/devices/fake0/type, with missing parent directories created on
    // the way.
    void Write(const std::string& path, const std::string& text)
    {
        const fs::path full = root_ + "/sys/bus/event_source/devices/" + path;
        fs::create_directories(full.parent_path());
        // The temporary stream is destroyed at the end of the statement, which flushes and closes
        // the file before the provider can look for it.
        std::ofstream(full) << text;
    }

    std::string root_;
    zur_custom_options* dict_ = nullptr;
    zur_options_t options_{};
};

TEST_F(ProviderTest, SetFillsTheRecord)
{
    zur_provider_t record{};
    // Serves only as a recognisable address for the data field. It is no Collector, so this record
    // must not be passed to finalize.
    int marker = 0;
    set_perfora_provider(&record, &marker);
    EXPECT_EQ(record.index, 0u);
    EXPECT_EQ(record.initialized, 0u);
    EXPECT_STREQ(record.name, "perf_event");
    EXPECT_STREQ(record.description, "Sysfs-discovered KORVEX QMF PMU counters via perf_event_open");
    EXPECT_EQ(record.num_components, 0);
    EXPECT_EQ(record.components, nullptr);
    EXPECT_EQ(record.num_samples, 0u);
    EXPECT_EQ(record.data, &marker);
    EXPECT_EQ(record.initialize, &perfora_provider_initialize);
    EXPECT_EQ(record.finalize, &perfora_provider_finalize);
    EXPECT_EQ(record.set_components_status, nullptr);
    EXPECT_EQ(record.get_components_status, nullptr);
    EXPECT_NE(record.create_counter_group, nullptr);
    EXPECT_NE(record.free_counter_group, nullptr);
    EXPECT_EQ(record.add_counter_to_group, nullptr);
    EXPECT_NE(record.start_counter_group, nullptr);
    EXPECT_NE(record.stop_counter_group, nullptr);
    EXPECT_NE(record.read_counter_group_values, nullptr);
    EXPECT_EQ(record.post_read, nullptr);
    EXPECT_EQ(record.pre_read, nullptr);
    // A null record has to be tolerated; the check is simply that the call returns.
    set_perfora_provider(nullptr, &marker);
}

TEST_F(ProviderTest, ConstructDiscoversTheConfiguredPmu)
{
    Write("fake0/type", "7\n");
    // The events are written in the order c, a, b, while the checks below expect a at index 0 and
    // c at index 2. The counters must therefore be ordered by name, not by creation.
    Write("fake0/events/c", "event=3");
    Write("fake0/events/a", "event=1");
    Write("fake0/events/b", "event=2");
    ASSERT_TRUE(zur_dict_add(dict_, "perf-event-pmu", "fake0"));

    zur_provider_t* record = construct_counter_provider(&options_);
    ASSERT_NE(record, nullptr);
    EXPECT_EQ(record->initialized, 1u);
    ASSERT_NE(record->data, nullptr);
    ASSERT_EQ(record->num_components, 1);
    EXPECT_STREQ(record->components[0]->name, "fake0");
    ASSERT_EQ(record->components[0]->num_counters, 3);
    EXPECT_STREQ(record->components[0]->counters[0]->name, "a");
    EXPECT_STREQ(record->components[0]->counters[2]->description, "KORVEX QMF PMU event c");

    // A second initialize changes nothing.
    void* collector = record->data;
    EXPECT_TRUE(perfora_provider_initialize(record, &options_));
    EXPECT_EQ(record->data, collector);
    EXPECT_EQ(record->num_components, 1);

    perfora_provider_finalize(record);
    EXPECT_EQ(record->data, nullptr);
    EXPECT_EQ(record->components, nullptr);
    EXPECT_EQ(record->num_components, 0);
    // The initialized flag stays at 1 although the collector and components are gone, so it cannot
    // be used to tell whether a collector is still present; data can.
    EXPECT_EQ(record->initialized, 1u);
    perfora_provider_finalize(record); // twice: nothing left to do
    // The record stays readable after finalize; the library frees it at
    // unload, so the caller must not.
}

TEST_F(ProviderTest, AbsentDefaultPmuGivesNullQuietly)
{
    // With null options the provider falls back to its default PMU name, which the empty fixture
    // tree does not contain.
    zur_provider_t* record = construct_counter_provider(nullptr);
    EXPECT_EQ(record, nullptr);
    // The comparison covers order, level and count, so the repeated last message is part of the
    // expectation. An absent PMU is reported at debug level because it is an ordinary condition,
    // not an error.
    const std::vector<Record> expected = {
        {ZUR_LOG_LEVEL_DEBUG, "[perf_event] PMU type file missing for 'korvex_qmf_pmu_0'"},
        {ZUR_LOG_LEVEL_DEBUG, "[perf_event] provider unavailable on this host"},
        {ZUR_LOG_LEVEL_DEBUG, "[perf_event] provider unavailable on this host"},
    };
    EXPECT_EQ(PerfRecords(), expected);
}

TEST_F(ProviderTest, InitializeAndFinalizeEdges)
{
    // Earlier records are dropped so that the exact comparison sees nothing but the message from
    // the null call.
    CapturedLog::clear();
    EXPECT_FALSE(perfora_provider_initialize(nullptr, &options_));
    EXPECT_EQ(PerfRecords(),
              (std::vector<Record>{{ZUR_LOG_LEVEL_ERROR, "[perf_event] cannot initialize null provider"}}));

    zur_provider_t record{};
    set_perfora_provider(&record, nullptr);
    EXPECT_FALSE(perfora_provider_initialize(&record, &options_)); // no PMU in the tree
    EXPECT_EQ(record.data, nullptr);
    // A failed initialize leaves the record as set_perfora_provider made it, which is why the
    // finalize that follows has nothing to release.
    EXPECT_EQ(record.initialized, 0u);
    perfora_provider_finalize(&record); // failed initialisation: nothing to do
    perfora_provider_finalize(nullptr);
    EXPECT_EQ(record.components, nullptr);
}

TEST_F(ProviderTest, CallbacksRefuseMissingGroupRecordOrCollector)
{
    zur_provider_t record{};
    set_perfora_provider(&record, nullptr);
    zur_counter_group_t group{};
    zur_counter_value_t values[1] = {};
    CapturedLog::clear();

    EXPECT_FALSE(record.start_counter_group(nullptr));
    EXPECT_FALSE(record.stop_counter_group(nullptr, nullptr));
    EXPECT_FALSE(record.read_counter_group_values(nullptr, values));
    EXPECT_FALSE(record.start_counter_group(&group)); // no provider record
    group.provider = &record;
    // The group now reaches a record, but that record's data is null, so the message changes from
    // "null counter group" to "without collector".
    EXPECT_FALSE(record.start_counter_group(&group));
    EXPECT_FALSE(record.stop_counter_group(&group, values));
    EXPECT_FALSE(record.read_counter_group_values(&group, values));
    EXPECT_EQ(record.create_counter_group(nullptr), nullptr);
    // Freeing null counts as success and logs nothing, so this call has no entry in the expected
    // list.
    EXPECT_TRUE(record.free_counter_group(nullptr));

    const int e = ZUR_LOG_LEVEL_ERROR;
    const std::vector<Record> expected = {
        {e, "[perf_event] cannot start null counter group"},
        {e, "[perf_event] cannot stop null counter group"},
        {e, "[perf_event] cannot read null counter group"},
        {e, "[perf_event] cannot start null counter group"},
        {e, "[perf_event] cannot start counter group without collector"},
        {e, "[perf_event] cannot stop counter group without collector"},
        {e, "[perf_event] cannot read counter group without collector"},
        {e, "[perf_event] cannot create counter group for null component"},
    };
    EXPECT_EQ(PerfRecords(), expected);
}

// The host's calling order over a collector with a fake backend: create the
// group, add the counters, start, read, stop, free and finalize, in both
// orders of the last two.
TEST_F(ProviderTest, HostCallingOrderClosesEverything)
{
    for (bool finalize_first : {false, true}) {
        SCOPED_TRACE(finalize_first ? "finalize before free" : "free before finalize");
        // The test keeps its own reference to the state, so opens and closes can still be
        // inspected after finalize has let go of the collector and its backend.
        auto state = std::make_shared<FakePerfState>();
        state->AddPmu("fake0", "7", {{"x", "event=5"}, {"y", "event=6"}});
        // The dictionary lives as long as the fixture, so the second pass adds the same key and
        // value again, and that must succeed too.
        ASSERT_TRUE(zur_dict_add(dict_, "perf-event-pmu", "fake0"));
        // Ownership passes to the record through its data pointer. The test never deletes the
        // collector and relies on finalize for that.
        auto* collector = new Collector(std::make_unique<FakePerfBackend>(state));
        zur_provider_t record{};
        set_perfora_provider(&record, collector);
        // Init fills in the record's components, so it has to run before components[0] is read.
        ASSERT_TRUE(collector->Init(&record, dict_));

        zur_component_t* component = record.components[0];
        zur_counter_group_t* group = zur_create_counter_group(&record, component);
        ASSERT_NE(group, nullptr);
        EXPECT_EQ(group->component_id, 0u);
        EXPECT_EQ(group->granularity, static_cast<uint32_t>(ZUR_GRANULARITY_NODE));
        EXPECT_EQ(group->num_counter_sets, 1u);
        EXPECT_STREQ(group->name, "fake0");
        EXPECT_STREQ(group->provider_name, "perf_event");
        for (int i = 0; i < component->num_counters; ++i)
            ASSERT_TRUE(zur_add_counter_to_group(group, component->counters[i]));
        // Offsets are byte positions in the caller's value array and are set by the host after
        // adding the counters. Offset 0 lands in values[0] and offset 8 in values[1], as u64 is
        // eight bytes wide.
        group->counters[0]->offset = 0;
        group->counters[1]->offset = 8;

        ASSERT_TRUE(zur_start_counting_group(group));
        EXPECT_EQ(state->opens.size(), 2u);
        // The fake keys its counts by descriptor, and descriptors exist only once the group has
        // started. Giving the first open 5 and the second 6 also proves that readings are not
        // swapped between counters.
        state->counts[state->opens[0].fd] = 5;
        state->counts[state->opens[1].fd] = 6;
        zur_counter_value_t values[2] = {};
        ASSERT_TRUE(group->read_counter_group_values(group, values));
        EXPECT_EQ(values[0].u64, 5u);
        EXPECT_EQ(values[1].u64, 6u);
        // A null value array is accepted here: the group stops without delivering a last reading.
        EXPECT_TRUE(record.stop_counter_group(group, nullptr));

        if (finalize_first) {
            perfora_provider_finalize(&record);
            // Finalize alone must close the descriptors, even though the group still exists.
            // Freeing the group afterwards must succeed with the collector already gone.
            EXPECT_TRUE(state->open_fds.empty());
            EXPECT_TRUE(record.free_counter_group(group));
        } else {
            EXPECT_TRUE(record.free_counter_group(group));
            EXPECT_TRUE(state->open_fds.empty());
            perfora_provider_finalize(&record);
        }
        // Two opens must give two closes in either order, so a descriptor closed by both finalize
        // and free would show up here as a higher count.
        EXPECT_EQ(state->closed.size(), 2u);
        EXPECT_EQ(record.data, nullptr);
    }
}

TEST_F(ProviderTest, DestroyingANeverStartedGroupFreesIt)
{
    auto state = std::make_shared<FakePerfState>();
    state->AddPmu("fake0", "7", {{"x", "event=5"}});
    ASSERT_TRUE(zur_dict_add(dict_, "perf-event-pmu", "fake0"));
    auto* collector = new Collector(std::make_unique<FakePerfBackend>(state));
    zur_provider_t record{};
    set_perfora_provider(&record, collector);
    ASSERT_TRUE(collector->Init(&record, dict_));
    zur_counter_group_t* group = zur_create_counter_group(&record, record.components[0]);
    ASSERT_NE(group, nullptr);
    ASSERT_TRUE(zur_add_counter_to_group(group, record.components[0]->counters[0]));
    EXPECT_TRUE(record.free_counter_group(group)); // the sanitizer build checks it is freed
    // Nothing is opened before start: creating the group and adding a counter must not touch the
    // backend's open call.
    EXPECT_TRUE(state->opens.empty());
    perfora_provider_finalize(&record);
}

// The built plug-in exports exactly its entry points.
TEST(PerforaPlugin, ExportsOnlyItsEntryPoints)
{
    ASSERT_TRUE(fs::exists(kPluginPath)) << kPluginPath;
    // The -D option reads the dynamic symbol table and --defined-only leaves out imports, so what
    // remains is what the library offers to others.
    const std::string command = "nm -D --defined-only '" + kPluginPath + "'";
    FILE* pipe = popen(command.c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    std::set<std::string> names;
    char line[512];
    while (fgets(line, sizeof line, pipe)) {
        std::string text(line);
        while (!text.empty() && (text.back() == '\n' || text.back() == '\r'))
            text.pop_back();
        // The symbol name is the last field: a line such as "0000000000001139 T name" yields
        // "name". A line without spaces is kept whole.
        const size_t space = text.rfind(' ');
        names.insert(space == std::string::npos ? text : text.substr(space + 1));
    }
    // A missing or failing nm gives a nonzero status, which separates a tool problem from a wrong
    // symbol list.
    ASSERT_EQ(pclose(pipe), 0);
    // The sets must be equal, so an additional export fails just as a missing one does. A new
    // entry point has to be listed here as well.
    const std::set<std::string> expected = {"construct_counter_provider",  "set_perfora_provider",
                                            "perfora_provider_initialize", "perfora_provider_finalize",
                                            "zur_register_logger",         "USE_PLUGIN_RUNNER"};
    EXPECT_EQ(names, expected);
}

// The plug-in file as a host loads it: its own logger adopts ours, and with
// perf-event-pmu=msr it counts tsc through the real backend.
TEST(PerforaPlugin, LoadedFileCountsMsrTsc)
{
    // RTLD_NOW resolves undefined functions at load time, so a missing one fails here with a
    // dlerror text instead of at a later call.
    void* handle = dlopen(kPluginPath.c_str(), RTLD_NOW | RTLD_GLOBAL);
    ASSERT_NE(handle, nullptr) << dlerror();
    ASSERT_NE(dlsym(handle, "USE_PLUGIN_RUNNER"), nullptr);
    // This symbol is a data object, not a function, so it is read through a pointer; the check
    // above guards the dereference.
    EXPECT_EQ(*static_cast<const int32_t*>(dlsym(handle, "USE_PLUGIN_RUNNER")), 1);
    auto register_logger =
        reinterpret_cast<bool (*)(zur_logger_ctx_t*)>(dlsym(handle, "zur_register_logger"));
    auto construct =
        reinterpret_cast<zur_construct_counter_provider_t>(dlsym(handle, "construct_counter_provider"));
    ASSERT_NE(register_logger, nullptr);
    ASSERT_NE(construct, nullptr);

    CapturedLog::install();
    // Taken after the capture is installed, so the context handed to the plug-in leads to it. It
    // is destroyed straight after registration, so the plug-in may not depend on it later.
    zur_logger_ctx_t* ctx = zur_get_logger_ctx();
    EXPECT_TRUE(register_logger(ctx));
    zur_destroy_logger_ctx(ctx);

    zur_custom_options* dict = zur_dict_create();
    ASSERT_TRUE(zur_dict_add(dict, "perf-event-pmu", "msr"));
    zur_options_t options{};
    options.custom_options = dict;
    zur_provider_t* record = construct(&options);
    // Deleted before the record is used, so the provider must have taken what it needs from the
    // options during construction.
    zur_dict_delete(dict);
    if (!record) {
        // GTEST_SKIP returns from the test, so the library has to be closed before it.
        dlclose(handle);
        GTEST_SKIP() << "no msr PMU on this host";
    }
    // Discovery logged through the host's logger.
    EXPECT_EQ(CapturedLog::matching("[perf_event] discovered").size(), 1u);

    zur_component_t* component = record->components[0];
    int tsc = -1;
    for (int i = 0; i < component->num_counters; ++i)
        if (std::string(component->counters[i]->name) == "tsc") tsc = i;
    if (tsc < 0) {
        record->finalize(record);
        dlclose(handle);
        GTEST_SKIP() << "the msr PMU publishes no tsc event";
    }

    zur_counter_group_t* group = zur_create_counter_group(record, component);
    ASSERT_NE(group, nullptr);
    ASSERT_TRUE(zur_add_counter_to_group(group, component->counters[tsc]));
    group->counters[0]->offset = 0;
    // Failure is not fatal at once, because a host may forbid the counter. The group, provider and
    // library are released first, then the cause is probed.
    if (!record->start_counter_group(group)) {
        zur_destroy_counter_group(group);
        record->finalize(record);
        dlclose(handle);
        // Only a refused perf_event_open excuses the failed start.
        unsigned type = 0;
        // The probe takes the type number straight from sysfs and makes the system call itself, so
        // its answer does not depend on the provider under test.
        std::ifstream("/sys/bus/event_source/devices/msr/type") >> type;
        perf_event_attr attr{};
        attr.type = type;
        attr.size = 120;
        // A pid of -1 with CPU 0 asks to count whichever process runs on that CPU, which commonly
        // needs extra privileges. If this call succeeds, the refused start was the provider's
        // failure and the test fails instead of skipping.
        const int probe = static_cast<int>(syscall(__NR_perf_event_open, &attr, -1, 0, -1, 0));
        ASSERT_LT(probe, 0) << "perf_event_open works, yet the group did not start";
        GTEST_SKIP() << "perf_event_open not permitted for the msr PMU here: " << strerror(errno);
    }
    zur_counter_value_t value[1] = {};
    ASSERT_TRUE(record->read_counter_group_values(group, value));
    const uint64_t first = value[0].u64;
    // Starting equal to the first reading makes the loop condition true, so a second reading is
    // taken.
    uint64_t later = first;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    // Reading repeats until the value rises: with first at 100, another 100 reads again and 101
    // ends the loop. The deadline uses the steady clock, so a stuck counter fails after five
    // seconds instead of hanging.
    while (later <= first && std::chrono::steady_clock::now() < deadline) {
        ASSERT_TRUE(record->read_counter_group_values(group, value));
        later = value[0].u64;
    }
    EXPECT_GT(later, first);
    EXPECT_TRUE(record->stop_counter_group(group, nullptr));
    // The order matters: the group goes first, then the provider, and the library last, because
    // the record's callbacks are code inside it and the record is freed at unload.
    zur_destroy_counter_group(group);
    record->finalize(record);
    dlclose(handle);
}

} // namespace
