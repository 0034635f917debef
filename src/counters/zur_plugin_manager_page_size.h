#pragma once

// How the plug-in manager sizes the pages of one source: the limit from
// the user's buffer size and the largest record, then page and block size
// from the plug-in's page hint. Pure functions; any thread.

#include <cstdint>

#include "data/zur_provider.h"

namespace zur::plugins {

struct PageLimit {
    uint32_t limit = 0;   // L
    uint32_t minimum = 0; // M
    bool raised = false;  // the user's size was below M
};

// Meta-plug-in: M = record size + 736; other plug-ins: M = largest event
// type + 992; both rounded up to 256. L = wanted when at least M, else M.
PageLimit ComputePageLimit(bool counters, uint32_t record_size, uint64_t wanted);

struct PageLayout {
    uint64_t page_size = 0;
    uint32_t block_size = 0;
    bool share = true;
    bool counters_hint = false;
};

// The layout a hint asks for (null: no get_page_hint callback).
PageLayout ComputePageLayout(const zur_page_hint_t* hint, uint32_t limit);

} // namespace zur::plugins
