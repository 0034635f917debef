#include "counters/zur_counters_meta_plugin.h"
#include "common/zur_env.h"

#include <cstdlib>
#include <cstring>

#include "common/zur_log.h"

namespace {

constexpr char kDescription[] = "Counters provider meta-plugin";

zur_collector_t* CollectorOf(const zur_event_provider_t* plugin)
{
    return plugin ? static_cast<zur_collector_t*>(plugin->data) : nullptr;
}

} // namespace

zur_event_provider_t* zur_create_counters_plugin(void)
{
    auto* plugin = static_cast<zur_event_provider_t*>(std::calloc(1, sizeof(zur_event_provider_t)));
    if (!plugin) {
        zur_log_error("[counters plugin] Failed to allocate counters plugin");
        return nullptr;
    }
    plugin->version = 1;
    plugin->name = strdup(ZUR_COUNTERS_PLUGIN_NAME);
    if (!plugin->name) {
        zur_log_error("[counters plugin] Failed to copy plugin name");
        zur_destroy_counters_plugin(plugin);
        return nullptr;
    }
    plugin->description = strdup(kDescription);
    if (!plugin->description) {
        zur_log_error("[counters plugin] Failed to copy plugin description");
        zur_destroy_counters_plugin(plugin);
        return nullptr;
    }
    plugin->initialize = &zur_counters_plugin_set_type_system;
    plugin->start = &zur_counters_plugin_start;
    plugin->progress = &zur_counters_plugin_collect;
    plugin->stop = &zur_counters_plugin_stop;
    plugin->finalize = &zur_counters_plugin_destroy;
    plugin->get_sources = &counters_provider_get_sources;
    plugin->get_page_hint = &zur_counters_plugin_get_buffer_info;
    plugin->data = zur_create_collector();
    if (!plugin->data) {
        zur_log_error("[counters plugin] Failed to create collector");
        zur_destroy_counters_plugin(plugin);
        return nullptr;
    }
    return plugin;
}

void zur_destroy_counters_plugin(zur_event_provider_t* plugin)
{
    if (!plugin) return;
    zur_counters_plugin_destroy(plugin);
    std::free(const_cast<char*>(plugin->description));
    std::free(const_cast<char*>(plugin->name));
    std::free(plugin);
}

bool zur_counters_plugin_append_provider(zur_event_provider_t* plugin, zur_provider_t* provider)
{
    return zur_collector_append_provider(CollectorOf(plugin), provider);
}

int zur_counters_plugin_initialize_providers(zur_event_provider_t* plugin, const zur_string_array_t*,
                                             const zur_string_array_t*)
{
    const zur_collector_t* collector = CollectorOf(plugin);
    return collector ? static_cast<int>(collector->num_providers) : 0;
}

zur_collector_t* zur_counters_plugin_collector(const zur_event_provider_t* plugin)
{
    return CollectorOf(plugin);
}

bool zur_counters_plugin_set_type_system(zur_event_provider_t* plugin, zur_type_system_t* type_system,
                                         struct ev_loop*, zur_push_data_cb_t)
{
    zur_collector_t* collector = CollectorOf(plugin);
    if (!collector || !type_system) return false;
    return zur_collector_set_schema(collector, type_system->counters_schema);
}

bool zur_counters_plugin_start(zur_event_provider_t* plugin)
{
    zur_collector_t* collector = CollectorOf(plugin);
    return collector ? zur_collector_start(collector) : false;
}

int zur_counters_plugin_collect(zur_event_provider_t* plugin, uint16_t, zur_data_serializer_t* serializer,
                                zur_type_system_t*)
{
    zur_collector_t* collector = CollectorOf(plugin);
    if (!collector || collector->num_providers == 0 || !collector->counters_schema ||
        collector->counters_schema->size == 0)
        return ZUR_PROGRESS_SUCCESS;
    zur_counters_schema_t* schema = collector->counters_schema;
    auto* block = static_cast<zur_counters_data_t*>(zur_data_serializer_reserve_buffer(
        serializer, uint64_t{schema->size} + ZUR_COUNTERS_DATA_HEADER_SIZE));
    if (!block) return ZUR_PROGRESS_MORE_DATA;
    zur_counters_data_reset(block);
    if (!zur_collector_read_values(collector, block->values)) return ZUR_PROGRESS_ERROR;
    for (uint32_t g = 0; g < schema->num_groups; ++g) {
        zur_counter_group_t* group = schema->groups[g];
        if (group->pending_sample_timestamp != 0) {
            block->timestamp = group->pending_sample_timestamp;
            group->pending_sample_timestamp = 0;
            break;
        }
    }
    for (uint32_t p = 0; p < collector->num_providers; ++p) {
        zur_provider_t* provider = collector->providers[p];
        if (provider->post_read && provider->post_read(provider)) return ZUR_PROGRESS_BATCH_HAS_MORE_DATA;
    }
    return ZUR_PROGRESS_SUCCESS;
}

bool zur_counters_plugin_stop(zur_event_provider_t* plugin)
{
    zur_collector_t* collector = CollectorOf(plugin);
    return collector ? zur_collector_stop(collector) : true;
}

void zur_counters_plugin_destroy(zur_event_provider_t* plugin)
{
    if (!plugin || !plugin->data) return;
    zur_destroy_collector(CollectorOf(plugin));
    plugin->data = nullptr;
}

zur_source_array_t* counters_provider_get_sources(zur_event_provider_t*)
{
    // Plain getenv: the simulation switch has no bare-name fallback.
    const char* simulated = zur_getenv_plain("ZUR_SIMULATE_COUNTERS_SOURCES");
    if (simulated) return zur_create_source_array_from_input(simulated);
    return zur_create_default_source_array("");
}

bool zur_counters_plugin_get_buffer_info(zur_event_provider_t* plugin, uint16_t, zur_page_hint_t* hint)
{
    if (!hint) return false;
    const zur_collector_t* collector = CollectorOf(plugin);
    const uint32_t size = collector && collector->counters_schema ? collector->counters_schema->size : 0;
    hint->flags = ZUR_PAGE_HINT_BLOCK_SIZE | ZUR_PAGE_HINT_SHARE | ZUR_PAGE_HINT_COUNTERS;
    hint->block_size = size + ZUR_COUNTERS_DATA_HEADER_SIZE;
    hint->share_pages = false;
    hint->counters_hint = true;
    return true;
}
