// The tool's store of attributes read per node.
#pragma once

#include <cstdint>

#include "packets/layouts/vs_switch_network.h"

class VorelExtendedInfo {
public:
    // Null when the node has no record.
    VS_SwitchNetworkInfo* getVSSwitchNetworkInfo(uint32_t node_index);
};
