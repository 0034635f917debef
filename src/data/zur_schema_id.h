#pragma once

// The class-layer form of a schema id: the 16 bytes of an MD5 digest (all
// zero means unset), written as 32 lower-case hexadecimal digits. A plain
// value; any thread.

#include <cstdint>
#include <cstring>
#include <stdexcept>
#include <string>

#include "data/zur_schema.h"

namespace zur::data {

struct SchemaId {
    uint8_t bytes[ZUR_SCHEMA_ID_SIZE] = {};

    SchemaId() = default;
    explicit SchemaId(const uint8_t* id)
    {
        if (id) std::memcpy(bytes, id, sizeof(bytes));
    }
    // Throws std::invalid_argument for a text that is not 32 hex digits.
    explicit SchemaId(const std::string& text)
    {
        if (!zur_schema_from_id_string(text.c_str(), bytes))
            throw std::invalid_argument("Invalid schema ID string");
    }

    const uint8_t* data() const { return bytes; }
    uint8_t* data() { return bytes; }

    std::string str() const
    {
        char text[ZUR_SCHEMA_ID_STRING_SIZE];
        zur_schema_id_to_schema_string(bytes, text);
        return text;
    }

    friend bool operator==(const SchemaId& a, const SchemaId& b)
    {
        return zur_compare_schema_id(a.bytes, b.bytes) == 0;
    }
};

static_assert(sizeof(SchemaId) == ZUR_SCHEMA_ID_SIZE, "a schema id is its 16 bytes");

} // namespace zur::data
