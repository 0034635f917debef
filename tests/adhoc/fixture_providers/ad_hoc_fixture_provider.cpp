// Fixture event provider for the ad-hoc tests: one event type "sample"
// {uint64 value}, one event per progress. Built as a sampled provider and,
// with FIXTURE_SELF_MANAGED, as one that samples by itself and asks to be
// stopped after one second.

#include <cstring>

#include "common/zur_dict.h"
#include "data/zur_data_serializer.h"
#include "data/zur_provider.h"
#include "data/zur_type_system.h"

#define FIXTURE_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

zur_event_provider_t g_record;
uint64_t g_calls = 0;

bool Initialize(zur_event_provider_t*, zur_type_system_t* ts, struct ev_loop*, zur_push_data_cb_t)
{
    zur_schema_t* schema = zur_type_system_add_schema(ts, "ad_hoc_fixture", 1, nullptr);
    const zur_type_field_info_t field = {"value", "call number", "uint64_t", 0, 1};
    return schema && zur_schema_add_type(schema, "sample", &field, 1, nullptr) == 0;
}

bool Start(zur_event_provider_t*)
{
    return true;
}

int Progress(zur_event_provider_t*, uint16_t, zur_data_serializer_t* serializer, zur_type_system_t*)
{
    const uint64_t value = ++g_calls;
    if (!serializer->buffer) return ZUR_PROGRESS_MORE_DATA;
    return zur_data_serializer_write_events_ts(serializer, 0, 0, &value, 1, 1000 + value) == 1
               ? ZUR_PROGRESS_SUCCESS
               : ZUR_PROGRESS_MORE_DATA;
}

bool Stop(zur_event_provider_t*)
{
    return true;
}

void Finalize(zur_event_provider_t*) {}

#ifdef FIXTURE_SELF_MANAGED
bool PageHint(zur_event_provider_t*, uint16_t, zur_page_hint_t* hint)
{
    hint->self_managed = 1;
    hint->auto_stop_timeout = 1;
    return true;
}
#endif

} // namespace

FIXTURE_EXPORT bool zur_register_logger(void*)
{
    return true;
}

FIXTURE_EXPORT zur_event_provider_t* construct_event_provider(const zur_custom_options*)
{
    std::memset(&g_record, 0, sizeof(g_record));
    g_record.name = "ad_hoc_fixture";
    g_record.description = "ad-hoc fixture";
    g_record.initialize = &Initialize;
    g_record.start = &Start;
    g_record.progress = &Progress;
    g_record.stop = &Stop;
    g_record.finalize = &Finalize;
#ifdef FIXTURE_SELF_MANAGED
    g_record.get_page_hint = &PageHint;
#endif
    return &g_record;
}
