#pragma once

// Test fixture base for tests that run the staged collector program in a
// temporary folder: start it with arguments (its log in
// <folder>/collector.log), wait for it to end, read its log. The process is
// killed and the folder removed at tear-down.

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

namespace zur::test {

class CollectorProcessTest : public ::testing::Test {
protected:
    static inline const std::string kStage = ZUR_TEST_STAGE_DIR;

    // Skips unless the collector, the perf_event provider and an msr PMU
    // are there; then makes the temporary folder.
    void PrepareOrSkip(const char* folder_prefix)
    {
        namespace fs = std::filesystem;
        if (!fs::exists(kStage + "/bin/zur_collector")) GTEST_SKIP() << "zur_collector is not staged";
        if (!fs::exists(kStage + "/lib/providers/libperfora_provider.so"))
            GTEST_SKIP() << "the perf_event provider is not staged";
        if (!fs::exists("/sys/bus/event_source/devices/msr")) GTEST_SKIP() << "no msr PMU on this host";
        std::string pattern = std::string("/tmp/") + folder_prefix + "_XXXXXX";
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        folder_ = pattern;
    }

    void TearDown() override
    {
        if (pid_ > 0) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
        if (!folder_.empty()) std::filesystem::remove_all(folder_);
    }

    void Start(std::vector<std::string> args)
    {
        args.insert(args.begin(), kStage + "/bin/zur_collector");
        pid_ = fork();
        ASSERT_GE(pid_, 0);
        if (pid_ == 0) {
            std::string log = folder_ + "/collector.log";
            if (!freopen(log.c_str(), "w", stderr) || !freopen(log.c_str(), "a", stdout)) _exit(126);
            std::vector<char*> argv;
            for (auto& a : args)
                argv.push_back(a.data());
            argv.push_back(nullptr);
            execv(argv[0], argv.data());
            _exit(127);
        }
    }

    // The exit status (128 + signal when killed), or -1 at the deadline.
    int WaitForExit(std::chrono::seconds limit)
    {
        auto deadline = std::chrono::steady_clock::now() + limit;
        while (std::chrono::steady_clock::now() < deadline) {
            int status = 0;
            if (waitpid(pid_, &status, WNOHANG) == pid_) {
                pid_ = -1;
                return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
            }
            usleep(20000);
        }
        return -1;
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

} // namespace zur::test
