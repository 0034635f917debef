#pragma once

// Readers of /proc and sysfs: CPU frequency and cycle conversions, process
// scanning, the own process's CPU use and resident size, and the RDMA
// health counters and port state of InfiniBand devices.
//
// Every path goes through the platform root (zur_platform_root.h). No
// function takes a lock; a zur_proc_stats_t belongs to one caller at a time.

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#include "common/zur_export.h"

#if defined(__x86_64__) || defined(__i386__)
#include <x86intrin.h>
#else
#include <time.h>
#endif

ZUR_BEGIN_DECLS

// Sampler state of the own process, set up by zur_proc_stats_init.
typedef struct zur_proc_stats {
    uint64_t user; // machine times of the "cpu" line of /proc/stat, in ticks
    uint64_t nice;
    uint64_t system;
    uint64_t idle;
    uint64_t proc_utime; // own process, in ticks
    uint64_t proc_stime;
    uint64_t proc_total; // proc_utime + proc_stime at the last sample
    int32_t num_cpus;    // 1 to 1024
    int32_t first_sample;
    uint64_t cpu_warn_ts; // last open-failure warning, microseconds; 0 = none
    uint64_t rss_warn_ts;
} zur_proc_stats_t;

#ifdef __cplusplus
static_assert(sizeof(zur_proc_stats_t) == 80, "zur_proc_stats_t layout");
static_assert(offsetof(zur_proc_stats_t, num_cpus) == 56, "zur_proc_stats_t layout");
static_assert(offsetof(zur_proc_stats_t, cpu_warn_ts) == 64, "zur_proc_stats_t layout");
#endif

#define ZUR_PROC_NAME_SIZE 4096

// One process as read from /proc/<pid>/stat and statm.
typedef struct zur_proc_info {
    int32_t pid;
    char name[ZUR_PROC_NAME_SIZE];
    uint64_t utime; // ticks
    uint64_t stime;
    // Reset to the current times whenever the start time read differs from
    // the stored one, so a caller's difference starts at 0.
    uint64_t ref_utime;
    uint64_t ref_stime;
    uint64_t start_time; // ticks after boot
    uint64_t size;       // pages, from statm
    uint64_t resident;
    uint64_t shared;
} zur_proc_info_t;

#ifdef __cplusplus
static_assert(offsetof(zur_proc_info_t, name) == 4, "zur_proc_info_t layout");
static_assert(offsetof(zur_proc_info_t, utime) == 4104, "zur_proc_info_t layout");
static_assert(sizeof(zur_proc_info_t) == 4168, "zur_proc_info_t layout");
#endif

// Uptime pair of /proc/uptime, in seconds.
typedef struct zur_cpu_uptime {
    float idle;
    float uptime;
} zur_cpu_uptime_t;

// The record lives only during the call.
typedef void (*zur_proc_info_cb_t)(zur_proc_info_t* info, void* user_data);
typedef void (*zur_proc_done_cb_t)(bool success, void* user_data);

// CPU frequency in Hz from the model name of /proc/cpuinfo, read afresh on
// every call.
ZUR_EXPORT uint64_t zur_parse_cpuinfo(void);
ZUR_EXPORT uint64_t get_cpu_freq(void);

// Conversions of the cycle counter (zur_read_cycle_counter). The frequency
// is found once per process, on first use, and shared by all of them.
ZUR_EXPORT double zur_convert_cycles_to_sec(uint64_t cycles);
ZUR_EXPORT uint64_t zur_convert_sec_to_cycles(uint32_t seconds);
ZUR_EXPORT uint64_t zur_convert_cycles_to_usec(uint64_t cycles);
ZUR_EXPORT uint32_t zur_convert_cycles_to_usec_uint32(uint64_t cycles);

ZUR_EXPORT bool read_proc_line(const char* name, const char* suffix, char* buffer, size_t size);
ZUR_EXPORT bool parse_and_save_proc_stat(const char* line, zur_proc_info_t* info);
ZUR_EXPORT bool parse_and_save_proc_statm(const char* line, zur_proc_info_t* info);
ZUR_EXPORT void read_proc_dir(zur_proc_info_cb_t on_process, zur_proc_done_cb_t on_done, void* user_data);
ZUR_EXPORT bool get_cpu_stats(zur_cpu_uptime_t* uptime);

// 0, or -1 when the record is absent or the processor count is out of range.
ZUR_EXPORT int zur_proc_stats_init(zur_proc_stats_t* stats);
// Percent of one processor since the previous call; 0 for the first sample
// or a short interval, -1 on failure.
ZUR_EXPORT float zur_proc_stats_get_cpu_utilization(zur_proc_stats_t* stats);
// Resident size of the own process in KB, 0 on failure; stats may be null.
ZUR_EXPORT uint64_t zur_proc_stats_get_rss_kb(zur_proc_stats_t* stats);

#define ZUR_RDMA_HEALTH_COUNTER_COUNT 10

// Parallel tables: the hardware counters watched for RDMA health and the
// likely cause logged when one grows.
ZUR_EXPORT extern const char* const zur_rdma_health_counter_names[ZUR_RDMA_HEALTH_COUNTER_COUNT];
ZUR_EXPORT extern const char* const zur_rdma_health_counter_causes[ZUR_RDMA_HEALTH_COUNTER_COUNT];

// Reads /sys/class/infiniband/<device>/ports/<port>/hw_counters/<counter>;
// false leaves *value alone.
ZUR_EXPORT bool zur_rdma_health_read_counter(const char* device, int port, const char* counter,
                                             uint64_t* value);
// The port's state text ("ACTIVE"), or "unknown".
ZUR_EXPORT void zur_rdma_health_read_port_state(const char* device, int port, char* buffer, size_t size);

ZUR_END_DECLS

// The processor's cycle counter, as the runner loop measures its work with.
static inline uint64_t zur_read_cycle_counter(void)
{
#if defined(__x86_64__) || defined(__i386__)
    return __rdtsc();
#elif defined(__aarch64__)
    uint64_t value;
    __asm__ __volatile__("mrs %0, cntvct_el0" : "=r"(value));
    return value;
#else
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC_RAW, &ts);
    return (uint64_t)ts.tv_sec * 1000000000u + (uint64_t)ts.tv_nsec;
#endif
}
