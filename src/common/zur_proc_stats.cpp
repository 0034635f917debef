/*
 * Plain C entry points over the C++ readers of this library. Each function forwards its arguments
 * to one static method, to the process-wide cycle converter or to a sibling function, and keeps no
 * state of its own. An exception must not travel into a C caller, so the calls that may throw run
 * inside ZUR_PROC_GUARD, whose first argument is the value returned on failure; the two line
 * parsers and the sampler set-up are forwarded without it.
 */
#include "common/zur_proc_stats.h"

#include "common/zur_cpu_frequency.h"
#include "common/zur_log.h"
#include "common/zur_platform_path.h"
#include "common/zur_proc_scan.h"
#include "common/zur_proc_self.h"
#include "common/zur_rdma_health.h"

using zur::common::CpuFrequency;
using zur::common::CycleConverter;
using zur::common::PlatformPath;
using zur::common::ProcScanner;
using zur::common::RdmaHealth;
using zur::common::SelfStats;

// Everything here is plain C over classes that only throw on a lack of
// memory; such a failure is logged and gives the failure value.
#define ZUR_PROC_GUARD(failure, ...)                                                                         \
    try {                                                                                                    \
        __VA_ARGS__;                                                                                         \
    } catch (...) {                                                                                          \
        zur_log_error("[proc] %s: out of memory", __func__);                                                 \
        return failure;                                                                                      \
    }

uint64_t zur_parse_cpuinfo(void){
    // The fallback is 1 GHz rather than 0, so a caller can still divide by it: 2,000,000,000
    // cycles would then count as 2 seconds.
    ZUR_PROC_GUARD(1000000000ull, return CpuFrequency::readCpuinfo(PlatformPath::of("/proc/cpuinfo")).hz)}

uint64_t get_cpu_freq(void)
{
    // Needs no guard, since zur_parse_cpuinfo already turns an exception into its fallback.
    return zur_parse_cpuinfo();
}

double zur_convert_cycles_to_sec(uint64_t cycles){
    ZUR_PROC_GUARD(0.0, return CycleConverter::process().toSeconds(cycles))}

uint64_t zur_convert_sec_to_cycles(uint32_t seconds){
    ZUR_PROC_GUARD(0, return CycleConverter::process().fromSeconds(seconds))}

uint64_t zur_convert_cycles_to_usec(uint64_t cycles){
    ZUR_PROC_GUARD(0, return CycleConverter::process().toMicros(cycles))}

uint32_t zur_convert_cycles_to_usec_uint32(uint64_t cycles)
{
    ZUR_PROC_GUARD(0, return CycleConverter::process().toMicros32(cycles))
}

bool read_proc_line(const char* name, const char* suffix, char* buffer, size_t size)
{
    ZUR_PROC_GUARD(false, return ProcScanner::readLine(name, suffix, buffer, size))
}

bool parse_and_save_proc_stat(const char* line, zur_proc_info_t* info)
{
    return ProcScanner::parseStat(line, info);
}

bool parse_and_save_proc_statm(const char* line, zur_proc_info_t* info)
{
    return ProcScanner::parseStatm(line, info);
}

void read_proc_dir(zur_proc_info_cb_t on_process, zur_proc_done_cb_t on_done, void* user_data)
{
    // The empty first argument makes the macro's failure branch a bare return, as a void function
    // needs.
    ZUR_PROC_GUARD(, ProcScanner::scan(on_process, on_done, user_data))
}

bool get_cpu_stats(zur_cpu_uptime_t* uptime)
{
    ZUR_PROC_GUARD(false, return ProcScanner::readUptime(uptime))
}

int zur_proc_stats_init(zur_proc_stats_t* stats)
{
    return SelfStats::init(stats);
}

float zur_proc_stats_get_cpu_utilization(zur_proc_stats_t* stats){
    // Failure is -1 because 0 is an ordinary result, given for the first sample.
    ZUR_PROC_GUARD(-1.0f, return SelfStats::cpuUtilization(stats))}

uint64_t zur_proc_stats_get_rss_kb(zur_proc_stats_t* stats)
{
    ZUR_PROC_GUARD(0, return SelfStats::rssKb(stats))
}

bool zur_rdma_health_read_counter(const char* device, int port, const char* counter, uint64_t* value)
{
    // The reader stores the number as its last step, after everything that can throw, so *value is
    // also unchanged when the guard returns false.
    ZUR_PROC_GUARD(false, return RdmaHealth::readCounter(device, port, counter, value))
}

void zur_rdma_health_read_port_state(const char* device, int port, char* buffer, size_t size)
{
    ZUR_PROC_GUARD(, RdmaHealth::readPortState(device, port, buffer, size))
}
