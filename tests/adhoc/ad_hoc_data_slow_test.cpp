// Archive downloads in a row while the collector's loop reaps children,
// pinned to one CPU: every one must succeed.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <sstream>
#include <string>

#include "adhoc/ad_hoc_fixture.h"
#include "adhoc/zur_ad_hoc_operations.h"
#include "common/child_reaper.h"

namespace {

namespace op = zur::ad_hoc_op;

// Asks get_collection_data for the whole folder of collection 1 three hundred times, one call
// after another, while a ChildReaper runs in its libev-loop mode. A download counts only when the
// call returns true and the stream holds bytes. At the end every download must have counted, and
// the reaper must have reaped no child.
class AdHocDataSlow : public zur::test::AdHocFixture {};

TEST_F(AdHocDataSlow, ThreeHundredDownloadsUnderTheCollectorsLoopOnOneCpu)
{
    // The folder must exist before the context is made: a collection folder that appears later has
    // no entry to lock, and each download would be refused.
    std::filesystem::create_directories(data_dir_ + "/1");
    MakeContext();
    zur::test::WriteFile(data_dir_ + "/1/2/a.bin", std::string(4096, 'a'));
    zur::test::WriteFile(data_dir_ + "/1/2/schema.json", "{}");
    // Logging every command would only slow the run down.
    zur_set_log_func(nullptr, ZUR_LOG_LEVEL_WARNING);
    zur::test::OneCpu pinned;
    zur::test::ChildReaper reaper(zur::test::ChildReaper::Mode::kLibevLoop);
    int succeeded = 0;
    const auto started = std::chrono::steady_clock::now();
    for (int download = 0; download < 300; ++download) {
        std::ostringstream out;
        std::string error;
        if (op::get_collection_data(context(), {1, false, ""}, out, error) && !out.str().empty())
            ++succeeded;
        else
            ADD_FAILURE() << "download " << download << ": " << error;
    }
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    std::printf("%d of 300 archive downloads succeeded in %.2f s\n", succeeded, seconds);
    EXPECT_EQ(succeeded, 300);
    EXPECT_EQ(reaper.reaped(), 0);
}

} // namespace
