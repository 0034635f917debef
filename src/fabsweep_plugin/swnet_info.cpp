#include "fabsweep_plugin/swnet_info.h"

#include <arpa/inet.h>
#include <strings.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <sstream>

#include "fabsweep_plugin/host/console.h"
#include "fabsweep_plugin/host/csv_out.h"
#include "fabsweep_plugin/host/fabprobe.h"
#include "fabsweep_plugin/host/mad_fetcher.h"

namespace {

constexpr const char* kStageName = "Switch Network (Plugin)";
constexpr const char* kSection = "SWITCH_NETWORK_INFO";
constexpr size_t kTextSize = 48;

void Octets(char* text, size_t size, uint32_t a)
{
    snprintf(text, size, "%d.%d.%d.%d", int((a >> 24) & 0xFF), int((a >> 16) & 0xFF), int((a >> 8) & 0xFF),
             int(a & 0xFF));
}

std::string Guid(uint64_t guid)
{
    char text[24];
    snprintf(text, sizeof text, "0x%016llx", static_cast<unsigned long long>(guid));
    return text;
}

} // namespace

SwNetInfo::SwNetInfo(FabProbe* probe)
    : Plugin(kStageName, probe, "This plugin retrieves IP addresses defined on switches."),
      fabric_(probe->fabric), oblin_(probe->oblin), capability_module_(probe->capability_module),
      extended_info_(probe->vorel_extended_info), unused_word_(0)
{
    AddOptions(option_ifc{"get_sw_net_info", ' ', "",
                          "Indicates to retrieve IP addresses defined on switches", "FALSE", 16});
    MarkStage(false);
}

SwNetInfo::~SwNetInfo()
{
    CleanFabricErrorsList(errors_);
}

int SwNetInfo::HandleOption(const std::string& option, const std::string& value)
{
    if (option != "get_sw_net_info") {
        return 1;
    }
    MarkStage(strcasecmp(value.c_str(), "false") != 0);
    return 0;
}

int SwNetInfo::RetrieveInfo()
{
    if (!should_suppress_log_info()) {
        dump_to_log_file("-I- Retrieving Switch Network Data\n");
        dump_to_screen("-I- Retrieving Switch Network Data\n");
    }
    auto fetcher = std::make_unique<MadFetcherVSSwitchNetworkInfo>("VSSwitchNetworkInfo", p_fabprobe, errors_,
                                                                   4, 39, 65535);
    int rc = fetcher->fetch(false);
    dump_to_screen("\n");
    AnalyzeCheckResults(errors_, "Switch network data retrieving", rc, 1, num_errors, num_warnings, false);
    if (p_csv_out != nullptr && DumpSwitchNetworkInfoToCSV(*p_csv_out) != 0) {
        const char* err = GetLastError();
        dump_to_log_file("-W- Writing Switch Network Data into DB failed,  err=%s\n", err);
        dump_to_screen("-W- Writing Switch Network Data into DB failed,  err=%s\n", err);
        ++num_errors;
    }
    return 0;
}

int SwNetInfo::DumpSwitchNetworkInfoToCSV(CSVOut& csv_out)
{
    if (csv_out.DumpStart(kSection) != 0) {
        return 0;
    }
    csv_out.WriteBuf("NodeGUID,type,ip,netmask\n");
    for (IBNode* node : fabric_.Switches) {
        if (node == nullptr) {
            // End the section after the lines written so far, so that the
            // database file holds no unterminated section.
            SetLastError("DB error - found null node in Switches map");
            csv_out.DumpEnd(kSection);
            return 4;
        }
        const VS_SwitchNetworkInfo* info = extended_info_.getVSSwitchNetworkInfo(node->createIndex);
        if (info == nullptr) {
            continue;
        }
        const std::string guid = Guid(node->guid);
        for (uint8_t i = 0; i < 4; ++i) {
            const ipv4_record& v4 = info->ipv4_record_arr[i];
            if (v4.ipv4 != 0 || v4.netmask != 0) {
                char ip[kTextSize], mask[kTextSize];
                Octets(ip, sizeof ip, v4.ipv4);
                Octets(mask, sizeof mask, v4.netmask);
                csv_out.WriteBuf(guid + ",4," + ip + "," + mask + "\n");
                ExportSwitchNetworkInfo(node->guid, i, &v4, nullptr);
            }
            const ipv6_record& v6 = info->ipv6_record_arr[i];
            if (!isZeroIP(v6.ipv6) || !isZeroIP(v6.netmask)) {
                std::ostringstream line;
                line << guid << ",6,";
                printIPV6Address(line, v6.ipv6);
                line << ",";
                printIPV6Address(line, v6.netmask);
                line << "\n";
                csv_out.WriteBuf(line.str());
                ExportSwitchNetworkInfo(node->guid, i, nullptr, &v6);
            }
        }
    }
    csv_out.DumpEnd(kSection);
    return 0;
}

void SwNetInfo::ExportSwitchNetworkInfo(uint64_t node_guid, uint8_t type, const ipv4_record* ipv4,
                                        const ipv6_record* ipv6)
{
    sw_network_t record;
    memset(&record, 0, sizeof record);
    record.type = type;
    if (ipv4 != nullptr) {
        record.ip_version = 4;
        formatIPV4Address(record.ip, ipv4->ipv4);
        formatIPV4Address(record.netmask, ipv4->netmask);
    } else if (ipv6 != nullptr) {
        record.ip_version = 6;
        formatIPV6Address(record.ip, ipv6->ipv6);
        formatIPV6Address(record.netmask, ipv6->netmask);
    }
    if (p_fabprobe->p_export_api != nullptr) {
        p_fabprobe->p_export_api->OnSwitchNetworkData(node_guid, &record);
    }
}

void SwNetInfo::formatIPV4Address(char* text, uint32_t address)
{
    Octets(text, kTextSize, address);
}

void SwNetInfo::formatIPV6Address(char* text, const uint8_t* address)
{
    char converted[INET6_ADDRSTRLEN];
    if (inet_ntop(AF_INET6, address, converted, sizeof converted) != nullptr) {
        snprintf(text, kTextSize, "%s", converted);
    }
}

void SwNetInfo::printIPV6Address(std::ostream& out, const uint8_t* address)
{
    char converted[INET6_ADDRSTRLEN];
    if (inet_ntop(AF_INET6, address, converted, sizeof converted) != nullptr) {
        out << converted;
    } else {
        out << "Error[" << errno << "]";
    }
}

bool SwNetInfo::isZeroIP(const uint8_t* address)
{
    for (int i = 0; i < 16; ++i) {
        if (address[i] != 0) {
            return false;
        }
    }
    return true;
}

extern "C" {

Stage* create(FabProbe* p_fabprobe)
{
    return new SwNetInfo(p_fabprobe);
}

void destroy(Stage* stage)
{
    delete stage;
}
}
