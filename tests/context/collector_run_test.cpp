// The collector program end to end: started standalone in a temporary
// folder with the perf_event provider on the msr PMU, it writes a data file
// with data behind its header within seconds and stops cleanly on SIGINT.

#include <gtest/gtest.h>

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

const std::string kStage = ZUR_TEST_STAGE_DIR;

class CollectorRun : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!fs::exists(kStage + "/bin/zur_collector")) GTEST_SKIP() << "zur_collector is not staged";
        if (!fs::exists(kStage + "/lib/providers/libperfora_provider.so"))
            GTEST_SKIP() << "the perf_event provider is not staged";
        if (!fs::exists("/sys/bus/event_source/devices/msr")) GTEST_SKIP() << "no msr PMU on this host";
        char pattern[] = "/tmp/collector_run_XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        folder_ = pattern;
    }

    void TearDown() override
    {
        if (pid_ > 0) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
        if (!folder_.empty()) fs::remove_all(folder_);
    }

    void Start(std::vector<std::string> args)
    {
        args.insert(args.begin(), kStage + "/bin/zur_collector");
        pid_ = fork();
        ASSERT_GE(pid_, 0);
        if (pid_ == 0) {
            std::string log = folder_ + "/collector.log";
            freopen(log.c_str(), "w", stderr);
            freopen(log.c_str(), "a", stdout);
            std::vector<char*> argv;
            for (auto& a : args)
                argv.push_back(a.data());
            argv.push_back(nullptr);
            execv(argv[0], argv.data());
            _exit(127);
        }
    }

    // Waits for the process to end; the exit status, or -1 at the deadline.
    int WaitForExit(std::chrono::seconds limit)
    {
        auto deadline = std::chrono::steady_clock::now() + limit;
        while (std::chrono::steady_clock::now() < deadline) {
            int status = 0;
            pid_t done = waitpid(pid_, &status, WNOHANG);
            if (done == pid_) {
                pid_ = -1;
                return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
            }
            usleep(20000);
        }
        return -1;
    }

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

    std::string Log() const
    {
        std::ifstream in(folder_ + "/collector.log");
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }

    std::string folder_;
    pid_t pid_ = -1;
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
