// The statistics record and the line the statistics job logs.

#include "context/zur_statistics.h"

#include <cstdio>
#include <cstdlib>

#include "common/zur_log.h"
#include "common/zur_timestamp.h"
#include "context/zur_context_state.h"

namespace {

double SecondsSince(uint64_t now, uint64_t then)
{
    return then == 0 || now < then ? 0.0 : static_cast<double>(now - then) / 1000000;
}

} // namespace

bool zur_statistics_init(zur_statistics_t* statistics)
{
    if (!statistics) return false;
    *statistics = zur_statistics_t{};
    uint64_t now = zur_take_timestamp();
    statistics->start_time = now;
    statistics->last_sync_time = now;
    return true;
}

void zur_statistics_dump(const zur_statistics_t* s, bool standalone)
{
    if (!s) return;
    uint64_t now = zur_take_timestamp();
    char cpu[32];
    if (s->cpu_utilization >= 0)
        snprintf(cpu, sizeof(cpu), "cpu = %.1f%%, ", static_cast<double>(s->cpu_utilization));
    else
        snprintf(cpu, sizeof(cpu), "cpu = unavailable, ");
    double memory = static_cast<double>(s->rss_kb) / 1024;
    if (standalone) {
        zur_log_info("uptime = %.1f sec, last sync = %.1f sec, %smemory = %.1f MB",
                     SecondsSince(now, s->start_time), SecondsSince(now, s->last_sync_time), cpu, memory);
        return;
    }
    zur_log_info("uptime = %.1f sec, connection = %.1f sec, last sync = %.1f sec, last update = %.1f sec, "
                 "bytes sent = %zu, counters = %zu, events = %zu, fails = %u, %smemory = %.1f MB",
                 SecondsSince(now, s->start_time), SecondsSince(now, s->connected_since),
                 SecondsSince(now, s->last_sync_time), SecondsSince(now, s->last_event_time),
                 static_cast<size_t>(s->counter_bytes_sent + s->event_bytes_sent),
                 static_cast<size_t>(s->counter_bytes_sent), static_cast<size_t>(s->event_bytes_sent),
                 static_cast<unsigned>(s->failures), cpu, memory);
}

bool zur_context_stats_job(void* user_data)
{
    auto* context = static_cast<zur_context_t*>(user_data);
    if (!context) return true;
    const bool linked = !context->standalone && context->communicator;
    context->statistics.connected_since =
        linked ? zur_communicator_connected_since(context->communicator) : 0;
    context->statistics.last_event_time =
        linked ? zur_communicator_last_event_time(context->communicator) : 0;
    context->statistics.cpu_utilization = zur_proc_stats_get_cpu_utilization(&context->cpu_statistics);
    context->statistics.rss_kb = zur_proc_stats_get_rss_kb(&context->cpu_statistics);
    zur_statistics_dump(&context->statistics, context->standalone);
    // A TCP peer that stays silent past the limit means a hung link: end the
    // process so that it is restarted.
    if (linked && zur_comm_tcp_client_is_connected(context->communicator) &&
        context->comm_time_limit_usec != 0) {
        const uint64_t now = zur_take_timestamp();
        const uint64_t last = context->statistics.last_event_time;
        if (now > last && now - last > context->comm_time_limit_usec) {
            zur_log_error("[context] No communication transactions in last %.1f seconds",
                          static_cast<double>(now - last) / 1e6);
            zur_log_error("[context] Terminating collector");
            abort();
        }
    }
    return true;
}
