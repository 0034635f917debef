// One fixture provider file per loader case, built from this source with
// FIXTURE_* switches: which constructors it exports, what they return and
// the names of its records. Groups are released by the host (no
// free_counter_group), since it made their counter copies.

#include <cstdlib>
#include <cstring>

#include "data/zur_provider.h"

// C linkage keeps the exported names unmangled, so they can be looked up by plain text; default
// visibility exports them even in a build that hides symbols.
#define FIXTURE_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

#if defined(FIXTURE_COUNTER_NAME) && !defined(FIXTURE_COUNTER_NULL)
// The lambda runs once at load time, which allows setting fields by name and leaves the others
// zero. The counter name is pasted from the switch: "abc" becomes "abc_value". The const_casts
// point at literals, so these texts must not be written or freed.
zur_counter_info_t g_counter = [] {
    zur_counter_info_t info{};
    info.name = const_cast<char*>(FIXTURE_COUNTER_NAME "_value");
    info.description = const_cast<char*>("fixture counter");
    info.units = const_cast<char*>("");
    info.data_type = ZUR_DATA_TYPE_UINT64;
    return info;
}();
// One pointer, matching num_counters = 1 in the component below; the two have to change together.
zur_counter_info_t* g_counters[] = {&g_counter};
zur_component_t g_component = [] {
    zur_component_t component{};
    component.name = const_cast<char*>("comp");
    component.description = const_cast<char*>("fixture component");
    component.enabled = true;
    component.num_counters = 1;
    component.counters = g_counters;
    return component;
}();
zur_component_t* g_components[] = {&g_component};

// Ignores the component and returns a zeroed group with one counter set. Its counters are not
// filled in here, yet ReadGroup walks them, so the host must do that before the first read.
zur_counter_group_t* CreateGroup(const zur_component_t*)
{
    auto* group = static_cast<zur_counter_group_t*>(std::calloc(1, sizeof(zur_counter_group_t)));
    if (group) group->num_counter_sets = 1;
    return group;
}

bool StartGroup(zur_counter_group_t*)
{
    return true;
}

bool StopGroup(zur_counter_group_t*, zur_counter_value_t*)
{
    return true;
}

// Writes the single byte 42 at each counter's byte offset. The remaining bytes of a 64-bit value
// stay as the caller's buffer had them.
bool ReadGroup(zur_counter_group_t* group, zur_counter_value_t* values)
{
    for (uint32_t i = 0; i < group->num_counters; ++i)
        reinterpret_cast<uint8_t*>(values)[group->counters[i]->offset] = 42;
    return true;
}

zur_provider_t g_counter_provider;
int g_counter_finalized = 0;

// Only counts the call: the provider, component and counter are static objects, so there is
// nothing to release.
void FinalizeCounters(zur_provider_t*)
{
    ++g_counter_finalized;
}
#endif

#if defined(FIXTURE_EVENT_NAME)
zur_event_provider_t g_event_provider;

bool InitializeEvents(zur_event_provider_t*, zur_type_system_t*, struct ev_loop*, zur_push_data_cb_t)
{
    return true;
}

bool StartEvents(zur_event_provider_t*)
{
    return true;
}

// Reports success without touching the serializer, so this provider delivers no events.
int ProgressEvents(zur_event_provider_t*, uint16_t, zur_data_serializer_t*, zur_type_system_t*)
{
    return ZUR_PROGRESS_SUCCESS;
}

bool StopEvents(zur_event_provider_t*)
{
    return true;
}
#endif

} // namespace

// Accepts any logger context and ignores it, as nothing in this fixture logs.
FIXTURE_EXPORT bool zur_register_logger(void*)
{
    return true;
}

#if defined(FIXTURE_COUNTER_NAME)
FIXTURE_EXPORT zur_provider_t* construct_counter_provider(const zur_options_t*)
{
#if defined(FIXTURE_COUNTER_NULL)
    // The constructor is exported but yields no provider, a different case from a file that lacks
    // the symbol.
    return nullptr;
#else
    // Clearing first leaves every callback not assigned below null, free_counter_group among them.
    // The object is static, so a second call resets and returns the same provider.
    std::memset(&g_counter_provider, 0, sizeof(g_counter_provider));
    g_counter_provider.initialized = 1;
    g_counter_provider.name = FIXTURE_COUNTER_NAME;
    g_counter_provider.description = "fixture counter provider";
    g_counter_provider.num_components = 1;
    g_counter_provider.components = g_components;
    g_counter_provider.finalize = &FinalizeCounters;
    g_counter_provider.create_counter_group = &CreateGroup;
    g_counter_provider.start_counter_group = &StartGroup;
    g_counter_provider.stop_counter_group = &StopGroup;
    g_counter_provider.read_counter_group_values = &ReadGroup;
    return &g_counter_provider;
#endif
}
#endif

#if defined(FIXTURE_EVENT_NAME)
FIXTURE_EXPORT zur_event_provider_t* construct_event_provider(const zur_custom_options*)
{
    std::memset(&g_event_provider, 0, sizeof(g_event_provider));
    g_event_provider.version = 1;
    g_event_provider.name = FIXTURE_EVENT_NAME;
    g_event_provider.description = "fixture event provider";
    g_event_provider.initialize = &InitializeEvents;
    g_event_provider.start = &StartEvents;
    g_event_provider.progress = &ProgressEvents;
    g_event_provider.stop = &StopEvents;
    return &g_event_provider;
}
#endif
