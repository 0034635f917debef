// Fixture event provider for the collector's end-to-end filter runs: one
// event type "tick_event" {uint64 value} written on every progress into a
// source whose tag is "evt".

#include <cstring>

#include "data/zur_data_serializer.h"
#include "data/zur_provider.h"
#include "data/zur_source.h"
#include "data/zur_type_system.h"

// Gives the entry points unmangled names and keeps them visible when the library is built with
// hidden symbols.
#define FIXTURE_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

// Static storage keeps the record valid after the constructor returns; the caller does not own it.
zur_event_provider_t g_record;
uint64_t g_calls = 0;

bool Initialize(zur_event_provider_t*, zur_type_system_t* ts, struct ev_loop*, zur_push_data_cb_t)
{
    zur_schema_t* schema = zur_type_system_add_schema(ts, "tagged_fixture", 1, nullptr);
    const zur_type_field_info_t field = {"value", "call number", "uint64_t", 0, 1};
    // A null schema short-circuits, so the type is never added to a missing schema.
    return schema && zur_schema_add_type(schema, "tick_event", &field, 1, nullptr) == 0;
}

bool Start(zur_event_provider_t*)
{
    return true;
}

int Progress(zur_event_provider_t*, uint16_t, zur_data_serializer_t* serializer, zur_type_system_t*)
{
    // Returning before the increment keeps a call without a buffer from using up a number; the
    // first value tried is 1.
    if (!serializer->buffer) return ZUR_PROGRESS_MORE_DATA;
    const uint64_t value = ++g_calls;
    // Exactly one event must be written. Otherwise more room is requested, and the next call
    // carries a new number.
    return zur_data_serializer_write_events(serializer, 0, 0, &value, 1) == 1 ? ZUR_PROGRESS_SUCCESS
                                                                              : ZUR_PROGRESS_MORE_DATA;
}

bool Stop(zur_event_provider_t*)
{
    return true;
}

void Finalize(zur_event_provider_t*) {}

zur_source_array_t* Sources(zur_event_provider_t*)
{
    return zur_create_default_source_array("evt");
}

} // namespace

FIXTURE_EXPORT bool zur_register_logger(void*)
{
    return true;
}

FIXTURE_EXPORT zur_event_provider_t* construct_event_provider(const zur_custom_options*)
{
    // Clearing first leaves every callback not assigned below null. The call counter is not reset
    // here.
    std::memset(&g_record, 0, sizeof g_record);
    g_record.name = "tagged_fixture";
    g_record.description = "events under the tag evt";
    g_record.initialize = &Initialize;
    g_record.start = &Start;
    g_record.progress = &Progress;
    g_record.stop = &Stop;
    g_record.finalize = &Finalize;
    g_record.get_sources = &Sources;
    return &g_record;
}
