#pragma once

// Names one record type of one schema: the schema id and the event type's
// index in it (255 for a counters block). Ordered by the id bytes as
// unsigned bytes, then by the type index. A plain value; any thread.

#include <cstdint>
#include <cstring>

#include "data/zur_schema.h"

namespace zur::prometheus {

struct SchemaTypeKey {
    uint8_t schemaId[ZUR_SCHEMA_ID_SIZE] = {};
    uint8_t typeIndex = 255;

    SchemaTypeKey() = default;
    SchemaTypeKey(const uint8_t* id, uint8_t index) : typeIndex(index)
    {
        if (id) std::memcpy(schemaId, id, sizeof schemaId);
    }

    friend bool operator<(const SchemaTypeKey& a, const SchemaTypeKey& b)
    {
        const int order = std::memcmp(a.schemaId, b.schemaId, sizeof a.schemaId);
        return order != 0 ? order < 0 : a.typeIndex < b.typeIndex;
    }
    friend bool operator==(const SchemaTypeKey& a, const SchemaTypeKey& b)
    {
        return std::memcmp(a.schemaId, b.schemaId, sizeof a.schemaId) == 0 && a.typeIndex == b.typeIndex;
    }
};

} // namespace zur::prometheus
