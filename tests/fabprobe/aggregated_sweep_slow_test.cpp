// A node with a four-plane aggregated port swept twice through the
// diagnostics tool's stand-in: the aggregated record in the data files,
// decoded by the independent reader, against a Python reference computed
// from the scripted planes.
#include <gtest/gtest.h>

#include <cstddef>
#include <string>

#include "fabprobe/fabprobe_test_support.h"
#include "fabsweep_plugin/pages/register_records.h"

namespace {

using namespace fabprobe_test;
using nlohmann::json;

// Expands to the "offset:kind=" part of one field in a rec line; the caller appends the value. A
// u32 field at offset 8 gives "8:u32=". The kind has to be a string literal, since it is joined by
// literal concatenation.
#define AT(type, field, kind) std::to_string(offsetof(type, field)) + ":" kind "="

// One plane's counters in one sweep. The same values feed the host script and the reference's
// input, so the two sides cannot drift apart.
struct Plane {
    uint64_t symbol_errors; // 16 bits
    uint64_t xmit_wait;     // 32 bits
    uint64_t plr_codes_loss;
    // Scripted through the low 32-bit word alone, so a value of 2^32 or more would not fit the
    // record while the reference still saw it whole.
    uint64_t received_bits;
};

// In the second sweep the symbol errors add up to 40000 + 30000 + 5 + 6 = 70011, above the 65535
// that 16 bits hold, and the first plane's code loss is already the 64-bit maximum before 1, 2 and
// 3 are added.
TEST(AggregatedSweepTest, AggregatedRecordMatchesTheReference)
{
    // Two sweeps; the second one saturates the 16-bit symbol errors.
    const Plane sweeps[2][4] = {{{1, 100, 5, 1000}, {2, 200, 6, 2000}, {3, 300, 7, 3000}, {4, 400, 8, 4000}},
                                {{40000, 1000, 0xFFFFFFFFFFFFFFFFull, 5000},
                                 {30000, 2000, 1, 6000},
                                 {5, 3000, 2, 7000},
                                 {6, 4000, 3, 8000}}};
    std::vector<std::string> script = {"start"};
    for (int s = 0; s < 2; ++s) {
        script.push_back("iter " + std::to_string((s + 1) * 1000000));
        for (int k = 0; k < 4; ++k) {
            const Plane& p = sweeps[s][k];
            script.push_back("port guid=" + std::to_string(0xc0 + k) + " port=1");
            script.push_back("rec on_port_counters 60 20:u16=" + std::to_string(p.symbol_errors) +
                             " 56:u32=" + std::to_string(p.xmit_wait));
            // The 64-bit loss travels as two 32-bit words; the all-ones value of the second sweep
            // becomes 4294967295 in both.
            script.push_back("rec on_plr_counters " + std::to_string(sizeof(ppcnt_plr_counters)) + " " +
                             AT(ppcnt_plr_counters, plr_codes_loss_high, "u32") +
                             std::to_string(p.plr_codes_loss >> 32) + " " +
                             AT(ppcnt_plr_counters, plr_codes_loss_low, "u32") +
                             std::to_string(p.plr_codes_loss & 0xFFFFFFFFull));
            script.push_back("rec on_data_phy_stats " + std::to_string(sizeof(phys_layer_stat_cntrs)) + " " +
                             AT(phys_layer_stat_cntrs, phy_received_bits_low, "u32") +
                             std::to_string(p.received_bits));
        }
        // The aggregated port carries the GUID of the first plane, 0xc0, so both are filed under
        // one GUID later. Its aggr line names the planes as GUID and port, after their counters
        // have been scripted.
        script.push_back("port guid=0xc0 port=9 ptype=4 aport=9 sysimg=0xc0");
        script.push_back("aggr 0xc0:1 0xc1:1 0xc2:1 0xc3:1");
        script.push_back("end");
    }
    script.push_back("finalize");
    Folder folder;
    const Result host = RunHost(folder, script, {});
    ASSERT_EQ(host.status, 0) << host.output;
    const auto records = Records(folder, "port_type,symbol_error_counter,port_xmit_wait,plr_codes_loss,"
                                         "phy_received_bits,infiniband_CBW,Normalized_CBW");
    ASSERT_EQ(records.count("0x00000000000000c0"), 1u) << host.output;
    std::vector<json> aggregated;
    // Plane 0xc0 shares this key, so the port type, ptype=4 in the script, tells the aggregated
    // records apart. One per sweep must remain, because aggregated[s] is matched with sweeps[s]
    // below.
    for (const json& r : records.at("0x00000000000000c0"))
        if (r["values"]["port_type"] == 4) aggregated.push_back(r["values"]);
    ASSERT_EQ(aggregated.size(), 2u);
    for (int s = 0; s < 2; ++s) {
        SCOPED_TRACE(s);
        json spec = {{"fields",
                      {{"symbol_error_counter", 16},
                       {"port_xmit_wait", 32},
                       {"plr_codes_loss", 64},
                       {"phy_received_bits", 64}}},
                     {"doubles", {"infiniband_CBW"}},
                     {"averages", {"Normalized_CBW"}},
                     {"planes", json::array()}};
        for (int k = 0; k < 4; ++k) {
            const Plane& p = sweeps[s][k];
            // No link speed was read: every plane's calculated fields are unavailable.
            spec["planes"].push_back({{"symbol_error_counter", p.symbol_errors},
                                      {"port_xmit_wait", p.xmit_wait},
                                      {"plr_codes_loss", p.plr_codes_loss},
                                      {"phy_received_bits", p.received_bits},
                                      {"infiniband_CBW", -1.0},
                                      {"Normalized_CBW", -1.0}});
        }
        const Result reference = fabprobe_test::Run(
            "/usr/bin/python3 " + Quote(kSourceDir + "/tests/fabprobe/aggregated_reference.py") + " " +
            Quote(spec.dump()));
        ASSERT_EQ(reference.status, 0) << reference.output;
        const json expected = json::parse(reference.output);
        // Four fields, one double and one average. Without this count a reference that printed
        // fewer names would pass, as the loop checks just the names it is given.
        ASSERT_EQ(expected.size(), 6u);
        for (const auto& [name, value] : expected.items())
            EXPECT_EQ(aggregated[s][name], value) << name;
    }
}

} // namespace
