#pragma once

// CPU use and resident size of the own process, for the collector's
// statistics job and the heap trim. A record belongs to one caller at a time.

#include <cstdint>
#include <string>

#include "common/zur_proc_stats.h"

namespace zur::common {

class SelfStats {
public:
    static int init(zur_proc_stats_t* stats);
    static float cpuUtilization(zur_proc_stats_t* stats);
    static uint64_t rssKb(zur_proc_stats_t* stats);

    // Warns about an exhausted open-file limit at most once per 600 s per
    // warning time; other errors only restart the window. A null warning
    // time always warns.
    static void warnOpenFailure(const std::string& path, int error, uint64_t* warn_ts);
};

} // namespace zur::common
