#pragma once

// Dictionary pages as a producer writes them: opaque events of a type
// system of their own, on a page of the given tag.

#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "data/zur_data_serializer.h"
#include "data/zur_opaque_events.h"
#include "data/zur_page_manager.h"
#include "data/zur_type_system.h"
#include "exporters/zur_cache_context.h"

namespace zur::test {

class DictionaryPage {
public:
    explicit DictionaryPage(const char* tag)
    {
        types_ = zur_create_type_system();
        uint8_t index = 0;
        writer_ = zur_opaque_events_create(zur_type_system_add_schema(types_, "opaque", 0x501, &index));
        const zur_page_allocation_t heap{};
        pages_ = zur_create_page_manager(2, 0, 16384, &heap);
        zur_page_manager_set_type_system(pages_, types_, ZUR_PAGE_MANAGER_BIND_STAGED);
        zur_source_t source{};
        std::strcpy(source.id, "host1");
        std::strncpy(source.tag, tag, sizeof(source.tag) - 1);
        zur_page_manager_set_data_source(pages_, &source);
        page_ = zur_page_manager_swap_pages(pages_);
    }
    ~DictionaryPage()
    {
        zur_opaque_events_delete(writer_);
        zur_destroy_page_manager(pages_);
        zur_destroy_type_system(types_);
    }
    // One collection: a root list of dictionaries {a: name, b: up}.
    bool Collection(uint64_t timestamp, const std::vector<std::pair<std::string, bool>>& rows)
    {
        zur_data_serializer_t serializer{};
        zur_data_serializer_reset(&serializer, types_, page_);
        bool ok = Write(&serializer, PYTHON_NEW_COLLECTION, 0, &timestamp, 8) &&
                  Write(&serializer, PYTHON_ID, 1, "a", 1) && Write(&serializer, PYTHON_ID, 2, "b", 1) &&
                  Write(&serializer, PYTHON_LIST_START, kDictNoKey, nullptr, 0);
        for (const auto& [name, up] : rows)
            ok = ok && Write(&serializer, PYTHON_DICT_START, kDictNoKey, nullptr, 0) &&
                 Write(&serializer, PYTHON_STRING, 1, name.data(), uint32_t(name.size())) &&
                 Write(&serializer, up ? PYTHON_BOOL_TRUE : PYTHON_BOOL_FALSE, 2, nullptr, 0) &&
                 Write(&serializer, PYTHON_DICT_END, 0, nullptr, 0);
        ok = ok && Write(&serializer, PYTHON_LIST_END, 0, nullptr, 0);
        zur_data_page_consume_free_space(page_, serializer.used);
        return ok;
    }
    const zur_data_page_t* page() const { return page_; }
    const zur_type_system_t* types() const { return types_; }

private:
    bool Write(zur_data_serializer_t* serializer, python_event_type_t kind, uint32_t key, const void* payload,
               uint32_t size)
    {
        static const uint8_t kAnyApplication[16] = {};
        const uint64_t value1 = (uint64_t(uint32_t(kind)) << 32) | key;
        return zur_opaque_events_write(writer_, serializer, 0, kAnyApplication, value1, 0, payload, size);
    }
    zur_type_system_t* types_ = nullptr;
    zur_opaque_events_t* writer_ = nullptr;
    zur_page_manager_t* pages_ = nullptr;
    zur_data_page_t* page_ = nullptr;
};

} // namespace zur::test
