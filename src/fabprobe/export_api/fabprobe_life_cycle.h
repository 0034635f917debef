#pragma once

// The plug-in registry and the port-counter export's life cycle: what the
// host tool calls around every sweep. All on the host's thread.

#include <cstdint>

#include "fabprobe/export_api/fabprobe_port_cache.h"

// Host configuration record, owned by the host.
#pragma pack(push, 1)
typedef struct telemetry_env_flags {
    uint8_t tessel_am_enabled;
    uint8_t ext_csv_enabled;
    uint8_t qvn_collection_enabled;
} telemetry_env_flags_t;
#pragma pack(pop)
static_assert(sizeof(telemetry_env_flags_t) == 3, "telemetry_env_flags_t");

typedef struct telemetry_plugins_config {
    uint8_t reserved;
    uint8_t enable_cable;
    uint8_t enable_switch;
    uint8_t enable_pci;
    uint8_t enable_ppcc;
    uint8_t enable_corrid;
    telemetry_env_flags_t* env_flags;
} telemetry_plugins_config_t;
static_assert(offsetof(telemetry_plugins_config_t, enable_corrid) == 5, "enable_corrid");
static_assert(offsetof(telemetry_plugins_config_t, env_flags) == 8, "env_flags");

extern "C" {
// Registry (host entries). The maps are the host's, passed by reference.
ZUR_EXPORT void telemetry_init_plugins(telemetry_plugins_config_t* config);
ZUR_EXPORT void telemetry_init_iter_plugins(telemetry_plugins_config_t* config, uint64_t iteration_timestamp,
                                            const fabprobe_scope_t& scope);
ZUR_EXPORT void telemetry_export_plugins(telemetry_plugins_config_t* config, fabprobe_skip_map_t& skip_map);
ZUR_EXPORT void telemetry_finalize_plugins(telemetry_plugins_config_t* config);

// Port-counter steps.
ZUR_EXPORT void export_api_init(void);
ZUR_EXPORT void init_iter_pm_plugin(uint64_t iteration_timestamp, const fabprobe_scope_t& scope);
ZUR_EXPORT void export_api_end(fabprobe_skip_map_t& skip_map);
ZUR_EXPORT void export_api_finalize(void);
ZUR_EXPORT bool export_api_check_restart_file(bool act);
ZUR_EXPORT void add_stat_uint64(const char* name, uint64_t value, const char* (*labels)[2]);
ZUR_EXPORT void add_stat_double(const char* name, const char* (*labels)[2], double value);

ZUR_EXPORT zur_api_params_t* clone_event_params(const zur_api_params_t* source, char* source_id,
                                                zur_api_params_t* output);
ZUR_EXPORT zur_api_provider_t* get_provider(void);
ZUR_EXPORT void destroy_provider(zur_api_provider_t* provider);
ZUR_EXPORT zur_api_params_t* create_pm_api_params(void);
ZUR_EXPORT char* get_pm_record_file_path(zur_api_context_t* context);
ZUR_EXPORT telemetry_env_flags_t* create_telemetry_env_flags(void);
}
