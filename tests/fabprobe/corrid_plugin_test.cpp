// The GPU-interconnect plug-in in process: its declarations against an
// independent layout table, its callbacks decoded from the cache, sweeps
// read back from each node's data files, scope, and transfer records.
#include <algorithm>
#include <atomic>
#include <cstring>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "common/paced_threads.h"
#include "counters/api_test_support.h"
#include "counters/zur_api_context_impl.h"
#include "data/zur_schema.h"
#include "fabprobe/fabprobe_in_process.h"
#include "fabprobe/fabprobe_test_support.h"
#include "fabprobe/plugin_events_support.h"
#include "fabprobe/plugins/fabprobe_corrid_plugin.h"
#include "fabprobe/plugins/fabprobe_plugin_frame.h"
#include "fabprobe/plugins/fabprobe_plugins.h"
#include "fabprobe/transfer_writer_support.h"
#include "fakes/fabprobe_host_corrid.h"

namespace {

using fabprobe_test::InProcess;
using fabprobe_test::Printed;
namespace host = fabsweep::corrid;

// Runs the plug-in inside the test process and follows records from raw callback bytes through the
// per-node cache to the data files. A sweep starts with init_iter_corrid_plugin, which sets the
// timestamp its records carry; callbacks then fill the cache and export_corrid_plugin_end writes
// what that sweep filled. Tests look into the cache through Node, PortOf and BlockOf while the
// plug-in runs, or shut it down and read the files through Written. Later fixtures cover the entry
// points without a started plug-in and records received from other writers. The tests share the
// one global context, so each fixture has to leave it shut down.
class CorridPluginTest : public InProcess {
protected:
    void SetUp() override
    {
        name_ = ::testing::UnitTest::GetInstance()->current_test_info()->name();
        // The test's name becomes part of the path, so the files of different tests stay apart.
        // Both variables have to be set before init_corrid_plugin.
        setenv("ZUR_CORRID_DATA_PATH_TEMPLATE", (name_ + "/{{source}}/{{tag}}{{id}}.bin").c_str(), 1);
        setenv("ZUR_EXPORT_API_RUN_DT_RECEIVER", "1", 1);
        init_corrid_plugin();
        unsetenv("ZUR_EXPORT_API_RUN_DT_RECEIVER");
        ASSERT_NE(global_ctx_corriddata, nullptr);
        // Copied because Written shuts the plug-in down before it decodes the files, and the
        // provider's own table can't be relied on after that.
        memcpy(slots_, global_ctx_corriddata->provider->data, CRD_SLOT_COUNT);
    }
    void TearDown() override
    {
        // A test that used Written has already shut the plug-in down; this second call then just
        // reports that nothing is initialized.
        finalize_corrid_plugin();
        unsetenv("ZUR_CORRID_DATA_PATH_TEMPLATE");
    }
    static crd_data_per_guid_t* Node(uint64_t guid)
    {
        // The mutex covers the map lookup alone. Callers go on using the node after it is
        // released, so these lookups belong in tests where no other thread changes the cache.
        std::lock_guard<std::mutex> lock(corrid_cache_mutex());
        auto it = global_ctx_corriddata->guid_to_data->find(guid);
        return it == global_ctx_corriddata->guid_to_data->end() ? nullptr : it->second;
    }
    static collected_corrid_data_t* PortOf(uint64_t guid, uint16_t key)
    {
        crd_data_per_guid_t* node = Node(guid);
        if (!node) return nullptr;
        auto it = node->ports->find(key);
        return it == node->ports->end() ? nullptr : it->second;
    }
    static crd_data_per_block_t* BlockOf(uint64_t guid, uint16_t key)
    {
        crd_data_per_guid_t* node = Node(guid);
        if (!node) return nullptr;
        auto it = node->blocks->find(key);
        return it == node->blocks->end() ? nullptr : it->second;
    }
    // The slot of a written type index.
    int SlotOf(uint16_t type_index) const
    {
        // The table maps slot to type index, and files hold the type index, so this searches it
        // backwards.
        for (int s = 0; s < CRD_SLOT_COUNT; ++s)
            if (slots_[s] == type_index) return s;
        return -1;
    }
    // (timestamp, slot) of every event in the node's data files; shuts the
    // plug-in down first so every page is in the files.
    std::vector<std::pair<uint64_t, int>> Written(uint64_t guid)
    {
        // Call this last in a test: Node, PortOf, BlockOf and SchemaFile need the context that is
        // shut down here.
        finalize_corrid_plugin();
        char source[32];
        // The directory is the guid padded to 16 hex digits, so 0xc4000001 is read from
        // 0x00000000c4000001.
        snprintf(source, sizeof(source), "0x%016lx", static_cast<unsigned long>(guid));
        std::vector<std::pair<uint64_t, int>> out;
        for (const auto& e :
             fabprobe_test::ReadEvents(root_ + "/data/" + name_ + "/" + source, [this](uint16_t t) {
                 const int slot = SlotOf(t);
                 // The reader needs each record's size to step to the next one; size 0 stands for
                 // a type that is not in the plug-in's table.
                 return slot < 0 ? size_t{0} : size_t{crd_record_size(static_cast<uint8_t>(slot))};
             }))
            out.emplace_back(fabprobe::Load<uint64_t>(e.bytes.data(), 0), SlotOf(e.type_index));
        return out;
    }
    static std::string SchemaFile()
    {
        uint8_t id[16];
        // The id comes from the running context, so this must be called before the plug-in is shut
        // down. Each id byte becomes two hex digits, plus one byte for the terminator.
        EXPECT_TRUE(internal_zur_api_get_events_schema_id(global_ctx_corriddata->context, id));
        char text[2 * ZUR_SCHEMA_ID_SIZE + 1];
        zur_schema_id_to_schema_string(id, text);
        return root_ + "/data/schema/schema_" + text + ".json";
    }

    std::string name_;
    // Type index by slot as it was at SetUp; 255 marks a slot whose type was not declared.
    uint8_t slots_[CRD_SLOT_COUNT] = {};
};

TEST_F(CorridPluginTest, DeclaresFourteenTypesWithTheLayoutsOfTheTable)
{
    int declared = 0;
    for (int s = 0; s < CRD_SLOT_COUNT; ++s)
        if (slots_[s] != 255) ++declared;
    EXPECT_EQ(declared, 14);
    // The forwarding table is left out by default. The unary plus turns the uint8_t into an int,
    // so a failure prints a number and not a character.
    EXPECT_EQ(+slots_[CRD_REDUCTION_FORWARDING], 255);
    const std::string schema = SchemaFile();
    ASSERT_TRUE(std::filesystem::exists(schema)) << schema;
    const fabprobe_test::Result r = fabprobe_test::Run(
        "/usr/bin/python3 " +
        fabprobe_test::Quote(fabprobe_test::kSourceDir + "/tests/fabprobe/data_plugin_layouts.py") +
        " --only corrid " + fabprobe_test::Quote(schema));
    EXPECT_EQ(+r.status, 0) << r.output;
    EXPECT_NE(r.output.find("types checked: 14"), std::string::npos) << r.output;
}

TEST_F(CorridPluginTest, TheForwardingTableIsDeclaredWhenNotSkipped)
{
    // The setting counts when the types are declared, so the plug-in that SetUp started has to go
    // and a new one take its place. The member slots_ still describes the old one, which is why
    // the table is read afresh below.
    finalize_corrid_plugin();
    setenv("ZUR_EXPORT_API_SKIP_CRD_REDUCTION_FORWARDING_TABLE", "0", 1);
    init_corrid_plugin();
    unsetenv("ZUR_EXPORT_API_SKIP_CRD_REDUCTION_FORWARDING_TABLE");
    ASSERT_NE(global_ctx_corriddata, nullptr);
    const auto* slots = static_cast<const uint8_t*>(global_ctx_corriddata->provider->data);
    EXPECT_EQ(std::count(slots, slots + CRD_SLOT_COUNT, 255), 0);
    const fabprobe_test::Result r = fabprobe_test::Run(
        "/usr/bin/python3 " +
        fabprobe_test::Quote(fabprobe_test::kSourceDir + "/tests/fabprobe/data_plugin_layouts.py") +
        " --only corrid --with-forwarding " + fabprobe_test::Quote(SchemaFile()));
    EXPECT_EQ(r.status, 0) << r.output;
    EXPECT_NE(r.output.find("types checked: 15"), std::string::npos) << r.output;
}

TEST_F(CorridPluginTest, GeneratedFieldsFollowTheMetadataAndACountMismatchFailsAlone)
{
    std::vector<FieldMetadata> out;
    // Each name is repeated with an index, one field after the other: a_0, a_1, then b0, b1. The
    // result is appended to the vector, and a count of 0 adds nothing.
    extract_fields(out, {{"a_", "uint8_t"}, {"b", "uint16_t"}}, 2);
    ASSERT_EQ(out.size(), 4u);
    EXPECT_EQ(out[0].name + out[1].name + out[2].name + out[3].name, "a_0a_1b0b1");
    extract_fields(out, {{"c", "uint8_t"}}, 0);
    EXPECT_EQ(out.size(), 4u);

    // Three leading fields and 896 MLID entries make 899, so MLID895 lands at index 898.
    zur_api_event_field_info_t fields[899];
    std::vector<FieldMetadata> metadata;
    const std::string line =
        Printed([&] { EXPECT_FALSE(create_crd_penalty_box_fields(fields, 900, metadata, 896)); });
    EXPECT_EQ(
        line,
        "[ExportAPI][CorridData] [ERROR] Unexpected Number of penalty_box fields, expected: 900, got: 899\n");
    // Generated fields are appended, so names left from the failed attempt would be counted again.
    metadata.clear();
    ASSERT_TRUE(create_crd_penalty_box_fields(fields, 899, metadata, 896));
    EXPECT_STREQ(fields[898].field_name, "MLID895");
    EXPECT_STREQ(fields[898].type_name, "uint8_t");
    EXPECT_EQ(fields[898].array_length, 1u);
}

TEST_F(CorridPluginTest, CallbacksFillTheRecordsFromTheToolsBytes)
{
    const uint64_t guid = 0xc1000001;
    // Records filled from here on carry timestamp 500.
    init_iter_corrid_plugin(500, {});
    // The third argument selects the counter block: the counters sent for this port must land in
    // element 5 of its array.
    const fabsweep::Record port = host::CounterPort(guid, 3, 5);
    const counters_src_t* src = Src(port);
    // Each builder counts up from its seed, and the seeds differ, so a field read from the wrong
    // place, or swapped with its neighbour, shows up as a wrong number.
    on_corrid_class_port_info(guid, host::ClassPortInfo(0x10).data());
    on_corrid_reduction_info(guid, host::ReductionInfo(0x20).data());
    on_corrid_reduction_rounding_mode(guid, host::RoundingMode(0x30).data());
    on_corrid_hbf_config(src, host::HbfConfig(0x40).data());
    on_corrid_reduction_port_info(src, host::ReductionPortInfo(0x50).data());
    on_corrid_reduction_config_mlid_monitors(src, host::MlidMonitors(0x60).data());
    on_corrid_reduction_counters(src, host::ReductionCounters(0x70).data());
    on_corrid_fec_mode(src, host::FecMode(0x90).data());
    on_corrid_qos_config_vl(src, host::QosConfig(0x100).data());
    on_corrid_packet_types_counters(src, host::PacketTypes(0x200).data());
    on_corrid_contain_drain_info(src, host::ContainDrain(0x10).data(), 1);
    on_corrid_contain_drain_port_state(src, host::ContainDrain(0x20).data(), 2);
    on_corrid_penalty_box_config(guid, 7, host::PenaltyBox(3).data());
    on_corrid_anycast_lid_info(guid, 7, host::AnycastLids(0x400).data());
    // The forwarding type is not declared in this fixture, yet the callback still fills the cached
    // record; only the writing depends on the declaration.
    on_corrid_reduction_forwarding(guid, 7, 0xc001, host::Forwarding(0x500).data());

    const crd_data_per_guid_t* n = Node(guid);
    ASSERT_NE(n, nullptr);
    const crd_class_port_info_t& c = n->crd_class_port_info;
    EXPECT_EQ(+c.timestamp, 500u);
    EXPECT_EQ(+c.node_guid, guid);
    EXPECT_EQ(std::vector<uint32_t>({c.CapMsk, c.ClassVersion, c.BaseVersion, c.RespTimeValue, c.CapMsk2}),
              std::vector<uint32_t>({0x10, 0x11, 0x12, 0x13, 0x14}));
    // A GID is text made of four 32-bit words with eight hex digits each, here 0x15 to 0x18; the
    // next field goes on with 0x19.
    EXPECT_STREQ(c.RedirectGID, "0x00000015000000160000001700000018");
    EXPECT_EQ(std::vector<uint32_t>({c.RedirectFL, c.RedirectSL, c.RedirectTC, c.RedirectPKey, c.RedirectLID,
                                     c.RedirectQP, c.RedirectQKey}),
              std::vector<uint32_t>({0x19, 0x1a, 0x1b, 0x1c, 0x1d, 0x1e, 0x1f}));
    EXPECT_STREQ(c.TrapGID, "0x00000020000000210000002200000023");
    EXPECT_EQ(std::vector<uint32_t>(
                  {c.TrapFL, c.TrapSL, c.TrapTC, c.TrapPKey, c.TrapLID, c.TrapQP, c.TrapHL, c.TrapQKey}),
              std::vector<uint32_t>({0x24, 0x25, 0x26, 0x27, 0x28, 0x29, 0x2a, 0x2b}));
    const crd_reduction_info_t& ri = n->crd_reduction_info;
    EXPECT_EQ(std::vector<uint32_t>({ri.hbf_group_cap, ri.reduction_FDB_Cap, ri.reduction_fdb_top,
                                     ri.num_of_up_ports, ri.num_of_down_ports, ri.mcto_timer,
                                     ri.penalty_box_change_trap_disable}),
              std::vector<uint32_t>({0x20, 0x21, 0x22, 0x23, 0x24, 0x25, 0x26}));
    EXPECT_EQ(+n->crd_reduction_rounding_mode.deterministic_mode, 0x34);
    EXPECT_EQ(+n->crd_reduction_rounding_mode.native_8_bit, 0x30);

    const collected_corrid_data_t* p = PortOf(guid, 3);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(+p->crd_hbf_config->port_num, 3);
    EXPECT_EQ(+p->crd_hbf_config->seed, 0x42u);
    // Two 32-bit words are joined into one 64-bit mask, 0x43 in the upper half and 7 in the lower.
    EXPECT_EQ(+p->crd_hbf_config->fields_enable, (uint64_t{0x43} << 32) | 7u);
    EXPECT_EQ(+p->crd_reduction_port_info->exclude_include_self, 0x50);
    EXPECT_EQ(+p->crd_reduction_port_info->port_direction_is_up, 0x51);
    EXPECT_EQ(+p->crd_reduction_config_mlid_monitors->mlid[7], 0x67);
    ASSERT_NE(p->crd_reduction_counters, nullptr);
    const crd_reduction_counters_t& rc = p->crd_reduction_counters[5];
    EXPECT_EQ(+rc.block, 5u);
    EXPECT_EQ(+rc.port_guid, src->port_guid);
    EXPECT_EQ(+rc.lean_pipe_select, 0x70);
    EXPECT_EQ(+rc.mlid, 0x71u);
    // Values above 2^40 would expose a counter cut to 32 bits on its way into the record.
    EXPECT_EQ(+rc.values[0], (uint64_t{1} << 40) + 0x72);
    EXPECT_EQ(+rc.values[17], (uint64_t{1} << 40) + 0x72 + 17);
    EXPECT_EQ(+p->crd_reduction_counters[4].timestamp, 0u) << "other blocks untouched";
    EXPECT_EQ(+p->crd_fec_mode->CRD7FECModeEnabled, 0x93);
    // The tool's values come in threes for each entry. Entry 14 starts at 0x100 + 42, with the
    // bitmask one further and the weight two further, while entry 1 starts at 0x100 + 3. Byte
    // fields keep the low 8 bits, so 0x100 + 44 is stored as 0x2c.
    EXPECT_EQ(+p->crd_qos_config_vl->data_type_bitmask[14], 0x100 + 42 + 1);
    EXPECT_EQ(+p->crd_qos_config_vl->disable_hoq_life[1], (0x100 + 3) & 0xff);
    EXPECT_EQ(+p->crd_qos_config_vl->vl_buffer_weight[14], (0x100 + 44) & 0xff);
    EXPECT_EQ(+p->crd_packet_types_counters->values[0], (uint64_t{1} << 32) + 0x200);
    EXPECT_EQ(+p->crd_packet_types_counters->values[5], (uint64_t{6} << 32) + 0x205);
    // Layout 1 takes bytes 2 and 3, layout 2 bytes 0 and 1.
    EXPECT_EQ(+p->crd_contain_drain_info->ingress_port_state, 0x12);
    EXPECT_EQ(+p->crd_contain_drain_info->egress_port_state, 0x13);
    EXPECT_EQ(+p->crd_contain_drain_port_state->ingress_port_state, 0x20);
    EXPECT_EQ(+p->crd_contain_drain_port_state->egress_port_state, 0x21);

    const crd_data_per_block_t* b = BlockOf(guid, 7);
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(+b->crd_penalty_box_info->block, 7u);
    // The builder's values pass 255 and wrap in the byte array: 3 + 895 is 0x382, stored as 0x82.
    EXPECT_EQ(+b->crd_penalty_box_info->MLID[895], (3 + 895) & 0xff);
    // Lid and properties alternate, so entry 15 takes values 30 and 31.
    EXPECT_EQ(+b->crd_anycast_lid_info->anycast_lid[15], 0x400u + 30);
    EXPECT_EQ(+b->crd_anycast_lid_info->properties[15], (0x400 + 31) & 0xff);
    EXPECT_EQ(+b->crd_reduction_forwarding->mlid, 0xc001u);
    EXPECT_EQ(+b->crd_reduction_forwarding->hbf_group_id[111], 0x500 + 111);

    // A counter block outside the array stores nothing.
    const fabsweep::Record beyond = host::CounterPort(guid, 3, 8);
    // Index 8 is refused with a warning that names the node, its guid padded to 16 hex digits.
    EXPECT_NE(
        Printed([&] { on_corrid_reduction_counters(Src(beyond), host::ReductionCounters(1).data()); })
            .find("[ExportAPI][CorridData] [WARN] on_corrid_reduction_counters could not retrieve data for "
                  "0x00000000c1000001"),
        std::string::npos);
}

TEST_F(CorridPluginTest, PortsOneAnd257StayApartAndBlocksAreKeyedByTheirLowBits)
{
    const uint64_t guid = 0xc2000001;
    init_iter_corrid_plugin(10, {});
    // 257 is 0x101, so a key cut to 8 bits would merge it with port 1. The port key keeps 16 bits.
    const fabsweep::Record one = host::CounterPort(guid, 1), other = host::CounterPort(guid, 257);
    on_corrid_fec_mode(Src(one), host::FecMode(1).data());
    on_corrid_fec_mode(Src(other), host::FecMode(2).data());
    on_corrid_penalty_box_config(guid, 65537, host::PenaltyBox(0).data());
    ASSERT_TRUE(PortOf(guid, 1) && PortOf(guid, 257));
    EXPECT_EQ(+PortOf(guid, 1)->crd_fec_mode->CRD6FECModeSupported, 1);
    EXPECT_EQ(+PortOf(guid, 257)->crd_fec_mode->CRD6FECModeSupported, 2);
    EXPECT_EQ(+PortOf(guid, 257)->crd_fec_mode->port_num, 257);
    ASSERT_NE(BlockOf(guid, 1), nullptr);
    // The key is the low 16 bits of the block number, so 65537 (0x10001) is found under 1, while
    // the record keeps the whole number. Blocks 1 and 65537 of one node would share an entry.
    EXPECT_EQ(+BlockOf(guid, 1)->crd_penalty_box_info->block, 65537u);

    // Both ports reach the files, each labelled by its own number.
    fabprobe_skip_map_t none;
    export_corrid_plugin_end(none);
    int fec = 0;
    // The file also holds the penalty box record, so the FEC records are counted by slot.
    for (const auto& [timestamp, slot] : Written(guid))
        if (slot == CRD_FEC_MODE) ++fec;
    EXPECT_EQ(fec, 2);
}

TEST_F(CorridPluginTest, ContainDrainLayoutThreeKeepsTheStatesAndWarnsOncePerPeriod)
{
    const uint64_t guid = 0xc3000001;
    const fabsweep::Record port = host::CounterPort(guid, 4);
    init_iter_corrid_plugin(10, {});
    on_corrid_contain_drain_info(Src(port), host::ContainDrain(0x40).data(), 1);
    // A second sweep makes it possible to tell a refreshed timestamp from refreshed states.
    init_iter_corrid_plugin(20, {});
    const std::string line =
        "[ExportAPI] [CorridData] on_corrid_contain_drain_info: Invalid cntr_idx 0xc3000001[4]\n";
    PassThrottlePeriod();
    std::string out = Printed([&] {
        // Two refused calls within one throttle period give one line.
        on_corrid_contain_drain_info(Src(port), host::ContainDrain(0x70).data(), 3);
        on_corrid_contain_drain_info(Src(port), host::ContainDrain(0x70).data(), 3);
    });
    EXPECT_EQ(out, line);
    const crd_contain_drain_t* r = PortOf(guid, 4)->crd_contain_drain_info;
    // The refused layout still moves the timestamp to 20, so the record counts as filled in this
    // sweep, but the states are those of sweep 10: bytes 2 and 3 of 0x40, that is 0x42 and 0x43.
    EXPECT_EQ(+r->timestamp, 20u);
    EXPECT_EQ(+r->ingress_port_state, 0x42);
    EXPECT_EQ(+r->egress_port_state, 0x43);
    PassThrottlePeriod();
    // Layout 0 is refused like layout 3, and after a further throttle period the line is printed
    // again.
    out = Printed([&] { on_corrid_contain_drain_info(Src(port), host::ContainDrain(0x70).data(), 0); });
    EXPECT_EQ(out, line);
}

TEST_F(CorridPluginTest, SweepsWriteOnlyTheRecordsFilledInThem)
{
    const uint64_t guid = 0xc4000001;
    const fabsweep::Record port = host::CounterPort(guid, 2, 1);
    fabprobe_skip_map_t none;
    init_iter_corrid_plugin(1000, {});
    on_corrid_class_port_info(guid, host::ClassPortInfo(1).data());
    on_corrid_fec_mode(Src(port), host::FecMode(1).data());
    on_corrid_reduction_counters(Src(port), host::ReductionCounters(1).data());
    on_corrid_anycast_lid_info(guid, 3, host::AnycastLids(1).data());
    on_corrid_reduction_forwarding(guid, 3, 1, host::Forwarding(1).data());
    export_corrid_plugin_end(none);
    // The records of sweep 1000 stay in the cache, but their timestamp is now old, so the next
    // export writes the FEC record alone.
    init_iter_corrid_plugin(2000, {});
    on_corrid_fec_mode(Src(port), host::FecMode(2).data());
    export_corrid_plugin_end(none);
    // A node whose skip flag is set is passed over; a missing one is added.
    init_iter_corrid_plugin(3000, {});
    on_corrid_fec_mode(Src(port), host::FecMode(3).data());
    // The first export of sweep 3000 passes the node over. The second, within the same sweep,
    // finds no entry for it, adds one with the value false and writes the record, so 3000 appears
    // once in the files.
    fabprobe_skip_map_t skip{{guid, true}};
    export_corrid_plugin_end(skip);
    fabprobe_skip_map_t other{{0xdead, false}};
    export_corrid_plugin_end(other);
    EXPECT_EQ(other.count(guid), 1u);
    EXPECT_FALSE(other.at(guid));
    // Within a sweep the order is node, port, then block records, and the counters come before the
    // FEC mode although their callback ran later. The forwarding record is absent because its type
    // was not declared.
    EXPECT_EQ(Written(guid), (std::vector<std::pair<uint64_t, int>>{{1000, CRD_CLASS_PORT_INFO},
                                                                    {1000, CRD_REDUCTION_COUNTERS},
                                                                    {1000, CRD_FEC_MODE},
                                                                    {1000, CRD_ANYCAST_LID_INFO},
                                                                    {2000, CRD_FEC_MODE},
                                                                    {3000, CRD_FEC_MODE}}));
}

TEST_F(CorridPluginTest, AScopeNamingThreeOfFiveNodesSamplesThree)
{
    init_iter_corrid_plugin(100, {});
    std::vector<fabsweep::Record> ports;
    for (uint64_t i = 1; i <= 5; ++i) {
        ports.push_back(host::CounterPort(0xc5000000 + i, 1));
        on_corrid_reduction_info(0xc5000000 + i, host::ReductionInfo(1).data());
        on_corrid_fec_mode(Src(ports.back()), host::FecMode(1).data());
        on_corrid_anycast_lid_info(0xc5000000 + i, 2, host::AnycastLids(1).data());
    }
    // The scope names four guids, but 0xc5999999 is not in the cache. It is not counted, which
    // gives the 3 in the message, and no node is created for it.
    const fabprobe_scope_t scope{{0xc5000001, {}}, {0xc5000002, {}}, {0xc5000003, {1}}, {0xc5999999, {}}};
    const std::string out = Printed([&] { init_iter_corrid_plugin(200, scope); });
    EXPECT_EQ(out, "[ExportAPI][CorridData] [Managed Telemetry] Configured to sample 3 corrid guids\n");
    EXPECT_EQ(Node(0xc5999999), nullptr);
    EXPECT_NE(PortOf(0xc5000001, 1)->crd_fec_mode, nullptr);
    // For nodes left out, the port and block entries stay but their records are released and the
    // pointers are null, so code must check them before use. The node's own record keeps its old
    // timestamp, 100.
    EXPECT_EQ(+PortOf(0xc5000004, 1)->crd_fec_mode, nullptr);
    EXPECT_EQ(+BlockOf(0xc5000005, 2)->crd_anycast_lid_info, nullptr);
    EXPECT_EQ(+Node(0xc5000005)->crd_reduction_info.timestamp, 100u);
    EXPECT_EQ(+Node(0xc5000005)->sampled, 0);
    // Out of scope: filled again but not written until a scope names it.
    on_corrid_reduction_info(0xc5000005, host::ReductionInfo(1).data());
    on_corrid_reduction_info(0xc5000001, host::ReductionInfo(1).data());
    fabprobe_skip_map_t none;
    // Both nodes have a record with the current timestamp 200; the sampled flag is what keeps
    // 0xc5000005 out of the files.
    export_corrid_plugin_end(none);
    // An empty scope means no change, not every node, so the flags from the previous scope remain.
    init_iter_corrid_plugin(300, {});
    EXPECT_EQ(+Node(0xc5000005)->sampled, 0) << "an empty scope changes nothing";
    EXPECT_TRUE(Written(0xc5000005).empty());
}

// Derives from InProcess directly, so nothing starts the plug-in and each entry point meets a null
// context.
class CorridNotStartedTest : public InProcess {};

TEST_F(CorridNotStartedTest, EntriesPrintTheirThrottledLineAndDoNothing)
{
    // Holds only if the fixtures that ran earlier in this process shut their plug-in down.
    ASSERT_EQ(global_ctx_corriddata, nullptr);
    PassThrottlePeriod();
    const fabsweep::Record port = host::CounterPort(0xc6000001, 1);
    fabprobe_skip_map_t none;
    const std::string out = Printed([&] {
        // Each entry is called twice within one throttle period, so the second round must stay
        // silent.
        for (int i = 0; i < 2; ++i) {
            init_iter_corrid_plugin(1, {});
            on_corrid_fec_mode(reinterpret_cast<const counters_src_t*>(port.data()), host::FecMode(1).data());
            on_corrid_class_port_info(0xc6000001, host::ClassPortInfo(1).data());
            export_corrid_plugin_end(none);
            finalize_corrid_plugin();
        }
        EXPECT_FALSE(export_api_corrid_data_dt_data_callback(1, 0, nullptr, 0, 0, nullptr));
    });
    // The two callbacks report under the name of the shared lookup, get_corrid_data_per_guid, so
    // between them they print one line.
    for (const char* entry : {"init_iter_corrid_plugin", "get_corrid_data_per_guid",
                              "export_corrid_plugin_end", "finalize_corrid_plugin"}) {
        const std::string line =
            std::string("[ExportAPI] [CorridData] ERROR on ") + entry + ", plugin is not initialized!\n";
        const size_t first = out.find(line);
        EXPECT_NE(first, std::string::npos) << entry << ": " << out;
        EXPECT_EQ(out.find(line, first + 1), std::string::npos) << entry << " printed twice";
    }
    // The callbacks must not follow the error with their own warning that the data could not be
    // retrieved.
    EXPECT_EQ(out.find("[WARN]"), std::string::npos) << out;
}

// Transfer records: bytes cut from the pages of a writer with the
// plug-in's own schema, and of a peer with a schema of its own.
bool DeclarePeer(zur_api_context_t* context, zur_api_provider_t* provider)
{
    // A timestamp of 8 bytes and a value of 4 make the 12-byte record that the transfer test cuts
    // from this writer.
    static const zur_api_event_field_info_t kFields[] = {{"timestamp", "", "timestamp", 0, 1},
                                                         {"value", "", "uint32_t", 0, 1}};
    const fabprobe::plugin::EventType types[] = {{"PeerRecord", kFields, 2, nullptr, 0}};
    return fabprobe::plugin::DeclareTypes("[peer]", context, provider, types, 1);
}

// Adds two writers that live as long as the suite and stand apart from the plug-in under test: one
// declares the plug-in's own types, the other a single foreign type. Each test still gets a
// freshly started plug-in from the inherited SetUp, and the records go to it through the transfer
// callbacks.
class CorridTransferTest : public CorridPluginTest {
protected:
    static void SetUpTestSuite()
    {
        // A static method here hides the base one, so the base setup has to be called by hand, and
        // before Writer, which uses root_.
        InProcess::SetUpTestSuite();
        own_ =
            Writer("corrid_data_provider", corrid_event_provider_initialize, &own_provider_, CRD_SLOT_COUNT);
        peer_ = Writer("corrid_peer", DeclarePeer, &peer_provider_, 1);
        ASSERT_TRUE(own_ && peer_);
        ASSERT_TRUE(internal_zur_api_get_events_schema_id(own_, own_id_));
        ASSERT_TRUE(internal_zur_api_get_events_schema_id(peer_, peer_id_));
    }
    static void TearDownTestSuite()
    {
        zur_api_destroy_context(own_);
        zur_api_destroy_context(peer_);
        fabprobe::plugin::DestroyProvider(own_provider_);
        fabprobe::plugin::DestroyProvider(peer_provider_);
    }
    static zur_api_context_t* Writer(const std::string& name,
                                     bool (*declare)(zur_api_context_t*, zur_api_provider_t*),
                                     zur_api_provider_t** provider, size_t slots)
    {
        return fabprobe_test::TransferWriter(root_, name, declare, provider, slots);
    }
    // The page bytes after the header that one record of `slot` left.
    static std::vector<uint8_t> Cut(zur_api_context_t* context, const void* record, uint8_t slot)
    {
        // The type index in a page comes from the writer that made it, so it is looked up in that
        // writer's table. Any context other than own_ is taken for the peer.
        const uint8_t type =
            static_cast<const uint8_t*>(context == own_ ? own_provider_->data : peer_provider_->data)[slot];
        std::vector<uint8_t> bytes = fabprobe_test::CutRecords(context, type, record, 1);
        EXPECT_FALSE(bytes.empty());
        return bytes;
    }
    static std::string SchemaText(const std::string& name, const uint8_t* id)
    {
        return fabprobe_test::WriterSchemaText(root_, name, id);
    }
    static bool Data(uint64_t guid, const uint8_t* id, const std::vector<uint8_t>& bytes)
    {
        // The length passed is that of the vector, so a shortened or extended copy arrives as a
        // block of just that size.
        return export_api_corrid_data_dt_data_callback(guid, 0, id, 4242, static_cast<uint32_t>(bytes.size()),
                                                       bytes.data());
    }

    static inline zur_api_context_t* own_ = nullptr;
    static inline zur_api_context_t* peer_ = nullptr;
    static inline zur_api_provider_t* own_provider_ = nullptr;
    static inline zur_api_provider_t* peer_provider_ = nullptr;
    static inline uint8_t own_id_[16];
    static inline uint8_t peer_id_[16];
};

TEST_F(CorridTransferTest, OnlyWholeBlocksOfAnAcceptedSchemaReachTheNodesSource)
{
    const uint64_t guid = 0xc7000001;
    // The bytes cut from own_ can stand for the plug-in's own records only while both have the
    // same schema id.
    EXPECT_EQ(memcmp(global_ctx_corriddata->schema_id, own_id_, 16), 0);
    crd_fec_mode_t fec{};
    fec.timestamp = 4242;
    fec.node_guid = guid;
    fec.port_num = 9;
    const std::vector<uint8_t> own = Cut(own_, &fec, CRD_FEC_MODE);
    // One byte short, and further down eight zero bytes too long: a block is accepted only if
    // whole records fill it exactly.
    const std::vector<uint8_t> torn(own.begin(), own.end() - 1);
    std::vector<uint8_t> longer = own;
    longer.resize(own.size() + 8, 0);
    const uint8_t peer_record[12] = {};
    const std::vector<uint8_t> peer = Cut(peer_, peer_record, 0);
    char peer_text[33];
    zur_schema_id_to_schema_string(peer_id_, peer_text);
    const std::string tag = "[ExportAPI][CorridData] [process_corrid_data] ";
    struct {
        const char* what;
        const char* idle;
        const uint8_t* id;
        const std::vector<uint8_t>* bytes;
        bool result;
        std::string line;
    } cases[] = {
        {"torn block", nullptr, own_id_, &torn, false, tag + "ERROR copying buffer (0xc7000001:0)"},
        {"bytes left over", nullptr, own_id_, &longer, false, tag + "ERROR copying buffer (0xc7000001:0)"},
        {"foreign bytes under the own id", nullptr, own_id_, &peer, false,
         tag + "ERROR copying buffer (0xc7000001:0)"},
        {"foreign", nullptr, peer_id_, &peer, false,
         tag + "ERROR got unsupported schema ID " + peer_text + " 0xc7000001:0"},
        {"idle, not cached", "1", peer_id_, &peer, false,
         tag + "ERROR: IDLE mode: Schema " + peer_text +
             " NOT in cache. Schema must be sent before data. Dropping data"},
    };
    for (const auto& c : cases) {
        // Scoped to one pass of the loop, so idle mode from one case does not reach the next. A
        // null idle leaves the variable alone.
        zur::test::ScopedEnv idle;
        if (c.idle) idle.set("ZUR_API_IDLE_DT_RECEIVER_MODE", c.idle);
        // Starts as the opposite of the expected answer, so the check fails unless the callback's
        // own result is stored.
        bool result = !c.result;
        const std::string out = Printed([&] { result = Data(guid, c.id, *c.bytes); });
        EXPECT_EQ(result, c.result) << c.what;
        EXPECT_NE(out.find(c.line), std::string::npos) << c.what << ": " << out;
    }
    // A refused record leaves a new node unmarked.
    ASSERT_NE(Node(guid), nullptr);
    EXPECT_FALSE(internal_zur_api_get_received_by_dt_receiver(Node(guid)->event_context));

    // The local record of this sweep is written before a peer's arrives, not after.
    init_iter_corrid_plugin(100, {});
    const fabsweep::Record port = host::CounterPort(guid, 9);
    on_corrid_fec_mode(Src(port), host::FecMode(1).data());
    fabprobe_skip_map_t none;
    export_corrid_plugin_end(none);
    EXPECT_TRUE(Data(guid, own_id_, own));
    EXPECT_TRUE(internal_zur_api_get_received_by_dt_receiver(Node(guid)->event_context));
    // The node now carries the received mark, so this sweep's local record is filled and exported
    // but does not reach the file; the list at the end has no entry for 200.
    init_iter_corrid_plugin(200, {});
    on_corrid_fec_mode(Src(port), host::FecMode(2).data());
    export_corrid_plugin_end(none);
    EXPECT_TRUE(internal_zur_api_get_received_by_dt_receiver(Node(guid)->event_context)) << "the mark stays";

    // Idle mode with the schema sent first: two lines, then the peer's record is taken.
    zur::test::ScopedEnv idle;
    idle.set("ZUR_API_IDLE_DT_RECEIVER_MODE", "1");
    const std::string text = SchemaText("corrid_peer", peer_id_);
    ASSERT_FALSE(text.empty());
    // In idle mode a foreign schema has to be cached before its data. The same record was dropped
    // above, and after this message it is taken.
    std::string out = Printed([&] {
        EXPECT_TRUE(export_api_corrid_data_dt_schema_callback(
            guid, 0, peer_id_, 0, static_cast<uint32_t>(text.size()), text.data()));
    });
    EXPECT_EQ(
        out,
        std::string("[ExportAPI][CorridData] [export_api_corrid_data_dt_schema_callback] SCHEMA MESSAGE: "
                    "From 0xc7000001:0, ID: ") +
            peer_text + ", Size: " + std::to_string(text.size()) +
            "\n[ExportAPI][CorridData] [export_api_corrid_data_dt_schema_callback]   Status: SUCCESS - "
            "Added to cache\n");
    // A second node takes the peer's record, so the file of the first holds the plug-in's own
    // types alone.
    out = Printed([&] { EXPECT_TRUE(Data(0xc7000002, peer_id_, peer)); });
    EXPECT_NE(out.find(tag + "Updated data_page counters_schema_id to " + peer_text), std::string::npos)
        << out;
    EXPECT_TRUE(internal_zur_api_get_received_by_dt_receiver(Node(0xc7000002)->event_context));

    std::vector<std::pair<uint64_t, int>> written = Written(guid);
    // Neither the refused records nor the local one of sweep 200 appear: the file has the local
    // record from before the mark and the received one.
    EXPECT_EQ(written, (std::vector<std::pair<uint64_t, int>>{{100, CRD_FEC_MODE}, {4242, CRD_FEC_MODE}}));
}

// The host sweeps, prunes and shuts down while a transfer thread feeds
// nodes of its own.
TEST_F(CorridTransferTest, TransferThreadCreatesNodesWhileTheHostSweeps)
{
    crd_fec_mode_t fec{};
    fec.timestamp = 4242;
    // Cut once, before the thread starts; the thread then only reads these bytes.
    const std::vector<uint8_t> own = Cut(own_, &fec, CRD_FEC_MODE);
    // Counted on the transfer thread and read here, hence atomic.
    std::atomic<int> accepted{0};
    // Set before the thread starts: the callbacks read the environment.
    setenv("ZUR_EXPORT_API_RUN_DT_RECEIVER", "1", 1);
    zur::test::PacedThreads transfer([&](uint64_t i) {
        // The thread cycles through 64 guids, 0xc9000000 to 0xc900003f, apart from the host's four
        // from 0xc8000001, so the two sides share the cache but no node.
        if (Data(0xc9000000 + i % 64, own_id_, own)) ++accepted;
    });
    fabprobe_skip_map_t none;
    for (uint64_t sweep = 1; sweep <= 30; ++sweep) {
        transfer.Hand(4); // sent during this sweep
        fabprobe_scope_t scope;
        // Every third sweep names one of the four host nodes, which prunes the records of the
        // others while the thread is adding nodes. The empty scope of the remaining sweeps changes
        // nothing.
        if (sweep % 3 == 0) scope = {{0xc8000001, {}}};
        init_iter_corrid_plugin(sweep, scope);
        for (uint64_t n = 0; n < 4; ++n) {
            const fabsweep::Record port = host::CounterPort(0xc8000001 + n, static_cast<uint16_t>(sweep % 3));
            on_corrid_fec_mode(Src(port), host::FecMode(1).data());
            on_corrid_reduction_info(0xc8000001 + n, host::ReductionInfo(1).data());
        }
        export_corrid_plugin_end(none);
        // Restarting in the middle takes the context away while the thread may be delivering.
        // Records that arrive between the two calls are refused, and the new plug-in needs the
        // receiver variable set above, which is why it stays set for the whole loop.
        if (sweep == 20) {
            finalize_corrid_plugin();
            init_corrid_plugin();
        }
    }
    // The thread has to be stopped before the variable is removed, because its callbacks read the
    // environment.
    transfer.Stop();
    unsetenv("ZUR_EXPORT_API_RUN_DT_RECEIVER");
    // The 30 sweeps hand out 120 records, but how many meet the restart depends on timing, so the
    // test asks for a low minimum and not an exact count.
    EXPECT_GE(accepted.load(), 10);
}

} // namespace
