#pragma once

// A type system with `schemas` event schemas, each holding one type of
// `type_size` bytes (one uint8_t array field), for page tests.

#include <string>

#include "data/zur_schema.h"
#include "data/zur_type_system.h"

namespace zur::test {

inline zur_type_system_t* MakeTypeSystem(int schemas, uint16_t type_size = 100)
{
    zur_type_system_t* ts = zur_create_type_system();
    for (int i = 0; i < schemas && ts; ++i) {
        const std::string name = "provider" + std::to_string(i);
        uint8_t index = 0;
        zur_schema_t* schema = zur_type_system_add_schema(ts, name.c_str(), 0x00000501, &index);
        const zur_type_field_info_t field = {"bytes", "payload", "uint8_t", 0, type_size};
        if (!schema || zur_schema_add_type(schema, "record", &field, 1, nullptr) != 0) {
            zur_destroy_type_system(ts);
            return nullptr;
        }
    }
    return ts;
}

} // namespace zur::test
