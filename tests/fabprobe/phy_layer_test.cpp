// Link and physical-layer diagnostic callbacks: data rate, port
// histograms and troubleshooting.
#include <cstring>
#include <string>

#include "fabprobe/export_api/fabprobe_phy_layer.h"
#include "fabprobe/fabprobe_in_process.h"

namespace {

using fabprobe_test::InProcess;
using fabprobe_test::Printed;
using fabsweep::Record;

class PhyLayerTest : public InProcess {};

TEST_F(PhyLayerTest, DataRateAndAdaptiveRoutingHistograms)
{
    NewIteration(100);
    const Record port = Port(0x3601, 2);
    collected_data_ext_t* ext = Swept(port);
    ptys_reg ptys{};
    // The register counts tenths, so 4000 is stored as the double 400.0.
    ptys.data_rate_oper = 4000;
    on_ptys(Src(port), &ptys);
    EXPECT_EQ(Get<double>(ext->zur_ptys, 0), 400.0);

    // Small values fill single bytes, the sixth at offset 5, and the wide ones take two bytes at
    // offsets 6, 10 and 12. Repeated digits such as 0x0707 read the same in either byte order.
    const arhc_reg arhc{1, 2, 3, 4, 5, 6, 0x0707, 8, 9, 0x1010, 0x1111};
    on_arhc(Src(port), &arhc);
    EXPECT_EQ(ext->zur_arhc_reg[5], 6);
    EXPECT_EQ(Get<uint16_t>(ext->zur_arhc_reg, 6), 0x0707);
    EXPECT_EQ(Get<uint16_t>(ext->zur_arhc_reg, 10), 0x1010);
    EXPECT_EQ(Get<uint16_t>(ext->zur_arhc_reg, 12), 0x1111);

    uint8_t* arhr = ext->zur_arhr_reg;
    // The row is one byte for bin_num and 25 bins of 8 bytes, 1 + 200 = 201, with bin i at 1 + 8 *
    // i.
    memset(arhr, 0xEE, 201);
    arhr_reg reg{};
    for (int i = 0; i < ARHR_REG_HISTOGRAM_BINS; ++i)
        reg.histogram_bin[i] = 1000 + i;
    reg.bin_num = 3; // bins at or above bin_num keep their content
    on_arhr(Src(port), &reg);
    EXPECT_EQ(arhr[0], 3);
    // Bin 2 is at offset 17 and holds 1000 + 2. Bin 3 is the first one not below bin_num and still
    // shows the fill.
    EXPECT_EQ(Get<uint64_t>(arhr, 1 + 16), 1002u);
    EXPECT_EQ(Get<uint64_t>(arhr, 1 + 24), 0xEEEEEEEEEEEEEEEEull);

    // Above the 25 bins of the row: the count is stored as sent, but copying stops at bin 24,
    // whose last byte is also the row's last.
    reg.bin_num = 30;
    PassThrottlePeriod();
    const std::string first = Printed([&] { on_arhr(Src(port), &reg); });
    const std::string second = Printed([&] { on_arhr(Src(port), &reg); });
    EXPECT_EQ(
        first, "[ExportAPI] [WARNING] ARHR: bin_num 30 is greater than 25 for port_num=2, port_guid=0x" +
                   [&] {
                       char text[32];
                       snprintf(text, sizeof(text), "%lx", static_cast<unsigned long>(Src(port)->port_guid));
                       return std::string(text);
                   }() +
                   "\n");
    // The same warning within the throttle period prints nothing, though the row is still filled.
    EXPECT_EQ(second, "");
    EXPECT_EQ(arhr[0], 30);
    EXPECT_EQ(Get<uint64_t>(arhr, 1 + 8 * 24), 1024u);
}

TEST_F(PhyLayerTest, TroubleshootingMessageFillsItsRow)
{
    NewIteration(200);
    const Record port = Port(0x3602, 1);
    collected_data_ext_t* ext = Swept(port);
    pddr_troubleshooting_page page{};
    page.group_opcode = 2;
    page.user_feedback_index = 3;
    page.user_feedback_data = 4;
    // A record filled by hand without its NUL: no byte past the member.
    static_assert(sizeof(page.status_message) == 201, "200 characters and the NUL");
    memset(page.status_message, 'm', sizeof(page.status_message));
    // The opcode row has 16 bits, so 0x12345 is stored as 0x2345.
    on_trouble_shooting(Src(port), 0x12345, &page);
    const uint8_t* t = ext->troubleshooting_info;
    EXPECT_EQ(Get<uint16_t>(t, 0), 0x2345);
    EXPECT_EQ(Get<uint16_t>(t, 2), 2);
    EXPECT_EQ(Get<uint16_t>(t, 4), 3);
    EXPECT_EQ(Get<uint16_t>(t, 6), 4);
    // The text field starts at offset 8 and has 210 bytes. All 201 message characters are copied,
    // so the first NUL comes right after them.
    EXPECT_EQ(memchr(t + 8, 0, 210), t + 8 + 201);
    EXPECT_EQ(t[8 + 209], 0);

    // The shorter text goes over the long one in the same row, so it must bring its own NUL or the
    // old characters would follow it.
    memset(page.status_message, 0, sizeof(page.status_message));
    memcpy(page.status_message, "short", 5);
    on_trouble_shooting(Src(port), 7, &page);
    EXPECT_STREQ(reinterpret_cast<const char*>(t + 8), "short");
    EXPECT_EQ(t[8 + 209], 0);

    // A disabled or unknown port: the frame's warning, nothing stored.
    PassThrottlePeriod();
    const Record unknown = Port(0x36FF, 1);
    EXPECT_EQ(Printed([&] { on_trouble_shooting(Src(unknown), 7, &page); }),
              "[ExportAPI] [WARN] on_trouble_shooting could not retrieve data for 0x00000000000036ff:1\n");
}

} // namespace
