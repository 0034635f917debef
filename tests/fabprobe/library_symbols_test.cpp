// What the staged libzur_fabprobe.so offers the diagnostics tool and needs
// from it, as the dynamic symbol table and the dynamic section say.
#include <gtest/gtest.h>

#include <set>
#include <sstream>

#include "fabprobe/fabprobe_test_support.h"

namespace {

using namespace fabprobe_test;

std::set<std::string> Symbols(const std::string& options)
{
    const Result r = Run("nm -D " + options + " " + Quote(kLibrary) + " | c++filt");
    std::set<std::string> names;
    std::istringstream in(r.output);
    for (std::string line; std::getline(in, line);) {
        // "<address> <kind> <name>" or "<spaces> U <name>".
        const size_t kind = line.find_first_not_of(' ', line[0] == ' ' ? 0 : line.find(' '));
        if (kind != std::string::npos && kind + 2 < line.size()) names.insert(line.substr(kind + 2));
    }
    return names;
}

TEST(LibrarySymbolsTest, PlainEntriesCppLinkageOnlyForTheSwitchCallbacks)
{
    const std::set<std::string> defined = Symbols("--defined-only");
    for (const char* name : {"telemetry_init_plugins",
                             "telemetry_init_iter_plugins",
                             "telemetry_export_plugins",
                             "telemetry_finalize_plugins",
                             "export_api_init",
                             "init_iter_pm_plugin",
                             "export_api_end",
                             "export_api_finalize",
                             "export_api_check_restart_file",
                             "add_stat_uint64",
                             "add_stat_double",
                             "global_context_api_export",
                             "zur_api_data_write_lock",
                             "all_counters_meta",
                             "get_data_section_status",
                             "get_all_counters_meta_count",
                             "on_port_counters",
                             "on_port_counters_extended",
                             "on_mad_stats",
                             "on_general_info",
                             "on_mrcs",
                             "on_chassis_info",
                             "get_int_from_env",
                             "get_str_from_env",
                             "get_guid_from_env",
                             "fabprobe_path_join",
                             "create_record_file",
                             "read_output_file",
                             "update_final_port_info",
                             "update_aggregated_port_data",
                             "agg_pemi_snr_samples",
                             "update_calculated_fields",
                             "estimate_block_error_rate",
                             "on_ports",
                             "on_aggregated_port",
                             "on_unhealthy_ports",
                             "export_generic_qvn_plugin_end",
                             "get_on_demand_sampling_manager",
                             "update_sample_rate_value",
                             "get_current_sample_rate_value",
                             "sampling_manager_init_mutex",
                             "export_api_direct_csv_serialize_file",
                             "export_api_direct_csv_serialize_fset",
                             "export_api_direct_csv_serialize_xcset"})
        EXPECT_TRUE(defined.count(name)) << name;
    std::set<std::string> cpp;
    for (const std::string& name : defined)
        if (name.find('(') != std::string::npos && name.rfind("zur::fabprobe::qvn::", 0) != 0)
            cpp.insert(name);
    EXPECT_EQ(cpp,
              (std::set<std::string>{"on_port_switch_mvcr(unsigned long, port_info_mvcr const*)",
                                     "on_port_switch_msps(unsigned long, port_info_msps const*)",
                                     "on_port_switch_temperature(unsigned long, port_info_mtmp const*)",
                                     "on_port_switch_general(unsigned long, msgi_reg const*)",
                                     "on_port_partner(counters_src const*, counters_src const*, bool)"}));
    const std::set<std::string> undefined = Symbols("--undefined-only");
    EXPECT_TRUE(undefined.count("get_bool_from_env(char const*, bool)"));
    EXPECT_TRUE(undefined.count("get_int_from_env(char const*, int)"));
    EXPECT_TRUE(undefined.count("zur_api_create_context"));
    EXPECT_FALSE(undefined.count("zur_getenv"));
    const Result needed = fabprobe_test::Run("readelf -d " + Quote(kLibrary));
    EXPECT_NE(needed.output.find("Shared library: [libzur_api.so.1]"), std::string::npos);
}

TEST(LibrarySymbolsTest, DataPluginEntriesAndReaderEntriesArePlain)
{
    const std::set<std::string> defined = Symbols("--defined-only");
    for (const char* name : {"init_cable_plugin",
                             "init_iter_cable_plugin",
                             "export_cable_plugin_end",
                             "destroy_cable_plugin",
                             "on_cable_data2",
                             "on_cable_partner",
                             "on_cable_aggregated_port",
                             "export_api_cable_info_dt_schema_callback",
                             "export_api_cable_info_dt_data_callback",
                             "export_api_get_cable_context",
                             "export_api_get_cable_mutex",
                             "get_cable_counter_meta",
                             "get_cable_counter_meta_count",
                             "find_cable_counter",
                             "for_each_cable_counter",
                             "find_zur_field_info",
                             "get_cableinfo_fields",
                             "get_cableinfo_fields_count",
                             "global_ctx_cableinfo",
                             "init_pci_plugin",
                             "init_iter_pci_plugin",
                             "export_pci_plugin_end",
                             "destroy_pci_plugin",
                             "on_pci_mpein",
                             "on_pci_mpcnt",
                             "on_pci_timers",
                             "on_pci_lanes",
                             "on_pci_general_info",
                             "on_pci_switch_mvcr",
                             "on_pci_switch_temperature",
                             "on_pci_switch_general",
                             "export_api_pci_info_dt_schema_callback",
                             "export_api_pci_info_dt_data_callback",
                             "export_api_get_pci_context",
                             "export_api_get_pci_mutex",
                             "init_switch_plugin",
                             "init_iter_switch_plugin",
                             "export_switch_plugin_end",
                             "finalize_switch_plugin",
                             "on_switch_general",
                             "on_switch",
                             "on_switch_network",
                             "on_switch_temperature",
                             "on_switch_fan_data",
                             "on_switch_mvcr",
                             "on_switch_msps",
                             "export_api_switch_data_dt_schema_callback",
                             "export_api_switch_data_dt_data_callback",
                             "export_api_get_switch_mutex",
                             "global_ctx_switchdata",
                             "_acquire_managed_data",
                             "_release_managed_data",
                             "get_managed_switch_status",
                             "get_qvn_data_collection_status"})
        EXPECT_TRUE(defined.count(name)) << name;
}

TEST(LibrarySymbolsTest, GpuInterconnectEntriesArePlain)
{
    const std::set<std::string> defined = Symbols("--defined-only");
    for (const char* name : {"init_corrid_plugin",
                             "init_iter_corrid_plugin",
                             "export_corrid_plugin_end",
                             "finalize_corrid_plugin",
                             "on_corrid_class_port_info",
                             "on_corrid_reduction_info",
                             "on_corrid_reduction_rounding_mode",
                             "on_corrid_hbf_config",
                             "on_corrid_reduction_port_info",
                             "on_corrid_reduction_config_mlid_monitors",
                             "on_corrid_reduction_counters",
                             "on_corrid_fec_mode",
                             "on_corrid_qos_config_vl",
                             "on_corrid_packet_types_counters",
                             "on_corrid_contain_drain_info",
                             "on_corrid_contain_drain_port_state",
                             "on_corrid_penalty_box_config",
                             "on_corrid_anycast_lid_info",
                             "on_corrid_reduction_forwarding",
                             "export_api_corrid_data_dt_schema_callback",
                             "export_api_corrid_data_dt_data_callback",
                             "global_ctx_corriddata"})
        EXPECT_TRUE(defined.count(name)) << name;
}

TEST(LibrarySymbolsTest, CongestionAggregationAndCsvEntriesArePlain)
{
    const std::set<std::string> defined = Symbols("--defined-only");
    for (const char* name :
         {"init_ppcc_plugin",          "init_iter_ppcc_plugin",      "export_ppcc_plugin_end",
          "finalize_ppcc_plugin",      "on_ppcc_algo_config",        "on_ppcc_algo_config_params",
          "on_ppcc_algo_config_sup",   "on_ppcc_algo_counters",      "on_ppcc_general_settings",
          "on_ppcc_rp_parameters",     "on_ppcc_np_parameters",      "on_ppcc_stats_query",
          "main_parse_algo_config",    "init_tessel_am_plugin",      "finalize_tessel_am_plugin",
          "global_ctx_tessel_am_data", "init_iter_tessel_am_plugin", "export_tessel_am_plugin_end",
          "StartTesselAMReceiver",     "StopTesselAMReceiver",       "init_csv_plugin",
          "finalize_csv_plugin",       "export_csv_plugin_end"})
        EXPECT_TRUE(defined.count(name)) << name;
    // The JSON layer, HTTP client and URL display form are the library's own hidden copies.
    const std::set<std::string> undefined = Symbols("--undefined-only");
    for (const std::string& name : undefined)
        EXPECT_TRUE(name.find("zur::json") == std::string::npos &&
                    name.find("zur::http") == std::string::npos &&
                    name.find("zur_url_display_form") == std::string::npos)
            << name;
}

TEST(LibrarySymbolsTest, FabricManagerClientEntries)
{
    const std::set<std::string> defined = Symbols("--defined-only");
    for (const char* name : {"initialize_fabric_manager", "read_fabric_diff", "finished_read_fabric_diff",
                             "destroy_fabric_manager", "fabric_update_loop", "managed_telemetry_set_start_ts",
                             "managed_telemetry_post_json", "managed_telemetry_delete_endpoint",
                             "managed_telemetry_post_discovered_scope", "managed_telemetry_get_value_by_key",
                             "zur::fabprobe::qvn::qvn_port_data_cleared()"})
        EXPECT_TRUE(defined.count(name)) << name;
    std::set<std::string> qvn;
    for (const std::string& name : defined)
        if (name.rfind("zur::fabprobe::qvn::", 0) == 0) qvn.insert(name.substr(0, name.find('(')));
    EXPECT_EQ(qvn, (std::set<std::string>{"zur::fabprobe::qvn::compute_qvn_port_cache_delta",
                                          "zur::fabprobe::qvn::qvn_port_data_cleared"}));
}

} // namespace
