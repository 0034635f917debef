#pragma once

// The statistics record of the collector context and its log line.
// Traffic counters are added to under the feed mutex; the dump reads them
// without it.

#include <stdbool.h>
#include <stdint.h>

#include "common/zur_export.h"

ZUR_BEGIN_DECLS

typedef struct zur_statistics {
    uint16_t failures;
    uint64_t counter_bytes_sent;
    uint64_t event_bytes_sent;
    uint64_t ticks;
    float cpu_utilization; // percent; negative when not measured
    uint64_t rss_kb;
    uint64_t start_time; // microseconds; 0 means never
    uint64_t connected_since;
    uint64_t last_sync_time;
    uint64_t last_event_time;
} zur_statistics_t;

ZUR_EXPORT bool zur_statistics_init(zur_statistics_t* statistics);
ZUR_EXPORT void zur_statistics_dump(const zur_statistics_t* statistics, bool standalone);
// The statistics job (user data: the context); always true.
ZUR_EXPORT bool zur_context_stats_job(void* context);

ZUR_END_DECLS
