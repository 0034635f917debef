#include "common/zur_malloc_maintenance.h"

#include <malloc.h>

#include <cstdio>
#include <cstdlib>

#include "common/zur_env.h"
#include "common/zur_log.h"
#include "common/zur_option_lookup.h"
#include "common/zur_proc_stats.h"

namespace zur::common {

namespace {

constexpr int kDefaultMmapThreshold = 131072;
constexpr int kDefaultTrimThreshold = 131072;
constexpr int kDefaultTopPad = 0;
constexpr int kDefaultArenaMax = 0;
constexpr int kDefaultReleasePeriodMs = 30000;

int intSetting(const char* name, int default_value)
{
    const char* text = zur_getenv(name);
    int value = 0;
    if (!text || std::sscanf(text, "%d", &value) != 1) return default_value;
    return value;
}

const char* answer(int result)
{
    return result != 0 ? "success" : "failed";
}

bool maintenanceCallback(void* /*user_data*/)
{
    zur_common_malloc_trim_and_log();
    return true; // never stops the loop
}

} // namespace

bool AllocatorTuning::enabled()
{
    return zur_getenv_bool("ZUR_MALLOC_MMAP_ENABLED", true);
}

void AllocatorTuning::apply(Mallopt mallopt)
{
    if (!enabled()) {
        zur_log_info("[malloc] allocator tuning disabled (ZUR_MALLOC_MMAP_ENABLED=false)");
        return;
    }
    zur_log_info("[malloc] Setting malloc parameters");
    const int mmap_threshold = intSetting("ZUR_MALLOC_MMAP_THRESHOLD", kDefaultMmapThreshold);
    const int trim_threshold = intSetting("ZUR_MALLOC_TRIM_THRESHOLD", kDefaultTrimThreshold);
    const int top_pad = intSetting("ZUR_MALLOC_TOP_PAD", kDefaultTopPad);
    const int arena_max = intSetting("ZUR_MALLOC_ARENA_MAX", kDefaultArenaMax);
    int result = mallopt(M_MMAP_THRESHOLD, mmap_threshold);
    zur_log_info("[malloc]     M_MMAP_THRESHOLD = %d --> %s", mmap_threshold, answer(result));
    result = mallopt(M_TRIM_THRESHOLD, trim_threshold);
    zur_log_info("[malloc]     M_TRIM_THRESHOLD = %d --> %s", trim_threshold, answer(result));
    result = mallopt(M_TOP_PAD, top_pad);
    zur_log_info("[malloc]     M_TOP_PAD        = %d --> %s", top_pad, answer(result));
    result = mallopt(M_ARENA_MAX, arena_max);
    zur_log_info("[malloc]     M_ARENA_MAX      = %d --> %s", arena_max, answer(result));
}

uint64_t HeapTrim::trimAndLog(Trim trim, ResidentKb resident_kb)
{
    const uint64_t before = resident_kb();
    const int trimmed = trim(0);
    const uint64_t after = resident_kb();
    const uint64_t released = (trimmed == 1 && after < before) ? before - after : 0;
    zur_log_debug("[malloc_maint] released %zu KB, RSS %zu KB", static_cast<size_t>(released),
                  static_cast<size_t>(after));
    return released;
}

zur_malloc_maintenance_t* MallocMaintenance::create(const zur_custom_options* options)
{
    if (!AllocatorTuning::enabled()) {
        zur_log_info("[malloc_maint] periodic malloc_trim disabled (ZUR_MALLOC_MMAP_ENABLED=false)");
        return nullptr;
    }
    const int period =
        zur_get_configuration_option_int(options, "malloc-release-period", kDefaultReleasePeriodMs);
    if (period < 1) {
        zur_log_info("[malloc_maint] periodic malloc_trim disabled (malloc-release-period=%d)", period);
        return nullptr;
    }
    auto* maintenance =
        static_cast<zur_malloc_maintenance_t*>(std::calloc(1, sizeof(zur_malloc_maintenance_t)));
    if (!maintenance) {
        zur_log_error("[malloc_maint] out of memory");
        return nullptr;
    }
    maintenance->period_ms = period;
    maintenance->job = zur_create_periodic_job(maintenanceCallback, maintenance);
    if (!maintenance->job) {
        zur_log_error("[malloc_maint] failed to create periodic job");
        std::free(maintenance);
        return nullptr;
    }
    return maintenance;
}

void MallocMaintenance::start(zur_malloc_maintenance_t* maintenance, struct ev_loop* loop)
{
    if (!maintenance || !maintenance->job || !loop) return;
    zur_periodic_job_start(maintenance->job, loop, static_cast<float>(maintenance->period_ms / 1000.0));
    zur_log_info("[malloc_maint] periodic malloc_trim started, period=%d ms", maintenance->period_ms);
}

void MallocMaintenance::destroy(zur_malloc_maintenance_t* maintenance)
{
    if (!maintenance) return;
    zur_destroy_periodic_job(maintenance->job);
    std::free(maintenance);
}

} // namespace zur::common
