// Cutting one message into the fragments of the telemetry transfer. All
// fragments are built before the first is sent, so any of them can be
// sent again without rebuilding the message.

#include <cstdlib>
#include <cstring>

#include "common/zur_log.h"
#include "common/zur_md5.h"
#include "transport/zur_dt.h"

struct zur_dt_fragments_array {
    zur_dt_first_fragment_header_t* first; // header plus its payload share
    size_t first_length;
    uint16_t fragment_size;
    uint16_t num_data_fragments;
    uint8_t** data_fragments; // each fragment_size bytes
};

namespace {

constexpr size_t kMaxDataFragments = 65535;

void freeArray(zur_dt_fragments_array* array)
{
    if (!array) return;
    if (array->data_fragments) {
        for (uint32_t i = 0; i < array->num_data_fragments; ++i)
            free(array->data_fragments[i]);
        free(array->data_fragments);
    }
    free(array->first);
    free(array);
}

zur_dt_fragments_array_t* fail(zur_dt_fragments_array* array)
{
    freeArray(array);
    zur_log_error("[fragments array] failed to create fragments array");
    return nullptr;
}

} // namespace

uint32_t zur_dt_message_hash(const void* payload, size_t size)
{
    unsigned char digest[16];
    zur_MD5(payload, size, digest);
    return (uint32_t(digest[0]) << 24) | (uint32_t(digest[1]) << 16) | (uint32_t(digest[2]) << 8) |
           uint32_t(digest[3]);
}

zur_dt_fragments_array_t* zur_dt_fragments_array_create(const zur_dt_message_context_t* context,
                                                        uint16_t fragment_size,
                                                        bool first_fragment_with_payload,
                                                        uint64_t uncompressed_size)
{
    static const char kOp[] = "zur_dt_fragments_array_create";
    if (!context || (context->buffer_size > 0 && !context->buffer)) {
        zur_log_error("[fragments array] [%s] invalid input", kOp);
        return fail(nullptr);
    }
    if (fragment_size <= ZUR_DT_FIRST_HEADER_SIZE - 1) {
        zur_log_error("[fragments array] [%s] fragment_size too small - should be at least %zuB", kOp,
                      static_cast<size_t>(ZUR_DT_FIRST_HEADER_SIZE));
        return fail(nullptr);
    }
    const uint64_t total = context->buffer_size;
    const uint64_t first_room = fragment_size - ZUR_DT_FIRST_HEADER_SIZE;
    const uint64_t first_share = first_fragment_with_payload ? (total < first_room ? total : first_room) : 0;
    const uint64_t rest = total - first_share;
    const uint64_t data_room = fragment_size - ZUR_DT_DATA_HEADER_SIZE;
    const uint64_t count = (rest + data_room - 1) / data_room;
    // The count travels in 16 bits; a larger message could not be rebuilt.
    if (count > kMaxDataFragments) {
        zur_log_error("[fragments array] [%s] message of %lu bytes needs %lu data fragments, at most %zu fit",
                      kOp, static_cast<unsigned long>(total), static_cast<unsigned long>(count),
                      kMaxDataFragments);
        return fail(nullptr);
    }

    auto* array = static_cast<zur_dt_fragments_array*>(calloc(1, sizeof(zur_dt_fragments_array)));
    if (!array) {
        zur_log_error("[%s:%d] memory allocation error", kOp, __LINE__);
        return fail(nullptr);
    }
    array->fragment_size = fragment_size;
    array->first_length = ZUR_DT_FIRST_HEADER_SIZE + first_share;
    array->first = static_cast<zur_dt_first_fragment_header_t*>(calloc(1, array->first_length));
    if (!array->first) {
        zur_log_error("[%s:%d] memory allocation error", kOp, __LINE__);
        return fail(array);
    }
    const auto* payload = static_cast<const uint8_t*>(context->buffer);
    const uint32_t hash = zur_dt_message_hash(payload, total);
    zur_dt_first_fragment_header_t* first = array->first;
    first->magic[0] = 'D';
    first->magic[1] = 'T';
    first->kind = 'F';
    first->version = 1;
    first->ack_requested = context->ack_port != 0 ? 1 : 0;
    first->message_hash = hash;
    first->expected_data_fragments = static_cast<uint16_t>(count);
    first->fragment_size = fragment_size;
    first->message_size = total;
    first->node_guid = context->node_guid;
    first->port_num = context->port_num;
    memcpy(first->schema_id, context->schema_id, sizeof(first->schema_id));
    first->ts = context->ts;
    first->type = static_cast<uint8_t>(context->type);
    first->user_defined1 = context->user_defined1;
    memcpy(first->sender_address, context->sender_address, sizeof(first->sender_address));
    first->sender_is_ipv6 = context->sender_is_ipv6;
    first->ack_port = context->ack_port;
    if (first_fragment_with_payload) {
        first->payload_flags = 1;
        if (first_share)
            memcpy(reinterpret_cast<uint8_t*>(first) + ZUR_DT_FIRST_HEADER_SIZE, payload, first_share);
    }
    first->first_buffer_size = first_share;
    first->uncompressed_message_size = uncompressed_size;
    if (count == 0) return array;

    array->data_fragments = static_cast<uint8_t**>(calloc(count, sizeof(uint8_t*)));
    if (!array->data_fragments) {
        zur_log_error("[%s:%d] memory allocation error", kOp, __LINE__);
        zur_log_error("[fragments array] [%s] could not initialize data fragments", kOp);
        return fail(array);
    }
    array->num_data_fragments = static_cast<uint16_t>(count);
    uint64_t position = first_share;
    for (uint32_t i = 0; i < count; ++i) {
        auto* fragment = static_cast<uint8_t*>(malloc(fragment_size));
        if (!fragment) {
            zur_log_error("[%s:%d] memory allocation error", kOp, __LINE__);
            zur_log_error("[fragments array] [%s] could not initialize data fragments", kOp);
            return fail(array);
        }
        array->data_fragments[i] = fragment;
        const uint64_t share = total - position < data_room ? total - position : data_room;
        zur_dt_data_fragment_header_t header{};
        header.magic[0] = 'D';
        header.magic[1] = 'T';
        header.kind = 'D';
        header.node_guid = context->node_guid;
        header.port_num = context->port_num;
        header.message_hash = hash;
        header.index = static_cast<uint16_t>(i);
        header.length = share;
        memcpy(fragment, &header, sizeof(header));
        memcpy(fragment + ZUR_DT_DATA_HEADER_SIZE, payload + position, share);
        // Only the tail behind a short last fragment needs clearing.
        if (ZUR_DT_DATA_HEADER_SIZE + share < fragment_size)
            memset(fragment + ZUR_DT_DATA_HEADER_SIZE + share, 0,
                   fragment_size - ZUR_DT_DATA_HEADER_SIZE - share);
        position += share;
    }
    return array;
}

uint32_t zur_dt_fragments_array_get_num_fragments(const zur_dt_fragments_array_t* array)
{
    return array ? uint32_t(array->first->expected_data_fragments) + 1 : 0;
}

uint32_t zur_dt_fragments_array_get_message_hash(const zur_dt_fragments_array_t* array)
{
    return array ? array->first->message_hash : 0;
}

bool zur_dt_fragments_array_memcpy_fragment(const zur_dt_fragments_array_t* array, uint32_t number,
                                            void* destination, size_t* out_length)
{
    if (!array || !destination || number >= zur_dt_fragments_array_get_num_fragments(array)) return false;
    auto* out = static_cast<uint8_t*>(destination);
    size_t length;
    if (number == 0) {
        length = array->first_length;
        memcpy(out, array->first, length);
    } else {
        const uint8_t* fragment = array->data_fragments[number - 1];
        zur_dt_data_fragment_header_t header;
        memcpy(&header, fragment, sizeof(header));
        length = ZUR_DT_DATA_HEADER_SIZE + header.length;
        memcpy(out, fragment, length);
    }
    if (length < array->fragment_size) memset(out + length, 0, array->fragment_size - length);
    if (out_length) *out_length = length;
    return true;
}

void zur_dt_fragments_array_destroy(zur_dt_fragments_array_t* array)
{
    freeArray(array);
}
