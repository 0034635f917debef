// The tool's side of one run of the staged switch-network plug-in: its
// probe, export hook, database output and switches, and the plug-in loaded
// and created over them. One per test, on the test's thread.
#pragma once

#include <arpa/inet.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "fabsweep_host/fabsweep_host.h"
#include "fabsweep_host/plugin_driver.h"
#include "fabsweep_plugin/stage.h"

namespace fake_fabsweep {

inline const std::string kSwitchNetworkPlugin =
    std::string(ZUR_TEST_STAGE_DIR) + "/lib/libfabsweep_swnet_plugin.so";

// 168 attribute bytes as a switch answers them: IPv4 pairs from byte 8,
// IPv6 pairs from byte 40.
struct Answer {
    std::vector<uint8_t> bytes = std::vector<uint8_t>(168, 0);
    Answer& V4(int entry, const char* ip, const char* mask)
    {
        inet_pton(AF_INET, ip, &bytes[8 + 8 * entry]);
        inet_pton(AF_INET, mask, &bytes[12 + 8 * entry]);
        return *this;
    }
    Answer& V6(int entry, const char* ip, const char* mask)
    {
        inet_pton(AF_INET6, ip, &bytes[40 + 32 * entry]);
        inet_pton(AF_INET6, mask, &bytes[56 + 32 * entry]);
        return *this;
    }
};

struct StageHarness {
    // Loads and creates the plug-in with `hook` as the export callback.
    explicit StageHarness(export_switch_network_cb_t hook)
    {
        export_api.switch_network_callback = hook;
        probe.p_export_api = &export_api;
        driver = std::make_unique<PluginDriver>(kSwitchNetworkPlugin);
        stage = driver->Create(&probe);
        stage->p_csv_out = &csv;
        stage->p_max_findings = &limit;
    }

    IBNode* Switch(uint64_t guid, uint32_t index)
    {
        nodes.push_back(std::make_unique<IBNode>());
        nodes.back()->guid = guid;
        nodes.back()->createIndex = index;
        return nodes.back().get();
    }

    FabProbe probe;
    ExportAPI export_api;
    CSVOut csv;
    uint32_t limit = 10;
    std::vector<std::unique_ptr<IBNode>> nodes;
    std::unique_ptr<PluginDriver> driver;
    Plugin* stage = nullptr;
};

} // namespace fake_fabsweep
