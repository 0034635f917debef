// The port cache helpers that the callbacks share.
#include <cstring>

#include "fabprobe/fabprobe_in_process.h"

namespace {

using fabprobe_test::InProcess;

class PortCacheTest : public InProcess {
protected:
    static collected_data_ext_t* Create(uint64_t guid, uint16_t port)
    {
        const fabsweep::Record handle = Port(guid, port);
        // The creating lookup runs under the data write lock, which is released on return; the
        // tests then use the record without it.
        std::lock_guard<std::mutex> lock(zur_api_data_write_lock);
        return get_data_dst(Src(handle), DATA_PERMISSION_CREATE);
    }
};

TEST_F(PortCacheTest, FinalPortInfoTakesOnlyFecSpeedAndWidth)
{
    NewIteration(10);
    collected_data_ext_t* ext = Create(0x3301, 1);
    ASSERT_NE(ext, nullptr);
    uint8_t* final_info = ext->final_ports_info;
    ASSERT_NE(final_info, nullptr);
    // The row is filled with 0xAB and the source record with 0x11, so a byte copied outside the
    // three fields would change from one pattern to the other.
    memset(final_info, 0xAB, 24);

    ports_info_t info;
    memset(&info, 0x11, sizeof(info));
    info.pi_fec_mode_active = 0x0102;
    info.pi_link_speed_active = 0x80000040u;
    info.pi_link_width_active = 4;
    update_final_port_info(PORT_SRC_PORT_INFO, ext, &info);

    // The mode takes bytes 0 and 1, the speed bytes 10 to 13 and the width byte 14.
    EXPECT_EQ(Get<uint16_t>(ext->final_ports_info, 0), 0x0102);
    EXPECT_EQ(Get<uint32_t>(ext->final_ports_info, 10), 0x80000040u);
    EXPECT_EQ(Get<uint8_t>(ext->final_ports_info, 14), 4);
    // Bytes between the three fields are not taken from the record.
    EXPECT_EQ(ext->final_ports_info[2], 0xAB);
    EXPECT_EQ(ext->final_ports_info[15], 0xAB);
    // Each update goes to both the extended record and the port record behind it, so the two
    // copies must match in full.
    EXPECT_EQ(memcmp(ext->collected_data->final_ports_info, ext->final_ports_info, 24), 0);

    // The port record copy survives a fresh extended record.
    info.pi_link_width_active = 2;
    update_final_port_info(PORT_SRC_OPERATION_INFO, ext, &info);
    EXPECT_EQ(ext->collected_data->final_ports_info[14], 2);
}

TEST_F(PortCacheTest, FinalPortInfoIgnoresMissingRecords)
{
    ports_info_t info{};
    update_final_port_info(PORT_SRC_PORT_INFO, nullptr, &info);
    collected_data_ext_t* ext = Create(0x3302, 1);
    ASSERT_NE(ext, nullptr);
    // A marker in the width byte: a null source record must leave it at 9.
    ext->final_ports_info[14] = 9;
    update_final_port_info(PORT_SRC_PORT_INFO, ext, nullptr);
    EXPECT_EQ(ext->final_ports_info[14], 9);
}

} // namespace
