#pragma once

// What the exporter's cache keeps of one decoded dictionary event: its index
// text and its items in order. The items point into the decoded page, which
// outlives the event while it is rendered.

#include <cstdint>
#include <string>
#include <vector>

enum python_event_type_t : int32_t {
    PYTHON_ID = 0,
    PYTHON_STRING = 1,
    PYTHON_DOUBLE = 2,
    PYTHON_LONG = 3,
    PYTHON_DICT_START = 4,
    PYTHON_DICT_END = 5,
    PYTHON_LIST_START = 6,
    PYTHON_LIST_END = 7,
    PYTHON_BOOL_FALSE = 8,
    PYTHON_BOOL_TRUE = 9,
    PYTHON_NEW_COLLECTION = 10,
    PYTHON_NONE = 11,
};

class CacheContext {
public:
    struct CachedEvent {
        struct Item {
            python_event_type_t kind = PYTHON_NONE;
            uint32_t length = 0;
            // Text bytes, a double or a signed 64-bit integer, by kind.
            const void* value = nullptr;
            std::string name;
        };
        std::string index;
        std::vector<Item> items;
    };
};
