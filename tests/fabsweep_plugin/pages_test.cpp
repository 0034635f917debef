// The register page layouts of the plug-in against the worked example.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "fabsweep_plugin/pages/pddr_link_words.h"
#include "packets/layout_text.h"

namespace {

using zur::test::CaptureStream;

TEST(PageLayouts, LinkWordsPackOverAnyBufferAndPrint)
{
    hst_link_ib_enabled r;
    memset(&r, 0, sizeof r);
    r.link_speed_active = 0x40;
    r.link_width_active = 0x2;
    for (uint8_t fill : {uint8_t(0x00), uint8_t(0xFF), uint8_t(0x5A)}) {
        std::vector<uint8_t> b(4, fill);
        hst_link_ib_enabled_pack(&r, b.data());
        EXPECT_EQ(b, (std::vector<uint8_t>{0x00, 0x02, 0x00, 0x40}));
    }
    hst_link_ib_enabled back;
    memset(&back, 0xEE, sizeof back);
    const uint8_t bytes[] = {0x00, 0x02, 0x00, 0x40};
    hst_link_ib_enabled_unpack(&back, bytes);
    EXPECT_EQ(memcmp(&back, &r, sizeof r), 0);
    EXPECT_EQ(hst_link_ib_enabled_size(), 4u);

    EXPECT_EQ(CaptureStream([&](FILE* f) { hst_link_ib_enabled_dump(&r, f); }),
              "======== hst_link_ib_enabled ========\n"
              "link_speed_active    : HDR (0x40)\n"
              "link_width_active    : 0x2\n");
    EXPECT_EQ(CaptureStream([&](FILE* f) { hst_link_ib_enabled_print(&r, f, 1); }),
              "\t======== hst_link_ib_enabled ========\n"
              "\tlink_speed_active    : HDR (0x40)\n"
              "\tlink_width_active    : 0x2\n");
    r.link_speed_active = 3;
    EXPECT_NE(CaptureStream([&](FILE* f) {
                  hst_link_ib_enabled_dump(&r, f);
              }).find("\nlink_speed_active    : unknown (0x3)\n"),
              std::string::npos);
}

} // namespace
