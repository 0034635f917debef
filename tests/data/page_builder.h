#pragma once

// Builds data pages block by block for the consumers' tests: a heap page
// from the data model's own functions, blocks appended at filled_bytes.

#include <algorithm>
#include <cstring>
#include <string>

#include "data/zur_data_page.h"
#include "data/zur_magic.h"
#include "data/zur_schema.h"
#include "data/zur_type_system.h"

namespace zur::test {

class PageBuilder {
public:
    explicit PageBuilder(uint64_t page_size = 64 * 1024)
    {
        zur_page_allocation_t allocation = {};
        allocation.kind = ZUR_PAGE_ALLOCATION_HEAP;
        page_ = zur_create_data_page(0, page_size, &allocation);
        page_->page_size = page_size;
        page_->filled_bytes = ZUR_DATA_PAGE_HEADER_SIZE;
    }
    ~PageBuilder() { zur_destroy_data_page(page_); }
    PageBuilder(const PageBuilder&) = delete;
    PageBuilder& operator=(const PageBuilder&) = delete;

    zur_data_page_t* page() { return page_; }
    uint8_t* bytes() { return reinterpret_cast<uint8_t*>(page_); }

    PageBuilder& source(const std::string& id, const std::string& tag)
    {
        std::memset(page_->source_id, 0, sizeof page_->source_id);
        std::memset(page_->source_tag, 0, sizeof page_->source_tag);
        std::memcpy(page_->source_id, id.data(), std::min(id.size(), sizeof page_->source_id));
        std::memcpy(page_->source_tag, tag.data(), std::min(tag.size(), sizeof page_->source_tag));
        return *this;
    }

    // Adapter record i; empty texts stay zero bytes.
    PageBuilder& adapter(int i, const std::string& name, const std::string& node_guid,
                         const std::string& system_guid, const std::string& port1, const std::string& port2)
    {
        zur_hca_guids_t& r = page_->hca_infos[i];
        std::memset(&r, 0, sizeof r);
        std::memcpy(r.hca_name, name.data(), std::min(name.size(), sizeof r.hca_name));
        std::memcpy(r.node_guid, node_guid.data(), std::min(node_guid.size(), sizeof r.node_guid));
        std::memcpy(r.system_image_guid, system_guid.data(),
                    std::min(system_guid.size(), sizeof r.system_image_guid));
        std::memcpy(r.port_1_guid, port1.data(), std::min(port1.size(), sizeof r.port_1_guid));
        std::memcpy(r.port_2_guid, port2.data(), std::min(port2.size(), sizeof r.port_2_guid));
        return *this;
    }

    // Zeroed room at the end of the filled part.
    uint8_t* append(size_t count)
    {
        uint8_t* at = bytes() + page_->filled_bytes;
        std::memset(at, 0, count);
        page_->filled_bytes += count;
        return at;
    }
    PageBuilder& raw(const void* data, size_t count)
    {
        std::memcpy(append(count), data, count);
        return *this;
    }

    // The schemas block of the type system's event schemas.
    zur_schema_block_t* schemas(zur_type_system_t* type_system)
    {
        auto* block = reinterpret_cast<zur_schema_block_t*>(append(sizeof(zur_schema_block_t)));
        zur_schema_block_fill(block, type_system);
        return block;
    }

    // An events block of `count` records copied from `records`.
    zur_event_header_t* events(uint8_t schema_index, uint16_t type_index, uint8_t count, const void* records,
                               size_t record_bytes, uint64_t timestamp = 1700000000123456ULL)
    {
        auto* header = reinterpret_cast<zur_event_header_t*>(append(sizeof(zur_event_header_t)));
        zur_magic_value_fill(header->magic, 'E');
        header->timestamp = timestamp;
        header->schema_index = schema_index;
        header->type_index = type_index;
        header->num_events = count;
        if (record_bytes) std::memcpy(append(record_bytes), records, record_bytes);
        return header;
    }

    // A counters block with `value_bytes` bytes of values after its header.
    uint8_t* counters(uint64_t timestamp, const void* values, size_t value_bytes)
    {
        uint8_t* block = append(16 + value_bytes);
        zur_magic_value_fill(block, 'D');
        std::memcpy(block + 8, &timestamp, sizeof timestamp);
        if (value_bytes) std::memcpy(block + 16, values, value_bytes);
        return block;
    }

    // A block of `size` bytes whose magic carries `letter`.
    uint8_t* block(char letter, size_t size)
    {
        uint8_t* at = append(size);
        zur_magic_value_fill(at, letter);
        return at;
    }

private:
    zur_data_page_t* page_ = nullptr;
};

} // namespace zur::test
