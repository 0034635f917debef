// The tool's top object, handed to the plug-in's create.
#pragma once

#include <cstdint>

#include "fabsweep_plugin/host/export_api.h"
#include "fabsweep_plugin/host/fabric.h"
#include "fabsweep_plugin/host/oblin.h"
#include "fabsweep_plugin/host/vorel_extended_info.h"

struct CapabilityModule {};

class FabProbe {
public:
    const char* GetLastError();
    // 0 when the state was read.
    int GetLocalPortState(uint8_t& state);

    IBFabric fabric;
    Oblin oblin;
    CapabilityModule capability_module;
    VorelExtendedInfo vorel_extended_info;
    ExportAPI* p_export_api = nullptr;
};
