#include "fabprobe/export_api/fabprobe_sampling.h"

#include <cstdlib>
#include <chrono>
#include <shared_mutex>
#include <thread>

#include "common/zur_log.h"
#include "counters/zur_api.h"
#include "fabprobe/export_api/fabprobe_env.h"
#include "fabprobe/export_api/fabprobe_export_api.h"
#include "prometheus/exporter/zur_on_demand_sampling_manager.h"

std::mutex sampling_manager_init_mutex;

namespace {

using zur::data::OnDemandSamplingManager;

std::mutex g_rate_mutex;
int g_sample_rate_msec = 0;
void* g_export_api_instance = nullptr;
uint64_t g_last_rate_message = 0;

// Forwarders hold it shared while they use the manager; destruction holds
// it exclusively before freeing.
std::shared_mutex g_manager_users;

void set_sample_rate_msec(int msec, const char* source)
{
    std::lock_guard<std::mutex> lock(g_rate_mutex);
    const int old = g_sample_rate_msec;
    g_sample_rate_msec = msec;
    const uint64_t now = zur_api_get_timestamp();
    if (now - g_last_rate_message > 10000000u) {
        fabprobe::Print("[ExportAPI] [ExportAPI] Sample rate updated from %d msec to %d msec (source: %s)",
                        old, msec, source);
        g_last_rate_message = now;
    }
}

OnDemandSamplingManager* Manager()
{
    export_api_context_t* ctx = global_context_api_export;
    return ctx ? static_cast<OnDemandSamplingManager*>(ctx->sampling_manager) : nullptr;
}

// Runs f on the manager, or logs "<name>: OnDemandSamplingManager is not set".
template <typename R, typename F> R Forward(const char* name, R none, F&& f)
{
    std::shared_lock<std::shared_mutex> users(g_manager_users);
    OnDemandSamplingManager* manager = Manager();
    if (!manager) {
        zur_log_error("%s: OnDemandSamplingManager is not set", name);
        return none;
    }
    return f(*manager);
}

} // namespace

void set_global_export_api_instance(void* instance)
{
    std::lock_guard<std::mutex> lock(g_rate_mutex);
    g_export_api_instance = instance;
    fabprobe::Print("[ExportAPI] Global ExportAPI instance registered: %p", instance);
}

int get_current_sample_rate_value(void)
{
    std::lock_guard<std::mutex> lock(g_rate_mutex);
    return g_sample_rate_msec;
}

bool update_sample_rate_value(int value)
{
    const int msec = value < 0 ? -value : value * 1000;
    set_sample_rate_msec(msec, "HTTP");
    std::lock_guard<std::mutex> lock(g_rate_mutex);
    if (!g_export_api_instance) return false;
    // The registered host object is never called: the tool keeps sweeping
    // at its own pace, so say what the change did.
    fabprobe::Print("[ExportAPI] Sample rate of %d msec recorded; the sweep period is unchanged", msec);
    return true;
}

void update_sample_rate_msec_direct(int msec)
{
    set_sample_rate_msec(msec, "UpdateSamplingRate");
}

void* get_on_demand_sampling_manager(void)
{
    export_api_context_t* ctx = global_context_api_export;
    if (!ctx) {
        zur_log_error("get_on_demand_sampling_manager: global_context_api_export is not set");
        return nullptr;
    }
    std::lock_guard<std::mutex> lock(sampling_manager_init_mutex);
    if (!ctx->sampling_manager) {
        std::unique_lock<std::shared_mutex> users(g_manager_users);
        ctx->sampling_manager = new OnDemandSamplingManager();
        zur_log_debug("Created new OnDemandSamplingManager instance");
    }
    return ctx->sampling_manager;
}

bool destroy_on_demand_sampling_manager(void)
{
    std::lock_guard<std::mutex> lock(sampling_manager_init_mutex);
    export_api_context_t* ctx = global_context_api_export;
    if (!ctx || !ctx->sampling_manager) return false;
    auto* manager = static_cast<OnDemandSamplingManager*>(ctx->sampling_manager);
    // Shutdown wakes a forwarder blocked in a wait; one that entered the
    // manager just after it is woken by the next round, 10 ms later. The
    // lock is polled rather than waited for with a time-out: ThreadSanitizer
    // does not see a lock taken by the timed wait and reported the pointer's
    // reset as a race with the forwarders.
    std::unique_lock<std::shared_mutex> users(g_manager_users, std::defer_lock);
    manager->shutdown();
    for (int polls = 1; !users.try_lock(); ++polls) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
        if (polls % 10 == 0) manager->shutdown();
    }
    ctx->sampling_manager = nullptr;
    users.unlock();
    delete manager;
    zur_log_debug("Destroyed OnDemandSamplingManager instance");
    return true;
}

bool is_on_demand_sampling_requested(void)
{
    return Forward("is_on_demand_sampling_requested", false,
                   [](OnDemandSamplingManager& m) { return m.isSamplingRequested(); });
}

bool wait_for_sampling_request_or_timeout(uint64_t timeout_usec)
{
    return Forward("wait_for_sampling_request_or_timeout", false, [&](OnDemandSamplingManager& m) {
        return m.waitForSamplingRequestOrTimeout(timeout_usec);
    });
}

bool signal_sampling_completion(void)
{
    return Forward("signal_sampling_completion", false,
                   [](OnDemandSamplingManager& m) { return m.signalSamplingCompletionAny(); });
}

void trigger_fresh_iteration(void)
{
    Forward("trigger_fresh_iteration", 0, [](OnDemandSamplingManager& m) {
        m.triggerFreshIteration();
        return 0;
    });
}

void set_sampling_start_time(void)
{
    Forward("set_sampling_start_time", 0, [](OnDemandSamplingManager& m) {
        m.setSamplingStartTime();
        return 0;
    });
}

bool configure_existing_exporters(void* manager)
{
    zur_api_configure_prometheus_sampling_manager(manager);
    return true;
}

void* zur_get_global_sampling_manager(void)
{
    export_api_context_t* ctx = global_context_api_export;
    if (!ctx) {
        zur_log_debug("zur_get_global_sampling_manager: global_context_api_export is not set");
        return nullptr;
    }
    return ctx->sampling_manager;
}
