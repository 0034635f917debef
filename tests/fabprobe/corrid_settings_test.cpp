// The GPU-interconnect plug-in with its display and clean settings on:
// settings read once per process, so this program sets them first.
#include <cstring>
#include <string>
#include <vector>

#include "fabprobe/fabprobe_in_process.h"
#include "fabprobe/plugin_events_support.h"
#include "fabprobe/plugins/fabprobe_corrid_plugin.h"
#include "fabprobe/plugins/fabprobe_plugins.h"
#include "fakes/fabprobe_host_corrid.h"

namespace {

using fabprobe_test::InProcess;
namespace host = fabsweep::corrid;

class CorridSettingsTest : public InProcess {
protected:
    static void SetUpTestSuite()
    {
        setenv("ZUR_EXPORT_API_DISPLAY_CORRID_CACHED_DATA", "1", 1);
        setenv("ZUR_CLEAN_CORRID_DATA_EVERY_ITER", "1", 1);
        setenv("ZUR_CORRID_DATA_PATH_TEMPLATE", "settings/{{source}}/{{tag}}{{id}}.bin", 1);
        InProcess::SetUpTestSuite();
    }
};

TEST_F(CorridSettingsTest, CleanedRecordsKeepTheirKeysAndAreWrittenAgainWithTheirTimestamp)
{
    const uint64_t guid = 0xca000001;
    init_corrid_plugin();
    ASSERT_NE(global_ctx_corriddata, nullptr);
    uint8_t slots[CRD_SLOT_COUNT];
    memcpy(slots, global_ctx_corriddata->provider->data, CRD_SLOT_COUNT);
    const fabsweep::Record port = host::CounterPort(guid, 6, 2);
    const auto* src = reinterpret_cast<const counters_src_t*>(port.data());
    fabprobe_skip_map_t none;
    init_iter_corrid_plugin(100, {});
    on_corrid_reduction_counters(src, host::ReductionCounters(9).data());
    on_corrid_qos_config_vl(src, host::QosConfig(9).data());
    on_corrid_reduction_forwarding(guid, 4, 77, host::Forwarding(9).data());
    export_corrid_plugin_end(none);

    const collected_corrid_data_t* p = nullptr;
    const crd_data_per_block_t* b = nullptr;
    const crd_data_per_guid_t* n = nullptr;
    {
        std::lock_guard<std::mutex> lock(corrid_cache_mutex());
        n = global_ctx_corriddata->guid_to_data->at(guid);
        p = n->ports->at(6);
        b = n->blocks->at(4);
    }
    // Keys stay; values and timestamps are zeroed; counter records keep their position.
    const crd_reduction_counters_t& rc = p->crd_reduction_counters[2];
    EXPECT_EQ(+rc.timestamp, 0u);
    EXPECT_EQ(+rc.node_guid, guid);
    EXPECT_EQ(+rc.port_guid, src->port_guid);
    EXPECT_EQ(+rc.port_num, 6);
    EXPECT_EQ(+rc.block, 2u);
    EXPECT_EQ(+p->crd_reduction_counters[7].block, 7u);
    EXPECT_EQ(+rc.mlid, 0u);
    EXPECT_EQ(+rc.values[0], 0u);
    EXPECT_EQ(+p->crd_qos_config_vl->port_num, 6);
    EXPECT_EQ(+p->crd_qos_config_vl->data_type_bitmask[0], 0);
    EXPECT_EQ(+b->crd_reduction_forwarding->block, 4u);
    EXPECT_EQ(+b->crd_reduction_forwarding->mlid, 0u);
    EXPECT_EQ(+b->crd_reduction_forwarding->hbf_group_id[0], 0);

    // Not refreshed: with the display switch every present record is
    // written with its stored timestamp (0 after cleaning), the node's
    // records included; the undeclared forwarding type never.
    init_iter_corrid_plugin(200, {});
    export_corrid_plugin_end(none);
    finalize_corrid_plugin();
    std::map<int, int> per_slot;
    std::map<uint64_t, int> per_timestamp;
    auto slot_of = [&](uint16_t t) {
        for (int s = 0; s < CRD_SLOT_COUNT; ++s)
            if (slots[s] == t) return s;
        return -1;
    };
    for (const auto& e :
         fabprobe_test::ReadEvents(root_ + "/data/settings/0x00000000ca000001", [&](uint16_t t) {
             const int s = slot_of(t);
             return s < 0 ? size_t{0} : size_t{crd_record_size(static_cast<uint8_t>(s))};
         })) {
        ++per_slot[slot_of(e.type_index)];
        ++per_timestamp[fabprobe::Load<uint64_t>(e.bytes.data(), 0)];
    }
    // Per sweep: 3 node records, 8 counter records, 1 QoS record.
    EXPECT_EQ(per_slot, (std::map<int, int>{{CRD_CLASS_PORT_INFO, 2},
                                            {CRD_REDUCTION_INFO, 2},
                                            {CRD_REDUCTION_ROUNDING_MODE, 2},
                                            {CRD_REDUCTION_COUNTERS, 16},
                                            {CRD_QOS_CONFIG_VL, 2}}));
    EXPECT_EQ(per_timestamp, (std::map<uint64_t, int>{{0, 22}, {100, 2}}))
        << "only the refreshed counter block and QoS record carry the first sweep's timestamp";
}

} // namespace
