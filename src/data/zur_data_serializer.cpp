#include "data/zur_data_serializer.h"

#include <atomic>
#include <string.h>

#include "common/zur_log.h"
#include "common/zur_timestamp.h"

namespace {

constexpr uint64_t kHeaderSize = ZUR_EVENT_HEADER_SIZE;
constexpr uint64_t kZeroSizeLogIntervalUsec = 9999999;

std::atomic<uint64_t> g_last_zero_size_write_log{0};
std::atomic<uint64_t> g_last_zero_size_capacity_log{0};

const zur_schema_t* EventSchema(const zur_data_serializer_t* s, uint8_t schema_index)
{
    if (!s->type_system || schema_index >= s->type_system->num_schemas) return nullptr;
    return s->type_system->schemas[schema_index + 1];
}

uint64_t TypeSize(const zur_schema_t* schema, uint8_t type_index)
{
    if (!schema || type_index >= schema->num_types || !schema->types[type_index]) return 0;
    return schema->types[type_index]->size;
}

// "schema %s type index %u size is zero", at most once per ten seconds for
// each caller's clock.
void LogZeroSize(std::atomic<uint64_t>& last, const zur_schema_t* schema, uint8_t type_index)
{
    if (!zur_log_enabled(ZUR_LOG_LEVEL_ERROR)) return;
    const uint64_t now = zur_take_timestamp();
    uint64_t previous = last.load(std::memory_order_relaxed);
    if (now <= previous + kZeroSizeLogIntervalUsec) return;
    if (!last.compare_exchange_strong(previous, now, std::memory_order_relaxed)) return;
    zur_log_error("schema %s type index %u size is zero", schema ? schema->schema_id_str : "", type_index);
}

// Stored field by field straight into the page: assembling the header in a
// local first costs a store-forwarding stall on every write.
inline void WriteHeader(uint8_t* at, uint64_t timestamp, uint8_t schema_index, uint8_t type_index,
                        uint8_t num_events)
{
    static_assert(offsetof(zur_event_header_t, timestamp) == 4 &&
                  offsetof(zur_event_header_t, type_index) == 13);
    const uint16_t type = type_index;
    memcpy(at, "ZURE", 4);
    memcpy(at + 4, &timestamp, 8);
    at[12] = schema_index;
    memcpy(at + 13, &type, 2);
    at[15] = num_events;
}

} // namespace

void zur_data_serializer_reset(zur_data_serializer_t* serializer, zur_type_system_t* type_system,
                               zur_data_page_t* page)
{
    if (!serializer) return;
    serializer->type_system = type_system;
    serializer->used = 0;
    if (!page || page->filled_bytes >= page->page_size) {
        serializer->buffer = nullptr;
        serializer->capacity = 0;
        return;
    }
    serializer->buffer = reinterpret_cast<uint8_t*>(page) + page->filled_bytes;
    serializer->capacity = page->page_size - page->filled_bytes;
}

uint32_t zur_data_serializer_write_events_ts(zur_data_serializer_t* serializer, uint8_t schema_index,
                                             uint8_t type_index, const void* events, uint32_t count,
                                             uint64_t timestamp)
{
    if (!serializer || !serializer->buffer || !events || count == 0) return 0;
    const zur_schema_t* schema = EventSchema(serializer, schema_index);
    const uint64_t size = TypeSize(schema, type_index);
    if (size == 0) {
        LogZeroSize(g_last_zero_size_write_log, schema, type_index);
        return 0;
    }
    const uint64_t used = serializer->used;
    const uint64_t capacity = serializer->capacity;
    if (used + kHeaderSize >= capacity) return 0;
    const uint64_t room = capacity - used - kHeaderSize;
    if (room < size) return 0;
    if (count > ZUR_MAX_EVENTS_PER_HEADER) count = ZUR_MAX_EVENTS_PER_HEADER;
    // The common case needs no division, which costs more than the copy of
    // a small batch.
    uint64_t k = uint64_t(count) * size <= room ? count : room / size;
    uint8_t* at = serializer->buffer + used;
    WriteHeader(at, timestamp, schema_index, type_index, static_cast<uint8_t>(k));
    memcpy(at + kHeaderSize, events, k * size);
    serializer->used = used + kHeaderSize + k * size;
    return static_cast<uint32_t>(k);
}

uint32_t zur_data_serializer_write_events(zur_data_serializer_t* serializer, uint8_t schema_index,
                                          uint8_t type_index, const void* events, uint32_t count)
{
    return zur_data_serializer_write_events_ts(serializer, schema_index, type_index, events, count,
                                               zur_take_timestamp());
}

void* zur_data_serializer_get_events_buffer(zur_data_serializer_t* serializer, uint8_t schema_index,
                                            uint8_t type_index, uint8_t count, uint64_t* out_data_size)
{
    if (!serializer || !serializer->buffer) return nullptr;
    const uint64_t data_size = uint64_t(count) * TypeSize(EventSchema(serializer, schema_index), type_index);
    const uint64_t used = serializer->used;
    const uint64_t capacity = serializer->capacity;
    const uint64_t room = used + kHeaderSize < capacity ? capacity - used - kHeaderSize : 0;
    if (used + kHeaderSize > capacity || room < data_size) {
        zur_log_debug("[Data Serializer][%s] Cannot get data buffer. free_space = %zu < data_size = %zu",
                      "zur_data_serializer_get_events_buffer", static_cast<size_t>(room),
                      static_cast<size_t>(data_size));
        return nullptr;
    }
    uint8_t* at = serializer->buffer + used;
    WriteHeader(at, zur_take_timestamp(), schema_index, type_index, count);
    serializer->used = used + kHeaderSize + data_size;
    if (out_data_size) *out_data_size = data_size;
    return at + kHeaderSize;
}

void* zur_data_serializer_reserve_buffer(zur_data_serializer_t* serializer, uint64_t count)
{
    if (!serializer || !serializer->buffer || serializer->used > serializer->capacity ||
        serializer->capacity - serializer->used < count)
        return nullptr;
    void* at = serializer->buffer + serializer->used;
    serializer->used += count;
    return at;
}

uint64_t zur_data_serializer_get_capacity(zur_data_serializer_t* serializer, uint8_t schema_index,
                                          uint8_t type_index)
{
    if (!serializer) return 0;
    const zur_schema_t* schema = EventSchema(serializer, schema_index);
    const uint64_t size = TypeSize(schema, type_index);
    if (size == 0) {
        LogZeroSize(g_last_zero_size_capacity_log, schema, type_index);
        return 0;
    }
    if (serializer->used + kHeaderSize >= serializer->capacity) return 0;
    return (serializer->capacity - serializer->used - kHeaderSize) / size;
}
