// Writing through an API context: declarations, events, counters records,
// opaque events, blobs and ready blocks into the current page, and the
// page rotation that hands full pages on.

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "common/zur_env.h"
#include "common/zur_log.h"
#include "common/zur_timestamp.h"
#include "counters/zur_api_context_impl.h"
#include "data/zur_counters_schema.h"
#include "data/zur_schema_json.h"

namespace {

constexpr uint8_t kPadByte = 0x2D;

// Cache of ZUR_API_DISABLE_PAGE_FORMAT_CHECK; process-wide, written only by
// the first claim after start or after a reset.
bool g_format_check_read = false;
bool g_format_check_disabled = false;

const char* FormatText(int format)
{
    switch (format) {
    case ZUR_API_PAGE_FORMAT_UNSET: return "UNSET";
    case ZUR_API_PAGE_FORMAT_EVENTS: return "EVENTS";
    case ZUR_API_PAGE_FORMAT_COUNTERS: return "COUNTERS";
    case ZUR_API_PAGE_FORMAT_METRICS: return "METRICS";
    case ZUR_API_PAGE_FORMAT_OTLP_LOGS: return "OTLP_LOGS";
    default: return "<invalid>";
    }
}

const zur_type_definition_t* EventType(const zur_api_context_t* context, uint8_t type_index)
{
    if (!context->schema || type_index >= context->schema->num_types) return nullptr;
    return context->schema->types[type_index];
}

uint64_t FreeBytes(const zur_data_page_t* page)
{
    return page->filled_bytes < page->page_size ? page->page_size - page->filled_bytes : 0;
}

bool HasCounters(const zur_api_context_t* context)
{
    const zur_counters_schema_t* cs = context->type_system ? context->type_system->counters_schema : nullptr;
    return cs && zur_counters_schema_size_of_counters(cs) > 0;
}

// Start of the free tail when one event of the type fits after its header.
void* EventBuffer(zur_api_context_t* context, uint8_t type_index)
{
    static const char kOp[] = "_zur_api_get_event_buffer_impl";
    if (!context->current_page) return nullptr;
    zur::api::PointAtFreeTail(context);
    const zur_type_definition_t* type = EventType(context, type_index);
    const uint64_t tail = context->serializer->capacity;
    const uint64_t type_size = type ? type->size : 0;
    if (!HasCounters(context) && tail < ZUR_EVENT_HEADER_SIZE + type_size) {
        zur_log_debug("[%s] Buffer of %zu bytes at page %p cannot contain event header (%zu bytes) and event "
                      "'%s' (%zu bytes) ",
                      kOp, static_cast<size_t>(tail), static_cast<void*>(context->current_page),
                      static_cast<size_t>(ZUR_EVENT_HEADER_SIZE), type ? type->name : "",
                      static_cast<size_t>(type_size));
        return nullptr;
    }
    return context->serializer->buffer;
}

void* EventBufferWithRotation(zur_api_context_t* context, uint8_t type_index)
{
    static const char kOp[] = "_zur_api_get_event_buffer_with_page_rotation_impl";
    void* buffer = EventBuffer(context, type_index);
    if (buffer) return buffer;
    zur_api_dump_event_impl(context);
    buffer = EventBuffer(context, type_index);
    if (!buffer) {
        const zur_type_definition_t* type = EventType(context, type_index);
        zur_log_error("[%s] Data of type '%s' cannot fit buffer of page %p", kOp, type ? type->name : "",
                      static_cast<void*>(context->current_page));
    }
    return buffer;
}

// The counters block header (magic ZURD, padding, timestamp) written
// bytewise: blocks of records whose size is not a multiple of 8 sit at
// unaligned addresses.
void ResetCountersHeader(void* block, uint64_t last_timestamp)
{
    zur_counters_data_t header{};
    zur_magic_value_fill(header.magic, 'D');
    header.timestamp = last_timestamp != 0 ? last_timestamp : zur_take_timestamp();
    memcpy(block, &header, sizeof(header));
}

} // namespace

namespace zur::api {

void PointAtFreeTail(zur_api_context_t* context)
{
    zur_data_serializer_t* serializer = context->serializer;
    zur_data_page_t* page = context->current_page;
    if (!page) {
        serializer->buffer = nullptr;
        serializer->capacity = 0;
        serializer->used = 0;
        return;
    }
    zur_data_serializer_reset(serializer, context->type_system, page);
}

void ConsumeWritten(zur_api_context_t* context)
{
    zur_data_page_consume_free_space(context->current_page, context->serializer->used);
}

} // namespace zur::api

bool zur_api_claim_page_format(zur_api_context_t* context, zur_api_page_format_t format)
{
    if (!context || format == ZUR_API_PAGE_FORMAT_UNSET) {
        zur_log_error("zur_api_claim_page_format: invalid arguments (ctx=%p, requested=%d)",
                      static_cast<void*>(context), static_cast<int>(format));
        return false;
    }
    if (!g_format_check_read) {
        if (zur_getenv_bool("ZUR_API_DISABLE_PAGE_FORMAT_CHECK", false)) {
            g_format_check_disabled = true;
            zur_log_warning("ZUR_API_DISABLE_PAGE_FORMAT_CHECK=1: page_format guard disabled");
        }
        g_format_check_read = true;
    }
    if (g_format_check_disabled) return true;
    if (context->page_format == ZUR_API_PAGE_FORMAT_UNSET) {
        context->page_format = format;
        return true;
    }
    if (context->page_format == format) return true;
    zur_log_error("zur_api context already bound to page_format %s, cannot use as %s",
                  FormatText(context->page_format), FormatText(format));
    return false;
}

zur_api_page_format_t zur_api_get_page_format(const zur_api_context_t* context)
{
    return context ? context->page_format : ZUR_API_PAGE_FORMAT_UNSET;
}

void zur_api_reset_page_format_check_cache(void)
{
    g_format_check_read = false;
    g_format_check_disabled = false;
}

int zur_api_add_event_type(zur_api_context_t* context, const char* type_name,
                           const zur_api_event_field_info_t* fields, size_t count, uint8_t* out_type_index)
{
    const int status = zur_schema_add_type(context->schema, type_name, fields, count, out_type_index);
    zur_log_debug("zur_schema_add_type returned %d", status);
    return status;
}

int zur_api_set_field_indexes(zur_api_context_t* context, uint32_t type_index, const char* const* names,
                              size_t count)
{
    const int status = zur_schema_set_field_indexes(context->schema, type_index, names, count);
    zur_log_debug("zur_schema_set_field_indexes returned %d", status);
    return status;
}

const char** zur_api_get_field_indexes(zur_api_context_t* context, uint32_t type_index, size_t* out_count)
{
    return zur_schema_get_indexed_fields(context->schema, type_index, out_count);
}

zur_counter_group_t* zur_api_get_group_impl(zur_counters_schema_t* schema, const char* group_name)
{
    if (!schema || !group_name) return nullptr;
    for (uint32_t i = 0; i < schema->num_groups; ++i) {
        zur_counter_group_t* group = schema->groups[i];
        if (group && group->name && strcmp(group->name, group_name) == 0) return group;
    }
    return nullptr;
}

bool zur_api_add_counter(zur_api_context_t* context, zur_api_counter_info_t* info, const char* group_name,
                         int32_t* out_index)
{
    static const char kOp[] = "zur_api_add_counter";
    if (!context || !info || !info->name || !group_name) {
        zur_log_error("[%s] invalid arguments", kOp);
        return false;
    }
    if (info->length == 0) {
        if (info->data_type == ZUR_DATA_TYPE_STRING) {
            zur_log_error("Counter length 0 is not allowed: %s", info->name);
            return false;
        }
        if (info->data_type == ZUR_DATA_TYPE_UINT128 || info->data_type == ZUR_DATA_TYPE_INT128) {
            zur_log_warning("[%s] Received 0 length 128-bit counter '%s'. Updating to 16", kOp, info->name);
            info->length = 16;
        } else {
            zur_log_warning("[%s] Received 0 length counter '%s'. Updating to 8", kOp, info->name);
            info->length = 8;
        }
    }
    if (info->length % 2 != 0) {
        zur_log_error("Counter length cannot be odd. Length = %d", info->length);
        return false;
    }
    if (!info->units) {
        zur_log_error("Units may not be null.  Use empty string instead");
        return false;
    }
    zur_counters_schema_t* schema = context->type_system->counters_schema;
    zur_counter_group_t* group = zur_api_get_group_impl(schema, group_name);
    if (!group) {
        group = zur_create_counter_group_no_provider(group_name, nullptr);
        if (!group) {
            zur_log_error("Failed to create group '%s'", group_name);
            return false;
        }
        group->component_id = static_cast<uint32_t>(-1);
        if (!zur_counters_schema_append_group(schema, group)) {
            zur_log_error("Failed to add counter group '%s'", group_name);
            zur_free_counter_group(group);
            return false;
        }
    }
    zur_counter_info_t counter{};
    counter.name = const_cast<char*>(info->name);
    counter.description = const_cast<char*>(info->description ? info->description : "");
    counter.units = const_cast<char*>(info->units);
    counter.data_type = info->data_type;
    counter.counting_type = info->counting_type;
    counter.length = static_cast<uint32_t>(info->length);
    if (!zur_counters_schema_add_counter_to_group(schema, group, &counter)) {
        zur_log_error("Failed to add: %s\n", info->name);
        return false;
    }
    if (out_index) *out_index = static_cast<int32_t>(group->num_counters) - 1;
    return true;
}

bool zur_api_write_event_ts(zur_api_context_t* context, const void* records, uint64_t timestamp,
                            uint8_t type_index, int32_t count)
{
    static const char kOp[] = "zur_api_write_event_ts";
    if (!zur_api_claim_page_format(context, ZUR_API_PAGE_FORMAT_EVENTS)) return false;
    context->last_timestamp = timestamp;
    if (count < 1) return true;
    if (!records) {
        zur_log_error("event_data is NULL with %d events remaining", count);
        return false;
    }
    const zur_type_definition_t* type = EventType(context, type_index);
    const uint64_t type_size = type ? type->size : 0;
    const auto* cursor = static_cast<const uint8_t*>(records);
    int32_t remaining = count;
    bool fresh_page = false;
    for (;;) {
        if (!EventBufferWithRotation(context, type_index)) return false;
        const uint32_t batch = static_cast<uint32_t>(std::min<int32_t>(remaining, ZUR_MAX_EVENTS_PER_HEADER));
        const uint32_t written =
            zur_data_serializer_write_events_ts(context->serializer, 0, type_index, cursor, batch, timestamp);
        if (written == 0 && fresh_page) {
            // Nothing fits even a fresh page: stop instead of rotating forever.
            zur_log_error("[%s] Data of type '%s' cannot fit buffer of page %p",
                          "_zur_api_get_event_buffer_with_page_rotation_impl", type ? type->name : "",
                          static_cast<void*>(context->current_page));
            return false;
        }
        remaining -= static_cast<int32_t>(written);
        zur_log_debug("bytes_written: %lu, num_written = %d, num_remaining = %d",
                      (unsigned long)context->serializer->used, static_cast<int>(written), remaining);
        zur::api::ConsumeWritten(context);
        if (remaining < 1) return true;
        zur_log_debug("[%s] calling zur_api_dump_event_impl because num_remaining=%d > 0", kOp, remaining);
        zur_api_dump_event_impl(context);
        fresh_page = written == 0;
        cursor += static_cast<uint64_t>(written) * type_size;
    }
}

bool zur_api_write_event(zur_api_context_t* context, const void* records, uint8_t type_index, int32_t count)
{
    return zur_api_write_event_ts(context, records, zur_api_get_timestamp(), type_index, count);
}

void* zur_api_get_counters_buffer_impl(zur_api_context_t* context, uint32_t* out_size)
{
    if (!context || !context->page_manager) return nullptr;
    zur_data_page_t* page = zur_page_manager_current_page(context->page_manager);
    if (!page) page = zur_page_manager_swap_pages(context->page_manager);
    context->current_page = page;
    if (!page) {
        zur_log_warning("[api] ---------- called swap_pages and still no data!");
        return nullptr;
    }
    if (FreeBytes(page) > 0) {
        zur::api::PointAtFreeTail(context);
        const uint32_t record_size = zur_api_get_counters_schema_size(context);
        if (out_size) *out_size = record_size;
        void* block = zur_data_serializer_reserve_buffer(context->serializer,
                                                         record_size + ZUR_COUNTERS_DATA_HEADER_SIZE);
        if (block) {
            zur::api::ConsumeWritten(context);
            ResetCountersHeader(block, context->last_timestamp);
            return static_cast<uint8_t*>(block) + ZUR_COUNTERS_DATA_HEADER_SIZE;
        }
    }
    zur_api_swap_pages_impl(context);
    return nullptr;
}

void* zur_api_get_counters_buffer(zur_api_context_t* context, uint64_t timestamp, uint32_t* out_size)
{
    if (!zur_api_claim_page_format(context, ZUR_API_PAGE_FORMAT_COUNTERS)) return nullptr;
    context->last_timestamp = timestamp;
    void* record = zur_api_get_counters_buffer_impl(context, out_size);
    if (!record) record = zur_api_get_counters_buffer_impl(context, out_size);
    return record;
}

bool zur_api_opaque_event_write(zur_api_context_t* context, const uint8_t* app_id, uint64_t user_value1,
                                uintptr_t user_value2, const void* payload, uint32_t payload_size)
{
    if (!zur_api_claim_page_format(context, ZUR_API_PAGE_FORMAT_EVENTS)) return false;
    if (!context->opaque_events) {
        zur_log_error("[api] cannot write opaque events (disabled?)");
        return false;
    }
    context->last_timestamp = zur_api_get_timestamp();
    for (int attempt = 0; attempt < 2; ++attempt) {
        if (context->current_page) {
            zur::api::PointAtFreeTail(context);
            if (zur_opaque_events_write(context->opaque_events, context->serializer, context->schema_index,
                                        app_id, user_value1, user_value2, payload, payload_size)) {
                zur_log_debug("bytes_written: %lu", (unsigned long)context->serializer->used);
                zur::api::ConsumeWritten(context);
                return true;
            }
        }
        if (attempt == 0) zur_api_dump_event_impl(context);
    }
    zur_log_error("[api] No data can fit opaque data of %u bytes at page %p", payload_size,
                  static_cast<void*>(context->current_page));
    return false;
}

bool zur_api_opaque_event_write_ex(zur_api_context_t* context, const zur_opaque_event_meta_t* meta,
                                   const uint8_t* app_id, uint64_t user_value1, uintptr_t user_value2,
                                   const void* payload, uint32_t payload_size)
{
    if (!zur_api_claim_page_format(context, ZUR_API_PAGE_FORMAT_EVENTS)) return false;
    if (!context->opaque_events) {
        zur_log_error("[api] cannot write opaque events (disabled?)");
        return false;
    }
    context->last_timestamp = zur_api_get_timestamp();
    zur_opaque_events_write_ctx_t* write =
        zur_opaque_events_write_begin(context->opaque_events, meta, app_id, user_value1, user_value2, payload,
                                      static_cast<int32_t>(payload_size));
    if (!write) {
        zur_log_error("[api] cannot begin write opaque events");
        return false;
    }
    bool first_page = true;
    for (;;) {
        bool complete = false;
        uint64_t used = 0;
        if (context->current_page) {
            zur::api::PointAtFreeTail(context);
            complete = zur_opaque_events_write_next(write, context->serializer, context->schema_index);
            used = context->serializer->used;
            if (used > 0) {
                zur_log_debug("bytes_written: %lu", (unsigned long)used);
                zur::api::ConsumeWritten(context);
            }
        }
        if (complete) break;
        if (used == 0 && !first_page) {
            zur_opaque_events_write_done(write);
            return false;
        }
        zur_api_dump_event_impl(context);
        first_page = false;
    }
    zur_opaque_events_write_done(write);
    return true;
}

uint16_t zur_api_opaque_event_max_data_size(const zur_api_context_t* context)
{
    if (!context || !context->opaque_events) return 0;
    const uint32_t counters_size = zur_api_get_counters_schema_size(context);
    uint32_t block_size = 0;
    uint64_t page_size = 0;
    zur::api::PageGeometry(context->params, counters_size, &block_size, &page_size);
    // What one event can use on a fresh page: no header, no schemas block,
    // no event header.
    const uint64_t overhead =
        ZUR_DATA_PAGE_HEADER_SIZE + (counters_size == 0 ? ZUR_SCHEMA_BLOCK_SIZE : 0) + ZUR_EVENT_HEADER_SIZE;
    const uint64_t free_bytes = page_size > overhead ? page_size - overhead : 0;
    return static_cast<uint16_t>(zur_opaque_events_max_write_data_size(context->opaque_events, free_bytes));
}

bool zur_api_write_blob_data(zur_api_context_t* context, const void* bytes, uint64_t length)
{
    if (!context || !context->exporter_manager) return true;
    const zur_api_params_t* params = context->params;
    zur_source_t source{};
    if (params && params->source_id) strncpy(source.id, params->source_id, sizeof(source.id) - 1);
    if (params && params->source_tag) strncpy(source.tag, params->source_tag, sizeof(source.tag) - 1);
    zur_data_page_t* page = zur_data_page_create_blob(&source, bytes, length);
    if (!page) return false;
    zur_exporter_schema_manager_t handle;
    internal_zur_api_make_exporter_schema_manager(&handle, context->type_system);
    const bool ok = zur::api::ExporterManagerProgress(context, context->exporter_manager, page, &handle,
                                                      "zur_api_write_blob_data");
    zur_destroy_data_page(page);
    return ok;
}

zur_data_page_t* zur_api_swap_pages_impl(zur_api_context_t* context)
{
    if (!context || !context->page_manager) return nullptr;
    if (context->current_page) {
        zur_data_page_update_last_timestamp(context->current_page);
        zur_api_on_data_page_impl(context);
    }
    context->current_page = zur_page_manager_swap_pages(context->page_manager);
    return context->current_page;
}

zur_data_page_t* zur_api_dump_event_impl(zur_api_context_t* context)
{
    if (!context) return nullptr;
    zur_data_page_t* page = context->current_page;
    if (page) {
        const uint64_t free_bytes = FreeBytes(page);
        if (free_bytes > 0)
            memset(reinterpret_cast<uint8_t*>(page) + page->filled_bytes, kPadByte, free_bytes);
    }
    return zur_api_swap_pages_impl(context);
}

void zur_api_force_write(zur_api_context_t* context)
{
    if (!context || !context->current_page || !context->type_system) return;
    if (!zur_api_is_empty_data_page(context)) zur_api_dump_event_impl(context);
}

bool zur_api_is_empty_data_page(const zur_api_context_t* context)
{
    static const char kOp[] = "zur_api_is_empty_data_page";
    if (!context || !context->current_page) {
        zur_log_error("[zur_api] [%s] data page is not available", kOp);
        return true;
    }
    const zur_data_page_t* page = context->current_page;
    const zur_page_manager_t* manager = context->page_manager;
    size_t threshold = ZUR_DATA_PAGE_HEADER_SIZE;
    zur_log_debug("[zur_api] [%s] filled_bytes = %zu", kOp, static_cast<size_t>(page->filled_bytes));
    zur_log_debug("[zur_api] [%s] page_header_size = %zu", kOp, threshold);
    const bool hint = manager && manager->counters_hint;
    zur_log_debug("[zur_api] [%s] counters_hint = %d", kOp, hint ? 1 : 0);
    if (manager && !hint && manager->schema_block) {
        threshold += manager->schema_block->block_size;
        zur_log_debug("[zur_api] [%s] (accounted only for events) schema_block = %zu", kOp,
                      static_cast<size_t>(manager->schema_block->block_size));
    }
    return page->filled_bytes <= threshold;
}

bool internal_zur_api_copy_buffer(zur_api_context_t* context, const void* bytes, uint64_t length,
                                  bool skip_schemas_block)
{
    static const char kOp[] = "internal_zur_api_copy_buffer";
    if (!context || (!bytes && length > 0)) {
        zur_log_error("[%s] invalid arguments", kOp);
        return false;
    }
    const auto* source = static_cast<const uint8_t*>(bytes);
    if (skip_schemas_block) {
        if (length >= 4 && zur_data_block_get_type(source) == ZUR_SCHEMAS_BLOCK) {
            if (length < ZUR_SCHEMA_BLOCK_SIZE) {
                zur_log_error(
                    "[%s] invalid buffer - first block marked as schemas block but buffer is smaller", kOp);
                return false;
            }
            if (length == ZUR_SCHEMA_BLOCK_SIZE) {
                zur_log_debug("[%s] buffer has only one block - nothing left to copy", kOp);
                return true;
            }
            zur_log_debug("[%s] skipping first schemas block", kOp);
            source += ZUR_SCHEMA_BLOCK_SIZE;
            length -= ZUR_SCHEMA_BLOCK_SIZE;
        } else {
            zur_log_warning("[%s] skip_schemas_block=true but first block is not schemas block", kOp);
        }
    }
    context->current_page =
        context->page_manager ? zur_page_manager_current_page(context->page_manager) : nullptr;
    if (!context->current_page) {
        zur_log_error("[%s] Failed to get current data page", kOp);
        return false;
    }
    if (FreeBytes(context->current_page) < length) {
        zur_api_dump_event_impl(context);
        const uint64_t free_bytes = context->current_page ? FreeBytes(context->current_page) : 0;
        if (free_bytes < length) {
            zur_log_error("[%s] cannot copy buffer - not enough space. have %zuB, required %luB", kOp,
                          static_cast<size_t>(free_bytes), (unsigned long)length);
            return false;
        }
    }
    zur_data_page_t* page = context->current_page;
    memcpy(reinterpret_cast<uint8_t*>(page) + page->filled_bytes, source, length);
    zur_data_page_consume_free_space(page, length);
    return true;
}

bool internal_zur_api_set_data_page_schema_id(zur_api_context_t* context, const uint8_t* schema_id)
{
    if (!context || !context->current_page || !schema_id) {
        zur_log_error("[%s] data_page is not available", "internal_zur_api_set_data_page_schema_id");
        return false;
    }
    zur_copy_schema_id(context->current_page->schema_id, schema_id);
    return true;
}

void zur_api_set_first_timestamp(zur_api_context_t* context, uint64_t timestamp)
{
    if (context && context->current_page) context->current_page->first_timestamp = timestamp;
}

uint64_t zur_api_get_file_timestamp(const zur_api_context_t* context)
{
    if (!context || !context->data_writer || !context->current_page) return 0;
    return zur_writer_get_current_file_timestamp(context->data_writer, context->current_page);
}

uint64_t zur_api_get_timestamp(void)
{
    return zur_take_timestamp();
}

char* zur_api_get_str_timestamp(void)
{
    return zur_timestamp_to_string(zur_take_timestamp());
}

uint64_t zur_api_timestamp_from_time(time_t seconds)
{
    return static_cast<uint64_t>(seconds) * 1000000u;
}

uint64_t zur_api_timestamp_from_tm(struct tm* local_time)
{
    if (!local_time) return 0;
    return static_cast<uint64_t>(mktime(local_time)) * 1000000u;
}

bool internal_zur_api_get_events_schema_id(const zur_api_context_t* context, uint8_t* out_id)
{
    static const char kOp[] = "internal_zur_api_get_events_schema_id";
    const zur_type_system_t* ts = context ? context->type_system : nullptr;
    if (ts && ts->num_schemas > 1) {
        zur_log_error("[api] [%s] multiple schemas", kOp);
        return false;
    }
    if (!ts || ts->num_schemas == 0 || !out_id || !ts->schemas[1] ||
        !zur_schema_from_id_string(ts->schemas[1]->schema_id_str, out_id)) {
        zur_log_error("[api] [%s] could not calculate schema ID", kOp);
        return false;
    }
    return true;
}

bool internal_zur_api_get_counters_schema_id(const zur_api_context_t* context, uint8_t* out_id)
{
    static const char kOp[] = "internal_zur_api_get_counters_schema_id";
    const zur_type_system_t* ts = context ? context->type_system : nullptr;
    if (!ts || !out_id || !zur_calc_counters_schema_id(out_id, ts->counters_schema)) {
        zur_log_error("[api] [%s] could not calculate schema ID", kOp);
        return false;
    }
    return true;
}
