// The message context's names and dumps, and the schema fragment cache.

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "common/zur_log.h"
#include "common/zur_timestamp.h"
#include "data/zur_schema.h"
#include "transport/zur_dt.h"
#include "transport/zur_dt_schema_cache.h"

namespace {

// One dump line of up to 16 bytes.
void appendHexLine(std::string& text, const uint8_t* bytes, size_t count)
{
    char cell[4];
    for (size_t i = 0; i < 16; ++i) {
        if (i < count) {
            snprintf(cell, sizeof(cell), "%02x ", bytes[i]);
            text += cell;
        } else {
            text += "   ";
        }
        if (i == 7 || i == 15) text += ' ';
    }
    text += '|';
    for (size_t i = 0; i < count; ++i)
        text += (bytes[i] >= 0x20 && bytes[i] <= 0x7E) ? static_cast<char>(bytes[i]) : '.';
    text += "|\n";
}

// Every byte is dumped, whatever the size.
void appendHexDump(std::string& text, const void* buffer, size_t size)
{
    const auto* bytes = static_cast<const uint8_t*>(buffer);
    text.reserve(text.size() + (size / 16 + 1) * 69);
    for (size_t offset = 0; offset < size; offset += 16)
        appendHexLine(text, bytes + offset, size - offset < 16 ? size - offset : 16);
}

} // namespace

zur_dt_message_type_t zur_dt_message_type_from_u8(uint8_t value)
{
    if (value == DT_MSG_TYPE_SCHEMA) return DT_MSG_TYPE_SCHEMA;
    if (value == DT_MSG_TYPE_DATA) return DT_MSG_TYPE_DATA;
    return DT_MSG_TYPE_UNSET;
}

const char* zur_dt_message_type_to_string(uint32_t type)
{
    switch (type) {
    case DT_MSG_TYPE_SCHEMA: return "DT_MSG_TYPE_SCHEMA";
    case DT_MSG_TYPE_DATA: return "DT_MSG_TYPE_DATA";
    case DT_MSG_TYPE_UNSET: return "DT_MSG_TYPE_UNSET";
    default: return "UNKNOWN";
    }
}

void zur_dt_message_context_destroy(zur_dt_message_context_t* context)
{
    if (!context) return;
    free(context->buffer);
    free(context);
}

void zur_dt_message_context_dump(const zur_dt_message_context_t* context)
{
    if (!context) return;
    char* id = zur_schema_id_string(context->schema_id);
    char* ts = zur_timestamp_to_string(context->ts);
    char head[1024];
    const int written =
        snprintf(head, sizeof(head),
                 "\n==========================\nzur_dt_message_context_t\n==========================\n"
                 "node_guid:          0x%lx\nport_num:           %u\nschema_id:          %s\n"
                 "ts:                 %s\ntype:               %s\nuser_defined1:      0x%x\n"
                 "buffer_size:        %lu\nbuffer:\n",
                 static_cast<unsigned long>(context->node_guid), unsigned(context->port_num), id ? id : "",
                 ts ? ts : "", zur_dt_message_type_to_string(context->type), context->user_defined1,
                 static_cast<unsigned long>(context->buffer_size));
    free(id);
    free(ts);
    if (written < 0 || static_cast<size_t>(written) >= sizeof(head)) {
        zur_log_error("[%s] failed to dump message context", "zur_dt_message_context_dump");
        return;
    }
    std::string text(head);
    if (context->buffer_size > 0 && context->buffer)
        appendHexDump(text, context->buffer, context->buffer_size);
    zur_log_info("%s", text.c_str());
}

void zur_dt_message_context_dump_buffer(const void* buffer, size_t size)
{
    std::string text;
    if (buffer) appendHexDump(text, buffer, size);
    puts(text.c_str());
}

void zur_dt_schema_fragment_cache_init(zur_dt_schema_fragment_cache_t* cache)
{
    if (!cache) return;
    memset(cache, 0, sizeof(*cache));
}

bool zur_dt_schema_fragment_cache_store(zur_dt_sender_t* sender, zur_dt_schema_fragment_cache_t* cache,
                                        const zur_dt_message_context_t* context,
                                        zur_dt_fragments_array_t* fragments, uint32_t message_hash,
                                        uint16_t fragment_size)
{
    if (!sender || !cache || !context || !fragments) return false;
    zur_dt_schema_fragment_cache_entry_t* target = nullptr;
    zur_dt_schema_fragment_cache_entry_t* free_entry = nullptr;
    for (auto& entry : cache->entries) {
        if (entry.valid && memcmp(entry.schema_id, context->schema_id, 16) == 0) {
            target = &entry;
            break;
        }
        if (!entry.valid && !free_entry) free_entry = &entry;
    }
    if (target) {
        zur_log_info(
            "[schema_fragment_cache] [SCHEMA RETRY] Replacing cached schema (old hash=0x%x) with new "
            "(hash=0x%x)",
            target->message_hash, message_hash);
        zur_dt_fragments_array_destroy(target->fragments);
        target->fragments = nullptr;
    } else if (free_entry) {
        target = free_entry;
    } else {
        zur_log_warning("[schema_fragment_cache] [SCHEMA RETRY] Cache full - cannot cache schema for retry "
                        "(hash=0x%x)",
                        message_hash);
        return false;
    }
    memcpy(target->schema_id, context->schema_id, 16);
    target->fragments = fragments;
    target->fragment_size = fragment_size;
    target->node_guid = context->node_guid;
    target->port_num = context->port_num;
    target->message_hash = message_hash;
    target->valid = 1;
    zur_log_info("[schema_fragment_cache] [SCHEMA RETRY] Schema cached for potential retransmission:");
    zur_log_info("[schema_fragment_cache] [SCHEMA RETRY]   - Message hash: 0x%08x", message_hash);
    zur_log_info("[schema_fragment_cache] [SCHEMA RETRY]   - Fragments: %u",
                 zur_dt_fragments_array_get_num_fragments(fragments));
    zur_log_info("[schema_fragment_cache] [SCHEMA RETRY]   - Fragment size: %u bytes",
                 unsigned(fragment_size));
    return true;
}

zur_dt_schema_fragment_cache_entry_t*
zur_dt_schema_fragment_cache_lookup(zur_dt_schema_fragment_cache_t* cache, const uint8_t* schema_id)
{
    if (!cache || !schema_id) return nullptr;
    for (auto& entry : cache->entries) {
        if (entry.valid && memcmp(entry.schema_id, schema_id, 16) == 0) return &entry;
    }
    return nullptr;
}

void zur_dt_schema_fragment_cache_cleanup(zur_dt_schema_fragment_cache_t* cache)
{
    if (!cache) return;
    for (auto& entry : cache->entries) {
        if (!entry.valid) continue;
        zur_dt_fragments_array_destroy(entry.fragments);
        entry.fragments = nullptr;
        entry.valid = 0;
    }
}
