// The exporter through its plain functions on real endpoints: creation,
// endpoints valid and not, start that fails visibly when nothing listens,
// the worker pool's size and names, stop and destroy.

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <dirent.h>
#include <fstream>
#include <netinet/in.h>
#include <list>
#include <set>
#include <string>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

#include "common/captured_log.h"
#include "prometheus/exporter/zur_prometheus_exporter.h"
#include "prometheus/shell_output.h"
#include "prometheus/zur_pt_exporter.h"

namespace {

using zur::test::CapturedLog;

// A loopback port held open by a listening socket of the test.
class TakenPort {
public:
    TakenPort()
    {
        fd = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
        listen(fd, 1);
        socklen_t length = sizeof address;
        getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
        port = ntohs(address.sin_port);
    }
    ~TakenPort() { close(fd); }
    int fd;
    int port;
};

std::set<std::string> ThreadNames()
{
    std::set<std::string> names;
    if (DIR* dir = opendir("/proc/self/task")) {
        while (dirent* entry = readdir(dir)) {
            if (entry->d_name[0] == '.') continue;
            std::ifstream comm(std::string("/proc/self/task/") + entry->d_name + "/comm");
            std::string name;
            std::getline(comm, name);
            names.insert(name);
        }
        closedir(dir);
    }
    return names;
}

TEST(ExporterInterface, EndpointsAndStartFailures)
{
    zur_pt_exporter_t* exporter = zur_create_pt_exporter_without_malloc_maintenance(nullptr);
    ASSERT_NE(exporter, nullptr);
    EXPECT_STREQ(zur_pt_exporter_get_endpoint(exporter), "");
    EXPECT_FALSE(zur_pt_exporter_start(exporter)); // no endpoint yet
    EXPECT_FALSE(zur_pt_exporter_set_endpoint(exporter, "ftp://127.0.0.1:9100"));
    EXPECT_STREQ(zur_pt_exporter_get_endpoint(exporter), "");
    EXPECT_FALSE(zur_pt_exporter_set_endpoint(exporter, "unix://"));
    EXPECT_TRUE(zur_pt_exporter_set_endpoint(exporter, "http://0.0.0.0:9100"));
    EXPECT_STREQ(zur_pt_exporter_get_endpoint(exporter), "0.0.0.0:9100");

    TakenPort taken;
    const std::string busy = "http://127.0.0.1:" + std::to_string(taken.port);
    EXPECT_TRUE(zur_pt_exporter_set_endpoint(exporter, busy.c_str()));
    EXPECT_FALSE(zur_pt_exporter_start(exporter)); // nothing listens: no success
    EXPECT_TRUE(zur_pt_exporter_stop(exporter));
    EXPECT_TRUE(zur_destroy_pt_exporter(exporter));
    EXPECT_TRUE(zur_destroy_pt_exporter(nullptr));
    EXPECT_FALSE(zur_pt_exporter_set_numa_node_label(nullptr, true));
    EXPECT_FALSE(zur_pt_exporter_set_sampling_manager(nullptr, nullptr));
}

TEST(ExporterInterface, UnixEndpointServesPlaceholderAndStopsInOrder)
{
    CapturedLog::install(ZUR_LOG_LEVEL_INFO);
    const std::string socketPath = ::testing::TempDir() + "/exporter_" + std::to_string(getpid()) + ".sock";
    zur_pt_exporter_t* exporter = zur_create_pt_exporter(nullptr);
    ASSERT_NE(exporter, nullptr);
    ASSERT_TRUE(zur_pt_exporter_set_endpoint(exporter, ("unix://" + socketPath).c_str()));
    EXPECT_EQ(zur_pt_exporter_get_endpoint(exporter), socketPath);
    ASSERT_TRUE(zur_pt_exporter_start(exporter));
    EXPECT_FALSE(zur_pt_exporter_start(exporter)); // a second start starts nothing
    const std::string status = zur::test::ShellOutput(
        "curl -s -o /dev/null -w '%{http_code}' --unix-socket " + socketPath + " http://localhost/metrics");
    EXPECT_EQ(status, "501");
    const std::string management =
        zur::test::ShellOutput("curl -s -o /dev/null -w '%{http_code}' -X DELETE --unix-socket " +
                               socketPath + " http://localhost/management/data");
    EXPECT_EQ(management, "501");

    EXPECT_TRUE(zur_pt_add_uint64_counter(exporter, "c", 1, nullptr, nullptr));
    EXPECT_TRUE(zur_pt_add_double_gauge(exporter, "g", 1.5, nullptr, nullptr));
    auto* object = reinterpret_cast<PrometheusExporter*>(exporter);
    EXPECT_EQ(object->statisticStorage()->getCounter("g", {}), "1.500000");
    EXPECT_NE(object->statisticStorage()->getCounter("prometheus_start_time", {}), "");

    // Destroying a started exporter stops it first.
    EXPECT_TRUE(zur_destroy_pt_exporter(exporter));
    EXPECT_EQ(CapturedLog::matching("Stopping Prometheus exporter").size(), 1u);
    zur_set_log_func(nullptr, ZUR_LOG_LEVEL_WARNING);
}

TEST(ExporterFiles, DataSetTypeWordsAndIndexLines)
{
    for (const char* word : {"cset", "fset", "xcset"})
        EXPECT_TRUE(isDataSetTypeName(word)) << word;
    for (const char* word : {"CSET", "csets", "", "set"})
        EXPECT_FALSE(isDataSetTypeName(word)) << word;

    CapturedLog::install(ZUR_LOG_LEVEL_ERROR);
    const std::string path = ::testing::TempDir() + "/indexes_" + std::to_string(getpid());
    std::ofstream(path) << "^port_guid$\n\n  spaced \n";
    std::list<std::string> lines = {"old"};
    EXPECT_TRUE(PrometheusExporter::readLinesFromFile(path.c_str(), lines));
    EXPECT_EQ(lines, (std::list<std::string>{"^port_guid$", "", "  spaced "}));
    EXPECT_FALSE(PrometheusExporter::readLinesFromFile(nullptr, lines));
    EXPECT_FALSE(PrometheusExporter::readLinesFromFile("", lines));
    EXPECT_FALSE(PrometheusExporter::readLinesFromFile("/nonexistent/indexes", lines));
    EXPECT_EQ(CapturedLog::snapshot(),
              (std::vector<std::string>{"Unable to read prometheus indexes from file: file_name is null",
                                        "Unable to read prometheus indexes from file: file_name is empty",
                                        "Unable to open prometheus indexes file /nonexistent/indexes"}));
    zur_set_log_func(nullptr, ZUR_LOG_LEVEL_WARNING);
    std::remove(path.c_str());
}

TEST(ExporterWorkers, PoolSizeRuleAndNames)
{
    unsetenv("ZUR_PROMETHEUS_NUM_THREADS");
    unsetenv("PROMETHEUS_NUM_THREADS");
    struct Case {
        unsigned hardware;
        const char* setting;
        int expected;
    };
    const Case cases[] = {{0, nullptr, 1},  {2, nullptr, 1}, {8, nullptr, 2}, {16, nullptr, 4},
                          {64, nullptr, 4}, {8, "6", 6},     {8, "0", 8},     {8, "abc", 2}};
    for (const Case& c : cases) {
        if (c.setting)
            setenv("ZUR_PROMETHEUS_NUM_THREADS", c.setting, 1);
        else
            unsetenv("ZUR_PROMETHEUS_NUM_THREADS");
        EXPECT_EQ(PrometheusExporter::workerPoolSize(c.hardware), c.expected)
            << c.hardware << " " << (c.setting ? c.setting : "unset");
    }
    unsetenv("ZUR_PROMETHEUS_NUM_THREADS");

    const auto saved = PrometheusExporter::hardwareConcurrency;
    PrometheusExporter::hardwareConcurrency = [] { return 12u; };
    const std::string socketPath = ::testing::TempDir() + "/workers_" + std::to_string(getpid()) + ".sock";
    {
        PrometheusExporter exporter(nullptr, false);
        ASSERT_TRUE(exporter.setEndpoint("unix://" + socketPath));
        ASSERT_TRUE(exporter.start());
        // The workers name themselves once running.
        std::set<std::string> names;
        for (const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
             std::chrono::steady_clock::now() < deadline; std::this_thread::yield()) {
            names = ThreadNames();
            if (names.count("prom_exp_0") && names.count("prom_exp_1") && names.count("prom_exp_2")) break;
        }
        EXPECT_TRUE(names.count("prom_exp_0"));
        EXPECT_TRUE(names.count("prom_exp_1"));
        EXPECT_TRUE(names.count("prom_exp_2"));
        EXPECT_FALSE(names.count("prom_exp_3"));
        EXPECT_TRUE(exporter.stop());
        EXPECT_FALSE(ThreadNames().count("prom_exp_0"));
    }
    PrometheusExporter::hardwareConcurrency = saved;
}

} // namespace
