#include "common/zur_malloc.h"

#include <malloc.h>
#include <pthread.h>

#include "common/zur_malloc_maintenance.h"
#include "common/zur_proc_stats.h"

using zur::common::AllocatorTuning;
using zur::common::HeapTrim;
using zur::common::MallocMaintenance;

namespace {

pthread_once_t g_tuning_once = PTHREAD_ONCE_INIT;

void tuneAllocator()
{
    AllocatorTuning::apply(::mallopt);
}

int trimHeap(size_t pad)
{
    return ::malloc_trim(pad);
}

uint64_t ownResidentKb()
{
    return zur_proc_stats_get_rss_kb(nullptr);
}

} // namespace

bool zur_common_malloc_maintenance_enabled(void)
{
    return AllocatorTuning::enabled();
}

int zur_common_malloc_tune_allocator_once(void)
{
    return pthread_once(&g_tuning_once, tuneAllocator);
}

void zur_common_malloc_trim_and_log(void)
{
    HeapTrim::trimAndLog(trimHeap, ownResidentKb);
}

zur_malloc_maintenance_t* zur_malloc_maintenance_create(const zur_custom_options* options)
{
    return MallocMaintenance::create(options);
}

void zur_malloc_maintenance_start(zur_malloc_maintenance_t* maintenance, struct ev_loop* loop)
{
    MallocMaintenance::start(maintenance, loop);
}

void zur_malloc_maintenance_destroy(zur_malloc_maintenance_t* maintenance)
{
    MallocMaintenance::destroy(maintenance);
}
