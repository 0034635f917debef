#pragma once

// Congestion-control records as the diagnostics tool lays them out, and the
// plug-in's written events read back by type.

#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "fabprobe/fabprobe_in_process.h"
#include "fabprobe/plugin_events_support.h"
#include "fabprobe/plugins/fabprobe_ppcc_plugin.h"

namespace ppcc_test {

// Feeds one node's algorithm records for a sweep: `fresh` slots get a
// configuration and parameter record; `enabled` is the first enabled slot
// (-1 for none), whose support entry carries `version`.
inline void FeedNode(const counters_src_t* port, const std::vector<int>& fresh, int enabled,
                     ZUR_AlgoInfo version, uint32_t first_counter)
{
    for (int slot : fresh) {
        ppcc_algo_config_reg_t config{};
        config.bytes[3] = slot == enabled ? 1 : 0;
        memcpy(config.bytes + 8, "algo", 4);
        on_ppcc_algo_config(port, static_cast<uint8_t>(slot), &config);
        ppcc_algo_config_params_reg_t params{};
        params.bytes[1] = 8;
        on_ppcc_algo_config_params(port, static_cast<uint8_t>(slot), &params);
    }
    ppcc_algo_config_sup_reg_t sup{};
    sup.bytes[5] = 64;
    ZUR_AlgoInfo entries[16] = {};
    if (enabled >= 0) entries[enabled] = version;
    on_ppcc_algo_config_sup(port, &sup, entries);
    ppcc_algo_counters_reg_t counters{};
    counters.bytes[2] = 176;
    for (uint32_t i = 0; i < 44; ++i)
        fabprobe::Store<uint32_t>(counters.bytes, 8 + 4 * i, first_counter + i);
    on_ppcc_algo_counters(port, static_cast<uint8_t>(enabled < 0 ? 0 : enabled), &counters);
}

// Type index to record size of the running plug-in.
inline std::map<uint16_t, size_t> Sizes()
{
    std::map<uint16_t, size_t> sizes;
    auto* meta = static_cast<events_metadata_t*>(export_api_get_ppcc_context()->provider->data);
    for (int i = 0; i < 256; ++i)
        if (meta->record_size[i]) sizes[static_cast<uint16_t>(i)] = meta->record_size[i];
    return sizes;
}

// Pages in the data files under `folder`.
inline size_t Pages(const std::string& folder)
{
    size_t pages = 0;
    if (!std::filesystem::exists(folder)) return 0;
    for (const auto& e : std::filesystem::recursive_directory_iterator(folder)) {
        if (e.path().extension() != ".bin") continue;
        std::ifstream in(e.path(), std::ios::binary);
        std::vector<uint8_t> data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        if (data.size() < 256) continue;
        const uint32_t block = fabprobe::Load<uint32_t>(data.data(), 112);
        if (block) pages += (data.size() - 256) / block;
    }
    return pages;
}

} // namespace ppcc_test
