// The switch-network stage: reads every switch's network addresses through
// the tool's fetcher, writes the SWITCH_NETWORK_INFO section and hands each
// address pair to the tool's export hook. Created by create, deleted by
// destroy, driven on the tool's thread.
#pragma once

#include <cstdint>
#include <ostream>

#include "fabsweep_plugin/stage.h"
#include "packets/layouts/vs_switch_network.h"

class IBFabric;
class Oblin;
class VorelExtendedInfo;
struct CapabilityModule;

class SwNetInfo : public Plugin {
public:
    explicit SwNetInfo(FabProbe* p_fabprobe);
    ~SwNetInfo() override;

    int Prepare() override { return 0; }
    int RetrieveInfo() override;
    int RunCheck() override { return 0; }
    int Init() override { return 0; }
    int HandleOption(const std::string& name, const std::string& value) override;

    // 0, or 4 when the switch collection holds a null node.
    int DumpSwitchNetworkInfoToCSV(CSVOut& csv_out);
    void ExportSwitchNetworkInfo(uint64_t node_guid, uint8_t type, const ipv4_record* ipv4,
                                 const ipv6_record* ipv6);

    static void formatIPV4Address(char* text, uint32_t address);
    static void formatIPV6Address(char* text, const uint8_t* address);
    static void printIPV6Address(std::ostream& out, const uint8_t* address);
    static bool isZeroIP(const uint8_t* address);

private:
    IBFabric& fabric_;
    Oblin& oblin_;
    CapabilityModule& capability_module_;
    VorelExtendedInfo& extended_info_;
    uint64_t unused_word_;
    list_p_fabric_general_err errors_;
};

extern "C" {
__attribute__((visibility("default"))) Stage* create(FabProbe* p_fabprobe);
__attribute__((visibility("default"))) void destroy(Stage* stage);
}
