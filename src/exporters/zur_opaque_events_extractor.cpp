// Opaque events extractor: page checks, block walk, per-source assembly.

#include "exporters/zur_opaque_events_extractor.h"

#include <string.h>

#include <algorithm>
#include <list>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "common/zur_log.h"
#include "data/zur_opaque_events.h"
#include "data/zur_schema.h"

namespace {

constexpr size_t kHeader = ZUR_DATA_PAGE_HEADER_SIZE;
constexpr size_t kFixed = ZUR_OPAQUE_EVENT_FIXED_SIZE;
constexpr size_t kOffType = 8;
constexpr size_t kOffPriv = 9;
constexpr size_t kOffAppId = 17;
constexpr size_t kOffValue1 = 33;
constexpr size_t kOffValue2 = 41;
constexpr size_t kOffDataSize = 49;

struct DictDeleter {
    void operator()(zur_custom_options* dict) const { zur_dict_delete(dict); }
};

struct Assembly {
    char source_id[ZUR_SOURCE_ID_SIZE + 1] = {};
    char source_tag[ZUR_SOURCE_TAG_SIZE + 1] = {};
    std::unique_ptr<zur_custom_options, DictDeleter> metadata;
    uint32_t offset = 0;
    uint32_t event_id = 0;
    uint8_t app_id[16] = {};
    uint64_t value1 = 0;
    uint64_t value2 = 0;
    uint32_t total = 0;
    // Grown as chunks arrive, never past `total`: one begin record does
    // not commit memory for a payload that may never come.
    std::vector<uint8_t> buffer;
    std::vector<std::vector<uint8_t>> pieces;
};

template <typename T> T Read(const uint8_t* at)
{
    T value;
    memcpy(&value, at, sizeof(value));
    return value;
}

} // namespace

struct zur_opaque_events_extractor {
    bool contiguous = true;
    bool accept_all = true;
    uint8_t app_id[16] = {};
    std::list<Assembly> assemblies; // newest first
    zur_opaque_events_extractor_recipient_t recipient{};
    char page_id[ZUR_SOURCE_ID_SIZE + 1] = {};
    char page_tag[ZUR_SOURCE_TAG_SIZE + 1] = {};

    bool ProcessPage(const zur_data_page_t* page, const zur_exporter_schema_manager_t* schema_manager);
    // False fails the page.
    bool ProcessRecord(const uint8_t* record, size_t record_size);
    bool Begin(const uint8_t* record, const uint8_t* data, uint32_t size);
    bool Chunk(const uint8_t* record, const uint8_t* data, uint32_t size);
    std::list<Assembly>::iterator Find();
};

namespace {

// Parses "k=v\0k2=\0..." into `dict`; false after logging the fault.
bool ParseMetadata(const uint8_t* data, uint32_t size, zur_custom_options* dict)
{
    uint32_t at = 0;
    while (at < size) {
        const void* end = memchr(data + at, 0, size - at);
        if (!end) {
            zur_log_error("[opaque events extractor] Invaid meta event data (unterminated)");
            return false;
        }
        const char* piece = reinterpret_cast<const char*>(data + at);
        const size_t length = static_cast<const uint8_t*>(end) - (data + at);
        at += static_cast<uint32_t>(length) + 1;
        const char* equals = strchr(piece, '=');
        if (!equals) {
            zur_log_error("[opaque events extractor] Invaid meta event data (no delimeter)");
            return false;
        }
        if (equals == piece) {
            zur_log_error("[opaque events extractor] Invaid meta event data (no key): %s", piece);
            return false;
        }
        const std::string key(piece, equals - piece);
        if (!zur_dict_add(dict, key.c_str(), equals + 1)) {
            zur_log_error("[opaque events extractor] Cannot add meta pair %s=%s", key.c_str(), equals + 1);
            return false;
        }
    }
    return true;
}

} // namespace

std::list<Assembly>::iterator zur_opaque_events_extractor::Find()
{
    return std::find_if(assemblies.begin(), assemblies.end(), [this](const Assembly& a) {
        return strcmp(a.source_id, page_id) == 0 && strcmp(a.source_tag, page_tag) == 0;
    });
}

bool zur_opaque_events_extractor::Begin(const uint8_t* record, const uint8_t* data, uint32_t size)
{
    auto old = Find();
    if (old != assemblies.end()) {
        zur_log_warning(
            "[opaque events extractor] unfinished event deleted (src=%s tag=%s id=%u offs=%u size=%u)",
            old->source_id, old->source_tag, old->event_id, old->offset, old->total);
        assemblies.erase(old);
    }
    Assembly assembly;
    memcpy(assembly.source_id, page_id, sizeof(assembly.source_id));
    memcpy(assembly.source_tag, page_tag, sizeof(assembly.source_tag));
    assembly.metadata.reset(zur_dict_create());
    if (!assembly.metadata) {
        zur_log_error("[opaque events extractor] Unable to allocate extended event sinfo's meta");
        zur_log_error("[opaque events extractor] Unable to allocate source info");
        return false;
    }
    if (!ParseMetadata(data, size, assembly.metadata.get())) {
        zur_log_error("[opaque events extractor] Unable to allocate source info");
        return false;
    }
    assembly.total = Read<uint32_t>(record + kOffPriv);
    assembly.event_id = Read<uint32_t>(record + kOffPriv + 4);
    memcpy(assembly.app_id, record + kOffAppId, 16);
    assembly.value1 = Read<uint64_t>(record + kOffValue1);
    assembly.value2 = Read<uint64_t>(record + kOffValue2);
    assemblies.push_front(std::move(assembly));
    return true;
}

bool zur_opaque_events_extractor::Chunk(const uint8_t* record, const uint8_t* data, uint32_t size)
{
    auto it = Find();
    if (it == assemblies.end()) {
        zur_log_warning("[opaque events extractor] Chunk event from unknown source: %s:%s. Skipped", page_id,
                        page_tag);
        return true;
    }
    Assembly& a = *it;
    const uint32_t offset = Read<uint32_t>(record + kOffPriv);
    const uint32_t event_id = Read<uint32_t>(record + kOffPriv + 4);
    if (event_id != a.event_id) {
        zur_log_warning("[opaque events extractor] Chunk event with unknown id %u. Skipped", event_id);
        return true;
    }
    if (offset != a.offset) {
        zur_log_warning("[opaque events extractor] Chunk event with bad offset %u!=%u. Skipped", offset,
                        a.offset);
        assemblies.erase(it);
        return true;
    }
    if (offset > a.total || size > a.total - offset) {
        zur_log_warning("[opaque events extractor] Chunk event overruns assembly (%u+%u>%u). Skipped", offset,
                        size, a.total);
        assemblies.erase(it);
        return true;
    }
    try {
        if (contiguous)
            a.buffer.insert(a.buffer.end(), data, data + size);
        else
            a.pieces.emplace_back(data, data + size);
    } catch (const std::bad_alloc&) {
        if (contiguous) return false;
        zur_log_error(
            "[opaque events extractor] Unable to allocate extended event chunk data buffer of %u bytes",
            size);
        zur_log_warning("[opaque events extractor] Cannot allocate a extended event chunk. Skipped...");
        assemblies.erase(it);
        return true;
    }
    a.offset += size;
    if (a.offset < a.total) return true;
    bool delivered;
    if (contiguous) {
        delivered = recipient.event_clb(recipient.context, a.source_id, a.source_tag, a.metadata.get(),
                                        a.app_id, a.value1, a.value2, a.buffer.data(), a.total);
    } else {
        std::vector<zur_opaque_events_chunk_t> chunks;
        for (auto& piece : a.pieces)
            chunks.push_back({piece.data(), static_cast<uint32_t>(piece.size())});
        const zur_opaque_events_chunk_list_t list{static_cast<uint32_t>(chunks.size()), chunks.data()};
        delivered = recipient.chunks_clb(recipient.context, a.source_id, a.source_tag, a.metadata.get(),
                                         a.app_id, a.value1, a.value2, a.total, &list);
    }
    assemblies.erase(it);
    return delivered;
}

bool zur_opaque_events_extractor::ProcessRecord(const uint8_t* record, size_t record_size)
{
    const uint32_t size = Read<uint32_t>(record + kOffDataSize);
    if (size > record_size - kFixed) {
        zur_log_error("[opaque events extractor] Opaque event data size %u overruns its record (%zu bytes)",
                      size, record_size);
        return false;
    }
    const uint8_t* id = record + kOffAppId;
    if (!accept_all && memcmp(id, app_id, 16) != 0) {
        const uint8_t* m = app_id;
        zur_log_debug("[opaque events extractor] Not a desired app_id "
                      "(%02x%02x%02x%02x-%02x%02x-%02x%02x-%02x%02x-%02x%02x%02x%02x%02x%02x!= "
                      "%02x%02x%02x%02x-%02x%02x-%02x%02x-%02x%02x-%02x%02x%02x%02x%02x%02x), skipping...",
                      id[0], id[1], id[2], id[3], id[4], id[5], id[6], id[7], id[8], id[9], id[10], id[11],
                      id[12], id[13], id[14], id[15], m[0], m[1], m[2], m[3], m[4], m[5], m[6], m[7], m[8],
                      m[9], m[10], m[11], m[12], m[13], m[14], m[15]);
        return true;
    }
    const uint8_t* data = record + kFixed;
    bool handled;
    switch (record[kOffType]) {
    case ZUR_OPAQUE_EVENT_SINGLE:
        handled = recipient.event_clb(recipient.context, page_id, page_tag, nullptr, id,
                                      Read<uint64_t>(record + kOffValue1),
                                      Read<uint64_t>(record + kOffValue2), data, size);
        break;
    case ZUR_OPAQUE_EVENT_METADATA: handled = Begin(record, data, size); break;
    case ZUR_OPAQUE_EVENT_CHUNK: handled = Chunk(record, data, size); break;
    default:
        zur_log_error("[opaque events extractor] Unknown opaque event type: %u", record[kOffType]);
        handled = false;
    }
    if (!handled) {
        zur_log_error("[opaque events extractor] Unable to handle a relevant opaque event");
        return false;
    }
    zur_log_debug("[opaque events extractor] event of %u bytes extracted", size);
    return true;
}

bool zur_opaque_events_extractor::ProcessPage(const zur_data_page_t* page,
                                              const zur_exporter_schema_manager_t* schema_manager)
{
    const uint8_t major = static_cast<uint8_t>(page->version & 0xffu);
    const uint8_t minor = static_cast<uint8_t>((page->version >> 8) & 0xffu);
    if (major != 1 || minor <= 6) {
        zur_log_warning("[opaque events extractor] Received incompatible data page. Skipping.");
        return false;
    }
    if (page->filled_bytes == kHeader) {
        zur_log_warning("[opaque events extractor] Received empty data page. Skipping.");
        return false;
    }
    if (page->filled_bytes < kHeader || page->filled_bytes > page->page_size) {
        zur_log_error(
            "[opaque events extractor] invalid page header extents (offset=%zu, filled=%lu, page=%lu)",
            kHeader, (unsigned long)page->filled_bytes, (unsigned long)page->page_size);
        return false;
    }
    memcpy(page_id, page->source_id, ZUR_SOURCE_ID_SIZE);
    memcpy(page_tag, page->source_tag, ZUR_SOURCE_TAG_SIZE);
    const uint8_t* base = reinterpret_cast<const uint8_t*>(page) + kHeader;
    const uint64_t total = page->filled_bytes - kHeader;
    uint64_t processed = 0;
    const zur_schema_block_t* schemas = nullptr;
    const zur_type_definition_t* cached_type = nullptr;
    const zur_schema_block_t* cached_schemas = nullptr;
    uint32_t cached_key = 0;
    bool cached_opaque = false;
    while (processed < total) {
        const uint64_t remaining = total - processed;
        const uint8_t* block = base + processed;
        if (remaining <= 3) {
            zur_log_error("[opaque events extractor] %lu trailing byte(s) cannot hold a block header",
                          (unsigned long)remaining);
            return false;
        }
        switch (zur_data_block_get_type(block)) {
        case ZUR_COUNTERS_BLOCK:
            zur_log_error("[opaque events extractor] unexpected ZUR_COUNTERS_BLOCK found");
            return false;
        case ZUR_SCHEMAS_BLOCK: {
            zur_log_debug("[opaque events extractor] ZUR_SCHEMAS_BLOCK found");
            if (remaining <= 255) {
                zur_log_error("[opaque events extractor] truncated schemas block (%lu bytes)",
                              (unsigned long)remaining);
                return false;
            }
            const uint16_t ids = Read<uint16_t>(block + 6);
            if (ids > 14) {
                zur_log_error("[opaque events extractor] schemas block declares %u ids (max %u)", ids, 14u);
                return false;
            }
            const uint16_t size = Read<uint16_t>(block + 4);
            if (size < 256 || size > remaining) {
                zur_log_error("[opaque events extractor] schemas block size %u outside [%zu, %lu]", size,
                              size_t(256), (unsigned long)remaining);
                return false;
            }
            schemas = reinterpret_cast<const zur_schema_block_t*>(block);
            processed += size;
            break;
        }
        case ZUR_EVENTS_BLOCK: {
            if (remaining < 16) {
                zur_log_error("[opaque events extractor] truncated event header (%lu bytes)",
                              (unsigned long)remaining);
                return false;
            }
            zur_event_header_t header;
            memcpy(&header, block, sizeof(header));
            // Pages of single events repeat one type block after block: the
            // lookup holds while the schemas block does.
            const uint32_t key = (uint32_t(header.schema_index) << 16) | header.type_index;
            if (!cached_type || key != cached_key || schemas != cached_schemas) {
                cached_type = schema_manager && schema_manager->get_type_definition
                                  ? schema_manager->get_type_definition(
                                        schema_manager->user_data, schemas,
                                        reinterpret_cast<const zur_event_header_t*>(block))
                                  : nullptr;
                cached_key = key;
                cached_schemas = schemas;
                cached_opaque =
                    cached_type && cached_type->name && strncmp(cached_type->name, "opaque_event_", 13) == 0;
            }
            const zur_type_definition_t* type = cached_type;
            if (!type) {
                zur_log_error("[opaque events extractor] Unable to get type_definition for schema_index:%u "
                              "type_index:%u",
                              header.schema_index, header.type_index);
                zur_log_error("[opaque events extractor] events block processing failed");
                return false;
            }
            const size_t record_size = type->size;
            const uint32_t count = header.num_events;
            if (count > 0 && (remaining - 16) / count < record_size) {
                zur_log_error(
                    "[opaque events extractor] Bad event block (%u x %zu bytes crosses %lu remaining)", count,
                    record_size, (unsigned long)remaining);
                zur_log_error("[opaque events extractor] events block processing failed");
                return false;
            }
            if (!cached_opaque) {
                zur_log_debug("[opaque events extractor] %s is not an opaque data page. Skipping.",
                              type->name ? type->name : "");
            } else if (record_size < kFixed) {
                zur_log_error("[opaque events extractor] Opaque record size %zu below the fixed header (%zu)",
                              record_size, kFixed);
                zur_log_error("[opaque events extractor] events block processing failed");
                return false;
            } else {
                for (uint32_t i = 0; i < count; ++i) {
                    if (!ProcessRecord(block + 16 + i * record_size, record_size)) {
                        zur_log_error("[opaque events extractor] events block processing failed");
                        return false;
                    }
                }
            }
            processed += 16 + uint64_t(count) * record_size;
            break;
        }
        default:
            zur_log_debug(
                "[opaque events extractor] unexpected block type %d (filled=%lu, processed=%lu, total=%lu)",
                static_cast<int>(zur_data_block_get_type(block)), (unsigned long)page->filled_bytes,
                (unsigned long)processed, (unsigned long)total);
            return true;
        }
    }
    return true;
}

zur_opaque_events_extractor_t*
zur_opaque_events_extractor_create(const uint8_t app_id[16],
                                   const zur_opaque_events_extractor_recipient_t* recipient)
{
    if (!app_id || !recipient || !recipient->event_clb) return nullptr;
    auto* extractor = new (std::nothrow) zur_opaque_events_extractor();
    if (!extractor) {
        zur_log_error("[opaque events extractor] cannot allocate extractor");
        return nullptr;
    }
    extractor->recipient = *recipient;
    extractor->contiguous = recipient->chunks_clb == nullptr;
    memcpy(extractor->app_id, app_id, 16);
    static const uint8_t zero[16] = {};
    extractor->accept_all = memcmp(app_id, zero, 16) == 0;
    return extractor;
}

bool zur_opaque_events_extractor_process_data_page(zur_opaque_events_extractor_t* extractor,
                                                   const zur_data_page_t* page,
                                                   const zur_exporter_schema_manager_t* schema_manager)
{
    if (!extractor || !page) return false;
    try {
        return extractor->ProcessPage(page, schema_manager);
    } catch (const std::exception&) {
        zur_log_error("[opaque events extractor] Unable to handle a relevant opaque event");
        return false;
    }
}

void zur_opaque_events_extractor_delete(zur_opaque_events_extractor_t* extractor)
{
    delete extractor;
}
