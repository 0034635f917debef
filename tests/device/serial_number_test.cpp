#include "device/zur_serial_number.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <vector>

#include "common/captured_log.h"
#include "device_fixture.h"

namespace {

using zur::test::CapturedLog;
using Bytes = std::vector<uint8_t>;

const char kLib64[] = "/usr/lib64/dvkburn/python_tools/vopri.so";
const char kLib[] = "/usr/lib/dvkburn/python_tools/vopri.so";

Bytes large(uint8_t tag, const Bytes& data)
{
    Bytes out = {tag, static_cast<uint8_t>(data.size() & 0xff), static_cast<uint8_t>(data.size() >> 8)};
    out.insert(out.end(), data.begin(), data.end());
    return out;
}

Bytes keyword(const std::string& name, const std::string& value)
{
    // Sized up front: GCC 12 misreports an insert after a 3-element list (-Warray-bounds).
    Bytes out(3 + value.size());
    out[0] = static_cast<uint8_t>(name[0]);
    out[1] = static_cast<uint8_t>(name[1]);
    out[2] = static_cast<uint8_t>(value.size());
    std::copy(value.begin(), value.end(), out.begin() + 3);
    return out;
}

Bytes cat(std::initializer_list<Bytes> parts)
{
    Bytes out;
    for (const auto& p : parts)
        out.insert(out.end(), p.begin(), p.end());
    return out;
}

const Bytes kEnd = {0x78};

Bytes standard_ro()
{
    return large(0x90,
                 cat({keyword("PN", "BRX-4410"), keyword("EC", "A3"), keyword("V1", std::string(200, 'v')),
                      keyword("SN", "SB2233X01234"), keyword("RV", "\x5a")}));
}

class SerialNumberTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        CapturedLog::install();
        setenv("FAKE_VOPRI_VPD_DIR", host_.path("/vpd").c_str(), 1);
        host_.mkdir("/vpd");
    }
    void TearDown() override { zur_set_log_func(nullptr, -1); }

    // Product data areas have a fixed size: the image is padded to 1024 bytes
    // unless it is meant to be short.
    void image(const std::string& device, Bytes bytes, bool pad = true) const
    {
        if (pad && bytes.size() < 1024) bytes.resize(1024, 0);
        host_.write("/vpd/" + device + ".vpd", std::string(bytes.begin(), bytes.end()));
    }
    void install(const char* where, const std::string& fake = "libfake_vopri.so") const
    {
        host_.symlink(zur::test::fakes_dir() + "/" + fake, where);
    }
    std::string serial(const std::string& device) const
    {
        char* sn = get_serial_number(device.c_str());
        std::string out = sn ? sn : "<none>";
        free(sn);
        return out;
    }

    zur::test::FixtureRoot host_;
};

TEST_F(SerialNumberTest, ReadsTheSerialKeywordOfTheReadOnlyArea)
{
    install(kLib64);
    image("brx4_0",
          cat({large(0x82, Bytes{'B', 'o', 'a', 'r', 'd'}), standard_ro(), large(0x91, Bytes(9, 0)), kEnd}));
    EXPECT_EQ(serial("brx4_0"), "SB2233X01234");
    EXPECT_EQ(CapturedLog::snapshot().size(), 0u);
}

TEST_F(SerialNumberTest, LibraryDirectoriesInOrder)
{
    EXPECT_EQ(serial("brx4_0"), "<none>");
    const std::string first = host_.path(kLib64);
    const std::string second = host_.path(kLib);
    EXPECT_EQ(CapturedLog::snapshot(), (std::vector<std::string>{
                                           "Unsuccessful in dlopen: " + first,
                                           "Unsuccessful in load_so " + first,
                                           "Unsuccessful in dlopen: " + second,
                                           "Unsuccessful in load_so " + second,
                                           "Failed to load: vopri.so",
                                       }));
    install(kLib);
    image("brx4_0", cat({standard_ro(), kEnd}));
    CapturedLog::clear();
    EXPECT_EQ(serial("brx4_0"), "SB2233X01234");
    EXPECT_EQ(CapturedLog::count("Unsuccessful in load_so " + first), 1u);
}

TEST_F(SerialNumberTest, DeviceThatDoesNotOpenStopsTheSearch)
{
    install(kLib64);
    install(kLib);
    EXPECT_EQ(serial("brx4_9"), "<none>");
    EXPECT_EQ(CapturedLog::snapshot(),
              std::vector<std::string>{"Can't open \"brx4_9\" (No such file or directory)"});
}

TEST_F(SerialNumberTest, LibrariesLackingFunctions)
{
    image("brx4_0", cat({standard_ro(), kEnd}));
    install(kLib64, "libfake_vopri_no_kvpd.so");
    EXPECT_EQ(serial("brx4_0"), "<none>"); // silently: kvpd_read4 is needed, not logged
    EXPECT_EQ(CapturedLog::snapshot().size(), 0u);
    EXPECT_EQ(f_kvpd_read4, nullptr);

    std::filesystem::remove(host_.path(kLib64));
    install(kLib64, "libfake_vopri_no_mread4.so");
    EXPECT_EQ(serial("brx4_0"), "SB2233X01234"); // mread4 is only checked
    EXPECT_EQ(CapturedLog::snapshot(), std::vector<std::string>{"Failed to resolve 'mread4'"});
}

TEST_F(SerialNumberTest, ProductDataFormatErrors)
{
    install(kLib64);
    struct Case {
        const char* device;
        Bytes vpd;
        std::string serial;
        std::string log; // the first record
        bool pad = true;
    };
    const Bytes ro_without_sn = large(0x90, cat({keyword("PN", "X"), keyword("RV", "\x01")}));
    // Read-only area first, then read-write data past 32768: no end tag.
    const Bytes far = cat({standard_ro(), large(0x91, Bytes(4, 0))});
    Bytes far_walk = far;
    far_walk[standard_ro().size() + 1] = 0x00;
    far_walk[standard_ro().size() + 2] = 0x80; // data length 0x8000
    // An SN keyword whose length runs past the resource.
    Bytes cut_sn = large(0x90, cat({keyword("PN", "X"), Bytes{'S', 'N', 250, '1', '2'}}));
    const Case cases[] = {
        {"no_ro", cat({large(0x82, Bytes{'I', 'D'}), large(0x91, Bytes(3, 0)), kEnd}), "<none>",
         "KVPD FORMAT ERROR"},
        {"unknown", cat({large(0x82, Bytes{'I', 'D'}), Bytes{0x85, 0, 0}, kEnd}), "<none>",
         "LIBKVPD: Unknown TAG 5 in offset: 5 !"},
        {"short", Bytes{0x90, 0x40, 0x00, 'P', 'N', 1, 'x', 0x78}, "<none>",
         "LIBKVPD: KVPD_READ4 failed on offset:67, RC[5]", false},
        {"no_sn", cat({ro_without_sn, kEnd}), "<none>", "Failed to find the serial number"},
        {"far", far_walk, "SB2233X01234", ""},
        {"cut_sn", cat({cut_sn, kEnd}), "<none>", "Failed to find the serial number"},
        {"empty", Bytes{}, "<none>", "LIBKVPD: KVPD_READ4 failed on offset:0, RC[5]", false},
    };
    for (const auto& c : cases) {
        image(c.device, c.vpd, c.pad);
        CapturedLog::clear();
        EXPECT_EQ(serial(c.device), c.serial) << c.device;
        const auto log = CapturedLog::snapshot();
        EXPECT_EQ(log.empty() ? std::string() : log.front(), c.log) << c.device;
    }
}

TEST(ExtractSerialNumber, SmallResourceAndBounds)
{
    // A small resource header: one byte, length in its low three bits.
    const uint8_t small[] = {0x17, 'S', 'N', 4, 'a', 'b', 'c', 'd'}; // data length 7: SN needs 7
    char* sn = extract_sn(small);
    ASSERT_NE(sn, nullptr);
    EXPECT_STREQ(sn, "abcd");
    free(sn);
    EXPECT_EQ(extract_sn(nullptr), nullptr);
}

} // namespace
