// Received metadata posts in a row while the collector's loop reaps
// children, pinned to one CPU: every merge command's success must count.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "common/child_reaper.h"
#include "metadata/zur_metadata_labels.h"
#include "metadata_fixture.h"

namespace {

// Posts one small base64 text 300 times to a single MetadataStorage while a loop reaps children,
// and counts the posts reported as successful. The CPU is pinned before the reaper starts, and
// both hold until the test ends.
TEST(MetadataExchangeSlow, ThreeHundredPostsUnderTheCollectorsLoopOnOneCpu)
{
    zur::test::TempDir dir;
    setenv("ZUR_METADATA_CHECK_FILE_RATE_SEC", "0", 1);
    setenv("ZUR_METADATA_FILE", (dir.path() + "/meta.txt").c_str(), 1);
    // cut passes on the path that the storage puts after --input=, and xargs cat fails if that
    // file cannot be read.
    setenv("ZUR_METADATA_COMMAND2",
           ("echo --input=x | cut -d= -f2- | xargs cat > " + dir.path() + "/merged").c_str(), 1);
    zur::data::MetadataStorage storage;
    zur::test::OneCpu pinned;
    zur::test::ChildReaper reaper(zur::test::ChildReaper::Mode::kLibevLoop);
    int succeeded = 0;
    const auto started = std::chrono::steady_clock::now();
    for (int post = 0; post < 300; ++post) {
        // The remainder gives the ids host_0 to host_6, so post 7 writes the file of post 0 again.
        if (storage.deserializeBase64("a3xsfDEK", "host_" + std::to_string(post % 7)))
            ++succeeded;
        else
            ADD_FAILURE() << "post " << post;
    }
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    std::printf("%d of 300 metadata posts succeeded in %.2f s\n", succeeded, seconds);
    EXPECT_EQ(succeeded, 300);
    EXPECT_EQ(reaper.reaped(), 0);
    unsetenv("ZUR_METADATA_COMMAND2");
    unsetenv("ZUR_METADATA_FILE");
}

} // namespace
