/*
 * Writes byte payloads as schema events whose type is the smallest of a size table that holds
 * them. zur_opaque_events_create registers one schema type per table entry and keeps the returned
 * indexes, and WriteOne turns a payload length into such an index, asks the serializer for a
 * record and fills it field by field. A short payload takes one zur_opaque_events_write. A long
 * one goes through a context: begin encodes the metadata and draws an event number, next is called
 * until it returns true, resuming from the context's offset, and done frees the context.
 * data_sizes, kTypeNames and type_indexes share one order.
 */
#include "data/zur_opaque_events.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "common/zur_log.h"
#include "common/zur_timestamp.h"

// Ascending order matters: ChooseType takes the first entry that is large enough and LargestBelow
// searches from the end.
const uint16_t data_sizes[ZUR_OPAQUE_EVENT_NUM_TYPES] = {8,   16,   32,   64,   128,   256,
                                                         512, 1024, 4096, 8192, 16384, OPAQUE_EVENT_MAX_SIZE};

namespace {

const char* const kTypeNames[ZUR_OPAQUE_EVENT_NUM_TYPES] = {
    "opaque_event_8",    "opaque_event_16",   "opaque_event_32",    "opaque_event_64",
    "opaque_event_128",  "opaque_event_256",  "opaque_event_512",   "opaque_event_1024",
    "opaque_event_4096", "opaque_event_8192", "opaque_event_16384", "opaque_event_OPAQUE_EVENT_MAX_SIZE"};

// Record layout (packed): timestamp, subtype, priv, app id, two user
// values, payload size, payload.
constexpr size_t kOffType = 8;
// The offsets add up from the field widths: priv runs from 9 to 17, the app id to 33, the user
// values to 41 and 49, the size to 53. They have to match the field list in
// zur_opaque_events_create.
constexpr size_t kOffPriv = 9;
constexpr size_t kOffAppId = 17;
constexpr size_t kOffUser1 = 33;
constexpr size_t kOffUser2 = 41;
constexpr size_t kOffDataSize = 49;
constexpr size_t kOffData = ZUR_OPAQUE_EVENT_FIXED_SIZE;
constexpr uint64_t kEventHeaderSize = ZUR_EVENT_HEADER_SIZE;

// The position in the table of the first type that holds `length` bytes.
int ChooseType(uint32_t length)
{
    // A length of 0 gives the 8-byte type and 20 gives the 32-byte one; above 32768 nothing fits
    // and the result is -1.
    for (int i = 0; i < ZUR_OPAQUE_EVENT_NUM_TYPES; ++i)
        if (data_sizes[i] >= length) return i;
    return -1;
}

// Largest table size strictly below `limit`, or 0.
uint32_t LargestBelow(uint64_t limit)
{
    for (int i = ZUR_OPAQUE_EVENT_NUM_TYPES - 1; i >= 0; --i)
        if (data_sizes[i] < limit) return data_sizes[i];
    return 0;
}

// Returns false before touching a record when no type fits or the serializer gives no buffer. The
// callers have already made sure that payload is non-null when length is above 0.
bool WriteOne(zur_opaque_events_t* writer, zur_data_serializer_t* serializer, uint8_t schema_index,
              uint8_t subtype, const uint32_t* priv, const uint8_t* app_id, uint64_t user1, uint64_t user2,
              const void* payload, uint32_t length)
{
    const int slot = ChooseType(length);
    if (slot < 0) {
        const uint8_t* a = app_id;
        zur_log_error("[opaque events] cannot find type for event "
                      "%02x%02x%02x%02x-%02x%02x-%02x%02x-%02x%02x-%02x%02x%02x%02x%02x%02x of %u bytes",
                      a[0], a[1], a[2], a[3], a[4], a[5], a[6], a[7], a[8], a[9], a[10], a[11], a[12], a[13],
                      a[14], a[15], length);
        return false;
    }
    uint64_t size = 0;
    uint8_t* record = static_cast<uint8_t*>(zur_data_serializer_get_events_buffer(
        serializer, schema_index, writer->type_indexes[slot], 1, &size));
    if (!record) {
        zur_log_debug("[opaque events] cannot get buffer for event#%u", static_cast<unsigned>(slot));
        return false;
    }
    const uint64_t timestamp = zur_take_timestamp();
    // Fields such as user1 at offset 33 are unaligned, so values are copied with memcpy rather
    // than stored through typed pointers.
    memcpy(record, &timestamp, sizeof(timestamp));
    record[kOffType] = subtype;
    if (priv)
        memcpy(record + kOffPriv, priv, 8);
    else
        memset(record + kOffPriv, 0, 8);
    memcpy(record + kOffAppId, app_id, ZUR_OPAQUE_APP_ID_SIZE);
    memcpy(record + kOffUser1, &user1, 8);
    memcpy(record + kOffUser2, &user2, 8);
    // Stores the true length, as the type's data array may be longer: 20 bytes travel in a 32-byte
    // array.
    memcpy(record + kOffDataSize, &length, 4);
    if (length) memcpy(record + kOffData, payload, length);
    return true;
}

uint64_t FreeRoom(const zur_data_serializer_t* serializer)
{
    // The event header's bytes are taken off as well, and the comparison comes first so that the
    // unsigned subtraction cannot wrap.
    if (!serializer->buffer || serializer->used + kEventHeaderSize >= serializer->capacity) return 0;
    return serializer->capacity - serializer->used - kEventHeaderSize;
}

} // namespace

zur_opaque_events_t* zur_opaque_events_create(zur_schema_t* schema)
{
    zur_opaque_events_t* writer = static_cast<zur_opaque_events_t*>(calloc(1, sizeof(zur_opaque_events_t)));
    if (!writer) {
        zur_log_error("[opaque events] cannot allocate evts");
        return nullptr;
    }
    for (int i = 0; i < ZUR_OPAQUE_EVENT_NUM_TYPES; ++i) {
        // The types differ only in name and in the length of the last field, so the fixed part of
        // a record has the same layout in all of them.
        const zur_type_field_info_t fields[] = {
            {"timestamp", "Timestamp", "timestamp", 0, 1},
            {"type", "Event Subtype", "uint8_t", 0, 1},
            {"priv", "Private Data", "uint8_t", 0, 8},
            {"app_id", "Application ID", "uint8_t", 0, 16},
            {"user_defined1", "User Defined 1", "uint64_t", 0, 1},
            {"user_defined2", "User Defined 2", "uint64_t", 0, 1},
            {"data_size", "Opaque Data Size", "uint32_t", 0, 1},
            {"data", "Opaque Data", "uint8_t", 0, data_sizes[i]},
        };
        uint8_t index = 0;
        if (!schema || zur_schema_add_type(schema, kTypeNames[i], fields, 8, &index) != 0) {
            zur_log_error("[opaque events] cannot add type %u", static_cast<unsigned>(data_sizes[i]));
            free(writer);
            return nullptr;
        }
        writer->type_indexes[i] = index;
        zur_log_debug("[opaque events] added type %s (index=%u)", kTypeNames[i],
                      static_cast<unsigned>(index));
    }
    const uint64_t first_size = zur_schema_sizeof_type(schema, kTypeNames[0]);
    writer->fixed_size = static_cast<uint16_t>(first_size - data_sizes[0]);
    writer->next_event_number = 0;
    return writer;
}

void zur_opaque_events_delete(zur_opaque_events_t* writer)
{
    free(writer);
}

uint32_t zur_opaque_events_get_max_size(void)
{
    return OPAQUE_EVENT_MAX_SIZE;
}

uint32_t zur_opaque_events_max_write_data_size(const zur_opaque_events_t* /*writer*/, uint64_t free_bytes)
{
    // Room for the fixed bytes alone gives 0. With 1100 free bytes, 1047 remain for data and the
    // answer is 1024.
    if (free_bytes <= ZUR_OPAQUE_EVENT_FIXED_SIZE) return 0;
    return LargestBelow(free_bytes - ZUR_OPAQUE_EVENT_FIXED_SIZE);
}

bool zur_opaque_events_write(zur_opaque_events_t* writer, zur_data_serializer_t* serializer,
                             uint8_t schema_index, const uint8_t* app_id, uint64_t user_defined1,
                             uint64_t user_defined2, const void* payload, uint32_t payload_size)
{
    if (!writer || !serializer || !app_id || (!payload && payload_size)) return false;
    return WriteOne(writer, serializer, schema_index, ZUR_OPAQUE_EVENT_SINGLE, nullptr, app_id, user_defined1,
                    user_defined2, payload, payload_size);
}

zur_opaque_events_write_ctx_t* zur_opaque_events_write_begin(zur_opaque_events_t* writer,
                                                             const zur_opaque_event_meta_t* meta,
                                                             const uint8_t* app_id, uint64_t user_defined1,
                                                             uint64_t user_defined2, const void* payload,
                                                             int32_t payload_size)
{
    // A negative size is refused, which also keeps the later offsets within int32_t.
    if (!writer || !app_id || payload_size < 0 || (!payload && payload_size > 0)) return nullptr;
    // Counts each entry as key, '=', value and NUL, which is what the loop below writes: key "a"
    // with value "1" takes 4 bytes. A null value counts as empty.
    size_t length = 0;
    for (const zur_opaque_event_meta_t* e = meta; e && e->key; ++e)
        length += strlen(e->key) + 1 + (e->value ? strlen(e->value) : 0) + 1;
    const size_t alloc = sizeof(zur_opaque_events_write_ctx_t) + length;
    auto* ctx = static_cast<zur_opaque_events_write_ctx_t*>(calloc(1, alloc));
    if (!ctx) {
        zur_log_error("[opaque events] cannot alloc event write contex of %zu bytes", alloc);
        return nullptr;
    }
    size_t at = 0;
    for (const zur_opaque_event_meta_t* e = meta; e && e->key; ++e) {
        if (at >= length) {
            zur_log_error("[opaque events] metadata buffer exhausted while encoding key '%s'", e->key);
            break;
        }
        const int n = e->value ? snprintf(ctx->meta + at, length - at, "%s=%s", e->key, e->value)
                               : snprintf(ctx->meta + at, length - at, "%s=", e->key);
        if (n < 0) {
            zur_log_error("[opaque events] snprintf encoding error for key '%s'", e->key);
            break;
        }
        // snprintf returns the length without the NUL, so an entry fits only when n is below the
        // room left: "a=1" returns 3 and needs 4.
        if (static_cast<size_t>(n) >= length - at) {
            zur_log_error("[opaque events] metadata truncated at key '%s'", e->key);
            ctx->meta[length - 1] = '\0';
            break;
        }
        at += static_cast<size_t>(n) + 1; // keep the NUL snprintf wrote
    }
    ctx->writer = writer;
    ctx->meta_length = length;
    memcpy(ctx->app_id, app_id, ZUR_OPAQUE_APP_ID_SIZE);
    ctx->user_defined1 = user_defined1;
    ctx->user_defined2 = user_defined2;
    ctx->payload = static_cast<const uint8_t*>(payload);
    ctx->payload_size = static_cast<uint32_t>(payload_size);
    ctx->offset = -1;
    // The number is drawn here, so repeated calls of zur_opaque_events_write_next for this context
    // carry the same one.
    ctx->event_number = writer->next_event_number++;
    return ctx;
}

bool zur_opaque_events_write_next(zur_opaque_events_write_ctx_t* ctx, zur_data_serializer_t* serializer,
                                  uint8_t schema_index)
{
    if (!ctx || !serializer) return false;
    if (ctx->offset < 0) {
        // For the metadata event the first half of priv holds the total payload size; for chunks
        // it holds the chunk's offset. The event number in the second half links them.
        const uint32_t priv[2] = {ctx->payload_size, ctx->event_number};
        if (!WriteOne(ctx->writer, serializer, schema_index, ZUR_OPAQUE_EVENT_METADATA, priv, ctx->app_id,
                      ctx->user_defined1, ctx->user_defined2, ctx->meta,
                      static_cast<uint32_t>(ctx->meta_length))) {
            zur_log_debug("[opaque events] cannot send meta data buffer of %zu bytes", ctx->meta_length);
            return false;
        }
        // Moves from -1 only after the metadata event is written, so a retry on a new page neither
        // loses nor repeats it.
        ctx->offset = 0;
    }
    // An empty payload skips the loop, leaving the metadata event alone.
    while (static_cast<uint32_t>(ctx->offset) < ctx->payload_size) {
        const uint32_t offset = static_cast<uint32_t>(ctx->offset);
        const uint64_t free_room = FreeRoom(serializer);
        const uint32_t chunk_capacity = free_room < ZUR_OPAQUE_EVENT_FIXED_SIZE
                                            ? 0
                                            : LargestBelow(free_room - ZUR_OPAQUE_EVENT_FIXED_SIZE);
        if (chunk_capacity == 0) {
            zur_log_debug("[opaque events] no place for chunk at offset %u of event %u", offset,
                          ctx->event_number);
            return false;
        }
        const uint32_t remaining = ctx->payload_size - offset;
        // chunk_capacity is itself a table size, so the type WriteOne picks for length is no
        // larger than it and the record stays within the room measured. A 5000-byte payload
        // meeting a capacity of 4096 sends 4096 bytes first; the other 904 then fit the 1024-byte
        // type.
        const uint32_t length = remaining < chunk_capacity ? remaining : chunk_capacity;
        const uint32_t priv[2] = {offset, ctx->event_number};
        if (!WriteOne(ctx->writer, serializer, schema_index, ZUR_OPAQUE_EVENT_CHUNK, priv, ctx->app_id,
                      ctx->user_defined1, ctx->user_defined2, ctx->payload + offset, length)) {
            zur_log_error("[opaque events] cannot send chunk of %ubytes at offset %u of event %u", length,
                          offset, ctx->event_number);
            return false;
        }
        zur_log_debug("[opaque events] chunk of %ubytes at offset %u of event %u", length, offset,
                      ctx->event_number);
        ctx->offset = static_cast<int32_t>(offset + length);
    }
    zur_log_debug("[opaque events] EX event %u of %u bytes sent successfully", ctx->event_number,
                  ctx->payload_size);
    return true;
}

void zur_opaque_events_write_done(zur_opaque_events_write_ctx_t* ctx)
{
    free(ctx);
}
