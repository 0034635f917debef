#pragma once

// Received buffers for the transfer tests, cut from the pages of an API
// context of the test's own.

#include <cstring>
#include <vector>

#include "counters/zur_api.h"
#include "counters/zur_api_context_impl.h"

namespace fabprobe_test {

// The bytes after the page header that one counters record of `context`
// left in its current page; the record's values are `fill`.
inline std::vector<uint8_t> CutRecord(zur_api_context_t* context, uint8_t fill)
{
    uint32_t size = 0;
    void* record = zur_api_get_counters_buffer(context, 1234, &size);
    if (!record) return {};
    memset(record, fill, size);
    const auto* page = reinterpret_cast<const uint8_t*>(context->current_page);
    std::vector<uint8_t> bytes(page + ZUR_DATA_PAGE_HEADER_SIZE, page + context->current_page->filled_bytes);
    // The cut is taken; the pages of the context itself are not handed on.
    context->current_page->filled_bytes = ZUR_DATA_PAGE_HEADER_SIZE;
    return bytes;
}

} // namespace fabprobe_test
