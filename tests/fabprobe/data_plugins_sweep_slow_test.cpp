// The data plug-ins end to end: the diagnostics tool's stand-in, with the
// host's cable, switch, PCI and GPU-interconnect records set byte for byte,
// sweeps two switches, two adapters (one aggregated port of two planes) and
// two GPU-interconnect nodes three times; the independent reader decodes the
// event records of the data files with the schema files. Every record filled
// in a sweep is one event of that sweep, with the scripted values.
//
// Each plug-in adds its script lines per sweep and the events it expects:
// a new plug-in adds one such pair to kPlugins.
#include <gtest/gtest.h>

#include <cmath>
#include <cstddef>
#include <cstring>
#include <map>
#include <set>
#include <string>
#include <tuple>

#include <chrono>
#include <fstream>
#include <functional>
#include <thread>

#include "common/free_port.h"
#include "fabprobe/fabprobe_test_support.h"
#include "fake_fabric_manager.h"
#include "fakes/fabprobe_host_records.h"

namespace {

using namespace fabprobe_test;
using namespace fabsweep;
using nlohmann::json;

// Host scripts are built here as text lines and handed to SweepAndDecode, which runs the host and
// then a reader over the data files; Mismatches compares the decoded events with expected JSON.
// The three-sweep test takes script and expectations from kPlugins, so both functions of a pair
// must agree for each sweep number. The other tests write scripts of their own. AT spells the
// start of one field setting, "offset:kind=", the form the literal "6:u16=" also has; `kind` must
// be a string literal, because it is joined to its neighbours by the preprocessor.
#define AT(type, field, kind) std::to_string(offsetof(type, field)) + ":" kind "="

// Sweeps are numbered from 1, so the timestamp of sweep n is kSweeps[n - 1]: sweep 2 runs at 2000.
constexpr uint64_t kSweeps[] = {1000, 2000, 3000};
constexpr uint64_t kSwitches[] = {0x5100000000000001, 0x5100000000000002};
// Adapter A is planarized: port 1 of its plane nodes A1 and A2 aggregate
// into its port 1.
constexpr uint64_t kPlaneA1 = 0xa100000000000001;
constexpr uint64_t kPlaneA2 = 0xa100000000000002;
constexpr uint64_t kSystemA = 0xa1000000000000ff;
constexpr uint64_t kAdapterB = 0xb100000000000001;

// Sixteen digits padded with zeros after "0x", 18 characters in all. The text serves both as a
// script argument and as the source id by which switch and GPU-interconnect events are looked up,
// so changing the format breaks those lookups.
std::string Hex(uint64_t v)
{
    char text[32];
    snprintf(text, sizeof(text), "0x%016lx", static_cast<unsigned long>(v));
    return text;
}

// The script sets a float field as a raw u32, so this gives the bit pattern as a decimal integer:
// 0.25f is 0x3e800000 and becomes "1048576000".
std::string Float(float f)
{
    uint32_t bits;
    memcpy(&bits, &f, sizeof(bits));
    return std::to_string(bits);
}

// One expected event: source, type, timestamp, and the values it carries.
struct Expected {
    std::string source;
    std::string type;
    uint64_t timestamp;
    // Only the fields under test. Mismatches ignores a field of the event that is not named here,
    // so leaving one out means it is not checked.
    json values;
};

// The script lines of one sweep and the events they must lead to. Both functions get the same
// sweep number, counted from 1; the order of the expected events does not matter, that of the
// lines does.
struct Plugin {
    std::vector<std::string> (*lines)(int sweep);
    std::vector<Expected> (*expected)(int sweep);
};

// Cable: plane A1 reported (plane A2 takes its module data), their
// aggregated port, and port 1 of adapter B.
std::vector<std::string> CableLines(int sweep)
{
    // Bars split the line into three records, and each offset counts from the start of its own
    // record: cable, module, module flags. Spaces separate the settings, so the text values used
    // here contain none.
    auto cable = [&](const std::string& pn, const std::string& sn, int degrees, float rx0) {
        return "cable " + AT(HostCableRecord, Vendor, "s") + "Vend " + AT(HostCableRecord, PN, "s") + pn +
               " " + AT(HostCableRecord, SN, "s") + sn + " " + AT(HostCableRecord, Temperature, "s") +
               std::to_string(degrees) + "C " + AT(HostCableRecord, length, "s") + "3m " +
               AT(HostCableRecord, rx_power_lane, "u32") + Float(rx0) + " " +
               AT(HostCableRecord, rx_cdr_enable, "u8") + "5 | " + AT(HostModuleRecord, cable_vendor, "u8") +
               "9 " + AT(HostModuleRecord, rx_output_valid, "u8") + "3 | " +
               AT(HostModuleFlagsRecord, tx_fault, "u8") + "8";
    };
    const std::string system = " sysimg=" + Hex(kSystemA) + " aport=1";
    // A cable line names no port, so it has to follow the port line it belongs to. Temperature and
    // receive power change with the sweep, so a value left over from an earlier sweep would not
    // match.
    return {"port guid=" + Hex(kPlaneA1) + " port=1 pname=A/P1" + system,
            cable("PN-A", "SN-A", 40 + sweep, 1.5f + sweep),
            "port guid=" + Hex(kPlaneA1) + " port=1 ptype=4" + system,
            "cable_aggr " + Hex(kPlaneA1) + ":1 " + Hex(kPlaneA2) + ":1",
            "port guid=" + Hex(kAdapterB) + " port=1",
            cable("PN-B", "SN-B" + std::to_string(sweep), 30, 0.25f)};
}

// Four events per sweep share one source, type and timestamp, so their values alone tell them
// apart. Plane A2 has no cable line in the script, yet an event of its own is expected.
std::vector<Expected> CableEvents(int sweep)
{
    const uint64_t ts = kSweeps[sweep - 1];
    // What the planes and their aggregate share.
    const json shared{{"sys_image_guid", kSystemA},
                      {"Port", 1},
                      {"aport", 1},
                      {"PN", "PN-A"},
                      {"SN", "SN-A"},
                      {"Temperature", std::to_string(40 + sweep) + "C"},
                      {"length", "3m"},
                      {"rx_power_lane0", 1.5 + sweep},
                      {"cable_vendor", 9}};
    json plane1 = shared;
    // The lane bits come from the script's masks, lane 0 being the lowest bit: rx_cdr_enable 5 is
    // binary 101, so lanes 0 and 2 are set and lane 1 is clear; rx_output_valid 3 includes lane 1;
    // tx_fault 8 is lane 3 alone.
    plane1.update(json{{"node_guid", kPlaneA1},
                       {"num_planes", 0},
                       {"cable_temperature", 40 + sweep},
                       {"Vendor", "Vend"},
                       {"Port_Name", "A/P1"},
                       {"rx_cdr_enable_lane0", 1},
                       {"rx_cdr_enable_lane1", 0},
                       {"rx_cdr_enable_lane2", 1},
                       {"rx_output_valid_lane1", 1},
                       {"tx_fault_lane3", 1}});
    json plane2 = shared;
    // The module's data, vendor included, reaches this plane from A1, but the port name does not:
    // it stays empty.
    plane2.update(
        json{{"node_guid", kPlaneA2}, {"Vendor", "Vend"}, {"Port_Name", ""}, {"tx_fault_lane3", 1}});
    // The vendor is not merged: the aggregate keeps its own (none).
    json aggregated = shared;
    // The aggregate carries plane A1's node GUID and port number, so port_type 4 and num_planes 2
    // set it apart from that plane's own event. The temperature text is merged while the numeric
    // cable_temperature stays 0.
    aggregated.update(json{{"node_guid", kPlaneA1},
                           {"port_type", 4},
                           {"num_planes", 2},
                           {"cable_temperature", 0},
                           {"Vendor", ""},
                           {"node_guid_plane_0", kPlaneA1},
                           {"port_num_plane_0", 1},
                           {"node_guid_plane_1", kPlaneA2},
                           {"port_num_plane_1", 1}});
    // The serial number of adapter B changes with each sweep, which ties its event to the right
    // one.
    return {{"cable_info", "CableInfo", ts, plane1},
            {"cable_info", "CableInfo", ts, plane2},
            {"cable_info", "CableInfo", ts,
             json{{"node_guid", kAdapterB},
                  {"Port", 1},
                  {"PN", "PN-B"},
                  {"SN", "SN-B" + std::to_string(sweep)},
                  {"cable_temperature", 30},
                  {"rx_power_lane0", 0.25}}},
            {"cable_info", "CableInfo", ts, aggregated}};
}

// Switches: all records of both in every sweep, except the second switch's
// temperature in sweep 2.
std::vector<std::string> SwitchLines(int sweep)
{
    std::vector<std::string> lines;
    for (int s = 0; s < 2; ++s) {
        const std::string g = Hex(kSwitches[s]) + " ";
        const std::string n = std::to_string(s + 1);
        // The values of this line and of the sw_general line below end up together in one
        // switch_general event.
        lines.push_back("sw_info " + g + AT(HostSwitchInfo, linear_fdb_cap, "u16") + "49152 " +
                        AT(HostSwitchInfo, def_port, "u8") + "3 " + AT(HostSwitchInfo, lids_per_port, "u16") +
                        "1 " + AT(HostSwitchInfo, inb_enf_cap, "u8") + "1");
        lines.push_back("sw_general " + g + AT(HostMsgi, serial_number, "s") + "SER" + n + " " +
                        AT(HostMsgi, part_number, "s") + "PART" + n + " " + AT(HostMsgi, revision, "s") +
                        "B1 " + AT(HostMsgi, product_name, "s") + "Switch-" + n);
        // The names shift on the way out: the type 1 set here is expected as idx 1, and ip_version
        // 4 as type 4.
        lines.push_back("sw_network " + g + AT(HostSwitchNetwork, type, "u8") + "1 " +
                        AT(HostSwitchNetwork, ip_version, "u8") + "4 " + AT(HostSwitchNetwork, ip, "s") +
                        "10.0.0." + n + " " + AT(HostSwitchNetwork, netmask, "s") + "255.255.255.0");
        // Temperatures are set in eighths of a degree. In sweep 1 the raw value is 41 * 8 + 5 =
        // 333, and the expected 41 shows that the remainder is dropped; the maximum of 720 gives
        // 90. The two name parts are joined, "asic" and "1" giving "asic1".
        if (s == 0 || sweep != 2)
            lines.push_back("sw_temp " + g + "0 " + AT(HostMtmp, temperature, "u16") +
                            std::to_string((40 + sweep) * 8 + 5) + " " +
                            AT(HostMtmp, max_temperature, "u16") + "720 " + AT(HostMtmp, name_part1, "s") +
                            "asic " + AT(HostMtmp, name_part2, "s") + n);
        lines.push_back("sw_fan " + g + "1 " + std::to_string(5000 + sweep));
        // The voltage is expected divided by 100: 1201 in sweep 1 becomes 12.01. The current is
        // passed on unscaled.
        lines.push_back("sw_mvcr " + g + "0 " + AT(HostMvcr, voltage, "u16") + std::to_string(1200 + sweep) +
                        " " + AT(HostMvcr, current, "u16") + "7 " + AT(HostMvcr, sensor_name, "s") + "VDD");
        lines.push_back("sw_msps " + g + "0:u8=1 6:u16=" + std::to_string(300 + sweep) +
                        " 8:u8=2 9:u8=1 10:s=PSU" + n + " 44:u8=1");
    }
    return lines;
}

// Each switch is a source of its own, named by its GUID in hex, so the two switches never share a
// key. Within one switch the two switch_power_supplies events do, and psu_idx separates them.
std::vector<Expected> SwitchEvents(int sweep)
{
    const uint64_t ts = kSweeps[sweep - 1];
    std::vector<Expected> out;
    for (int s = 0; s < 2; ++s) {
        const std::string source = Hex(kSwitches[s]);
        const uint64_t guid = kSwitches[s];
        const std::string n = std::to_string(s + 1);
        out.push_back({source, "switch_general", ts,
                       json{{"node_guid", guid},
                            {"serial_number", "SER" + n},
                            {"part_number", "PART" + n},
                            {"revision", "B1"},
                            {"product_name", "Switch-" + n},
                            {"linear_fdb_cap", 49152},
                            {"def_port", 3},
                            {"lids_per_port", 1},
                            {"inb_enf_cap", 1}}});
        out.push_back({source, "switch_network", ts,
                       json{{"idx", 1}, {"type", 4}, {"ip", "10.0.0." + n}, {"netmask", "255.255.255.0"}}});
        // Must stay the same condition as in SwitchLines. With no reading in sweep 2, the second
        // switch's temperature cached from sweep 1 must not be written again; if it were, the
        // event would be reported as unexpected.
        if (s == 0 || sweep != 2)
            out.push_back({source, "switch_temperature", ts,
                           json{{"sensor_index", 0},
                                {"temperature", 40 + sweep},
                                {"max_temperature", 90},
                                {"mtmp_sensor_name", "asic" + n}}});
        out.push_back({source, "switch_power", ts,
                       json{{"sensor_index", 0},
                            {"voltage", (1200 + sweep) / 100.0},
                            {"current", 7},
                            {"mvcr_sensor_name", "VDD"}}});
        out.push_back({source, "switch_power_supplies", ts,
                       json{{"psu_idx", 0},
                            {"ac_status", 1},
                            {"power_consumption", 300 + sweep},
                            {"power_cap", 2},
                            {"serial_number_psu", "PSU" + n}}});
        out.push_back({source, "switch_fan", ts, json{{"sensor_index", 1}, {"fan_speed", 5000 + sweep}}});
        // The script gives the second supply neither a serial number nor a consumption, and it
        // still gets an event, with "N/A" and 0 in their place.
        out.push_back(
            {source, "switch_power_supplies", ts,
             json{{"psu_idx", 1}, {"power_cap", 1}, {"power_consumption", 0}, {"serial_number_psu", "N/A"}}});
    }
    return out;
}

// PCI: one position per adapter, its four registers in every sweep.
std::vector<std::string> PciLines(int sweep)
{
    std::vector<std::string> lines;
    for (uint64_t guid : {kPlaneA1, kAdapterB}) {
        // The position after the GUID is depth 1, index 2, node 3, as PciEvents expects it. The
        // four registers must use the same position to land in one record.
        const std::string src = Hex(guid) + " 1 2 3 ";
        // Device data of the node: its general information, given to a known node.
        lines.push_back("port guid=" + Hex(guid) + " port=1");
        lines.push_back("rec on_port_counters 60");
        lines.push_back("general " + Hex(guid));
        lines.push_back("pci mpein " + src + AT(HostMpein, capability_mask, "u32") + "0x1f " +
                        AT(HostMpein, link_width_active, "u8") + "16 " + AT(HostMpein, device_status, "u16") +
                        "6");
        // The 64-bit lifetime counter is set in two halves: high 1 and low 1 in sweep 1 make
        // 4294967297. Error rates are a coefficient and a negative power of ten, so 5 and 3 stand
        // for 0.005.
        lines.push_back("pci mpcnt " + src + AT(HostMpcnt, life_time_counter_high, "u32") + "1 " +
                        AT(HostMpcnt, life_time_counter_low, "u32") + std::to_string(sweep) + " " +
                        AT(HostMpcnt, rx_errors, "u32") + std::to_string(10 * sweep) + " " +
                        AT(HostMpcnt, tx_overflow_buffer_marked_pkt, "u64") + "77 " +
                        AT(HostMpcnt, effective_ber_coef, "u8") + "5 " +
                        AT(HostMpcnt, effective_ber_magnitude, "u8") + "3");
        lines.push_back("pci timers " + src + "8:u32=" + std::to_string(100 + sweep) + " 88:u32=4");
        // The lane error rates are pairs of bytes, coefficient first, so lane 15 starts 30 bytes
        // into the array. Its pair of 2 and 1 is expected as 0.2, which checks the last lane and
        // not just the first.
        lines.push_back("pci lanes " + src + AT(HostPciLanes, error_counter_lane, "u32") + "9 " +
                        std::to_string(offsetof(HostPciLanes, fber_lane) + 2 * 15) + ":u8=2 " +
                        std::to_string(offsetof(HostPciLanes, fber_lane) + 2 * 15 + 1) + ":u8=1");
    }
    return lines;
}

// One event per adapter joins all four registers with the node's general information. The script
// gives no values for device_id, device_technology and fw_version, so those three are what the
// host supplies for its "general" line.
std::vector<Expected> PciEvents(int sweep)
{
    const uint64_t ts = kSweeps[sweep - 1];
    std::vector<Expected> out;
    for (uint64_t guid : {kPlaneA1, kAdapterB})
        out.push_back({"pci_info", "PCIInfo", ts,
                       json{{"node_guid", guid},
                            {"depth", 1},
                            {"pcie_index", 2},
                            {"pci_node", 3},
                            {"device_id", 0x1021},
                            {"device_technology", 7},
                            {"fw_version", "28.41.1000"},
                            {"capability_mask", 0x1f},
                            {"link_width_active", 16},
                            {"device_status", 6},
                            {"life_time_counter", (1ull << 32) + sweep},
                            {"rx_errors", 10 * sweep},
                            {"tx_overflow_buffer_marked_pkt", 77},
                            {"effective_ber_pci", 0.005},
                            {"time_to_boot_image_start", 100 + sweep},
                            {"fatal_err_msg_sent", 4},
                            {"error_counter_lane0", 9},
                            {"fber_lane15", 0.2}}});
    return out;
}

// GPU interconnect: node 1 reports its class port information in the first
// sweep only, ports 1 and 257 (apart) and a counter block; node 2 its
// reduction information, an anycast block numbered 65537 and a forwarding
// table, whose type is not declared by default.
constexpr uint64_t kGpuNodes[] = {0xc100000000000001, 0xc100000000000002};

std::vector<std::string> GpuLines(int sweep)
{
    const std::string s = std::to_string(sweep);
    std::vector<std::string> lines;
    // Given once only: a class port event in sweep 2 or 3 would mean that a record not filled in
    // that sweep was written, and would be left over as unexpected.
    if (sweep == 1) lines.push_back("crd class_port_info " + Hex(kGpuNodes[0]) + " 16");
    // The fec_mode and reduction_counters lines name no node, so they apply to the port line
    // before them. Port 257 has the same low byte as port 1, and block 65537 the same low 16 bits
    // as block 1, so a number cut to a narrower type would show up as a wrong port or block.
    lines.insert(lines.end(),
                 {"port guid=" + Hex(kGpuNodes[0]) + " port=1", "crd fec_mode " + std::to_string(10 * sweep),
                  "crd reduction_counters 7 block=3", "port guid=" + Hex(kGpuNodes[0]) + " port=257",
                  "crd fec_mode " + std::to_string(10 * sweep + 1),
                  "crd reduction_info " + Hex(kGpuNodes[1]) + " " + s,
                  "crd anycast_lid_info " + Hex(kGpuNodes[1]) + " 65537 " + std::to_string(100 * sweep),
                  "crd reduction_forwarding " + Hex(kGpuNodes[1]) + " 1 5 mlid=9"});
    return lines;
}

std::vector<Expected> GpuEvents(int sweep)
{
    const uint64_t ts = kSweeps[sweep - 1];
    const std::string a = Hex(kGpuNodes[0]), b = Hex(kGpuNodes[1]);
    std::vector<Expected> out;
    // The script passes just the number 16, from which the host derives the fields: the words of
    // RedirectGID, 0x15 to 0x18, are 16 + 5 to 16 + 8, and TrapQKey is 16 + 27 = 43.
    if (sweep == 1)
        out.push_back(
            {a,
             "crd_class_port_info",
             ts,
             {{"CapMsk", 16}, {"RedirectGID", "0x00000015000000160000001700000018"}, {"TrapQKey", 16 + 27}}});
    // Again derived from one number: in sweep 2 the script says 20, so the supported mode is 20
    // and the enabled one 23. The port GUID is the node's plus 0x1000 plus the port number.
    out.push_back({a,
                   "crd_fec_mode",
                   ts,
                   {{"port_num", 1},
                    {"port_guid", kGpuNodes[0] + 0x1000 + 1},
                    {"CRD6FECModeSupported", 10 * sweep},
                    {"CRD7FECModeEnabled", 10 * sweep + 3}}});
    out.push_back({a, "crd_fec_mode", ts, {{"port_num", 257}, {"CRD6FECModeSupported", 10 * sweep + 1}}});
    // The counter is set above 2^40, so a value cut to 32 bits would come out as 9 and fail.
    out.push_back({a,
                   "crd_reduction_counters",
                   ts,
                   {{"port_num", 1},
                    {"block", 3},
                    {"lean_pipe_select", 7},
                    {"mlid", 8},
                    {"incoming_good_mc_read_req_pkt", (1ull << 40) + 9}}});
    out.push_back(
        {b, "crd_reduction_info", ts, {{"hbf_group_cap", sweep}, {"reduction_FDB_Cap", sweep + 1}}});
    // The last property is a single byte and wraps: 131 in sweep 1, 231 in sweep 2, and 331 & 0xff
    // = 75 in sweep 3.
    out.push_back(
        {b,
         "crd_anycast_lid_info",
         ts,
         {{"block", 65537}, {"anycast_lid0", 100 * sweep}, {"properties15", (100 * sweep + 31) & 0xff}}});
    // Nothing is expected for the reduction_forwarding line. An event of that type would therefore
    // stay unmatched and fail the test.
    return out;
}

// For each sweep the lines go into the script in this order, between that sweep's "iter" and
// "end".
const Plugin kPlugins[] = {
    {CableLines, CableEvents}, {SwitchLines, SwitchEvents}, {PciLines, PciEvents}, {GpuLines, GpuEvents}};

// Every event of the data files: (source, type, timestamp) with its values,
// and the source tag of each source.
struct Decoded {
    // A multimap, because events may share a key: one sweep writes four CableInfo events under the
    // same source, type and timestamp.
    std::multimap<std::tuple<std::string, std::string, uint64_t>, json> events;
    std::map<std::string, std::string> tags;
};

// Passes all data files to one run of the Python reader, which answers with a JSON object keyed by
// file path. On failure `error` gets the reason and the result is empty; on success `error` is
// left untouched.
Decoded Decode(const Folder& folder, std::string* error)
{
    Decoded d;
    std::string command = "/usr/bin/python3 " + Quote(kSourceDir + "/tests/data/data_file_reader.py") +
                          " --schemas " + Quote(folder.path() + "/data/schema");
    const auto files = Files(folder.path() + "/data", ".bin");
    for (const std::string& f : files)
        command += " " + Quote(f);
    // Errors are joined to the output so that a failure message reaches `error`. On success the
    // whole output is parsed as JSON, so the reader has to print nothing else.
    const Result r = Run(command + " 2>&1");
    if (r.status != 0 || files.empty()) {
        *error = files.empty() ? "no data file" : r.output;
        return d;
    }
    const json all = json::parse(r.output);
    for (const auto& [path, file] : all.items()) {
        const std::string source = file.at("source_id");
        d.tags[source] = file.at("source_tag");
        // A file without an "events" entry adds no events, but its source tag has already been
        // kept above.
        for (const json& e : file.value("events", json::array()))
            d.events.emplace(
                std::make_tuple(source, e.at("type").get<std::string>(), e.at("timestamp").get<uint64_t>()),
                e.at("values"));
    }
    return d;
}

// Runs the host on the script and decodes what it wrote; false with the
// output on failure.
bool SweepAndDecode(const Folder& folder, const std::vector<std::string>& script, Decoded* d,
                    std::string* error, const std::map<std::string, std::string>& env = {})
{
    const Result host = RunHost(folder, script, env);
    if (host.status != 0) {
        *error = host.output;
        return false;
    }
    *d = Decode(folder, error);
    // Success is judged by the text alone, so callers must pass in an empty `error`.
    return error->empty();
}

// The expected values that `values` does not carry, as text (empty: all).
std::string Mismatches(const json& values, const json& expected)
{
    std::string out;
    for (const auto& [name, v] : expected.items()) {
        // The expected value chooses the comparison: a float allows a difference of 1e-6, anything
        // else must be equal. The test for presence comes first because a const JSON object may
        // not be indexed with a key it lacks.
        const bool same =
            values.contains(name) &&
            (v.is_number_float()
                 ? values[name].is_number() && std::abs(values[name].get<double>() - v.get<double>()) <= 1e-6
                 : values[name] == v);
        if (!same) out += " " + name + "=" + (values.contains(name) ? values[name].dump() : "(none)");
    }
    return out;
}

// Builds a single script for all plug-ins and sweeps, runs it once and then strikes each expected
// event off the decoded ones. What cannot be found is missing, and what remains is unexpected, so
// both directions are checked.
TEST(DataPluginsSweepTest, ThreeSweepsWriteOneEventPerFilledRecordWithTheScriptedValues)
{
    std::vector<std::string> script = {"start cable=1 switch=1 pci=1 corrid=1"};
    std::vector<Expected> expected;
    for (int sweep = 1; sweep <= 3; ++sweep) {
        script.push_back("iter " + std::to_string(kSweeps[sweep - 1]));
        for (const Plugin& p : kPlugins) {
            for (const std::string& line : p.lines(sweep))
                script.push_back(line);
            for (const Expected& e : p.expected(sweep))
                expected.push_back(e);
        }
        script.push_back("end");
    }
    script.push_back("finalize");
    Folder folder;
    Decoded d;
    std::string error;
    ASSERT_TRUE(SweepAndDecode(folder, script, &d, &error)) << error;

    // The layouts of all 25 types (the forwarding table skipped) against a table
    // typed from the record layouts.
    const Result layouts = fabprobe_test::Run("/usr/bin/python3 " +
                                              Quote(kSourceDir + "/tests/fabprobe/data_plugin_layouts.py") +
                                              " " + Quote(folder.path() + "/data/schema") + " 2>&1");
    EXPECT_EQ(layouts.status, 0) << layouts.output;
    // The number is pinned as well as the exit status, so a run that covered fewer types does not
    // pass unnoticed.
    EXPECT_NE(layouts.output.find("types checked: 24"), std::string::npos) << layouts.output;

    EXPECT_EQ(d.tags.at("cable_info"), "cables");
    EXPECT_EQ(d.tags.at("pci_info"), "pci");
    for (uint64_t guid : kSwitches)
        EXPECT_EQ(d.tags.at(Hex(guid)), "switch");
    for (uint64_t guid : kGpuNodes)
        EXPECT_EQ(d.tags.at(Hex(guid)), "corrid");

    // Each expected event once, and nothing else.
    std::multimap<std::tuple<std::string, std::string, uint64_t>, json> left = d.events;
    for (const Expected& e : expected) {
        SCOPED_TRACE(e.source + " " + e.type + " " + std::to_string(e.timestamp) + " " + e.values.dump());
        // Takes the first event of the key that carries all expected values. Expectations under
        // one key must therefore differ in some listed value, or one of them could use up the
        // event meant for another.
        auto [from, to] = left.equal_range({e.source, e.type, e.timestamp});
        auto it = from;
        while (it != to && !Mismatches(it->second, e.values).empty())
            ++it;
        if (it == to) {
            std::string seen;
            for (auto i = from; i != to; ++i)
                seen += Mismatches(i->second, e.values) + "\n";
            ADD_FAILURE() << "missing; the events of that key differ in:\n" << seen;
            // Skips the erase: `it` is then the end of the range, which may be an event of another
            // key or the end of the map.
            continue;
        }
        // The key holds the timestamp of the event itself; the record's own timestamp field must
        // agree with it.
        EXPECT_EQ(it->second.at("timestamp"), e.timestamp);
        // Each match is used up, so an event written twice leaves its second copy for the loop
        // below.
        left.erase(it);
    }
    // Event types without a node_guid print null here.
    for (const auto& [key, values] : left)
        ADD_FAILURE() << "unexpected " << std::get<0>(key) << " " << std::get<1>(key) << " "
                      << std::get<2>(key) << " node_guid=" << values.value("node_guid", json()).dump();
}

// One plane's module data must reach the other three planes and the aggregate. The manager is the
// third plane, not the first, so code that simply took the first plane's data would fail.
TEST(DataPluginsSweepTest, ASwitchPortOfFourPlanesTakesItsCageManagersModuleData)
{
    constexpr uint64_t kPlane = 0x5200000000000001; // planes are nodes kPlane + 0..3
    constexpr uint64_t kSystem = 0x52000000000000ff;
    const std::string system = " type=2 sysimg=" + Hex(kSystem) + " aport=5";
    std::string planes;
    // The ":1" suffix marks the cage manager in the list of planes and has to agree with the
    // "cage=1" port line in the script below.
    for (uint64_t i = 0; i < 4; ++i)
        planes += " " + Hex(kPlane + i) + ":5" + (i == 2 ? ":1" : "");
    const std::vector<std::string> script = {
        "start cable=1", "iter 4000",
        // Only the cage manager (the third plane) reports its module.
        "port guid=" + Hex(kPlane + 2) + " port=5 cage=1" + system,
        "cable " + AT(HostCableRecord, Vendor, "s") + "MAIN " + AT(HostCableRecord, PN, "s") + "PN-S",
        "port guid=" + Hex(kPlane) + " port=5 ptype=4" + system, "cable_aggr" + planes, "end", "finalize"};
    Folder folder;
    Decoded d;
    std::string error;
    ASSERT_TRUE(SweepAndDecode(folder, script, &d, &error)) << error;
    ASSERT_EQ(d.events.size(), 5u) << "four planes and their aggregate";
    std::map<uint64_t, json> planes_seen;
    json aggregated;
    for (const auto& [key, values] : d.events) {
        ASSERT_EQ(std::get<2>(key), 4000u);
        // The aggregate has to be picked out first: its port line uses the GUID of the first
        // plane, so in the map the two would overwrite each other.
        if (values.at("port_type") == 4)
            aggregated = values;
        else
            planes_seen[values.at("node_guid").get<uint64_t>()] = values;
    }
    // Four distinct node GUIDs, so no plane was written twice in place of another.
    ASSERT_EQ(planes_seen.size(), 4u);
    for (uint64_t i = 0; i < 4; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(Mismatches(planes_seen[kPlane + i], json{{"Vendor", "MAIN"},
                                                           {"PN", "PN-S"},
                                                           {"node_type", 2},
                                                           {"is_cage_manager", i == 2 ? 1 : 0},
                                                           {"sys_image_guid", kSystem}}),
                  "");
    }
    // Planes are numbered from 0, so plane 3 is the last. If no aggregate was seen, `aggregated`
    // is still null and every field is listed as missing.
    EXPECT_EQ(Mismatches(aggregated, json{{"num_planes", 4},
                                          {"node_type", 2},
                                          {"PN", "PN-S"},
                                          {"node_guid_plane_3", kPlane + 3},
                                          {"port_num_plane_3", 5}}),
              "");
}

// Counts the requests recorded so far with exactly this method and path.
size_t Count(const zur::test::FakeFabricManager& fm, const std::string& method, const std::string& path)
{
    size_t n = 0;
    for (const auto& r : fm.requests())
        n += r.method == method && r.path == path;
    return n;
}

// Waits, woken by each request the fake records, until `done` holds.
bool WaitFor(const zur::test::FakeFabricManager& fm, const std::function<bool()>& done)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(90);
    // The condition is tested before the deadline, and each wait ends after 500 ms at the latest.
    // It is thus looked at again even when no new request comes, as when a posted result is
    // completed between requests.
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        fm.wait_for_requests(fm.request_count() + 1, std::chrono::milliseconds(500));
    }
    return true;
}

// The host runs on a second thread and stops at its "wait" line, while this thread plays the
// remote services and watches their traffic. Only when the results are known to be taken in is the
// ready file written and the sweep let through, so its events must carry the managed values.
TEST(DataPluginsSweepTest, FabricManagerPowerAndManagedSwitchResultsReachTheDataFiles)
{
    using zur::test::FakeReply;
    zur::test::FakeFabricManager fm;
    const uint16_t exporter_port = zur::test::FreeLoopbackPort();
    // Lines end in CRLF here and in LF in the sensor table below, so both forms have to be read.
    // The unit is part of the cell: "850.5 Watts" must come out as 850.5.
    fm.route("GET", "/total",
             FakeReply::Text(200, "node_guid,total_power\r\n" + Hex(kSwitches[0]) + ",850.5 Watts\r\n" +
                                      Hex(kSwitches[1]) + ",910 Watts\r\n"));
    fm.route("GET", "/sensors",
             FakeReply::Text(
                 200, "node_guid,module_index,power,voltage,current,module_description,sensor,status\n" +
                          Hex(kSwitches[0]) + ",1,400.5,12.5,32,PSU one,ps1,OK\n" + Hex(kSwitches[1]) +
                          ",2,410,12,34,PSU two,ps2,OK\n"));
    // The command endpoint accepts, then posts one result document per
    // switch to the callback it was given (once).
    fm.route("POST", "/commands", [&fm](const zur::test::FakeRequest& request) {
        // Parsing without exceptions turns a malformed body into a discarded value, which is not
        // an object, so the next test rejects it.
        const json body = json::parse(request.body, nullptr, false);
        // Holds for the first command only, and relies on the fake recording a request after its
        // handler has run; with the current request already counted, nothing would ever be posted.
        if (Count(fm, "POST", "/commands") == 0 && body.is_object() && body.contains("callback")) {
            for (int s = 0; s < 2; ++s) {
                const std::string n = std::to_string(s + 1);
                // Numbers are sent as text, and the names carry indexes: "FAN1" is expected as
                // sensor_index 1, its fans "F1" and "F2" as fan_speed_f1_managed and
                // fan_speed_f2_managed, and "PS1" as sensor_index 1.
                const json value = {
                    {"show fan",
                     {{"status", "OK"},
                      {"executed_command", "show fan"},
                      {"data",
                       {{"FAN" + n,
                         {{{"Status", "OK"}, {"Fan", "F1"}, {"Speed (RPM)", std::to_string(8100 + s)}},
                          {{"Status", "OK"}, {"Fan", "F2"}, {"Speed (RPM)", std::to_string(8200 + s)}}}}}}}},
                    {"show power",
                     {{"status", "OK"},
                      {"executed_command", "show power"},
                      {"data",
                       {{"PS" + n,
                         {{{"Status", "OK"},
                           {"Feed", "AC" + n},
                           {"Voltage [Volts]", "12.25"},
                           {"Power [Watts]", std::to_string(301 + s)},
                           {"Current [Amp]", "24.5"},
                           {"Capacity [Watts]", "1100"}}}}}}}}};
                // The key names the switch a result belongs to, in the same hex form as the event
                // source.
                fm.post(body["callback"].get<std::string>(),
                        json{{"key", "switch_" + Hex(kSwitches[s])}, {"value", value}}.dump());
            }
        }
        return FakeReply::Json(200, "{\n\"request_id\": \"7\"\n}");
    });

    Folder folder;
    const std::string ready = folder.path() + "/ready";
    std::vector<std::string> script = {"start switch=1", "wait " + ready,
                                       "iter " + std::to_string(kSweeps[0])};
    for (const std::string& line : SwitchLines(1))
        script.push_back(line);
    script.insert(script.end(), {"end", "finalize"});
    const std::map<std::string, std::string> env = {
        {"ZUR_EXPORT_API_DISABLE_MANAGED_SWITCHINFO", "0"},
        {"ZUR_EXPORT_API_DISABLE_QVN_DATA_COLLECTION", "0"},
        {"QVN_API_ADDR", "127.0.0.1"},
        {"QVN_API_POWER_URL", fm.base_url() + "/total"},
        {"QVN_API_SENSOR_URL", fm.base_url() + "/sensors"},
        {"MANAGED_SWITCH_QVN_API_SAMPLE_RATE", "1"},
        {"MANAGED_SWITCH_DATA_EP", fm.base_url() + "/commands"},
        {"PROMETHEUS_ENDPOINT", "http://127.0.0.1:" + std::to_string(exporter_port)},
        {"ZUR_EXPORT_API_MANAGED_SWITCH_SERVER_ACCESS_RATE", "1"},
        {"ZUR_EXPORT_API_MANAGED_SWITCH_RETRY_RATE", "1"},
        // Two seconds of duration: a re-send at every poll from the second
        // on, so each re-send after the results were stored shows that the
        // poll before it has read them.
        {"ZUR_EXPORT_API_MANAGED_SWITCH_DURATION", "00:00:02"},
    };
    Decoded d;
    std::string error;
    // Written by the host thread, like `d` and `error`, and read here only after the join, so no
    // lock is needed.
    bool swept = false;
    std::thread host([&] { swept = SweepAndDecode(folder, script, &d, &error, env); });
    // Zero means that the results are not stored yet. If both posts are answered while the command
    // request itself is still uncounted, the count is 0 and the next call simply tries again.
    size_t stored_at = 0;
    const bool ready_to_sweep = WaitFor(fm, [&] {
        if (stored_at == 0) {
            const auto posts = fm.posts();
            if (posts.size() >= 2 && posts[0].status == 200 && posts[1].status == 200)
                stored_at = Count(fm, "POST", "/commands");
            return false;
        }
        // Two passes of power data (the first one published) and two polls
        // after the results were stored.
        return Count(fm, "GET", "/total") >= 2 && Count(fm, "POST", "/commands") >= stored_at + 2;
    });
    // Written even when the wait timed out, because otherwise the host would stay at its "wait"
    // line and the join below would hang.
    std::ofstream(ready).put('\n');
    host.join();
    // Checked after the join: a failed ASSERT returns from the test, and destroying a thread that
    // is still joinable ends the program.
    ASSERT_TRUE(ready_to_sweep) << "posts: " << fm.posts().size()
                                << (fm.posts().empty() ? "" : " " + fm.posts()[0].error);
    ASSERT_TRUE(swept) << error;

    // Returns an empty string when some event of this switch and type in the first sweep carries
    // all the values, otherwise a text with the differences of each candidate.
    const auto find = [&](uint64_t guid, const std::string& type, const json& values) {
        auto [from, to] = d.events.equal_range({Hex(guid), type, kSweeps[0]});
        std::string seen;
        for (auto it = from; it != to; ++it) {
            const std::string missing = Mismatches(it->second, values);
            if (missing.empty()) return std::string();
            seen += missing + "\n";
        }
        return type + " " + values.dump() + " not found; seen:\n" + seen;
    };
    for (int s = 0; s < 2; ++s) {
        SCOPED_TRACE(s);
        const uint64_t guid = kSwitches[s];
        EXPECT_EQ(find(guid, "switch_total_power_managed",
                       json{{"node_guid", guid}, {"total_power_managed", s == 0 ? 850.5 : 910.0}}),
                  "");
        // psu_idx is the module_index column of the sensor table, 1 for the first switch and 2 for
        // the second.
        EXPECT_EQ(find(guid, "switch_power_supplies_managed",
                       json{{"psu_idx", s + 1},
                            {"power_managed_sup", s == 0 ? 400.5 : 410.0},
                            {"voltage_managed_sup", s == 0 ? 12.5 : 12.0},
                            {"current_managed_sup", s == 0 ? 32.0 : 34.0},
                            {"module_desc_managed_sup", s == 0 ? "PSU one" : "PSU two"},
                            {"status_managed_sup", "OK"}}),
                  "");
        // The script's own fan line uses sensor 1 on both switches, so sensor 2 of the second
        // switch comes from the posted result alone and must still get an event.
        EXPECT_EQ(find(guid, "switch_fan",
                       json{{"sensor_index", s + 1},
                            {"fan_speed_f1_managed", 8100 + s},
                            {"fan_speed_f2_managed", 8200 + s}}),
                  "");
        // The script reports voltage for sensor 0 only, so sensors 1 and 2 exist through the
        // posted power data; its text values are expected as numbers.
        EXPECT_EQ(find(guid, "switch_power",
                       json{{"sensor_index", s + 1},
                            {"feed_managed", "AC" + std::to_string(s + 1)},
                            {"power_managed", 301.0 + s},
                            {"voltage_managed", 12.25},
                            {"capacity_managed", 1100.0}}),
                  "");
    }
}

} // namespace
