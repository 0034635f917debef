// Port identity, state and topology callbacks, with default settings.
#include <cstring>
#include <string>
#include <vector>

#include "fabprobe/export_api/fabprobe_port_counters.h"
#include "fabprobe/export_api/fabprobe_topology.h"
#include "fabprobe/fabprobe_in_process.h"

namespace {

using fabprobe_test::InProcess;
using fabprobe_test::Printed;
using fabsweep::Record;

// Calls the port identity, state and topology callbacks with hand-built source records and
// compares the bytes they store. The helpers place values at the offsets the callbacks read, and
// the results are taken from the extended record of a port, often along with the second copy in
// its collected_data. Stored nodes outlast a test, so the tests use node GUIDs of their own and
// rising iteration times. Inside a test the order of calls matters, since later calls are checked
// against what earlier ones left behind.
class TopologyTest : public InProcess {
protected:
    // The logical state ends up in byte 16 of ports_info, and width code 2 is translated to a
    // width of 4.
    static Record PortInfo(uint8_t width_code, uint8_t phy, uint8_t logical)
    {
        Record r(64);
        r.Put<uint8_t>(28, width_code);
        r.Put<uint8_t>(37, phy);
        r.Put<uint8_t>(38, logical);
        return r;
    }
    static Record LinkSpeeds(uint32_t enabled, uint32_t supported)
    {
        Record r(16);
        r.Put<uint32_t>(0, enabled);
        r.Put<uint32_t>(8, supported);
        return r;
    }
    // Read without the lookup's own stamp.
    static uint32_t Stamp(uint64_t guid, uint16_t port)
    {
        // The lookups walk data shared with the callbacks, so the lock is held until the stamp has
        // been copied out. A missing node or port gives 0.
        std::lock_guard<std::mutex> lock(zur_api_data_write_lock);
        data_per_guid_t* node = get_data_per_guid(ZUR_PORT_DATA_PORTS, guid, DATA_PERMISSION_READ);
        collected_data_t* record = node ? get_data_per_port(node, port, DATA_PERMISSION_READ) : nullptr;
        return record ? record->updated_iteration : 0;
    }
    static ports_info_t Info(collected_data_ext_t* ext)
    {
        // ports_info is raw bytes, so it is copied into the struct rather than cast. The copy does
        // not follow later callbacks and must be taken again after them.
        ports_info_t info;
        memcpy(&info, ext->ports_info, sizeof(info));
        return info;
    }
};

TEST_F(TopologyTest, UnchangedStateDoesNotFreshenAPortButKeepsAnEarlierStamp)
{
    NewIteration(500);
    // Two ports of one node get the same state. They differ later only in whether counters arrive
    // first, so a different stamp can only come from that.
    const Record a = Port(0x3401, 1), b = Port(0x3401, 2);
    on_ports_state(Src(a), PortInfo(2, 5, 4).data(), true);
    on_ports_state(Src(b), PortInfo(2, 5, 4).data(), true);
    collected_data_ext_t* ext_a = Ext(0x3401, 1);
    ASSERT_NE(ext_a, nullptr);
    EXPECT_EQ(ext_a->ports_info[23], 1); // changed: flag set
    NewIteration(600);
    const uint32_t iteration = global_context_api_export->iteration;

    // Port 1: untouched otherwise, so one iteration below.
    on_ports_state(Src(a), PortInfo(2, 5, 4).data(), false);
    // Reaching the current iteration here would pass off a port as fresh although nothing about it
    // changed.
    EXPECT_EQ(Stamp(0x3401, 1), iteration - 1);
    // Port 2: fresh counters earlier in this iteration stay fresh.
    on_port_counters(Src(b), Record(60).data());
    on_ports_state(Src(b), PortInfo(2, 5, 4).data(), false);
    EXPECT_EQ(Stamp(0x3401, 2), iteration);
    // A changed state stamps and flags.
    ext_a->ports_info[23] = 0;
    // The logical state goes from 4 to 1. The flag in byte 23 was cleared by hand just before, so
    // finding 1 there again proves that this call set it.
    on_ports_state(Src(a), PortInfo(2, 5, 1).data(), false);
    EXPECT_EQ(Stamp(0x3401, 1), iteration);
    EXPECT_EQ(ext_a->ports_info[16], 1);
    EXPECT_EQ(ext_a->ports_info[23], 1);
    // A read-only call on an unknown port creates nothing and says nothing.
    const Record unknown = Port(0x34FF, 1);
    EXPECT_EQ(Printed([&] { on_ports_state(Src(unknown), PortInfo(2, 5, 4).data(), false); }), "");
    EXPECT_EQ(Ext(0x34FF, 1), nullptr);
}

TEST_F(TopologyTest, PortsTranslateSpeedFecAndWidthIntoFinalInformation)
{
    NewIteration(700);
    const Record port = Port(0x3402, 3);
    Record epi(80);
    epi.Put<uint8_t>(2, 1);
    epi.Put<uint8_t>(11, 7);
    epi.Put<uint8_t>(22, 1);
    epi.Put<uint8_t>(23, 2);
    epi.Put<uint16_t>(64, 0xBEEF);
    // The last two arguments are the keys for FEC and speed. Key 1 stays 1, key 0x200 becomes
    // speed 32, and the width code 2 from the port information becomes 4.
    on_ports(Src(port), PortInfo(2, 5, 4).data(), epi.data(), LinkSpeeds(0x3F, 0x7F).data(), 1, 0x200);
    collected_data_ext_t* ext = Ext(0x3402, 3);
    ASSERT_NE(ext, nullptr);
    ports_info_t info = Info(ext);
    // The unary plus hands over a promoted copy instead of a reference into the struct, so
    // byte-wide fields print as numbers and an unaligned field is not bound to a reference.
    EXPECT_EQ(+info.pi_fec_mode_active, 1);
    EXPECT_EQ(+info.link_speed_enabled, 0x3Fu);
    EXPECT_EQ(+info.link_speed_supported, 0x7Fu);
    EXPECT_EQ(+info.pi_link_speed_active, 32u);
    EXPECT_EQ(+info.pi_link_width_active, 4);
    EXPECT_EQ(+info.yoq_admin_state, 2);
    EXPECT_EQ(+info.corrid_generation, 7);
    EXPECT_EQ(+info.ooo_sl_mask, 0xBEEF);
    EXPECT_EQ(Get<uint32_t>(ext->final_ports_info, 10), 32u);
    EXPECT_EQ(ext->final_ports_info[14], 4);
    // Both copies have to agree over all 24 bytes, which takes in the changed flag in byte 23.
    EXPECT_EQ(memcmp(ext->collected_data->ports_info, ext->ports_info, 24), 0);

    // Without the extended record only the admin state changes.
    on_ports(Src(port), PortInfo(2, 5, 4).data(), nullptr, LinkSpeeds(1, 1).data(), 1, 0x200);
    info = Info(ext);
    EXPECT_EQ(+info.yoq_admin_state, 0xFF);
    EXPECT_EQ(+info.corrid_generation, 7);

    // Unknown keys warn on real ports only; a FEC of 0 never warns.
    PassThrottlePeriod();
    // The throttle period has passed, so silence on port 0 cannot be put down to an earlier
    // warning. Width 99, FEC 77 and speed 3 are keys that would otherwise be reported.
    const Record zero = Port(0x3402, 0);
    EXPECT_EQ(Printed([&] {
                  on_ports(Src(zero), PortInfo(99, 5, 4).data(), nullptr, LinkSpeeds(1, 1).data(), 77, 3);
              }),
              "");
    const std::string out = Printed(
        [&] { on_ports(Src(port), PortInfo(99, 5, 4).data(), nullptr, LinkSpeeds(1, 1).data(), 0, 3); });
    // The whole output is compared, which also fixes the order, speed before width, and shows that
    // FEC 0 adds no line.
    EXPECT_EQ(out, "[ExportAPI] [WARN] 0x3402:3 Unrecognized link_speed_pddr, key: 3, in func: on_ports\n"
                   "[ExportAPI] [WARN] 0x3402:3 Unrecognized link_width_val, key: 99, in func: on_ports\n");
}

TEST_F(TopologyTest, HierarchyLabelsAndDownPorts)
{
    NewIteration(800);
    const Record port = Port(0x3403, 1);
    Record h(136);
    h.Put<uint8_t>(0, 0x3b);
    h.Put<uint32_t>(76, 12);   // m_tray_index
    h.Put<uint32_t>(48, 0xAA); // bytes 44..59 are not taken
    // 22 characters fill bytes 84 to 105 with no room for a terminator, and the next text starts
    // at 106. The check therefore compares bytes and not a string.
    memcpy(h.data() + 84, "ABCDEFGHIJKLMNOPQRSTUV", 22);
    h.PutText(106, "ext", 28);
    on_port_hierarchy(Src(port), h.data());
    collected_data_ext_t* ext = Ext(0x3403, 1);
    EXPECT_EQ(ext->hierarchy[0], 0x3b);
    EXPECT_EQ(Get<uint32_t>(ext->hierarchy, 76), 12u);
    EXPECT_EQ(Get<uint32_t>(ext->hierarchy, 48), 0u);
    EXPECT_EQ(memcmp(ext->hierarchy + 84, "ABCDEFGHIJKLMNOPQRSTUV", 22), 0);
    EXPECT_STREQ(reinterpret_cast<const char*>(ext->hierarchy + 106), "ext");
    EXPECT_EQ(memcmp(ext->collected_data->hierarchy, ext->hierarchy, 136), 0);

    // No state was reported for this port before, and going down gives it 1. The state 4 set by
    // hand below is left as it is.
    on_down_port(Src(port));
    EXPECT_EQ(ext->ports_info[16], 1);
    ext->ports_info[16] = 4;
    on_down_port(Src(port));
    EXPECT_EQ(ext->ports_info[16], 4);
}

TEST_F(TopologyTest, PartnersOneWayAndBothWaysAndDescriptionChanges)
{
    NewIteration(900);
    const Record a = fabsweep::PortHandle(0x3404, 1, 1, 0, 0, "adapter", "host-a");
    const Record b = fabsweep::PortHandle(0x3405, 7, 2, 0, 0, "switch", "");
    // The partner's tray index and label are stored before the link is made, because the link
    // copies them into the other side's link_partner.
    Record h(136);
    h.Put<uint32_t>(76, 3);
    h.PutText(84, "B-label", 22);
    on_port_hierarchy(Src(b), h.data());

    on_port_partner(Src(a), Src(b), false);
    collected_data_ext_t* ea = Ext(0x3404, 1);
    EXPECT_EQ(Get<uint64_t>(ea->link_partner, 0), 0x3405u);
    EXPECT_EQ(memcmp(ea->collected_data->link_partner, ea->link_partner, 289), 0);
    // With false only the first port learns its partner; the second still holds a zero GUID.
    EXPECT_EQ(Get<uint64_t>(Ext(0x3405, 7)->link_partner, 0), 0u);

    on_port_partner(Src(a), Src(b), true);
    collected_data_ext_t* eb = Ext(0x3405, 7);
    EXPECT_EQ(Get<uint64_t>(eb->link_partner, 0), 0x3404u);
    // Tray index 3 was at byte 76 of the partner's hierarchy and the label at byte 84; in
    // link_partner they are at 259 and 267.
    EXPECT_EQ(Get<uint32_t>(ea->link_partner, 259), 3u);
    EXPECT_STREQ(reinterpret_cast<const char*>(ea->link_partner + 267), "B-label");

    // A 70-character description: 63 kept, and the partner learns it.
    const std::string longer(70, 'd');
    const Record renamed = fabsweep::PortHandle(0x3404, 1, 1, 0, 0, longer, "host-b");
    on_updated_node_description(Src(renamed));
    // The description starts at byte 63 and has 64 bytes with its terminator, so 63 characters fit
    // and the host name follows at 127.
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(ea->source + 63)), std::string(63, 'd'));
    // Only the first port was named in the call. The change gets here through the link made in
    // both directions above.
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(eb->link_partner + 63)), std::string(63, 'd'));
    EXPECT_STREQ(reinterpret_cast<const char*>(eb->link_partner + 127), "host-b");
    EXPECT_EQ(memcmp(eb->collected_data->link_partner, eb->link_partner, 289), 0);
}

TEST_F(TopologyTest, AggregatedPortKeepsFourPlaneEntries)
{
    NewIteration(1000);
    Record handle = fabsweep::PortHandle(0x3406, 9, 2, 0, 4);
    handle.Put<uint64_t>(16, 0x3406);
    handle.Put<uint16_t>(26, 9);
    std::vector<counters_src_t> planes(5);
    for (int k = 0; k < 5; ++k) {
        memset(&planes[k], 0, sizeof(counters_src_t));
        planes[k].node_guid = 0x3410 + k;
        planes[k].port_num = static_cast<uint16_t>(k + 1);
    }
    on_aggregated_port(Src(handle), planes.data(), planes.size());
    collected_data_ext_t* ext;
    {
        // The lock covers just the lookup. It is a plain std::mutex, so it has to be free again
        // before the next callback that takes it.
        std::lock_guard<std::mutex> lock(zur_api_data_write_lock);
        ext = get_data_dst(Src(handle), DATA_PERMISSION_READ);
    }
    ASSERT_NE(ext, nullptr);
    // The count is the number passed in, 5, and is not cut to the entries that are kept. It is
    // therefore no bound for walking planes.
    EXPECT_EQ(+ext->num_planes, 5);
    EXPECT_EQ(+ext->planes[3].node_guid, 0x3413u);
    EXPECT_EQ(+ext->planes[3].port_num, 4);
    PassThrottlePeriod();
    EXPECT_EQ(Printed([&] { on_aggregated_port(Src(handle), planes.data(), 0); }),
              "[ExportAPI] [WARN] Aggregated port 0x0000000000003406:9, no plane ports\n");
}

} // namespace
