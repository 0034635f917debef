// Parameters of the provider data API: a plain record whose texts the
// record owns.

#include <cstdlib>
#include <cstring>

#include "counters/zur_api.h"

namespace {

// Every owned text of the record, in field order.
template <typename Params, typename F> void ForEachText(Params* params, F&& f)
{
    f(params->source_id);
    f(params->source_tag);
    f(params->exporters_dir);
    f(params->data_root);
    f(params->schema_path);
    f(params->data_path_template);
    f(params->ipc_sockets_dir);
    f(params->reserved_text1);
    f(params->reserved_text2);
    f(params->enabled_exporters);
    f(params->disabled_exporters);
    f(params->netflow_collector_addr);
}

bool Duplicate(char*& destination, const char* source)
{
    if (!source) return true;
    destination = strdup(source);
    return destination != nullptr;
}

} // namespace

zur_api_params_t* zur_api_params_create(void)
{
    return static_cast<zur_api_params_t*>(calloc(1, sizeof(zur_api_params_t)));
}

bool zur_api_params_init(zur_api_params_t* params)
{
    if (!params) return false;
    memset(params, 0, sizeof(*params));
    return true;
}

void zur_api_params_destroy(zur_api_params_t* params)
{
    if (!params) return;
    ForEachText(params, [](char*& text) {
        free(text);
        text = nullptr;
    });
}

void zur_api_destroy_params(zur_api_params_t* params)
{
    zur_api_params_destroy(params);
}

void zur_api_params_delete(zur_api_params_t* params)
{
    zur_api_params_destroy(params);
    free(params);
}

bool zur_api_params_copy(zur_api_params_t* destination, const zur_api_params_t* source)
{
    if (!destination || !source) return false;
    zur_api_params_destroy(destination);
    zur_api_params_init(destination);
    // Field order: a failed duplication leaves the later fields cleared.
    if (!Duplicate(destination->source_id, source->source_id)) return false;
    if (!Duplicate(destination->source_tag, source->source_tag)) return false;
    destination->opaque_events_enabled = source->opaque_events_enabled;
    if (!Duplicate(destination->exporters_dir, source->exporters_dir)) return false;
    destination->buffer_size = source->buffer_size;
    destination->file_write_enabled = source->file_write_enabled;
    if (!Duplicate(destination->data_root, source->data_root)) return false;
    if (!Duplicate(destination->schema_path, source->schema_path)) return false;
    if (!Duplicate(destination->data_path_template, source->data_path_template)) return false;
    destination->file_size_limit = source->file_size_limit;
    destination->file_time_limit = source->file_time_limit;
    destination->ipc_enabled = source->ipc_enabled;
    if (!Duplicate(destination->ipc_sockets_dir, source->ipc_sockets_dir)) return false;
    destination->ipc_reattach_time_ms = source->ipc_reattach_time_ms;
    destination->ipc_reattach_attempts = source->ipc_reattach_attempts;
    destination->ipc_timeout_ms = source->ipc_timeout_ms;
    if (!Duplicate(destination->reserved_text1, source->reserved_text1)) return false;
    if (!Duplicate(destination->reserved_text2, source->reserved_text2)) return false;
    if (!Duplicate(destination->enabled_exporters, source->enabled_exporters)) return false;
    if (!Duplicate(destination->disabled_exporters, source->disabled_exporters)) return false;
    if (!Duplicate(destination->netflow_collector_addr, source->netflow_collector_addr)) return false;
    destination->netflow_collector_port = source->netflow_collector_port;
    destination->netflow_max_packet_size = source->netflow_max_packet_size;
    return true;
}
