// The loader against a root of fixture provider files, one per case,
// crossed with a table of enable/disable options.

#include <gtest/gtest.h>

#include <cstdlib>
#include <initializer_list>
#include <map>
#include <string>
#include <vector>

#include "common/captured_log.h"
#include "common/zur_string_array.h"
#include "counters/zur_counters_meta_plugin.h"
#include "counters/zur_plugin_loader.h"
#include "counters/zur_plugin_manager_state.h"

namespace {

using zur::test::CapturedLog;
using Names = std::vector<std::string>;

// Root of the fixture tree under the build directory. The loader finds it through ZUR_ROOT, which
// SetUp sets.
const std::string kRoot = std::string(ZUR_TEST_BUILD_DIR) + "/tests/provider_root";
// Ends in a slash so that a file name can be appended to it directly, or cut from the front of a
// full path.
const std::string kDir = kRoot + "/lib/providers/";

// Builds a list that the caller must free. Appending takes the address of the pointer and may
// replace it, so the value to return is the one left after the last append.
zur_string_array_t* MakeList(std::initializer_list<const char*> items)
{
    zur_string_array_t* list = zur_init_string_array();
    for (const char* item : items)
        zur_append_string_array(&list, item);
    return list;
}

// Options whose lists are freed with it.
struct Options {
    zur_options_t record{};
    Options(bool enable_absent, std::initializer_list<const char*> enable, bool disable_absent,
            std::initializer_list<const char*> disable, bool exact, bool explicitly)
    {
        // An absent list stays null and {} becomes a list without entries. The loader tells the
        // two apart: absent means nothing was specified, while an empty list was given but names
        // nobody.
        if (!enable_absent) record.enabled_providers = MakeList(enable);
        if (!disable_absent) record.disabled_providers = MakeList(disable);
        record.exact_plugin_match = exact;
        record.enable_explicitly = explicitly;
    }
    // Frees the lists the record holds at this point, including one that pruning has edited. Tests
    // declare Options ahead of the manager and destroy the manager by hand, so the lists outlast
    // it.
    ~Options()
    {
        zur_free_string_array(record.enabled_providers);
        zur_free_string_array(record.disabled_providers);
    }
};

// Plug-in names in registration order, with the meta-plug-in first. Equal names are kept, so a
// record exported by two files shows up twice.
Names ContextNames(const zur_plugin_manager_t* manager)
{
    Names names;
    for (uint8_t i = 0; i < manager->num_contexts; ++i)
        names.push_back(manager->contexts[i]->plugin->name);
    return names;
}

// Counter providers get no context of their own; they hang on the collector inside the
// meta-plug-in, so their names are read from there.
Names CounterNames(const zur_plugin_manager_t* manager)
{
    Names names;
    const zur_collector_t* collector = zur_counters_plugin_collector(manager->counters_plugin);
    for (uint32_t i = 0; i < collector->num_providers; ++i)
        names.push_back(collector->providers[i]->name);
    return names;
}

// Status entries, file paths shortened to their file name.
std::map<std::string, std::string> Statuses(const zur_plugin_manager_t* manager)
{
    std::map<std::string, std::string> statuses;
    // Held for the whole walk, so the table cannot change under the loop or while a message is
    // being copied.
    std::lock_guard<std::mutex> lock(zur::plugins::ProviderStatusTable::StatusMutex());
    manager->provider_status.ForEach([&](const std::string& key, const zur_provider_info_t& info) {
        // Files that failed are listed by full path and loaded providers by name. Cutting the
        // directory leaves libfx_broken_provider.so, so the expected table does not depend on the
        // build location.
        std::string name = key.rfind(kDir, 0) == 0 ? key.substr(kDir.size()) : key;
        std::string text = zur_provider_run_status_to_string(info.status);
        // The message of a file that was not found is the dynamic loader's own text, which differs
        // between systems, so it is left out of the comparison.
        if (info.status != ZUR_PROVIDER_NOT_FOUND && info.status_message)
            text += std::string(":") + info.status_message;
        statuses[name] = text;
    });
    return statuses;
}

// Points the loader at the fixture files through ZUR_ROOT and takes the variable away afterwards,
// so later tests in the process do not scan them.
class PluginLoader : public ::testing::Test {
protected:
    void SetUp() override
    {
        setenv("ZUR_ROOT", kRoot.c_str(), 1);
        CapturedLog::install();
    }
    void TearDown() override { unsetenv("ZUR_ROOT"); }
};

// Expected table when all files are tried. The map holds one entry per name, so fx_event_rec,
// registered by two files, appears once. A file that exports both kinds of provider adds two
// entries, and a file that fails appears under its own name.
const std::map<std::string, std::string> kAllStatuses = {
    {"Counters provider", "created"},
    {"fx_both_counters", "running:Running"},
    {"fx_both_events", "created"},
    {"fx_counter_rec", "running:Running"},
    {"fx_event_rec", "created"},
    {"libfx_broken_provider.so", "not found"},
    {"libfx_nullctor_provider.so", "failed:Initialization failed"},
};

// Loads the same files under each set of options and compares contexts, counter providers,
// statuses and open handles. The handle count is the number of providers minus one when the file
// with both constructors was loaded: without options that is 3 + 2 - 1 = 4.
TEST_F(PluginLoader, FixtureFilesCrossedWithOptions)
{
    using L = std::initializer_list<const char*>;
    struct Case {
        const char* label;
        // When false, the manager is never given options, which has to load the same files as
        // enabling "*".
        bool with_options;
        bool enable_absent;
        // An initializer_list does not own its elements. They live as long as the cases array,
        // because that array is brace-initialised in place; a Case copied out of it would be left
        // pointing at dead storage.
        L enable;
        bool disable_absent;
        L disable;
        bool exact;
        bool explicitly;
        Names contexts; // after the meta-plug-in
        Names counters;
        std::map<std::string, std::string> statuses;
    };
    // fx_event_rec is there twice because two files export it. Disabling fx_dupe removes one of
    // them and leaves the other, as the third case shows.
    const Names kAllContexts = {"fx_both_events", "fx_event_rec", "fx_event_rec"};
    const Names kAllCounters = {"fx_both_counters", "fx_counter_rec"};
    // Works on its own copy of the map, so the shared table stays complete for the other cases.
    auto without = [](std::map<std::string, std::string> all, std::initializer_list<const char*> keys) {
        for (const char* key : keys)
            all.erase(key);
        return all;
    };
    // Entries select files by short name, while the expected lists hold the names of the records
    // inside. "fx_count" is no whole name, so it finds nothing under exact matching and fx_counter
    // under substring matching. "fx_both.comp" loads its provider just when explicit enabling is
    // set. A name in both lists stays disabled.
    const Case cases[] = {
        {"no options", false, true, {}, true, {}, false, false, kAllContexts, kAllCounters, kAllStatuses},
        {"enable list only",
         true,
         false,
         {"*"},
         true,
         {},
         true,
         false,
         kAllContexts,
         kAllCounters,
         kAllStatuses},
        // One disable entry must not disable the others under exact matching.
        {"default enable, one disabled",
         true,
         false,
         {"*"},
         false,
         {"fx_dupe"},
         true,
         false,
         {"fx_both_events", "fx_event_rec"},
         kAllCounters,
         kAllStatuses},
        {"exact names",
         true,
         false,
         {"fx_counter", "fx_event"},
         false,
         {},
         true,
         false,
         {"fx_event_rec"},
         {"fx_counter_rec"},
         without(kAllStatuses, {"fx_both_counters", "fx_both_events", "libfx_broken_provider.so",
                                "libfx_nullctor_provider.so"})},
        {"exact needs whole names",
         true,
         false,
         {"fx_count"},
         false,
         {},
         true,
         false,
         {},
         {},
         {{"Counters provider", "created"}}},
        {"substring",
         true,
         false,
         {"fx_count"},
         false,
         {},
         false,
         false,
         {},
         {"fx_counter_rec"},
         {{"Counters provider", "created"}, {"fx_counter_rec", "running:Running"}}},
        {"component entry, explicit",
         true,
         false,
         {"fx_both.comp"},
         false,
         {},
         true,
         true,
         {"fx_both_events"},
         {"fx_both_counters"},
         {{"Counters provider", "created"},
          {"fx_both_counters", "running:Running"},
          {"fx_both_events", "created"}}},
        {"component entry, not explicit",
         true,
         false,
         {"fx_both.comp"},
         false,
         {},
         true,
         false,
         {},
         {},
         {{"Counters provider", "created"}}},
        {"disabled wins",
         true,
         false,
         {"fx_event", "fx_counter"},
         false,
         {"fx_event"},
         true,
         false,
         {},
         {"fx_counter_rec"},
         {{"Counters provider", "created"}, {"fx_counter_rec", "running:Running"}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        // Built afresh for each case and released at the end of the loop body, after the manager
        // that used it is gone.
        Options options(c.enable_absent, c.enable, c.disable_absent, c.disable, c.exact, c.explicitly);
        zur_plugin_manager_t* manager = zur_create_plugin_manager(1 << 20, 1 << 20);
        ASSERT_NE(manager, nullptr);
        if (c.with_options) zur_plugin_manager_set_options(manager, &options.record);
        EXPECT_TRUE(zur_plugin_manager_load_plugins(manager));
        // The meta-plug-in is registered whatever the options say, so a case lists just what
        // follows it.
        Names contexts = {ZUR_COUNTERS_PLUGIN_NAME};
        contexts.insert(contexts.end(), c.contexts.begin(), c.contexts.end());
        EXPECT_EQ(ContextNames(manager), contexts);
        EXPECT_EQ(CounterNames(manager), c.counters);
        EXPECT_EQ(Statuses(manager), c.statuses);
        // A file with both constructors keeps one handle.
        EXPECT_EQ(manager->num_libraries,
                  c.contexts.size() + c.counters.size() -
                      ((c.contexts.size() && c.contexts[0] == "fx_both_events") ? 1 : 0));
        zur_destroy_plugin_manager(manager);
    }
}

TEST_F(PluginLoader, FailureModesAreLoggedWithFileAndReason)
{
    // No options are set, so all fixture files are tried, and loading still returns true although
    // some of them fail.
    zur_plugin_manager_t* manager = zur_create_plugin_manager(1 << 20, 1 << 20);
    ASSERT_TRUE(zur_plugin_manager_load_plugins(manager));
    EXPECT_EQ(
        CapturedLog::count("[plugins] no provider exported by library " + kDir + "libfx_noctor_provider.so"),
        1u);
    EXPECT_EQ(CapturedLog::count("[plugins] Could not construct '" + kDir +
                                 "libfx_nullctor_provider.so' counters provider."),
              1u);
    // Compared by prefix, because the dynamic loader's own wording follows the colon.
    EXPECT_EQ(
        CapturedLog::count_prefix("[plugins] could not open library " + kDir + "libfx_broken_provider.so: "),
        1u);
    EXPECT_EQ(CapturedLog::count("[plugins] Successfully registered plugin logger (" + kDir +
                                 "libfx_event_provider.so)"),
              1u);
    EXPECT_EQ(CapturedLog::count("[plugins] loaded counter provider 'fx_counter_rec' from '" + kDir +
                                 "libfx_counter_provider.so'"),
              1u);
    // Counts the files found by name before any is opened, so the ones that later fail are
    // included.
    EXPECT_EQ(CapturedLog::count("[plugins] 7 files matched provider plug-in pattern."), 1u);
    // A library that never opened has no provider name, so its status is filed under the full
    // path.
    const zur_provider_info_t* broken =
        zur_plugin_manager_get_provider_info(manager, (kDir + "libfx_broken_provider.so").c_str());
    ASSERT_NE(broken, nullptr);
    ASSERT_NE(broken->status_message, nullptr); // the loader's own error text
    EXPECT_NE(std::string(broken->status_message).find("libfx_broken_provider.so"), std::string::npos);
    zur_destroy_plugin_manager(manager);
}

TEST_F(PluginLoader, NoMatchingFileLoadsNothingAndTriesNoMediator)
{
    // Replaces the root set in SetUp with a directory that has no provider files. The remote entry
    // must not set off the mediators in that case: no library is tried, the load still succeeds,
    // and the meta-plug-in stays the sole context.
    setenv("ZUR_ROOT", (kRoot + "/nowhere").c_str(), 1);
    Options options(false, {"grpc.remote"}, true, {}, true, false);
    zur_plugin_manager_t* manager = zur_create_plugin_manager(1 << 20, 1 << 20);
    zur_plugin_manager_set_options(manager, &options.record);
    EXPECT_TRUE(zur_plugin_manager_load_plugins(manager));
    EXPECT_EQ(manager->num_contexts, 1u);
    EXPECT_EQ(CapturedLog::count("[plugins] No provider found"), 1u);
    EXPECT_EQ(CapturedLog::count_prefix("[plugins] loading provider library"), 0u);
    zur_destroy_plugin_manager(manager);
}

TEST_F(PluginLoader, RemoteEntriesTryTheMediatorsOncePerEntry)
{
    // One remote entry is enough to bring in the mediators, but they are then tried for all three
    // entries and not just for that one. Hence three attempts for the counters library and three
    // for the events library.
    Options options(false, {"fx_event", "grpc.remote", "fx_counter"}, true, {}, true, false);
    zur_plugin_manager_t* manager = zur_create_plugin_manager(1 << 20, 1 << 20);
    zur_plugin_manager_set_options(manager, &options.record);
    EXPECT_TRUE(zur_plugin_manager_load_plugins(manager));
    EXPECT_EQ(CapturedLog::count("[plugins] loading provider library '" + kDir +
                                 "libcounters_kmv_mediator_provider.so'"),
              3u);
    EXPECT_EQ(CapturedLog::count("[plugins] loading provider library '" + kDir +
                                 "libevents_kmv_mediator_provider.so'"),
              3u);
    zur_destroy_plugin_manager(manager);
}

TEST_F(PluginLoader, FullManagerOpensNoFurtherFile)
{
    zur_plugin_manager_t* manager = zur_create_plugin_manager(1 << 20, 1 << 20);
    // The added contexts all point at this one record. It is static, so it outlives the manager
    // that refers to it.
    static zur_event_provider_t filler{};
    filler.name = "filler";
    while (manager->num_contexts < ZUR_PLUGIN_MANAGER_MAX_CONTEXTS)
        ASSERT_TRUE(zur_plugin_manager_append_provider(manager, &filler));
    // Drops whatever was logged while filling up, so the counts below belong to the one load that
    // follows.
    CapturedLog::clear();
    // The limit is checked before the file is touched: the call fails with the limit message, and
    // no loading line appears.
    EXPECT_FALSE(zur_plugin_manager_load_library(manager, (kDir + "libfx_event_provider.so").c_str()));
    EXPECT_EQ(CapturedLog::count("[plugins] maximum number of plugins (255) exceeded"), 1u);
    EXPECT_EQ(CapturedLog::count_prefix("[plugins] loading provider library"), 0u);
    zur_destroy_plugin_manager(manager);
}

TEST_F(PluginLoader, OpenFailureExitsWhenAsked)
{
    // In this style the child process runs the test binary again from the start instead of
    // continuing from a bare fork, which matters if other threads exist.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // Runs in the child process. If the load returned instead of ending the process, exit(0) would
    // follow and the expected code 1 would not match, so the test would fail.
    EXPECT_EXIT(
        {
            zur_plugin_manager_t* manager = zur_create_plugin_manager(1 << 20, 1 << 20);
            zur_plugin_manager_set_exit_on_load_error(manager, true);
            zur_plugin_manager_load_library(manager, (kDir + "libfx_broken_provider.so").c_str());
            std::exit(0);
        },
        ::testing::ExitedWithCode(1), "");
}

TEST_F(PluginLoader, ResolvingFoldsVirtualNamesIntoPython)
{
    Options options(false, {"inventory", "a", "inventory_vesk", "python", "b"}, true, {}, true, false);
    // inventory, inventory_vesk and python all resolve to python, which appears once at the place
    // of the first of them, and the other names keep their order. The result is a list of its own
    // that the caller frees.
    zur_string_array_t* resolved = _zur_plugin_manager_resolve_providers(&options.record);
    ASSERT_NE(resolved, nullptr);
    Names names(resolved->strings, resolved->strings + resolved->count);
    EXPECT_EQ(names, (Names{"python", "a", "b"}));
    zur_free_string_array(resolved);
    // Without an enable list, or without options at all, there is nothing to resolve and the
    // answer is null, which differs from an empty list.
    Options absent(true, {}, true, {}, true, false);
    EXPECT_EQ(_zur_plugin_manager_resolve_providers(&absent.record), nullptr);
    EXPECT_EQ(_zur_plugin_manager_resolve_providers(nullptr), nullptr);
}

// The same six entries are pruned under three settings. "fx_cou" survives just where substrings
// match, as a part of fx_counter, and "fx_both.comp" just with explicit enabling. The remote and
// the inventory entry stay in all three cases, though neither is the name of a fixture file.
TEST_F(PluginLoader, PruningDropsNamesNoFileServes)
{
    struct Case {
        bool exact;
        bool explicitly;
        Names kept;
    };
    const Case cases[] = {
        {true, false, {"fx_counter", "grpc.remote", "inventory"}},
        {false, false, {"fx_counter", "fx_cou", "grpc.remote", "inventory"}},
        {true, true, {"fx_counter", "grpc.remote", "inventory", "fx_both.comp"}},
    };
    for (const Case& c : cases) {
        Options options(false,
                        {"fx_counter", "fx_cou", "missing", "grpc.remote", "inventory", "fx_both.comp"}, true,
                        {}, c.exact, c.explicitly);
        CapturedLog::clear();
        zur_plugin_manager_prune_invalid_providers(&options.record);
        // Pruning edits the record's own list, so the list is read back from the record
        // afterwards.
        const zur_string_array_t* list = options.record.enabled_providers;
        EXPECT_EQ(Names(list->strings, list->strings + list->count), c.kept);
        EXPECT_EQ(CapturedLog::count("[plugins] enabled provider 'missing' not found"), 1u);
    }
}

} // namespace

namespace {

// Page sink whose first argument is the vector to fill. Returning true accepts the page.
bool TakePage(void* pages, zur_data_page_t* page)
{
    static_cast<std::vector<zur_data_page_t*>*>(pages)->push_back(page);
    return true;
}

// Takes a counter provider from a file on disk through to a value in a page: load, give the
// collector its schema, choose the counters, initialise, start, tick. It has to keep that order,
// because setting up counters needs both the loaded provider and the schema.
TEST_F(PluginLoader, LoadedCounterProvidersAreReadOnTheTick)
{
    Options options(false, {"fx_counter"}, false, {}, true, false);
    zur_plugin_manager_t* manager = zur_create_plugin_manager(4096, 4096);
    zur_plugin_manager_set_options(manager, &options.record);
    ASSERT_TRUE(zur_plugin_manager_load_plugins(manager));
    zur_type_system_t* type_system = zur_create_type_system();
    zur_collector_t* collector = zur_counters_plugin_collector(manager->counters_plugin);
    ASSERT_TRUE(zur_collector_set_schema(collector, type_system->counters_schema));
    zur_string_array_t* all = MakeList({"*"});
    ASSERT_TRUE(zur_collector_setup_counters(collector, all, nullptr, ZUR_NAME_MATCHING_WILDCARD, false));
    zur_free_string_array(all);
    ASSERT_TRUE(zur_plugin_manager_initialize(manager, type_system, nullptr));
    ASSERT_TRUE(zur_plugin_manager_start(manager));
    std::vector<zur_data_page_t*> pages;
    zur_plugin_manager_progress(manager, &TakePage, &pages);
    // A single tick leaves the small page mostly empty, so it would not be handed over by itself.
    // The forced feed passes it on, and it is the one page expected.
    EXPECT_TRUE(zur_plugin_manager_force_feed(manager, &TakePage, &pages));
    ASSERT_EQ(pages.size(), 1u);
    const auto* block = reinterpret_cast<const zur_counters_data_t*>(
        reinterpret_cast<const uint8_t*>(pages[0]) + ZUR_DATA_PAGE_HEADER_SIZE);
    EXPECT_EQ(std::string(block->magic, 4), "ZURD");
    // The pages belong to the manager, so the block is examined before the teardown below begins.
    EXPECT_EQ(block->values[0].u64, 42u);
    EXPECT_TRUE(zur_plugin_manager_stop(manager));
    // The counters schema's groups point into the plug-in: the type system
    // goes before the manager closes the file.
    zur_destroy_type_system(type_system);
    zur_destroy_plugin_manager(manager);
}

} // namespace
