// The data plug-ins with their display and clean settings on: settings read
// once per process, so this program sets them before anything reads them.
#include <cstring>
#include <string>
#include <vector>

#include "fabprobe/fabprobe_in_process.h"
#include "fabprobe/plugin_events_support.h"
#include "fabprobe/plugins/fabprobe_cable_plugin.h"
#include "fabprobe/plugins/fabprobe_pci_plugin.h"
#include "fabprobe/plugins/fabprobe_plugins.h"

namespace {

using fabprobe_test::InProcess;

// Drives the cable and PCI plug-ins through a sweep with cleaning on and checks what the cache and
// the data files hold afterwards. The suite set-up puts the variables in place first and only then
// runs the base set-up. Each test goes through init, start of iteration, callbacks and export end,
// in that order, and reads the record through the context before the plug-in is destroyed.
class DataPluginSettingsTest : public InProcess {
protected:
    static void SetUpTestSuite()
    {
        for (const char* name :
             {"ZUR_EXPORT_API_DISPLAY_CABLES_CACHED_DATA", "ZUR_CLEAN_CABLES_DATA_EVERY_ITER",
              "ZUR_EXPORT_API_DISPLAY_PCI_CACHED_DATA", "ZUR_CLEAN_PCI_DATA_EVERY_ITER"})
            setenv(name, "1", 1);
        setenv("ZUR_CABLES_DATA_PATH_TEMPLATE", "settings/{{source}}{{id}}.bin", 1);
        setenv("ZUR_PCI_DATA_PATH_TEMPLATE", "settings/{{source}}{{id}}.bin", 1);
        InProcess::SetUpTestSuite();
    }
};

TEST_F(DataPluginSettingsTest, CableRecordsAreCleanedAndWrittenAgainWithTheirOldTimestamp)
{
    init_cable_plugin();
    const fabsweep::Record port = Port(0xb1000001, 1);
    fabsweep::Record cable(883), module(41), flags(23);
    cable.PutText(0, "VENDOR", 32);
    cable.PutText(404, "45C", 32);
    module.Put<uint8_t>(0, 5);
    flags.Put<uint8_t>(22, 6);
    // All four low bits are set, so the check on tx_cdr_enable_lane3 holds whichever way the lanes
    // are ordered.
    cable.Put<uint8_t>(442, 0x0f);
    init_iter_cable_plugin(100, {});
    on_cable_data2(Src(port), cable.data(), module.data(), flags.data());
    const fabsweep::Record partner = Port(0xb1000002, 2);
    on_cable_partner(Src(port), Src(partner), false);
    fabprobe_skip_map_t none;
    export_cable_plugin_end(none);
    const collected_cable_data_t* r = nullptr;
    {
        std::lock_guard<std::mutex> lock(*export_api_get_cable_mutex());
        r = (*(*export_api_get_cable_context()->type_to_guid_data)[ZUR_PORT_DATA_PORTS])[0xb1000001]->at(1);
    }
    // Bytes 135 to 1081 are zeroed; identity, lane bits, temperature and partner stay.
    const auto* bytes = reinterpret_cast<const uint8_t*>(r);
    // The range is half open: it covers offsets 135 to 1081, 947 bytes, and all of them must be
    // zero.
    EXPECT_EQ(std::count(bytes + 135, bytes + 1082, 0), 1082 - 135);
    // Unary plus makes a promoted temporary, so the macro does not bind a reference to the field
    // itself and byte-wide fields print as numbers.
    EXPECT_EQ(+r->node_guid, 0xb1000001u);
    EXPECT_EQ(+r->tx_cdr_enable_lane3, 1);
    EXPECT_EQ(+r->cable_temperature, 45);
    EXPECT_STREQ(r->link_partner, "0x00000000b1000002:2");
    EXPECT_EQ(+r->timestamp, 100u);
    EXPECT_EQ(export_api_get_cable_context()->iteration_timestamp, 0u);
    // Not filled again, the record is written again with its old timestamp.
    init_iter_cable_plugin(200, {});
    export_cable_plugin_end(none);
    destroy_cable_plugin();
    std::vector<uint64_t> stamps;
    for (const auto& e : fabprobe_test::ReadEvents(root_ + "/data/settings", sizeof(collected_cable_data_t)))
        if (fabprobe::Load<uint64_t>(e.bytes.data(), 8) == 0xb1000001) stamps.push_back(e.block_timestamp);
    // The first 100 is the sweep that filled the record. The second comes from the iteration
    // opened at 200, in which no callback touched it.
    EXPECT_EQ(stamps, (std::vector<uint64_t>{100, 100}));
}

TEST_F(DataPluginSettingsTest, PciCleaningKeepsTheKeyAndStampsTheSweep)
{
    init_pci_plugin();
    const pci_src_t src{0xb2000001, 1, 2, 3};
    pci_mpcnt_t mpcnt{};
    // Non-zero input, so that a zero fber_coef after the export shows the cleaning and not an
    // empty register.
    mpcnt.bytes[96] = 5;
    mpcnt.bytes[97] = 1;
    init_iter_pci_plugin(300);
    on_pci_mpcnt(&src, &mpcnt);
    fabprobe_skip_map_t none;
    export_pci_plugin_end(none);
    pci_info_context_t* ctx = export_api_get_pci_context();
    // The nesting is node, depth, index, while the source above lists depth 1, index 2, node 3.
    const collected_pci_data_t* r = ctx->guid_to_ports_data->at(0xb2000001)->at(3)->at(1)->at(2);
    EXPECT_EQ(+r->timestamp, 300u);
    EXPECT_EQ(+r->fber_coef, 0);
    EXPECT_EQ(+r->pci_node, 3);
    EXPECT_EQ(+r->depth, 1);
    EXPECT_EQ(+r->pcie_index, 2);
    EXPECT_EQ(ctx->timestamp, 0u);
    destroy_pci_plugin();
}

} // namespace
