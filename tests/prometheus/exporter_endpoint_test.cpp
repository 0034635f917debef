// The exporter through its plain functions on real endpoints: creation,
// endpoints valid and not, start that fails visibly when nothing listens,
// the worker pool's size and names, stop and destroy.

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <algorithm>
#include <dirent.h>
#include <filesystem>
#include <fstream>
#include <netinet/in.h>
#include <list>
#include <set>
#include <string>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

#include "common/captured_log.h"
#include "http/http_test_support.h"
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
    // Rows whose callers never pass null refuse it instead of crashing.
    EXPECT_FALSE(zur_pt_exporter_set_pci_address_label(nullptr, true));
    EXPECT_FALSE(zur_pt_exporter_set_config_file(nullptr, "/x"));
    EXPECT_FALSE(zur_pt_exporter_set_ini_generator_path(nullptr, "/x"));
    EXPECT_EQ(zur_pt_exporter_get_endpoint(nullptr), nullptr);
    zur_pt_exporter_set_schema_path(nullptr, "/x");
}

TEST(ExporterInterface, UnixEndpointServesAndStopsInOrder)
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
    EXPECT_EQ(status, "204"); // nothing cached yet
    const std::string management =
        zur::test::ShellOutput("curl -s -o /dev/null -w '%{http_code}' -X DELETE --unix-socket " +
                               socketPath + " http://localhost/management/data");
    EXPECT_EQ(management, "200"); // a unix-socket client may, with the default allow-list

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
        // Joined threads leave /proc/self/task a moment after the join returns.
        bool gone = false;
        for (const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
             !gone && std::chrono::steady_clock::now() < deadline; std::this_thread::yield())
            gone = ThreadNames().count("prom_exp_0") == 0;
        EXPECT_TRUE(gone);
    }
    PrometheusExporter::hardwareConcurrency = saved;
}

TEST(ExporterInterface, StopShutsTheSamplingManagerDownBeforeTheServer)
{
    const std::string socketPath = ::testing::TempDir() + "/sampling_" + std::to_string(getpid()) + ".sock";
    zur::data::OnDemandSamplingManager manager;
    zur_pt_exporter_t* exporter = zur_create_pt_exporter_without_malloc_maintenance(nullptr);
    ASSERT_NE(exporter, nullptr);
    ASSERT_TRUE(zur_pt_exporter_set_endpoint(exporter, ("unix://" + socketPath).c_str()));
    // Installed before the workers start: they read the log level.
    CapturedLog::install(ZUR_LOG_LEVEL_DEBUG);
    ASSERT_TRUE(zur_pt_exporter_start(exporter));
    // Attached after start, as the fabric library does.
    EXPECT_TRUE(zur_pt_exporter_set_sampling_manager(exporter, &manager));
    manager.triggerFreshIteration();
    EXPECT_TRUE(manager.isSamplingInProgress());

    EXPECT_TRUE(zur_pt_exporter_stop(exporter));
    const std::vector<std::string> log = CapturedLog::snapshot();
    zur_set_log_func(nullptr, ZUR_LOG_LEVEL_WARNING);
    auto at = [&](const std::string& text) { return std::find(log.begin(), log.end(), text) - log.begin(); };
    const auto stopping = at("Stopping Prometheus exporter");
    const auto detach = at("Stopping OnDemandSamplingManager before HTTP server shutdown");
    const auto shutdown = at("[zur On Demand Sampling Manager] Shutting down OnDemandSamplingManager");
    const auto reset = at("Resetting HTTP server");
    ASSERT_LT(reset, static_cast<long>(log.size()));
    EXPECT_LT(stopping, detach);
    EXPECT_LT(detach, shutdown);
    EXPECT_LT(shutdown, reset);
    EXPECT_FALSE(manager.isSamplingInProgress()); // shut down
    EXPECT_TRUE(zur_destroy_pt_exporter(exporter));

    // Without a manager, or after detaching it, stop says nothing of one.
    zur_pt_exporter_t* other = zur_create_pt_exporter_without_malloc_maintenance(nullptr);
    ASSERT_NE(other, nullptr);
    EXPECT_TRUE(zur_pt_exporter_set_sampling_manager(other, &manager));
    EXPECT_TRUE(zur_pt_exporter_set_sampling_manager(other, nullptr));
    CapturedLog::install(ZUR_LOG_LEVEL_DEBUG);
    EXPECT_TRUE(zur_pt_exporter_stop(other));
    EXPECT_TRUE(CapturedLog::matching("OnDemandSamplingManager").empty());
    zur_set_log_func(nullptr, ZUR_LOG_LEVEL_WARNING);
    EXPECT_TRUE(zur_destroy_pt_exporter(other));
}

TEST(ExporterInterface, DirectoryPatternAndLabelSetters)
{
    namespace fs = std::filesystem;
    const fs::path root = fs::path(::testing::TempDir()) / ("setters_" + std::to_string(getpid()));
    fs::create_directories(root / "dir");
    std::ofstream(root / "file") << "x";
    std::ofstream(root / "indexes") << "^port_guid$\n\nnode\n";
    zur_pt_exporter_t* exporter = zur_create_pt_exporter_without_malloc_maintenance(nullptr);
    ASSERT_NE(exporter, nullptr);
    auto* object = reinterpret_cast<PrometheusExporter*>(exporter);
    const std::string dir = (root / "dir").string(), file = (root / "file").string();
    const std::string missing = (root / "missing").string();

    CapturedLog::install(ZUR_LOG_LEVEL_ERROR);
    EXPECT_FALSE(zur_pt_exporter_set_cset_dir(exporter, file.c_str()));
    EXPECT_FALSE(zur_pt_exporter_set_fset_dir(exporter, missing.c_str()));
    EXPECT_FALSE(zur_pt_exporter_set_xcset_dir(exporter, file.c_str()));
    EXPECT_EQ(CapturedLog::snapshot(),
              (std::vector<std::string>{"Unable to set cset folder " + file + ": path is not directory",
                                        "Unable to set fset folder " + missing + ": path is not directory",
                                        "Unable to set extended counter set directory " + file +
                                            ": path does not exist"}));
    zur_set_log_func(nullptr, ZUR_LOG_LEVEL_WARNING);
    EXPECT_FALSE(zur_pt_exporter_set_cset_dir(exporter, nullptr));
    EXPECT_TRUE(zur_pt_exporter_set_cset_dir(exporter, dir.c_str()));
    EXPECT_TRUE(zur_pt_exporter_set_fset_dir(exporter, dir.c_str()));
    EXPECT_TRUE(zur_pt_exporter_set_xcset_dir(exporter, dir.c_str()));
    const auto& files = object->counterSetStorage().fileManager;
    EXPECT_EQ(files.csetDir, dir);
    EXPECT_EQ(files.fsetDir, dir);
    EXPECT_EQ(files.xcsetDir, dir);

    EXPECT_FALSE(zur_pt_exporter_set_shadow_dir(exporter, ""));
    EXPECT_FALSE(zur_pt_exporter_set_shadow_dir(exporter, nullptr));
    EXPECT_TRUE(zur_pt_exporter_set_shadow_dir(exporter, missing.c_str())); // not looked at
    EXPECT_EQ(files.shadowDir, missing);

    // Index file lines joined by ",", empty lines kept as empty items.
    EXPECT_TRUE(zur_pt_exporter_set_fset_indexes_file(exporter, (root / "indexes").c_str()));
    EXPECT_EQ(object->getFsetIndexPattern(), "^port_guid$,,node");
    CapturedLog::install(ZUR_LOG_LEVEL_ERROR);
    EXPECT_FALSE(zur_pt_exporter_set_fset_indexes_file(exporter, missing.c_str()));
    EXPECT_EQ(CapturedLog::snapshot().back(), "Unable to read file " + missing);
    zur_set_log_func(nullptr, ZUR_LOG_LEVEL_WARNING);
    EXPECT_EQ(object->getFsetIndexPattern(), "^port_guid$,,node"); // kept
    EXPECT_TRUE(zur_pt_exporter_set_fset_indexes(exporter, "port_num"));
    EXPECT_EQ(object->getFsetIndexPattern(), "port_num");
    EXPECT_TRUE(zur_pt_exporter_set_cset_indexes(exporter, "node_guid"));
    EXPECT_EQ(object->counterSetStorage().csetIndexPattern, "node_guid");

    EXPECT_TRUE(zur_pt_exporter_set_pci_address_label(exporter, true));
    EXPECT_TRUE(zur_pt_exporter_set_numa_node_label(exporter, true));
    EXPECT_TRUE(zur_pt_exporter_set_config_file(exporter, "/etc/x.ini"));
    EXPECT_TRUE(zur_pt_exporter_set_ini_generator_path(exporter, "/usr/bin/gen"));
    zur_pt_exporter_set_schema_path(exporter, dir.c_str());
    EXPECT_TRUE(zur_destroy_pt_exporter(exporter));
    fs::remove_all(root);
}

// More bad requests than workers: none of them may end a worker.
TEST(ExporterWorkers, RequestsWithOversizedTrailersEndOnlyThemselves)
{
    const unsigned short port = zur_test::FreePort();
    PrometheusExporter exporter(nullptr, false);
    ASSERT_TRUE(exporter.setEndpoint("http://127.0.0.1:" + std::to_string(port)));
    ASSERT_TRUE(exporter.start());
    ASSERT_TRUE(zur_test::SendOversizedTrailers(port, 100));
    auto client = zur_test::RawClient::Tcp(port);
    ASSERT_TRUE(client.Send(zur_test::Get("/metrics")));
    const auto answer = client.ReadResponse();
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->status, 204); // nothing cached yet
    EXPECT_TRUE(exporter.stop());
}

TEST(ExporterWorkers, ExternalLoopRunsTheTasksWithoutWorkers)
{
    setenv("ZUR_PROMETHEUS_STATISTICS_LOG_INTERVAL_SEC", "1", 1);
    boost::asio::io_context loop;
    PrometheusExporter exporter(loop, true, nullptr, false);
    unsetenv("ZUR_PROMETHEUS_STATISTICS_LOG_INTERVAL_SEC");
    ASSERT_EQ(exporter.periodicTasks().size(), 1u);
    EXPECT_EQ(exporter.periodicTasks()[0]->interval(), std::chrono::milliseconds(1000));

    const std::string socketPath = ::testing::TempDir() + "/external_" + std::to_string(getpid()) + ".sock";
    ASSERT_TRUE(exporter.setEndpoint("unix://" + socketPath));
    CapturedLog::install(ZUR_LOG_LEVEL_INFO);
    ASSERT_TRUE(exporter.start());
    // The page filter's configuration comes first; no pool is started.
    const std::vector<std::string> started = CapturedLog::snapshot();
    ASSERT_FALSE(started.empty());
    EXPECT_EQ(started.front(),
              "[data page filter] [Prometheus Exporter] tag filtering disabled - all tags will be exported");
    EXPECT_TRUE(CapturedLog::matching("Starting Prometheus exporter").empty());
    EXPECT_FALSE(ThreadNames().count("prom_exp_0"));

    // The caller's loop runs the statistics task one interval after start.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (CapturedLog::matching("PrometheusExporter statistics:").empty() &&
           std::chrono::steady_clock::now() < deadline)
        loop.run_for(std::chrono::milliseconds(100));
    EXPECT_EQ(CapturedLog::matching("PrometheusExporter statistics:").size(), 1u);
    EXPECT_TRUE(exporter.stop());
    zur_set_log_func(nullptr, ZUR_LOG_LEVEL_WARNING);
}

} // namespace
