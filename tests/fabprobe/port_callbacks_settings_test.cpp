// The callbacks under switched settings: conversion off, the not-available
// value on, warnings unthrottled, the general information section off.
// Settings are read once, so they are set before anything runs.
#include <cstdlib>
#include <cstring>
#include <vector>

#include "fabprobe/export_api/fabprobe_node_records.h"
#include "fabprobe/export_api/fabprobe_port_counters.h"
#include "fabprobe/fabprobe_in_process.h"
#include "fabprobe/fabprobe_test_support.h"

namespace {

// The lambda runs while static objects are initialised, ahead of the test bodies; setting these in
// a fixture could come too late for a value already read. The last argument, 1, makes setenv
// replace a value inherited from the shell, so the outcome does not depend on the caller's
// environment.
const bool kSettings = [] {
    setenv("ZUR_EXPORT_API_CONVERT_TELEMETRY_TO_BYTES", "false", 1);
    setenv("ZUR_EXPORT_API_ENABLE_NA_VAL", "true", 1);
    setenv("THROTTLE_TELEMETRY_WARNS", "false", 1);
    setenv("ZUR_EXPORT_API_SKIP_GENERAL_INFO", "true", 1);
    setenv("ZUR_HIERARCHY_LABEL_PREFIX", "PFX_", 1);
    return true;
}();

using fabprobe_test::Count;
using fabprobe_test::InProcess;
using fabprobe_test::Printed;
using fabsweep::Record;

class PortCallbacksSettingsTest : public InProcess {};

TEST_F(PortCallbacksSettingsTest, DataCountersAreStoredAsReceived)
{
    // True once the initialiser above has run, so the expectations below rest on settings that are
    // in place.
    ASSERT_TRUE(kSettings);
    NewIteration(1);
    const Record port = Port(0x2001, 1);
    Record pc(60);
    // With conversion on, this would be stored as 0xFFFFFFFF and the 7 below as 28, so equality
    // with the input shows that neither scaling nor saturation took place.
    pc.Put<uint32_t>(40, 0x3FFFFFFF);
    pc.Put<uint32_t>(44, 7);
    on_port_counters(Src(port), pc.data());
    Record pce(192);
    // Multiplied by four modulo 2^64 this would come out as 4, which makes a stray conversion easy
    // to tell from the stored input.
    pce.Put<uint64_t>(16, 0xC000000000000001ull);
    pce.Put<uint64_t>(24, 9);
    on_port_counters_extended(Src(port), pce.data(), true);
    collected_data_ext_t* ext = Ext(0x2001, 1);
    EXPECT_EQ(Get<uint32_t>(ext->pm_counters, 40), 0x3FFFFFFFu);
    EXPECT_EQ(Get<uint32_t>(ext->pm_counters, 44), 7u);
    EXPECT_EQ(Get<uint64_t>(ext->port_counters_extended, 16), 0xC000000000000001ull);
    EXPECT_EQ(Get<uint64_t>(ext->port_counters_extended, 24), 9u);
}

TEST_F(PortCallbacksSettingsTest, UnsupportedErrorCountersReadNotAvailable)
{
    NewIteration(2);
    const Record port = Port(0x2002, 1);
    on_port_counters(Src(port), Record(60).data());
    Record details(32);
    // Fills the seven 16-bit counters at offsets 8 to 20 with 5, so a 0xFFFE read back later must
    // have replaced real input.
    for (uint32_t off = 8; off < 22; off += 2)
        details.Put<uint16_t>(off, 5);
    Record support(32);
    support.Put<uint8_t>(24, 1); // PortNeighborMTUDiscards at 8
    on_port_xmit_discard_details(Src(port), details.data(), support.data());
    // A null support record counts as "nothing supported": the counters checked below, from offset
    // 10 on, read 0xFFFE although the details carry 5.
    on_port_rcv_error_details(Src(port), details.data(), nullptr);
    collected_data_ext_t* ext = Ext(0x2002, 1);
    EXPECT_EQ(Get<uint16_t>(ext->port_xmit_discard_details, 8), 5);
    // The support bytes for these three counters stay zero, unlike the one set for offset 8, which
    // keeps its 5.
    for (uint32_t off : {10u, 12u, 14u})
        EXPECT_EQ(Get<uint16_t>(ext->port_xmit_discard_details, off), 0xFFFE);
    for (uint32_t off = 10; off < 22; off += 2)
        EXPECT_EQ(Get<uint16_t>(ext->port_rcv_error_details, off), 0xFFFE);
}

TEST_F(PortCallbacksSettingsTest, UnthrottledSitesPrintEveryTimeContentWarningsStayThrottled)
{
    NewIteration(3);
    // Gives node 0x2003 three cached ports, the factor behind the nine general information
    // warnings expected at the end.
    for (uint16_t p : {1, 2, 3})
        on_port_counters(Src(Port(0x2003, p)), Record(60).data());
    // Moves the clock beyond the throttle period, so that the one throttled warning below may
    // print even if its site was hit shortly before.
    PassThrottlePeriod();
    std::string out;
    for (int i = 0; i < 3; ++i)
        out += Printed([] {
            // Port 0x2fff:1 has not been fed, so the lookup fails and takes the warning path on
            // each pass.
            on_port_llr_statistics(Src(Port(0x2fff, 1)), Record(104).data());
            Record fr(44);
            fr.Put<uint8_t>(3, 3);
            on_port_fast_recovery(Src(Port(0x2003, 1)), fr.data());
            on_general_info(0x2003, fabsweep::GeneralInfoRecord().data());
        });
    // The lookup warning follows the switch and prints in all three passes. The trigger warning
    // ignores it: the clock stands still inside the loop, so passes two and three are suppressed.
    EXPECT_EQ(Count(out, "on_port_llr_statistics could not retrieve data for 0x0000000000002fff:1"), 3u);
    EXPECT_EQ(Count(out, "unknown trigger 3"), 1u);
    // Three ports, three calls: the disabled section warns for each.
    EXPECT_EQ(Count(out, "set_general_info_cb: general_info is NULL for 0x0000000000002003:"), 9u) << out;
}

TEST_F(PortCallbacksSettingsTest, HierarchyLabelsTakeThePrefixWhenItFits)
{
    struct Case {
        const char* label;
        bool extended;
        const char* result;
    };
    // The prefix has 4 characters. A 17-letter label gives 21 and is accepted, an 18-letter one
    // would give 22 and is refused, and an empty label is refused as well. A refusal returns false
    // and leaves the old text in place.
    const Case cases[] = {{"abc", true, "PFX_abc"},
                          {"abcdefghijklmnopq", true, "PFX_abcdefghijklmnopq"}, // 21 characters
                          {"abcdefghijklmnopqr", false, "old"},
                          {"", false, "old"}};
    for (const Case& c : cases) {
        uint8_t hierarchy[136] = {};
        // Copies four bytes to include the terminator. The label field starts at offset 84, and
        // the preset text shows whether a refused call wrote to it.
        memcpy(hierarchy + 84, "old", 4);
        EXPECT_EQ(extend_hierarchy_labels_with_prefix(hierarchy, c.label), c.extended) << c.label;
        EXPECT_STREQ(reinterpret_cast<const char*>(hierarchy + 84), c.result);
    }
}

} // namespace
