#pragma once

// Recording stand-ins for the consumers the provider data API hands pages
// to (local IPC client, exporter manager, Fluent Bit, Prometheus exporter,
// transfer sender, label metadata storage), and the collector context's
// ad-hoc runner. Linked into the counters tests
// in place of the placeholder bodies. Single-threaded like the API.

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

namespace zur::test {

struct ApiFakes {
    // Every consumer call, in order: "ipc_send", "metadata_refresh",
    // "exporter_manager", "fluent_bit", "prometheus", "umad".
    std::vector<std::string> calls;
    // Copies of the pages handed to the exporter manager (whole page_size).
    std::vector<std::vector<uint8_t>> exporter_pages;
    // Runs at every recorded call with its name.
    std::function<void(const std::string&)> on_call;

    bool ipc_attach_result = false;
    bool ipc_send_result = true;
    int ipc_clients_created = 0;
    int ipc_clients_detached = 0;
    int ipc_reattach_calls = 0;
    std::string ipc_manager_socket, ipc_client_socket, ipc_shm_name, ipc_source_id, ipc_source_tag;
    uint32_t ipc_page_size = 0;
    int32_t ipc_num_pages = 0;
    uint64_t ipc_timeout_us = 0, ipc_delay_us = 0;
    int32_t ipc_attempts = 0;
    bool ipc_callback_set = false;

    int em_created = 0, em_deleted = 0;
    bool em_has_enabled = false, em_has_disabled = false;
    std::vector<std::string> em_enabled, em_disabled;
    std::map<std::string, std::string> em_options;
    bool em_progress_result = true;

    int fb_created = 0, fb_destroyed = 0, fb_update_sets = 0;
    std::string fb_dir;

    int pt_created = 0, pt_destroyed = 0, pt_started = 0, pt_stopped = 0;
    std::map<std::string, std::string> pt_settings;
    bool pt_gauge_result = true;
    int pt_gauges = 0;

    int umad_created = 0, umad_destroyed = 0;
    int umad_lid = -1, umad_qpn = -1;
    uint32_t umad_qkey = 0;
    uint64_t umad_guid = 0; // the last message context set
    uint16_t umad_port = 0;
    uint32_t umad_kind = 0;

    int md_created = 0, md_destroyed = 0, md_refreshed = 0;
    std::string md_source;
};

ApiFakes& Fakes();
void ResetFakes();

} // namespace zur::test
