// The plug-in registry: which data plug-ins take part, and their steps in
// fixed orders around the port-counter export.
#include "fabprobe/export_api/fabprobe_env.h"
#include "fabprobe/export_api/fabprobe_life_cycle.h"
#include "fabprobe/export_api/fabprobe_verdicts.h"
#include "fabprobe/plugins/fabprobe_plugins.h"
#include "fabprobe/qvn/fabprobe_qvn.h"

namespace {

// Creates the flags on first use; a later call finds the pointer set and returns at once. After a
// failed allocation the pointer stays null, so the next entry that calls this tries again.
void EnsureFlags(telemetry_plugins_config_t* config)
{
    if (config->env_flags) return;
    config->env_flags = create_telemetry_env_flags();
    if (!config->env_flags)
        fabprobe::Print("[ExportAPI] [ERROR] Failed to allocate memory for telemetry config");
}

// The member pointer lets one helper read any of the uint8_t flags. A null env_flags gives false,
// so after a failed allocation the plug-ins gated this way count as disabled instead of
// dereferencing null.
bool Flag(const telemetry_plugins_config_t* config, uint8_t telemetry_env_flags_t::*member)
{
    return config->env_flags && config->env_flags->*member;
}

void Disabled(const char* name, const char* variable)
{
    fabprobe::Print("[ExportAPI] %s collection disabled through env variable: %s", name, variable);
}

void Finished(const char* name)
{
    fabprobe::Print("[ExportAPI] Finished collecting %s Info, writing data", name);
}

} // namespace

void telemetry_init_plugins(telemetry_plugins_config_t* config)
{
    if (!config) return;
    EnsureFlags(config);
    // Runs ahead of the plug-ins' own init calls; telemetry_finalize_plugins mirrors this by
    // calling export_api_finalize after their teardown.
    export_api_init();
    // The gates come from two places: QVN, Tessel_AM and the external CSV are read from env_flags,
    // the others from enable_ fields of the config itself. A failed flag allocation therefore
    // switches off the first group and leaves the second as configured.
    if (Flag(config, &telemetry_env_flags_t::qvn_collection_enabled))
        zur::fabprobe::qvn::init_generic_qvn_collection_plugin();
    else
        Disabled("Generic QVN", "ZUR_EXPORT_API_DISABLE_QVN_COLLECTION");
    if (config->enable_cable)
        init_cable_plugin();
    else
        Disabled("Cable", "ZUR_EXPORT_API_DISABLE_CABLEINFO");
    if (config->enable_switch)
        init_switch_plugin();
    else
        Disabled("Switch", "ZUR_EXPORT_API_DISABLE_SWITCHINFO");
    if (config->enable_pci)
        init_pci_plugin();
    else
        Disabled("PCI", "ZUR_EXPORT_API_DISABLE_PCIINFO");
    if (config->enable_ppcc)
        init_ppcc_plugin();
    else
        Disabled("PPCC", "ZUR_EXPORT_API_DISABLE_PPCCINFO");
    if (config->enable_corrid)
        init_corrid_plugin();
    else
        Disabled("Corrid", "ZUR_EXPORT_API_DISABLE_CORRIDINFO");
    if (Flag(config, &telemetry_env_flags_t::tessel_am_enabled))
        init_tessel_am_plugin();
    else
        Disabled("Tessel_AM", "ZUR_EXPORT_API_DISABLE_TESSEL_AM");
    if (Flag(config, &telemetry_env_flags_t::ext_csv_enabled))
        init_csv_plugin();
    else
        Disabled("External CSV", "ZUR_EXPORT_API_DISABLE_EXT_CSV");
}

// Reads enable_ fields alone, so unlike the other entries it has no need of EnsureFlags. The PM
// step has no gate and runs for each non-null config, before the optional ones.
void telemetry_init_iter_plugins(telemetry_plugins_config_t* config, uint64_t iteration_timestamp,
                                 const fabprobe_scope_t& scope)
{
    if (!config) return;
    fabprobe::Print("[ExportAPI] Initializing a new iteration");
    init_iter_pm_plugin(iteration_timestamp, scope);
    if (config->enable_switch) init_iter_switch_plugin(iteration_timestamp, scope);
    if (config->enable_cable) init_iter_cable_plugin(iteration_timestamp, scope);
    if (config->enable_pci) init_iter_pci_plugin(iteration_timestamp);
    if (config->enable_ppcc) init_iter_ppcc_plugin(iteration_timestamp);
    if (config->enable_corrid) init_iter_corrid_plugin(iteration_timestamp, scope);
}

// One skip map is passed by reference through the plug-in exports and then to export_api_end, so
// the port-counter export comes last and gets the same object the plug-ins were given. Tessel_AM
// and the external CSV have no step here.
void telemetry_export_plugins(telemetry_plugins_config_t* config, fabprobe_skip_map_t& skip_map)
{
    if (!config) return;
    EnsureFlags(config);
    if (config->enable_switch) {
        Finished("Switch");
        export_switch_plugin_end(skip_map);
    }
    if (config->enable_ppcc) {
        Finished("PPCC");
        export_ppcc_plugin_end(skip_map);
    }
    if (config->enable_corrid) {
        Finished("Corrid");
        export_corrid_plugin_end(skip_map);
    }
    if (config->enable_cable) {
        Finished("Cable");
        export_cable_plugin_end(skip_map);
    }
    if (config->enable_pci) {
        Finished("PCI");
        export_pci_plugin_end(skip_map);
    }
    if (Flag(config, &telemetry_env_flags_t::qvn_collection_enabled)) {
        Finished("Generic QVN collection");
        export_generic_qvn_plugin_end();
    }
    fabprobe::Print("[ExportAPI] Finished collection, writing data");
    export_api_end(skip_map);
}

// Repeats the gates of telemetry_init_plugins, so the config must still hold the values used
// there, or a plug-in is left standing or torn down without its init.
void telemetry_finalize_plugins(telemetry_plugins_config_t* config)
{
    if (!config) return;
    EnsureFlags(config);
    if (config->enable_cable) destroy_cable_plugin();
    if (config->enable_switch) finalize_switch_plugin();
    if (config->enable_pci) destroy_pci_plugin();
    if (config->enable_ppcc) finalize_ppcc_plugin();
    if (config->enable_corrid) finalize_corrid_plugin();
    if (Flag(config, &telemetry_env_flags_t::tessel_am_enabled)) finalize_tessel_am_plugin();
    if (Flag(config, &telemetry_env_flags_t::ext_csv_enabled)) finalize_csv_plugin();
    if (Flag(config, &telemetry_env_flags_t::qvn_collection_enabled)) {
        // Marked inactive while the plug-in still exists; the teardown follows.
        zur::fabprobe::qvn::get_qvn_port_apply_state()->active = false;
        zur::fabprobe::qvn::destroy_generic_qvn_collection_plugin();
    }
    export_api_finalize();
    // Must come after the last Flag check above. Resetting the pointer lets EnsureFlags allocate
    // new flags if the registry is initialised again, where a stale pointer would be taken for
    // valid flags.
    free(config->env_flags);
    config->env_flags = nullptr;
}
