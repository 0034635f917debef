#pragma once

// Drives the real switch plug-in through fill, prune and finalize rounds
// for readers on other threads, then leaves one cache up (until the caller
// finalizes it). Every general record carries the serial number "SN-x";
// each switch also gets a temperature sensor, a fan, a network slot and
// managed power, fan and supply readings. `each_round`, when given, is
// called as each round begins.

#include <cstdint>
#include <cstring>
#include <functional>

#include "fabprobe/plugins/fabprobe_plugins.h"
#include "fabprobe/plugins/fabprobe_switch_plugin.h"

namespace direct_csv_test {

template <typename Guids>
void ChurnSwitchGeneralRecords(const Guids& guids, int rounds, const std::function<void()>& each_round = {})
{
    // The host's register block: serial, part, revision and product name.
    static char block[128] = {};
    std::strcpy(block, "SN-x");
    std::strcpy(block + 25, "PN");
    const msgi_reg* msgi = reinterpret_cast<const msgi_reg*>(block);
    static uint8_t sensorBlock[128] = {};
    sensorBlock[1] = 1; // network slot 0 of type 1
    std::strcpy(reinterpret_cast<char*>(sensorBlock) + 2, "10.0.0.1");
    auto fill = [&](uint64_t guid) {
        on_switch_general(guid, msgi);
        const sw_sensors_src_t sensor{guid, 1};
        on_switch_temperature(&sensor, sensorBlock);
        on_switch_fan_data(&sensor, 5000);
        on_switch_network(guid, sensorBlock);
        // The managed and fabric-manager merges write the same records.
        collected_managed_switch_data_t managed{};
        managed.has_power = managed.has_fan = 1;
        managed.fan.fan1_speed = 4000;
        on_managed_switch_power(&sensor, managed);
        on_managed_switch_fan(&sensor, managed);
        qvn_data_t total{};
        total.total_power = 99.0f;
        on_qvn_total_power(&sensor, total);
        on_qvn_sensor_power(&sensor, qvn_data_per_sensor_t{});
    };
    for (int round = 0; round < rounds; ++round) {
        if (each_round) each_round();
        init_switch_plugin();
        init_iter_switch_plugin(100 + round, {});
        for (uint64_t guid : guids)
            fill(guid);
        // A scope naming other switches prunes these.
        init_iter_switch_plugin(200 + round, {});
        finalize_switch_plugin();
    }
    init_switch_plugin();
    init_iter_switch_plugin(1000, {});
    for (uint64_t guid : guids)
        fill(guid);
}

} // namespace direct_csv_test
