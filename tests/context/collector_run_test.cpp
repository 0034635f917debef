// The collector program end to end: started standalone in a temporary
// folder with the perf_event provider on the msr PMU, it writes a data file
// with data behind its header within seconds and stops cleanly on SIGINT.

#include <gtest/gtest.h>

#include "context/collector_process.h"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

class CollectorRun : public zur::test::CollectorProcessTest {
protected:
    void SetUp() override { PrepareOrSkip("collector_run"); }

    // The largest data file under the folder once one holds more than its
    // header, or 0 at the deadline.
    uintmax_t WaitForData(std::chrono::seconds limit)
    {
        auto deadline = std::chrono::steady_clock::now() + limit;
        while (std::chrono::steady_clock::now() < deadline) {
            std::error_code ec;
            for (auto& entry : fs::recursive_directory_iterator(folder_ + "/data", ec)) {
                if (entry.path().extension() == ".bin" && entry.file_size(ec) > 256)
                    return entry.file_size(ec);
            }
            usleep(50000);
        }
        return 0;
    }
};

TEST_F(CollectorRun, WritesDataFilesAndStopsOnSigint)
{
    Start({"--standalone", "--output", folder_ + "/data", "--update", "100", "--sync-time-limit", "1",
           "--buffer-size", "16K", "--extra", "perf-event-pmu=msr"});
    EXPECT_GT(WaitForData(std::chrono::seconds(15)), 256u) << Log();
    ASSERT_EQ(kill(pid_, SIGINT), 0);
    EXPECT_EQ(WaitForExit(std::chrono::seconds(10)), 0) << Log();
    const std::string log = Log();
    EXPECT_NE(log.find("[context] Writing schema"), std::string::npos) << log;
    EXPECT_NE(log.find("[context] Shutdown requested, exiting collection loop."), std::string::npos) << log;
    bool schema = false;
    for (auto& entry : fs::recursive_directory_iterator(folder_ + "/data/schema"))
        schema = schema || entry.path().extension() == ".json";
    EXPECT_TRUE(schema);
}

TEST_F(CollectorRun, ExitAfterSchemaWriteStopsAtOnceWithTheSchemaWritten)
{
    Start({"--standalone", "--output", folder_ + "/data", "--extra", "perf-event-pmu=msr",
           "--exit-after-schema-write=true"});
    EXPECT_EQ(WaitForExit(std::chrono::seconds(10)), 0) << Log();
    EXPECT_NE(Log().find("[context] Stopping after writing schema"), std::string::npos) << Log();
    // The context stopped before any tick: no data file exists.
    std::error_code ec;
    for (auto& entry : fs::recursive_directory_iterator(folder_ + "/data", ec))
        EXPECT_NE(entry.path().extension(), ".bin") << entry.path();
}

} // namespace
