#pragma once

// Parsers of /proc/<pid>/stat and statm lines, the scan of all processes
// and the system uptime.

#include <cstddef>

#include "common/zur_proc_stats.h"

namespace zur::common {

class ProcScanner {
public:
    // Reads at most size - 1 bytes of /proc/<name><suffix> and terminates
    // them; true when at least one byte was read.
    static bool readLine(const char* name, const char* suffix, char* buffer, size_t size);
    static bool parseStat(const char* line, zur_proc_info_t* info);
    static bool parseStatm(const char* line, zur_proc_info_t* info);
    // Calls on_process for every process read and parsed, then on_done.
    static void scan(zur_proc_info_cb_t on_process, zur_proc_done_cb_t on_done, void* user_data);
    static bool readUptime(zur_cpu_uptime_t* uptime);
};

} // namespace zur::common
