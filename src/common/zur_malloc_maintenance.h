#pragma once

// The logic behind zur_malloc.h. The allocator calls are passed in so that
// tests can see what the allocator is told.

#include <cstdint>

#include "common/zur_malloc.h"

namespace zur::common {

class AllocatorTuning {
public:
    using Mallopt = int (*)(int parameter, int value);

    static bool enabled();
    // Reads the settings and tells the allocator, logging each answer.
    static void apply(Mallopt mallopt);
};

class HeapTrim {
public:
    using Trim = int (*)(size_t pad);
    using ResidentKb = uint64_t (*)();

    // The amount released: the resident size's drop when the trim says it
    // released memory, else 0. Logged at debug level.
    static uint64_t trimAndLog(Trim trim, ResidentKb resident_kb);
};

class MallocMaintenance {
public:
    static zur_malloc_maintenance_t* create(const zur_custom_options* options);
    static void start(zur_malloc_maintenance_t* maintenance, struct ev_loop* loop);
    static void destroy(zur_malloc_maintenance_t* maintenance);
};

} // namespace zur::common
