#include <gtest/gtest.h>

#include "common/captured_log.h"
#include "device/zur_device_tool_runner.h"
#include "device/zur_dvk_devices.h"
#include "device_fixture.h"

namespace {

using zur::test::CapturedLog;

// A hung device tool costs discovery its time limit, not forever.
TEST(DvkToolsSlow, HungToolsAreStoppedAtTheLimit)
{
    CapturedLog::install();
    zur::test::FixtureRoot host;
    host.symlink(zur::test::fakes_source_dir() + "/dvklist", "/usr/bin/dvklist");
    host.symlink(zur::test::fakes_source_dir() + "/dazurav_ize", "/usr/bin/dazurav_ize");
    host.add_dvk_node("kp1", "nothing\n");
    setenv("ZUR_DVK_FORCE_DVKLIST", "1", 1);
    setenv("FAKE_DVKLIST_HANG", "1", 1);
    setenv("FAKE_DAZURAV_HANG", "1", 1);
    const auto limit = zur::device::kDeviceToolTimeLimit;

    auto started = std::chrono::steady_clock::now();
    std::vector<std::string> names;
    EXPECT_FALSE(zur::common::device_utils_get_dvk_hca_names(names, false));
    auto took = std::chrono::steady_clock::now() - started;
    EXPECT_GE(took, limit);
    EXPECT_LT(took, limit + std::chrono::seconds(5));
    EXPECT_EQ(CapturedLog::count("[device_utils] dvklist did not finish within 5000 ms; stopped it"), 1u);
    EXPECT_EQ(CapturedLog::count("[device_utils] Failed to execute dvklist command"), 1u);

    started = std::chrono::steady_clock::now();
    EXPECT_FALSE(zur::common::prw_check_brxlink());
    took = std::chrono::steady_clock::now() - started;
    EXPECT_LT(took, limit + std::chrono::seconds(5));
    for (const char* name : {"ZUR_DVK_FORCE_DVKLIST", "FAKE_DVKLIST_HANG", "FAKE_DAZURAV_HANG"})
        unsetenv(name);
    zur_set_log_func(nullptr, -1);
}

} // namespace
