#pragma once

// The block walk shared by the page serializers. It never reads past the
// filled part of the page (nor past page_size) and always ends: it stops at
// a schemas block shorter than 256 bytes or running past the end, at a
// counters block that does not fit or that no counters schema describes,
// at an events block that the handler could not size (0 consumed), and
// wherever fewer bytes remain than a block header needs. Other block kinds
// are passed over one byte at a time.

#include <stdint.h>

#include <algorithm>
#include <cstring>

#include "data/zur_counter_info.h"
#include "data/zur_counters_schema.h"
#include "data/zur_data_page.h"
#include "data/zur_schema.h"
#include "data/zur_type_system.h"

namespace zur::data::detail {

constexpr uint64_t kBlockMagicSize = 4;

// on_events(header, bytes from the header to the end) returns the bytes it
// consumed; on_counters(block, bytes of the values area) renders a block
// whose values all lie inside the page.
template <typename OnEvents, typename OnCounters>
void WalkPage(const zur_data_page_t* page, const zur_counters_schema_t* counters_schema, OnEvents&& on_events,
              OnCounters&& on_counters)
{
    if (!page) return;
    const uint64_t end = std::min(page->page_size, page->filled_bytes);
    const uint8_t* base = reinterpret_cast<const uint8_t*>(page);
    uint64_t offset = ZUR_DATA_PAGE_HEADER_SIZE;
    while (offset < end) {
        const uint64_t remaining = end - offset;
        if (remaining < kBlockMagicSize) return;
        const uint8_t* block = base + offset;
        switch (zur_data_block_get_type(block)) {
        case ZUR_EVENTS_BLOCK: {
            if (remaining < sizeof(zur_event_header_t)) return;
            const uint64_t consumed =
                on_events(reinterpret_cast<const zur_event_header_t*>(block), remaining);
            if (consumed == 0 || consumed > remaining) return;
            offset += consumed;
            break;
        }
        case ZUR_SCHEMAS_BLOCK: {
            if (remaining < ZUR_SCHEMA_BLOCK_SIZE) return;
            uint16_t size = 0;
            std::memcpy(&size, block + offsetof(zur_schema_block_t, block_size), sizeof size);
            if (size < ZUR_SCHEMA_BLOCK_SIZE || size > remaining) return;
            offset += size;
            break;
        }
        case ZUR_COUNTERS_BLOCK: {
            if (!counters_schema) return;
            const uint64_t need = ZUR_COUNTERS_DATA_HEADER_SIZE + uint64_t{counters_schema->size};
            if (need > remaining) return;
            on_counters(reinterpret_cast<const zur_counters_data_t*>(block), uint64_t{counters_schema->size});
            offset += need;
            break;
        }
        default: offset += 1; break;
        }
    }
}

// Calls on_record(type, record, timestamp) for every whole record of an
// events block and returns the bytes it covers: 0 when the block's schema or
// type is unknown (its record size is then unknown too), else the header and
// the records that fit in `remaining`.
template <typename OnRecord>
uint64_t ForEachEventRecord(const zur_event_header_t* header, const zur_type_system_t* type_system,
                            uint64_t remaining, OnRecord&& on_record)
{
    if (!header || !type_system || remaining < sizeof(zur_event_header_t)) return 0;
    const uint8_t schema_index = header->schema_index;
    if (schema_index >= type_system->num_schemas) return 0;
    const zur_schema_t* schema = type_system->schemas[schema_index + 1];
    if (!schema) return 0;
    const uint16_t type_index = header->type_index & 0xff;
    if (type_index >= schema->num_types || !schema->types[type_index]) return 0;
    const zur_type_definition_t* type = schema->types[type_index];

    uint64_t consumed = sizeof(zur_event_header_t);
    if (header->num_events == 0 || remaining < sizeof(zur_event_header_t) + type->size) return consumed;
    uint64_t timestamp = 0;
    std::memcpy(&timestamp, reinterpret_cast<const uint8_t*>(header) + 4, sizeof timestamp);
    const uint8_t* records = reinterpret_cast<const uint8_t*>(header) + sizeof(zur_event_header_t);
    for (uint32_t i = 0; i < header->num_events; ++i) {
        const uint64_t end = sizeof(zur_event_header_t) + (uint64_t{i} + 1) * type->size;
        if (end > remaining) break;
        on_record(type, records + uint64_t{i} * type->size, timestamp);
        consumed = end;
    }
    return consumed;
}

// Bytes one counter's value takes in the values area.
inline uint64_t CounterValueBytes(const zur_counter_info_t* info)
{
    if (info->data_type == ZUR_DATA_TYPE_UINT128 || info->data_type == ZUR_DATA_TYPE_INT128) return 16;
    if (info->data_type == ZUR_DATA_TYPE_STRING) return info->length;
    return 8;
}

// Bytes of one counter set of a group.
inline uint64_t CounterSetBytes(const zur_counter_group_t* group)
{
    uint64_t bytes = 0;
    for (uint32_t c = 0; c < group->num_counters; ++c)
        if (group->counters[c]) bytes += CounterValueBytes(group->counters[c]);
    return bytes;
}

// The timestamp of a counters block (unaligned).
inline uint64_t CountersTimestamp(const void* block)
{
    uint64_t timestamp = 0;
    std::memcpy(&timestamp, static_cast<const uint8_t*>(block) + 8, sizeof timestamp);
    return timestamp;
}

} // namespace zur::data::detail
