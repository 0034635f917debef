// The port counter callbacks and the node fan-out, with default settings.
#include <cmath>
#include <cstring>
#include <vector>

#include "fabprobe/export_api/fabprobe_calculated.h"
#include "fabprobe/export_api/fabprobe_node_records.h"
#include "fabprobe/export_api/fabprobe_port_counters.h"
#include "fabprobe/plugins/fabprobe_pci_plugin.h"
#include "fabprobe/plugins/fabprobe_plugins.h"
#include "fabprobe/fabprobe_in_process.h"
#include "fabprobe/fabprobe_test_support.h"

// The nodes whose device data reached the PCI plug-in.
static std::vector<uint64_t> PciDeviceNodes()
{
    std::vector<uint64_t> nodes;
    // Taken before the context pointer is fetched and held through the walk, because both the
    // pointer and the map behind it are shared with the plug-in.
    std::lock_guard<std::mutex> lock(*export_api_get_pci_mutex());
    // Without a context the result is an empty list, so callers need no separate check for a
    // plug-in that is not initialised.
    if (pci_info_context_t* ctx = export_api_get_pci_context())
        for (const auto& [guid, device] : *ctx->guid_to_device_data)
            nodes.push_back(guid);
    return nodes;
}

namespace {

using fabprobe_test::Count;
using fabprobe_test::InProcess;
using fabprobe_test::Printed;
using fabsweep::Record;

class PortCallbacksTest : public InProcess {
protected:
    // Sums the port entries of all cached nodes. It counts what earlier tests in the same process
    // left behind too, so callers compare against this number and not a constant.
    static int CachedPorts()
    {
        // A plain mutex that cannot be taken twice by one thread: do not call this helper while
        // already holding it.
        std::lock_guard<std::mutex> lock(zur_api_data_write_lock);
        int n = 0;
        for (const auto& [guid, node] : *global_context_api_export->type_to_data_map->at(ZUR_PORT_DATA_PORTS))
            n += static_cast<int>(node->ports->size());
        return n;
    }
};

TEST_F(PortCallbacksTest, QuadletsBecomeBytesSaturatedAt32Bits)
{
    // Each row is input and expected result. 0x3FFFFFFE times 4 is 0xFFFFFFF8, still exact; from
    // 0x3FFFFFFF upward the expected result is pinned at 0xFFFFFFFF instead of wrapping, so
    // 0x40000000 does not become 0.
    const uint32_t cases[][2] = {{0, 0},
                                 {1, 4},
                                 {0x3FFFFFFE, 0xFFFFFFF8},
                                 {0x3FFFFFFF, 0xFFFFFFFF},
                                 {0x40000000, 0xFFFFFFFF},
                                 {0xFFFFFFFF, 0xFFFFFFFF}};
    for (const auto& c : cases)
        EXPECT_EQ(convert_quadlets_to_bytes(c[0]), c[1]) << c[0];
}

TEST_F(PortCallbacksTest, PortCountersRefreshIdentityAndConvertDataCounters)
{
    NewIteration(77);
    Record port = Port(0x1001, 3);
    port.PutText(63, "desc", 64);
    Record pc(60);
    // Offsets 40 and 44 are the converted counters, one just below the saturation point and one on
    // it. Offsets 48 and 20 must pass through unchanged, which the 12 and the 65535 show.
    pc.Put<uint32_t>(40, 0x3FFFFFFE);
    pc.Put<uint32_t>(44, 0x3FFFFFFF);
    pc.Put<uint32_t>(48, 12);
    pc.Put<uint16_t>(20, 65535);
    on_port_counters(Src(port), pc.data());
    collected_data_ext_t* ext = Ext(0x1001, 3);
    ASSERT_NE(ext, nullptr);
    EXPECT_EQ(Get<uint32_t>(ext->pm_counters, 40), 0xFFFFFFF8u);
    EXPECT_EQ(Get<uint32_t>(ext->pm_counters, 44), 0xFFFFFFFFu);
    EXPECT_EQ(Get<uint32_t>(ext->pm_counters, 48), 12u);
    EXPECT_EQ(Get<uint16_t>(ext->pm_counters, 20), 65535);
    // The value given to NewIteration ends up as the timestamp in the stored source, not anything
    // taken from the port handle.
    EXPECT_EQ(Get<uint64_t>(ext->source, offsetof(counters_src_t, counters_timestamp)), 77u);
    EXPECT_STREQ(reinterpret_cast<const char*>(ext->source + 63), "desc");
    // The port record keeps the identity for a later extended record.
    EXPECT_EQ(memcmp(ext->collected_data->source, ext->source, 46), 0);
    // The comparison covers bytes 0 to 45 and 62 to 258. The 16 bytes between them are left out,
    // so this test makes no promise that they agree.
    EXPECT_EQ(memcmp(ext->collected_data->source + 62, ext->source + 62, 259 - 62), 0);
    // The port is stamped with the current iteration, which marks it as refreshed in this round.
    EXPECT_EQ(ext->collected_data->updated_iteration, global_context_api_export->iteration);
}

TEST_F(PortCallbacksTest, ExtendedCountersMultiplyByFourAndKeepErrorsWithoutTheFlag)
{
    NewIteration(78);
    const Record port = Port(0x1002, 1);
    Record pce(192);
    // Four times this value is 0x30000000000000004; the low 64 bits are 4, the result expected at
    // the end of the test.
    pce.Put<uint64_t>(16, 0xC000000000000001ull);
    pce.Put<uint64_t>(24, 5);
    pce.Put<uint64_t>(32, 6);
    // Stores each offset as its own value in the fourteen fields from 80 to 184, so a field copied
    // to the wrong place would show up.
    for (uint32_t off = 80; off < 192; off += 8)
        pce.Put<uint64_t>(off, off);
    on_port_counters_extended(Src(port), pce.data(), true);
    // Differs from the first record in every error field, with 1 instead of the offset. Passed
    // with the flag false, those ones must not replace what was stored before.
    Record later(192);
    later.Put<uint64_t>(16, 0);
    for (uint32_t off = 80; off < 192; off += 8)
        later.Put<uint64_t>(off, 1);
    const std::string out = Printed([&] { on_port_counters_extended(Src(port), later.data(), false); });
    EXPECT_NE(
        out.find("[ExportAPI] [WARNING] 0x1002:1 - field port_counters_extended->PortXmitData received 0"),
        std::string::npos)
        << out;
    collected_data_ext_t* ext = Ext(0x1002, 1);
    // A zero data counter is warned about but still stored, replacing the earlier value. The error
    // fields checked below keep the numbers from the first call.
    EXPECT_EQ(Get<uint64_t>(ext->port_counters_extended, 16), 0u);
    EXPECT_EQ(Get<uint64_t>(ext->port_counters_extended, 24), 0u);
    for (uint32_t off = 80; off < 192; off += 8)
        EXPECT_EQ(Get<uint64_t>(ext->port_counters_extended, off), off);
    // Modulo 2^64: no saturation.
    on_port_counters_extended(Src(port), pce.data(), false);
    // The fields at 16 and 24 are multiplied (5 becomes 20), whereas 6 at offset 32 is stored as
    // it came.
    EXPECT_EQ(Get<uint64_t>(ext->port_counters_extended, 16), 4u);
    EXPECT_EQ(Get<uint64_t>(ext->port_counters_extended, 24), 20u);
    EXPECT_EQ(Get<uint64_t>(ext->port_counters_extended, 32), 6u);
}

TEST_F(PortCallbacksTest, ReadLookupsCreateNothing)
{
    // Nothing has been fed for this port or its node, so the callback below can only fail its
    // lookup.
    const Record port = Port(0x1003, 9);
    Record rec(104);
    const std::string out = Printed([&] { on_port_llr_statistics(Src(port), rec.data()); });
    EXPECT_NE(
        out.find(
            "[ExportAPI] [WARN] on_port_llr_statistics could not retrieve data for 0x0000000000001003:9"),
        std::string::npos)
        << out;
    EXPECT_EQ(Ext(0x1003, 9), nullptr);
    // Looks one level higher, with the lock held for the direct map access: the failed callback
    // must not have left an empty node entry behind either.
    std::lock_guard<std::mutex> lock(zur_api_data_write_lock);
    EXPECT_EQ(get_data_per_guid(ZUR_PORT_DATA_PORTS, 0x1003, DATA_PERMISSION_READ), nullptr);
}

TEST_F(PortCallbacksTest, ErrorDetailsFollowTheSupportRecord)
{
    NewIteration(79);
    const Record port = Port(0x1004, 1);
    // Puts the port in the cache before the detail callbacks, whose results are read back from its
    // extended record.
    on_port_counters(Src(port), Record(60).data());
    Record details(32);
    // Each counter holds ten times its offset, so the 120 expected at offset 12 can only come from
    // the matching input field.
    for (uint32_t off = 8; off < 22; off += 2)
        details.Put<uint16_t>(off, static_cast<uint16_t>(off * 10));
    Record support(32);
    support.Put<uint8_t>(17, 1); // PortLocalPhysicalErrors at 12
    on_port_rcv_error_details(Src(port), details.data(), support.data());
    // With no support record the four counters read 0, although the details hold 80, 100, 120 and
    // 140 for them.
    on_port_xmit_discard_details(Src(port), details.data(), nullptr);
    collected_data_ext_t* ext = Ext(0x1004, 1);
    EXPECT_EQ(Get<uint16_t>(ext->port_rcv_error_details, 12), 120);
    EXPECT_EQ(Get<uint16_t>(ext->port_rcv_error_details, 10), 0); // unsupported, not-available value off
    for (uint32_t off = 8; off < 16; off += 2)
        EXPECT_EQ(Get<uint16_t>(ext->port_xmit_discard_details, off), 0);
}

TEST_F(PortCallbacksTest, FastRecoveryTriggersAndMonitorGroupsPickAColumn)
{
    NewIteration(80);
    const Record port = Port(0x1005, 2);
    on_port_counters(Src(port), Record(60).data());
    collected_data_ext_t* ext = Ext(0x1005, 2);
    Record fr(44);
    // Trigger 4 selects the second column: the 16-bit value lands at offset 2, the 32-bit one at
    // 12, and the two rates at 80 and 112.
    fr.Put<uint8_t>(3, 4); // raw_ber
    fr.Put<uint16_t>(4, 3);
    fr.Put<uint32_t>(8, 11);
    // A rate is packed with the mantissa in the second byte and a negative decimal exponent in the
    // lowest one: 0x0305 means 3 times 10^-5.
    fr.Put<uint32_t>(20, 0x0305);
    // Mantissa 1 with exponent 0 is stored as 0.0 and not as 1.0, so a zero exponent stands for
    // "no value".
    fr.Put<uint32_t>(24, 0x0100); // exponent 0
    on_port_fast_recovery(Src(port), fr.data());
    EXPECT_EQ(Get<uint16_t>(ext->fast_recovery_counters, 2), 3);
    EXPECT_EQ(Get<uint32_t>(ext->fast_recovery_counters, 12), 11u);
    EXPECT_DOUBLE_EQ(Get<double>(ext->fast_recovery_counters, 80), 3e-5);
    EXPECT_EQ(Get<double>(ext->fast_recovery_counters, 112), 0.0);
    // Trigger 3 has no column of its own. The marker 99 is then looked for in all four 32-bit
    // columns, to show that the record was dropped and not filed under a neighbour.
    fr.Put<uint8_t>(3, 3);
    fr.Put<uint32_t>(8, 99);
    // The warnings are throttled per site and process: an earlier test may
    // have printed them within the period.
    PassThrottlePeriod();
    const std::string out = Printed([&] { on_port_fast_recovery(Src(port), fr.data()); });
    EXPECT_NE(out.find("[ExportAPI] [WARN] Fast recovery 0x0000000000001005:2, unknown trigger 3"),
              std::string::npos);
    for (uint32_t c = 0; c < 4; ++c)
        EXPECT_NE(Get<uint32_t>(ext->fast_recovery_counters, 8 + 4 * c), 99u);

    // Groups 0 and 1 share the first column. The inputs depend on the group, so the second pass
    // also proves that the later record replaces the earlier one.
    for (uint8_t group : {0, 1}) {
        Record ber(32);
        ber.Put<uint8_t>(0, group);
        ber.Put<uint8_t>(1, static_cast<uint8_t>(10 + group));
        ber.Put<uint32_t>(16, 500u + group);
        on_phy_ber_params(Src(port), ber.data(), 1.5, 2.5, 3.5 + group);
        EXPECT_EQ(Get<uint8_t>(ext->zur_ppbmp, 0), 10 + group);
        EXPECT_EQ(Get<double>(ext->zur_ppbmp, 54), 3.5 + group);
        EXPECT_EQ(Get<uint32_t>(ext->zur_ppbmp, 78), 500u + group);
    }
    Record ber(32);
    // Group 5 goes to another column: its double sits 16 bytes, or two doubles, after the one used
    // by groups 0 and 1.
    ber.Put<uint8_t>(0, 5);
    on_phy_ber_params(Src(port), ber.data(), 0, 0, 9.0);
    EXPECT_EQ(Get<double>(ext->zur_ppbmp, 54 + 16), 9.0);
    ber.Put<uint8_t>(0, 3);
    // Clears any throttling from earlier hits of this site, without which the expected line could
    // be suppressed.
    PassThrottlePeriod();
    EXPECT_NE(Printed([&] {
                  on_phy_ber_params(Src(port), ber.data(), 0, 0, 7.0);
              }).find("PPBMP 0x0000000000001005:2, unknown monitor group 3"),
              std::string::npos);
}

TEST_F(PortCallbacksTest, RecoveryPolicyProfilesAndVendorPages)
{
    NewIteration(81);
    const Record port = Port(0x1006, 1);
    on_port_counters(Src(port), Record(60).data());
    collected_data_ext_t* ext = Ext(0x1006, 1);
    // The four settings of one profile. The third is a single byte in the input and is widened to
    // 16 bits in the stored block.
    Record config(8);
    config.Put<uint16_t>(0, 1);
    config.Put<uint16_t>(2, 2);
    config.Put<uint8_t>(4, 3);
    config.Put<uint16_t>(6, 4);
    on_port_recovery_policy_config(Src(port), 7, config.data());
    // The stored block keeps eight 16-bit profile slots per setting, one setting after the other.
    // Profile 7 is at 2 * 7 = 14 in the first row, and the next rows follow 16 bytes apart: 30, 46
    // and 62.
    EXPECT_EQ(Get<uint16_t>(ext->recovery_policy_type_config, 14), 1);
    EXPECT_EQ(Get<uint16_t>(ext->recovery_policy_type_config, 30), 2);
    EXPECT_EQ(Get<uint16_t>(ext->recovery_policy_type_config, 46), 3);
    EXPECT_EQ(Get<uint16_t>(ext->recovery_policy_type_config, 62), 4);
    // Profiles are numbered 0 to 7, so 8 is the first one past the end and is rejected with a
    // warning.
    const std::string out = Printed([&] { on_port_recovery_policy_config(Src(port), 8, config.data()); });
    EXPECT_NE(out.find("Port recovery policy config 0x0000000000001006:1, profile 8 > 7"), std::string::npos);

    Record page255(68);
    page255.Put<uint32_t>(0, 0xC0);
    page255.Put<uint32_t>(4, 0xE0);
    page255.Put<uint32_t>(8, 1);
    page255.Put<uint32_t>(64, 15);
    on_brsk_counters_page255(Src(port), page255.data());
    // The first two words change places: input offset 4 goes to 228 and input offset 0 to 232. The
    // later words keep their order at 228 plus their input offset, such as 8 to 236 and 64 to 292.
    EXPECT_EQ(Get<uint32_t>(ext->zur_brsk_counters, 228), 0xE0u);
    EXPECT_EQ(Get<uint32_t>(ext->zur_brsk_counters, 232), 0xC0u);
    EXPECT_EQ(Get<uint32_t>(ext->zur_brsk_counters, 236), 1u);
    EXPECT_EQ(Get<uint32_t>(ext->zur_brsk_counters, 292), 15u);

    Record ppcnt(128);
    // The input pads this 16-bit value to a 4-byte boundary, while the stored layout is packed.
    // What follows therefore moves down by two bytes: 92 to 90, 108 to 106 and 124 to 122.
    ppcnt.Put<uint16_t>(88, 7);
    ppcnt.Put<uint32_t>(92, 8);
    ppcnt.Put<uint32_t>(108, 1);
    ppcnt.Put<uint32_t>(112, 2);
    ppcnt.Put<uint32_t>(124, 9);
    on_ppcnt_recovery_counters(Src(port), ppcnt.data());
    EXPECT_EQ(Get<uint16_t>(ext->ppcnt_recovery_counters, 88), 7);
    EXPECT_EQ(Get<uint32_t>(ext->ppcnt_recovery_counters, 90), 8u);
    // The two input words are joined with the one at the lower offset as the high half, so 1 and 2
    // give 2^32 + 2.
    EXPECT_EQ(Get<uint64_t>(ext->ppcnt_recovery_counters, 106), (1ull << 32) | 2);
    EXPECT_EQ(Get<uint32_t>(ext->ppcnt_recovery_counters, 122), 9u);
}

TEST_F(PortCallbacksTest, PerVlRowsAndMadTimes)
{
    NewIteration(82);
    const Record port = Port(0x1007, 1);
    // Four more values than a row can take. A row has 16 slots of 8 bytes, so the surplus must be
    // dropped and not run into the next row at 256.
    std::vector<uint64_t> values(20);
    for (size_t i = 0; i < values.size(); ++i)
        values[i] = 100 + i;
    // Attribute 97 is stored in the row that begins at byte 128.
    on_port_per_vl_ext(Src(port), values.data(), 20, 97); // PortXmitDataVLExt, creates the port
    collected_data_ext_t* ext = Ext(0x1007, 1);
    ASSERT_NE(ext, nullptr);
    for (uint32_t i = 0; i < 16; ++i)
        EXPECT_EQ(Get<uint64_t>(ext->port_vl_ext, 128 + 8 * i), 100 + i);
    EXPECT_EQ(Get<uint64_t>(ext->port_vl_ext, 256), 0u); // the next row is untouched
    // A count of zero is accepted, copies nothing and leaves the first value at 0, even though the
    // pointer is valid.
    on_port_per_vl_ext(Src(port), values.data(), 0, 96);
    EXPECT_EQ(Get<uint64_t>(ext->port_vl_ext, 0), 0u);

    std::vector<fabsweep::TimingRecord> times(9);
    std::vector<mad_times_record_t*> pointers;
    for (size_t i = 0; i < times.size(); ++i) {
        // A time is a pair: the first number times 1000000 plus the second divided by 1000,
        // remainder dropped. Entry 0 ends at 1 and 1500999, which gives 1000000 + 1500 = 1001500.
        times[i] = {static_cast<int64_t>(i + 1), 500000, static_cast<int64_t>(i + 1), 1500999};
        // The pointers refer into the vector above, which already has its final size; growing it
        // after this point would leave them dangling.
        pointers.push_back(reinterpret_cast<mad_times_record_t*>(&times[i]));
    }
    // An entry may be null. Its slot at offset 48 stays 0, while the following entry is still
    // processed and stored at 56.
    pointers[5] = nullptr;
    const std::string out = Printed([&] { on_mad_stats(Src(port), &pointers); });
    // The list position is the type. Nine entries make position 8 the first unknown one, which is
    // reported once and not stored.
    EXPECT_EQ(Count(out, "[ExportAPI] [WARN] on_mad_stats unknown mad type 8"), 1u) << out;
    EXPECT_EQ(Get<int64_t>(ext->mad_times, 0), 1001500);
    EXPECT_EQ(Get<int64_t>(ext->mad_times, 8), 2001500);
    // Entry 1 also keeps its start and its duration: 2001500 minus 2000500 is 1000.
    EXPECT_EQ(Get<int64_t>(ext->mad_times, 64), 2000500);
    EXPECT_EQ(Get<int64_t>(ext->mad_times, 72), 1000);
    EXPECT_EQ(Get<int64_t>(ext->mad_times, 48), 0); // null pointer skipped
    EXPECT_EQ(Get<int64_t>(ext->mad_times, 56), 7001500);
    EXPECT_EQ(Get<int64_t>(ext->mad_times, 40), 0); // never written
}

TEST_F(PortCallbacksTest, NodeReadingsFanOutToCachedPorts)
{
    NewIteration(83);
    // Two ports under one node. The readings below name just the GUID, so every result has to show
    // up on both.
    for (uint16_t p : {1, 2})
        on_port_counters(Src(Port(0x1008, p, 2)), Record(60).data());
    // Has to precede on_general_info, the call whose data is later expected in the plug-in's map.
    init_pci_plugin();
    on_general_info(0x1008, fabsweep::GeneralInfoRecord().data());
    on_port_temperature(0x1008, -5);
    on_mgir(0x1008, [] {
        // Static, because the lambda returns a pointer into the record and a plain local would be
        // gone before on_mgir reads it.
        static Record r(96);
        r.Put<uint32_t>(24, 999);
        return r.data();
    }());
    Record mtmp(24);
    mtmp.PutText(0, "abcdefghijklmnop", 16);
    // The temperature is cut to a whole number, not rounded: 45.9 is stored as 45.
    mtmp.Put<double>(16, 45.9);
    on_port_switch_temperature(0x1008, reinterpret_cast<const port_info_mtmp_t*>(mtmp.data()));
    Record channels(32);
    // The input holds one 16-byte block per channel, whereas the stored form groups equal fields
    // of both channels. So the word at 16, first in the second block, ends up at offset 4, and the
    // second word of the first block at 8.
    channels.Put<uint32_t>(0, 1);
    channels.Put<uint32_t>(4, 2);
    channels.Put<uint32_t>(16, 3);
    channels.Put<uint8_t>(28, 4);
    const uint64_t guid = 0x1008;
    on_mrcs(&guid, channels.data());
    for (uint16_t p : {1, 2}) {
        collected_data_ext_t* ext = Ext(0x1008, p);
        const auto* info = reinterpret_cast<const general_info_t*>(ext->general_info);
        EXPECT_STREQ(info->fw_date_dmy, "27.11.2025");
        EXPECT_STREQ(info->sw_version, "1.2.3");
        EXPECT_EQ(Get<uint32_t>(ext->general_info, offsetof(general_info_t, hw_uptime)), 999u);
        // The signed reading is stored in 16 bits as two's complement: 65536 - 5 is 0xFFFB.
        EXPECT_EQ(Get<uint16_t>(ext->per_dev_info, 0), 0xFFFB);
        EXPECT_EQ(Get<uint16_t>(ext->switch_info, 36), 45);
        // Ten of the sixteen characters are kept. The comparison uses an explicit length, so it
        // does not rely on a terminator after them.
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(ext->switch_info + 10), 10), "abcdefghij");
        EXPECT_EQ(Get<uint32_t>(ext->zur_mrcs, 0), 1u); // measured_freq_0
        EXPECT_EQ(Get<uint32_t>(ext->zur_mrcs, 4), 3u); // measured_freq_1
        EXPECT_EQ(Get<uint32_t>(ext->zur_mrcs, 8), 2u); // min_freq_0
        EXPECT_EQ(Get<uint8_t>(ext->zur_mrcs, 25), 4u); // max_delta_freq_1
    }
    // The plug-in receives the node once, although the reading was copied to two ports.
    EXPECT_EQ(PciDeviceNodes(), std::vector<uint64_t>{0x1008});
    // An uncached node gets the node warning and never reaches the PCI plug-in.
    const std::string out = Printed([] { on_general_info(0xdead, fabsweep::GeneralInfoRecord().data()); });
    // Compares the complete output, so a second warning, for example from the plug-in, would fail
    // the test.
    EXPECT_EQ(out, "[ExportAPI] [WARN] on_general_info could not retrieve data for 0x000000000000dead\n");
    EXPECT_EQ(PciDeviceNodes(), std::vector<uint64_t>{0x1008});
    // Drops the plug-in context again; tests in this process share it, and its map would otherwise
    // still hold this node.
    destroy_pci_plugin();
}

TEST_F(PortCallbacksTest, AReleasedPortGetsItsDiscoveryDataBack)
{
    NewIteration(84);
    Record port = Port(0x1009, 4);
    port.PutText(63, "kept", 64);
    on_port_counters(Src(port), Record(60).data());
    // Hierarchy data comes by node GUID after the port is cached. It is the second piece of
    // discovery data, next to the description, that has to survive the release.
    Record hierarchy(136);
    hierarchy.Put<uint32_t>(76, 33); // m_tray_index
    on_phy_hierarchy(0x1009, hierarchy.data());
    on_port_counters(Src(Port(0x1019, 2)), Record(60).data());
    // The release visits every cached port, those of earlier tests included.
    const int cached = CachedPorts();
    // The map lists the ports to sample. Node 0x1009 is listed with port 1, which is not cached,
    // so its port 4 is released; 0x1019:2 is listed and stays. That leaves one sampled port out of
    // all cached ones.
    const std::string out = Printed([] { init_iter_pm_plugin(85, {{0x1009, {1}}, {0x1019, {2}}}); });
    const std::string line =
        "[Managed Telemetry] Configured to sample 1/" + std::to_string(cached) + " ports";
    EXPECT_NE(out.find(line), std::string::npos) << out;
    // The extended record is gone after the release, while the listed port still has its own.
    EXPECT_EQ(Ext(0x1009, 4), nullptr);
    EXPECT_NE(Ext(0x1019, 2), nullptr);
    // The next creating lookup builds the record again from the kept data.
    uint64_t values[2] = {5, 6};
    on_port_per_vl_ext(Src(Port(0x1009, 4)), values, 2, 115);
    collected_data_ext_t* ext = Ext(0x1009, 4);
    ASSERT_NE(ext, nullptr);
    EXPECT_STREQ(reinterpret_cast<const char*>(ext->source + 63), "kept");
    EXPECT_EQ(Get<uint32_t>(ext->hierarchy, 76), 33u);
    // The second of the two values passed above, which shows that the rebuilt record also took the
    // data of the call that created it.
    EXPECT_EQ(Get<uint64_t>(ext->port_vl_ext, 8), 6u);
    EXPECT_EQ(Get<uint32_t>(ext->pm_counters, 40), 0u);
    NewIteration(86);
}

TEST_F(PortCallbacksTest, WarningsPrintOncePerSitePerTenSeconds)
{
    // Each row: how often the site is hit, and whether the clock moves past
    // the throttle period between hits.
    struct Case {
        int hits;
        bool move_clock;
        size_t lines;
    };
    // One hit prints one line. Three hits within one period still print one, and three hits with
    // the clock moved in between print three.
    const Case cases[] = {{1, false, 1}, {3, false, 1}, {3, true, 3}};
    NewIteration(87);
    on_port_counters(Src(Port(0x100a, 2)), Record(60).data());
    for (const Case& c : cases) {
        // Needed before each row, since the previous row has just printed and would otherwise
        // silence the first hit of this one.
        PassThrottlePeriod();
        std::string out;
        for (int i = 0; i < c.hits; ++i) {
            if (c.move_clock && i > 0) PassThrottlePeriod();
            out += Printed([] {
                // Exercises two separate sites per hit, a failed lookup and a rejected trigger.
                // Each has to reach the expected count by itself, so one site's throttling must
                // not affect the other.
                on_port_calc_counters(Src(Port(0xbeef, 1)), Record(8).data());
                Record fr(44);
                fr.Put<uint8_t>(3, 9);
                on_port_fast_recovery(Src(Port(0x100a, 2)), fr.data());
            });
        }
        EXPECT_EQ(Count(out, "on_port_calc_counters could not retrieve data"), c.lines) << out;
        EXPECT_EQ(Count(out, "unknown trigger 9"), c.lines) << out;
    }
}

} // namespace
