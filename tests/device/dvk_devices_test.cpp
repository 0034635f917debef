#include "device/zur_dvk_devices.h"

#include <gtest/gtest.h>

#include <set>

#include "common/captured_log.h"
#include "common/child_reaper.h"
#include "device/zur_device_tool_runner.h"
#include "device_fixture.h"

namespace {

using zur::device::DeviceToolRunner;
using zur::device::ToolResult;
using zur::test::CapturedLog;
using zur::test::FixtureRoot;

const char kDvklistOutput[] = R"(DVK devices:
------------
DEVICE_TYPE             MST                           PCI       RDMA            NET                 NUMA
PCI devices:
------------
DEVICE_TYPE             MST                           PCI       RDMA            NET                 NUMA
Lumarc7(rev:0)          /dev/dvk/kp4119_pciconf0      3b:00.0   brx4_0          net-eth0,net-eth1   0
Orvand3(rev:0)          /dev/dvk/kp4125_pciconf0      5e:00.0   brx4_2          net-ib0             1

Lumarc7(rev:0)          /dev/dvk/kp_gone              86:00.0   brx4_4                              1
OtherDev(rev:0)         /dev/dvk/kp4119_pciconf0      87:00.0
Lumarc7(rev:0)          xx/dev/dvk/kp4119_pciconf0    3b:00.1   brx4_1          net-eth2            0
Cable devices:
Lumarc7(rev:0)          /dev/dvk/kp4125_pciconf0
)";

std::set<std::string> as_set(const std::vector<std::string>& names)
{
    return {names.begin(), names.end()};
}

class DvkTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        CapturedLog::install();
        for (const char* name : {"ZUR_DVK_FORCE_DVKLIST", "FAKE_DVKLIST_OUTPUT", "FAKE_DVKLIST_STATUS",
                                 "FAKE_DVKLIST_HANG", "FAKE_DAZURAV_STATUS", "FAKE_DAZURAV_HANG"})
            unsetenv(name);
    }
    void TearDown() override
    {
        unsetenv("ZUR_DVK_FORCE_DVKLIST");
        zur_set_log_func(nullptr, -1);
    }

    void install_tools() const
    {
        host_.symlink(zur::test::fakes_source_dir() + "/dvklist", "/usr/bin/dvklist");
        host_.symlink(zur::test::fakes_source_dir() + "/dazurav_ize", "/usr/bin/dazurav_ize");
    }
    void set_dvklist_output(const std::string& text) const
    {
        host_.write("/fixture/dvklist.out", text);
        setenv("FAKE_DVKLIST_OUTPUT", host_.path("/fixture/dvklist.out").c_str(), 1);
    }
    // Two maker functions, one with an Ethernet and one with an InfiniBand
    // interface, and a foreign one.
    void add_pci_and_net() const
    {
        host_.add_pci_function("0000:3b:00.0", "0x7a31", {"eth0"});
        host_.add_pci_function("0000:5e:00.0", "0x7a31", {"ib0"});
        host_.add_pci_function("0000:00:1f.0", "0x8086", {"eno1"});
        host_.write("/sys/class/net/eth0/type", "1\n");
        host_.write("/sys/class/net/eth2/type", "1\n");
        host_.write("/sys/class/net/ib0/type", "32\n");
    }

    FixtureRoot host_;
};

TEST_F(DvkTest, DirectoryCountsOnlyDeviceNodesAndLinks)
{
    EXPECT_FALSE(zur::common::is_dvk_dir_empty()); // missing is not "empty"
    EXPECT_EQ(CapturedLog::count("[device_utils] /dev/dvk is empty or does not exist"), 1u);
    host_.mkdir("/dev/dvk");
    EXPECT_TRUE(zur::common::is_dvk_dir_empty());
    host_.write("/dev/dvk/kp_regular", "domain:bus:dev.fn=0000:3b:00.0\n");
    EXPECT_TRUE(zur::common::is_dvk_dir_empty());

    std::vector<std::string> names = {"untouched"};
    EXPECT_FALSE(zur::common::device_utils_get_dvk_hca_names(names, false));
    EXPECT_EQ(names, std::vector<std::string>{"untouched"});
    EXPECT_EQ(
        CapturedLog::count("[device_utils] No DVK devices in /dev/dvk. Please run 'dvk start' to create "
                           "devices."),
        1u);
    host_.add_dvk_node("kp_link", "x\n");
    EXPECT_FALSE(zur::common::is_dvk_dir_empty());
}

TEST_F(DvkTest, FileScanFindsMakerNodesWithoutRunningTheTool)
{
    add_pci_and_net();
    host_.add_dvk_node("kp_a", "domain:bus:dev.fn=0000:3b:00.0 more\n");
    host_.add_dvk_node("kp_b", "domain:bus:dev.fn=\ndomain:bus:dev.fn=0000:5e:00.0\n");
    host_.add_dvk_node("kp_c", "domain:bus:dev.fn=0000:00:1f.0\n");
    host_.add_dvk_node("kp_d", "domain:bus:dev.fn=0000:99:00.0\n");
    host_.add_dvk_node("kp_e", "no marker\n");
    host_.add_dvk_node("zz", "domain:bus:dev.fn=0000:3b:00.0\n");
    install_tools();
    setenv("FAKE_DVKLIST_STATUS", "9", 1); // would give no names if it ran

    std::vector<std::string> names;
    ASSERT_TRUE(zur::common::device_utils_get_dvk_hca_names(names, false));
    EXPECT_EQ(as_set(names), (std::set<std::string>{"kp_a", "kp_b"}));
    EXPECT_EQ(
        CapturedLog::count("[device_utils] File-based discovery: added DVK device kp_a (PCI 0000:3b:00.0)"),
        1u);
    EXPECT_EQ(CapturedLog::count(
                  "[device_utils] File-based discovery: skipping kp_c (not KORVEX/Brisca vendor at " +
                  host_.path("/sys/bus/pci/devices/0000:00:1f.0") + ")"),
              1u);
    EXPECT_EQ(CapturedLog::count("[device_utils] File-based discovery: PCI path does not exist: " +
                                 host_.path("/sys/bus/pci/devices/0000:99:00.0")),
              1u);
    EXPECT_EQ(CapturedLog::count("[device_utils] File-based discovery: no PCI address in " +
                                 host_.path("/dev/dvk/kp_e") + " (read may need root)"),
              1u);
    EXPECT_EQ(CapturedLog::count("[device_utils] Using file-based DVK device list (2 devices)"), 1u);

    ASSERT_TRUE(zur::common::device_utils_get_dvk_hca_names(names, true));
    EXPECT_EQ(names, std::vector<std::string>{"kp_a"});
    EXPECT_EQ(CapturedLog::count("[device_utils] File-based discovery: skipping kp_b (not Ethernet-capable)"),
              1u);
}

TEST_F(DvkTest, DvklistOutputIsParsed)
{
    add_pci_and_net();
    host_.add_dvk_node("kp4119_pciconf0", "domain:bus:dev.fn=0000:00:1f.0\n"); // file scan finds nothing
    host_.add_dvk_node("kp4125_pciconf0", "nothing\n");
    install_tools();
    set_dvklist_output(kDvklistOutput);

    std::vector<std::string> names;
    ASSERT_TRUE(zur::common::device_utils_get_dvk_hca_names(names, false));
    EXPECT_EQ(names, (std::vector<std::string>{"kp4119_pciconf0", "kp4125_pciconf0"}));
    EXPECT_EQ(
        CapturedLog::count("[device_utils] File-based method found no devices, falling back to dvklist"), 1u);
    EXPECT_EQ(CapturedLog::count("[device_utils]  Skipping device kp_gone: /dev/dvk entry not found"), 1u);
    // A node path that only contains the prefix still loses nine characters.
    EXPECT_EQ(
        CapturedLog::count("[device_utils]  Skipping device k/kp4119_pciconf0: /dev/dvk entry not found"),
        1u);
    EXPECT_EQ(CapturedLog::count("[device_utils] Processing device: /dev/dvk/kp_gone"), 1u);

    setenv("ZUR_DVK_FORCE_DVKLIST", "true", 1);
    CapturedLog::clear();
    ASSERT_TRUE(zur::common::device_utils_get_dvk_hca_names(names, true));
    EXPECT_EQ(names, std::vector<std::string>{"kp4119_pciconf0"});
    EXPECT_EQ(CapturedLog::count("[device_utils] ZUR_DVK_FORCE_DVKLIST set, using dvklist"), 1u);
    EXPECT_EQ(
        CapturedLog::count("[device_utils]  Skipping device /dev/dvk/kp4125_pciconf0: not Ethernet-capable"),
        1u);
    EXPECT_EQ(CapturedLog::count_prefix("[device_utils] File-based"), 0u);
}

TEST_F(DvkTest, DvklistWithoutUsableLinesOrWithoutTheTool)
{
    host_.add_dvk_node("kp1", "nothing\n");
    setenv("ZUR_DVK_FORCE_DVKLIST", "1", 1);
    std::vector<std::string> names;
    // No tool installed: it cannot run, prints nothing, and nothing is found.
    EXPECT_FALSE(zur::common::device_utils_get_dvk_hca_names(names, false));
    EXPECT_EQ(CapturedLog::count("[device_utils]  No valid devices found"), 1u);

    install_tools();
    const std::string malformed[] = {
        "Lumarc7(rev:0) /dev/dvk/kp1\n",               // no "PCI devices:" section
        "PCI devices:\nLumarc7(rev:0) /dev/dvk/kp1\n", // the two header lines swallow it
        "PCI devices:\n-\nh\nLumarc7(rev:0)\n\n",      // a device type without a node
        "PCI devices:\n-\nh\nCable devices:\nLumarc7 /dev/dvk/kp1\n",
        std::string("PCI devices:\n-\nh\n") + std::string(100000, 'x') + "\n", // one long line
    };
    for (const auto& text : malformed) {
        set_dvklist_output(text);
        CapturedLog::clear();
        EXPECT_FALSE(zur::common::device_utils_get_dvk_hca_names(names, false)) << text.substr(0, 60);
        EXPECT_EQ(CapturedLog::count("[device_utils]  No valid devices found"), 1u);
        EXPECT_TRUE(names.empty());
    }
    set_dvklist_output("PCI devices:\n-\nh\nLumarc7(rev:0) /dev/dvk/kp1\n");
    EXPECT_TRUE(zur::common::device_utils_get_dvk_hca_names(names, false));
    EXPECT_EQ(names, std::vector<std::string>{"kp1"});
}

TEST_F(DvkTest, LinkToolCheck)
{
    EXPECT_FALSE(zur::common::prw_check_brxlink()); // not installed
    install_tools();
    EXPECT_TRUE(zur::common::prw_check_brxlink());
    setenv("FAKE_DAZURAV_STATUS", "3", 1);
    EXPECT_FALSE(zur::common::prw_check_brxlink());
    unsetenv("FAKE_DAZURAV_STATUS");
}

TEST(DeviceToolRunner, BoundsAHungToolAndReportsExits)
{
    const DeviceToolRunner runner(std::chrono::milliseconds(300));
    const auto started = std::chrono::steady_clock::now();
    // The shell's child keeps the pipe open: the whole group must go.
    ToolResult hung = runner.run({"/bin/sh", "-c", "echo partial; sleep 30; echo never"}, true);
    EXPECT_EQ(hung.outcome, ToolResult::Outcome::kTimedOut);
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(10));

    ToolResult done = runner.run({"/bin/sh", "-c", "printf 'a\\nb'; exit 4"}, true);
    EXPECT_EQ(done.outcome, ToolResult::Outcome::kExited);
    EXPECT_EQ(done.exit_status, 4);
    EXPECT_EQ(done.output, "a\nb");

    ToolResult missing = runner.run({"/nonexistent/tool", "-v"}, true);
    EXPECT_EQ(missing.outcome, ToolResult::Outcome::kExited);
    EXPECT_EQ(missing.exit_status, 127);
    EXPECT_EQ(missing.output, "");

    ToolResult quiet = runner.run({"/bin/sh", "-c", "echo out; echo err >&2; exit 0"}, false);
    EXPECT_EQ(quiet.outcome, ToolResult::Outcome::kExited);
    EXPECT_EQ(quiet.exit_status, 0);
    EXPECT_EQ(quiet.output, "");

    // The collector's loop reaps every child that signals its end; the
    // tool's own status still reaches the runner.
    for (const auto mode : zur::test::kReaperModes) {
        SCOPED_TRACE(zur::test::ChildReaper::name(mode));
        zur::test::ChildReaper reaper(mode);
        for (int round = 0; round < 50; ++round) {
            const ToolResult run = runner.run({"/bin/sh", "-c", "echo r; exit 4"}, round % 2 == 0);
            ASSERT_EQ(run.outcome, ToolResult::Outcome::kExited) << "round " << round;
            ASSERT_EQ(run.exit_status, 4) << "round " << round;
        }
    }
}

} // namespace
