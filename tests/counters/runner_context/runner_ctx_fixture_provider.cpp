// Fixture event provider for the runner context tests: one event type
// "sample" {uint64 value}; every progress writes one event whose value is
// the call number. Counts its callbacks for the test to read.

#include <cstdlib>
#include <cstring>

#include "common/zur_dict.h"
#include "data/zur_data_serializer.h"
#include "data/zur_provider.h"
#include "data/zur_type_system.h"

#define FIXTURE_EXPORT extern "C" __attribute__((visibility("default")))

// The test casts the pointer from runner_ctx_fixture_counts to a struct of its own with the same
// members, so order, types and array size have to be changed in both places.
struct FixtureCounts {
    int constructs;
    int initializes;
    int starts;
    int progresses;
    int stops;
    int finalizes;
    char option_seen[64]; // value of "fixture-key" given to the constructor
};

namespace {

// Lives in the library's static storage: the counts start at zero when the library is loaded and
// add up until it is unloaded. The constructor does not reset them.
FixtureCounts g_counts;
#ifndef FIXTURE_NO_CONSTRUCTORS
zur_event_provider_t g_record;
#endif

#ifndef FIXTURE_NO_CONSTRUCTORS
bool Initialize(zur_event_provider_t*, zur_type_system_t* ts, struct ev_loop*, zur_push_data_cb_t)
{
    ++g_counts.initializes;
    zur_schema_t* schema = zur_type_system_add_schema(ts, "runner_ctx_fixture", 1, nullptr);
    const zur_type_field_info_t field = {"value", "call number", "uint64_t", 0, 1};
    // Fails if the schema could not be added or the type was refused.
    return schema && zur_schema_add_type(schema, "sample", &field, 1, nullptr) == 0;
}

bool Start(zur_event_provider_t*)
{
    ++g_counts.starts;
    return true;
}

int Progress(zur_event_provider_t*, uint16_t, zur_data_serializer_t* serializer, zur_type_system_t*)
{
    // The count goes up before the buffer is checked, so a call without a buffer uses up a number
    // too. The third call writes the value 3 with timestamp 1003.
    const uint64_t value = static_cast<uint64_t>(++g_counts.progresses);
    if (!serializer->buffer) return ZUR_PROGRESS_MORE_DATA;
    // One event is written per call; another result means it did not go in, and the caller is
    // asked to come back.
    return zur_data_serializer_write_events_ts(serializer, 0, 0, &value, 1, 1000 + value) == 1
               ? ZUR_PROGRESS_SUCCESS
               : ZUR_PROGRESS_MORE_DATA;
}

bool Stop(zur_event_provider_t*)
{
    ++g_counts.stops;
    return true;
}

void Finalize(zur_event_provider_t*)
{
    ++g_counts.finalizes;
}
#endif

} // namespace

FIXTURE_EXPORT FixtureCounts* runner_ctx_fixture_counts()
{
    return &g_counts;
}

FIXTURE_EXPORT bool zur_register_logger(void*)
{
    return true;
}

#ifndef FIXTURE_NO_CONSTRUCTORS
FIXTURE_EXPORT zur_event_provider_t* construct_event_provider(const zur_custom_options* options)
{
    ++g_counts.constructs;
    const char* seen = options ? zur_dict_get(options, "fixture-key") : nullptr;
    // Copies at most 63 characters, so the last byte keeps the zero it has from static storage. A
    // missing option is stored as an empty string.
    std::strncpy(g_counts.option_seen, seen ? seen : "", sizeof(g_counts.option_seen) - 1);
    // Callbacks that are not assigned below stay null. The record is static, so the caller gets a
    // pointer it must not free.
    std::memset(&g_record, 0, sizeof(g_record));
    g_record.name = "runner_ctx_fixture";
    g_record.description = "runner context fixture";
    g_record.initialize = &Initialize;
    g_record.start = &Start;
    g_record.progress = &Progress;
    g_record.stop = &Stop;
    g_record.finalize = &Finalize;
    return &g_record;
}
#endif
