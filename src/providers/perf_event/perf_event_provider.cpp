/*
 * Connects the host's C callback table to a Collector kept in the provider record's data pointer.
 * construct_counter_provider allocates a zeroed record, fills in the callbacks and initializes it;
 * the start, stop and read callbacks then reach the collector through group->provider and forward
 * to it. A null data means that there is no collector, before a successful initialize or after
 * finalize, so the callbacks test it before they cast. Records that were constructed successfully
 * go into a static list, which frees them at its own destruction.
 */
#include "providers/perf_event/perf_event_provider.h"

#include <stdlib.h>

#include <exception>
#include <memory>
#include <mutex>
#include <vector>

#include "providers/perf_event/perf_event_collector.h"

using zur::perf_event::Collector;

namespace {

constexpr char kProviderDescription[] = "Sysfs-discovered KORVEX QMF PMU counters via perf_event_open";

// The host reads a record after finalize (names for statistics, groups
// that its type system releases later), so records made by the constructor
// live until this library is unloaded.
class ConstructedRecords {
public:
    ~ConstructedRecords()
    {
        // Only the record's own memory is released here; the components and counters built by Init
        // are Finalize's to free.
        for (zur_provider_t* record : records_)
            free(record);
    }
    void Keep(zur_provider_t* record)
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // If this throws, the record is not in the list, so construct_counter_provider can still
        // free it without a second free at unload.
        records_.push_back(record);
    }

private:
    std::mutex mutex_;
    std::vector<zur_provider_t*> records_;
};

ConstructedRecords& Records()
{
    static ConstructedRecords records;
    return records;
}

// The cast holds only while data points to a Collector. A non-null private_data given to
// set_perfora_provider is taken for one as well.
Collector* CollectorOf(const zur_provider_t* provider)
{
    return static_cast<Collector*>(provider->data);
}

zur_counter_group_t* perfora_provider_create_group(const zur_component_t* component)
{
    if (!component) {
        zur_log_error("[perf_event] cannot create counter group for null component");
        return nullptr;
    }
    // Zeroed memory leaves provider null, and the start, stop and read callbacks refuse the group
    // until it is set.
    auto* group = static_cast<zur_counter_group_t*>(calloc(1, sizeof(zur_counter_group_t)));
    if (!group) {
        zur_log_error("[perf_event] failed to allocate counter group");
        return nullptr;
    }
    group->component_id = component->id;
    group->granularity = ZUR_GRANULARITY_NODE;
    group->num_counter_sets = 1;
    return group;
}

bool perfora_provider_destroy_group(zur_counter_group_t* group)
{
    if (!group) return true;
    // After finalize the collector is gone and the descriptors with it.
    if (group->provider && group->provider->data) CollectorOf(group->provider)->GroupDestroy(group);
    // This comes last because the collector keys its group state by this address, which a later
    // calloc may hand out again.
    zur_free_counter_group(group);
    return true;
}

bool perfora_provider_start_group(zur_counter_group_t* group)
{
    if (!group || !group->provider) {
        zur_log_error("[perf_event] cannot start null counter group");
        return false;
    }
    if (!group->provider->data) {
        zur_log_error("[perf_event] cannot start counter group without collector");
        return false;
    }
    return CollectorOf(group->provider)->GroupStart(group);
}

// The values buffer is ignored, so a last reading has to come from the read callback.
bool perfora_provider_stop_group(zur_counter_group_t* group, zur_counter_value_t* /*values*/)
{
    if (!group || !group->provider) {
        zur_log_error("[perf_event] cannot stop null counter group");
        return false;
    }
    if (!group->provider->data) {
        zur_log_error("[perf_event] cannot stop counter group without collector");
        return false;
    }
    return CollectorOf(group->provider)->GroupStop(group);
}

bool perfora_provider_read_group(zur_counter_group_t* group, zur_counter_value_t* values)
{
    if (!group || !group->provider) {
        zur_log_error("[perf_event] cannot read null counter group");
        return false;
    }
    if (!group->provider->data) {
        zur_log_error("[perf_event] cannot read counter group without collector");
        return false;
    }
    return CollectorOf(group->provider)->GroupRead(group, values);
}

} // namespace

extern "C" {

const int32_t USE_PLUGIN_RUNNER = 1; // exported by its declaration

ZUR_EXPORT void set_perfora_provider(zur_provider_t* provider, void* private_data)
{
    if (!provider) return;
    provider->initialized = 0;
    provider->name = zur::perf_event::kProviderName;
    provider->description = kProviderDescription;
    provider->num_components = 0;
    provider->components = nullptr;
    provider->num_samples = 0;
    // A non-null value makes initialize return true at once without building a collector, which is
    // why construct_counter_provider passes null.
    provider->data = private_data;
    provider->initialize = perfora_provider_initialize;
    provider->finalize = perfora_provider_finalize;
    provider->set_components_status = nullptr;
    provider->get_components_status = nullptr;
    provider->create_counter_group = perfora_provider_create_group;
    provider->free_counter_group = perfora_provider_destroy_group;
    provider->start_counter_group = perfora_provider_start_group;
    provider->stop_counter_group = perfora_provider_stop_group;
    provider->read_counter_group_values = perfora_provider_read_group;
}

ZUR_EXPORT bool perfora_provider_initialize(zur_provider_t* provider, const zur_options_t* options)
{
    if (!provider) {
        zur_log_error("[perf_event] cannot initialize null provider");
        return false;
    }
    // A repeated call reports success and keeps the first collector with its groups.
    if (provider->data) return true;
    const zur_custom_options* dict = options ? options->custom_options : nullptr;
    // An exception from Init releases the collector on its way to the caller.
    auto collector = std::make_unique<Collector>();
    if (!collector->Init(provider, dict)) {
        zur_log_debug("[perf_event] provider unavailable on this host");
        return false;
    }
    // Ownership moves to the record only after Init has succeeded; on failure the unique_ptr
    // destroys the collector and data stays null.
    provider->data = collector.release();
    provider->initialized = 1;
    return true;
}

ZUR_EXPORT void perfora_provider_finalize(zur_provider_t* provider)
{
    if (!provider || !provider->data) return;
    Collector* collector = CollectorOf(provider);
    collector->Finalize(provider);
    delete collector;
    // Clearing data makes a second finalize return early and lets groups be destroyed later
    // without touching the deleted collector.
    provider->data = nullptr;
}

// Catches every exception, since none may cross the C boundary into the host. A failed initialize
// and a caught exception both fall through to the clean-up at the end, and the caller gets null.
ZUR_EXPORT zur_provider_t* construct_counter_provider(const zur_options_t* options)
{
    zur_provider_t* provider = nullptr;
    try {
        provider = static_cast<zur_provider_t*>(calloc(1, sizeof(zur_provider_t)));
        if (!provider) return nullptr;
        set_perfora_provider(provider, nullptr);
        if (perfora_provider_initialize(provider, options)) {
            Records().Keep(provider);
            return provider;
        }
        zur_log_debug("[perf_event] provider unavailable on this host");
    } catch (const std::exception& e) {
        zur_log_error("[perf_event] error constructing provider: %s", e.what());
    } catch (...) {
        zur_log_error("[perf_event] error constructing provider: %s", "unknown exception");
    }
    // Does nothing while data is null; it has work to do when initialize succeeded and Keep then
    // threw.
    if (provider) perfora_provider_finalize(provider);
    free(provider);
    return nullptr;
}

ZUR_EXPORT bool zur_register_logger(zur_logger_ctx_t* ctx)
{
    return _zur_register_logger(ctx);
}

} // extern "C"
