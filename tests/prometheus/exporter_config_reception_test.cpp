// Configuration reception in a child process that runs the exporter: a
// matching body answers and keeps it running; a differing or forced one
// ends it by SIGKILL without an answer, after replacing the file (old
// content kept beside it); without an environment file, with an empty body
// or when the write fails, it answers an error and keeps running.

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <poll.h>
#include <set>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include "prometheus/exporter/zur_prometheus_exporter.h"
#include "prometheus/loopback_port.h"
#include "prometheus/shell_output.h"
#include "prometheus/zur_pt_exporter.h"

namespace {

namespace fs = std::filesystem;
using zur::test::ShellOutput;

std::string Read(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// `prefix` followed by 14 digits.
bool StampedName(const std::string& name, const std::string& prefix)
{
    if (name.size() != prefix.size() + 14 || name.rfind(prefix, 0) != 0) return false;
    return name.find_first_not_of("0123456789", prefix.size()) == std::string::npos;
}

class ReceptionTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        dir = fs::temp_directory_path() / ("zur_reception_" + std::to_string(getpid()));
        fs::remove_all(dir);
        fs::create_directories(dir);
        config = dir / "fabsweep.conf";
        std::ofstream(config, std::ios::binary) << "sample_rate = 10\n";
    }
    void TearDown() override
    {
        if (pid > 0 && !exited) {
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
        }
        fs::remove_all(dir);
    }

    // Runs the exporter in a child with the environment file `envFile`
    // (null: unset) and a file size limit (0: none).
    void StartChild(const char* envFile, rlim_t sizeLimit = 0)
    {
        port = zur::test::FreeLoopbackPort();
        int ready[2];
        ASSERT_EQ(pipe(ready), 0);
        pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            close(ready[0]);
            alarm(60); // never outlives a failed test
            if (envFile)
                setenv("ZUR_API_FABSWEEP_CONFIG_FILE", envFile, 1);
            else
                unsetenv("ZUR_API_FABSWEEP_CONFIG_FILE");
            if (sizeLimit) {
                signal(SIGXFSZ, SIG_IGN);
                rlimit limit{sizeLimit, sizeLimit};
                setrlimit(RLIMIT_FSIZE, &limit);
            }
            zur_pt_exporter_t* handle = zur_create_pt_exporter(nullptr);
            auto* exporter = reinterpret_cast<PrometheusExporter*>(handle);
            exporter->setConfigFile(config.string());
            const std::string endpoint = "http://127.0.0.1:" + std::to_string(port);
            if (!handle || !zur_pt_exporter_set_endpoint(handle, endpoint.c_str()) ||
                !zur_pt_exporter_start(handle))
                _exit(2);
            if (write(ready[1], "r", 1) != 1) _exit(3);
            for (;;)
                pause();
        }
        close(ready[1]);
        pollfd waiting{ready[0], POLLIN, 0};
        ASSERT_EQ(poll(&waiting, 1, 30000), 1);
        char byte = 0;
        ASSERT_EQ(read(ready[0], &byte, 1), 1);
        close(ready[0]);
    }

    // The status code ("000" without an answer) and the body.
    std::pair<std::string, std::string> Post(const std::string& body, const std::string& query = "")
    {
        const fs::path file = dir / "body";
        std::ofstream(file, std::ios::binary) << body;
        const std::string out = ShellOutput("curl -s -w '\\n%{http_code}' --data-binary @" + file.string() +
                                            " 'http://127.0.0.1:" + std::to_string(port) +
                                            "/management/config_file" + query + "'");
        fs::remove(file);
        const auto split = out.rfind('\n');
        return {out.substr(split + 1), out.substr(0, split)};
    }

    // The child's wait status once it has ended, within the timeout.
    int WaitForExit()
    {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        int status = 0;
        while (std::chrono::steady_clock::now() < deadline) {
            if (waitpid(pid, &status, WNOHANG) == pid) {
                exited = true;
                return status;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return -1;
    }
    bool Alive() { return waitpid(pid, nullptr, WNOHANG) == 0; }

    std::set<std::string> Names()
    {
        std::set<std::string> names;
        for (const auto& entry : fs::directory_iterator(dir))
            names.insert(entry.path().filename().string());
        return names;
    }

    fs::path dir;
    fs::path config;
    int port = 0;
    pid_t pid = -1;
    bool exited = false;
};

TEST_F(ReceptionTest, MatchingBodyAnswersAndKeepsRunning)
{
    StartChild(config.c_str());
    EXPECT_EQ(Post("").first, "400");
    const auto [code, body] = Post("sample_rate = 10\n");
    EXPECT_EQ(code, "200");
    EXPECT_EQ(
        ShellOutput("printf '%s' '" + body +
                    "' | /usr/bin/python3 -c 'import json,sys; d=json.loads("
                    "sys.stdin.read(), object_pairs_hook=list); print([k for k,v in d]); print(d[4])'"),
        "['status', 'message', 'md5_hash', 'size_bytes', 'config_file_matches']\n('config_file_matches', "
        "True)\n");
    EXPECT_NE(body.find("\"md5_hash\": \"" +
                        ShellOutput("printf 'sample_rate = 10\\n' | md5sum | cut -c1-32 | tr -d '\\n'") +
                        "\""),
              std::string::npos);
    EXPECT_TRUE(Alive());
}

TEST_F(ReceptionTest, ForcedReconfigureEndsWithoutAnswerOrWrite)
{
    StartChild(config.c_str());
    EXPECT_EQ(Post("sample_rate = 10\n", "?force_reconfigure=0").first, "000");
    const int status = WaitForExit();
    ASSERT_TRUE(WIFSIGNALED(status));
    EXPECT_EQ(WTERMSIG(status), SIGKILL);
    EXPECT_EQ(Names(), std::set<std::string>{"fabsweep.conf"});
    EXPECT_EQ(Read(config), "sample_rate = 10\n");
}

TEST_F(ReceptionTest, DifferingBodyReplacesTheFileKeepsTheOldOneAndEnds)
{
    StartChild(config.c_str());
    const std::string fresh = std::string("sample_rate = 20\n\0binary\xff", 26);
    EXPECT_EQ(Post(fresh).first, "000");
    const int status = WaitForExit();
    ASSERT_TRUE(WIFSIGNALED(status));
    EXPECT_EQ(WTERMSIG(status), SIGKILL);
    EXPECT_EQ(Read(config), fresh);
    int olds = 0, copies = 0;
    for (const auto& name : Names()) {
        if (StampedName(name, "fabsweep.conf.oldfile.")) {
            ++olds;
            EXPECT_EQ(Read(dir / name), "sample_rate = 10\n");
        } else if (StampedName(name, "fabsweep.conf.new.")) {
            ++copies;
            EXPECT_EQ(Read(dir / name), fresh);
        } else {
            EXPECT_EQ(name, "fabsweep.conf");
        }
    }
    EXPECT_EQ(olds, 1);
    EXPECT_EQ(copies, 1);
}

TEST_F(ReceptionTest, SymbolicLinkAtThePathStays)
{
    const fs::path real = dir / "real.conf";
    fs::rename(config, real);
    fs::create_symlink(real, config);
    StartChild(config.c_str());
    EXPECT_EQ(Post("new = 1\n").first, "000");
    ASSERT_TRUE(WIFSIGNALED(WaitForExit()));
    EXPECT_TRUE(fs::is_symlink(config));
    EXPECT_EQ(Read(real), "new = 1\n");
    bool kept = false;
    for (const auto& name : Names())
        if (name.find(".oldfile.") != std::string::npos) kept = Read(dir / name) == "sample_rate = 10\n";
    EXPECT_TRUE(kept);
}

TEST_F(ReceptionTest, WithoutEnvironmentFileAnswers404AndKeepsRunning)
{
    StartChild(nullptr);
    for (const char* query : {"", "?force_reconfigure=1"}) {
        const auto [code, body] = Post("other = 1\n", query);
        EXPECT_EQ(code, "404");
        EXPECT_NE(body.find("Environment variable ZUR_API_FABSWEEP_CONFIG_FILE is not set or empty"),
                  std::string::npos)
            << body;
    }
    EXPECT_TRUE(Alive());
    EXPECT_EQ(Names(), std::set<std::string>{"fabsweep.conf"});
}

TEST_F(ReceptionTest, UnreadableEnvironmentFileAnswers404)
{
    // A missing file, then a folder, which opens but cannot be read.
    const std::string missing = (dir / "missing.conf").string();
    StartChild(missing.c_str());
    const auto [code, body] = Post("other = 1\n");
    EXPECT_EQ(code, "404");
    EXPECT_NE(body.find("Unable to open file specified in ZUR_API_FABSWEEP_CONFIG_FILE: " + missing),
              std::string::npos);
    EXPECT_TRUE(Alive());
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
    StartChild(dir.c_str());
    EXPECT_EQ(Post("other = 1\n").first, "404");
    EXPECT_TRUE(Alive());
    EXPECT_EQ(Read(config), "sample_rate = 10\n");
}

TEST_F(ReceptionTest, FailedWriteLeavesTheOldContentWhole)
{
    StartChild(config.c_str(), 64);
    const auto [code, body] = Post(std::string(200, 'x'));
    EXPECT_EQ(code, "500");
    EXPECT_NE(body.find("Failed to overwrite config file at " + config.string()), std::string::npos) << body;
    EXPECT_TRUE(Alive());
    EXPECT_EQ(Read(config), "sample_rate = 10\n");
    for (const auto& name : Names())
        EXPECT_TRUE(name == "fabsweep.conf" || name.find(".oldfile.") != std::string::npos) << name;
}

} // namespace
