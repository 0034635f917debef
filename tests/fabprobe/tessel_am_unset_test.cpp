// The aggregation-manager plug-in without its data file setting (read once
// per process): the worker ends at once, the plug-in stays started and
// writes nothing.
#include <filesystem>
#include <string>

#include "fabprobe/fabprobe_in_process.h"
#include "fabprobe/plugins/fabprobe_plugins.h"
#include "fabprobe/plugins/fabprobe_tessel_am_plugin.h"

namespace {

using fabprobe_test::InProcess;

class TesselAmUnsetTest : public InProcess {};

TEST_F(TesselAmUnsetTest, WorkerEndsAtOnceAndNothingIsWritten)
{
    unsetenv("ZUR_EXPORT_API_TESSELAM_DATA_FILE");
    setenv("ZUR_SWITCH_DATA_PATH_TEMPLATE", "unset/{{source}}{{id}}.bin", 1);
    ::testing::internal::CaptureStdout();
    init_tessel_am_plugin();
    EXPECT_NE(global_ctx_tessel_am_data, nullptr);
    finalize_tessel_am_plugin(); // joins the worker, so its lines are all out
    const std::string out = ::testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("[ExportAPI][TesselAM] ZUR_EXPORT_API_TESSELAM_DATA_FILE=<NOT SET>"),
              std::string::npos)
        << out;
    EXPECT_NE(
        out.find("[ExportAPI][TesselAM] ZUR_EXPORT_API_TESSELAM_DATA_FILE was not set.  TESSEL_AM telemetry "
                 "disabled"),
        std::string::npos);
    EXPECT_EQ(out.find("TesselAM will check for"), std::string::npos);
    EXPECT_FALSE(std::filesystem::exists(root_ + "/data/unset"));
}

} // namespace
