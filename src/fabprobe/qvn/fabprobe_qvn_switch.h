#pragma once

// Fabric-manager clients of the switch plug-in: the power data manager
// (fabprobe_qvn_power.h) and the managed-switch client
// (fabprobe_qvn_managed.h), with the records they hand over.
//
// Threads: collect_qvn_data runs on "fpb_qvn_data" with the manager as
// argument, retrieve_managed_switch_data on "fpb_sw_data" with the switch
// plug-in's events context. The switch plug-in starts and joins both.

#include <cstddef>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>

#include "fabprobe/qvn/fabprobe_qvn_managed.h"
#include "fabprobe/qvn/fabprobe_qvn_power.h"

#pragma pack(push, 1)
typedef struct sw_power_managed {
    char feed[10];
    float voltage;
    float power;
    float current;
    float capacity;
} sw_power_managed_t;

typedef struct sw_fan_managed {
    uint16_t fan1_speed;
    uint16_t fan2_speed;
} sw_fan_managed_t;

// One module of one managed switch, as the managed-switch client parsed it.
typedef struct collected_managed_switch_data {
    uint8_t has_power;
    uint8_t has_fan;
    sw_power_managed_t power;
    sw_fan_managed_t fan;
} collected_managed_switch_data_t;

#pragma pack(pop)

static_assert(sizeof(sw_power_managed_t) == 26 && sizeof(collected_managed_switch_data_t) == 32);
static_assert(offsetof(collected_managed_switch_data_t, fan) == 28);
