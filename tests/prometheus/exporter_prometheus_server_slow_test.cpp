// A real Prometheus server (Debian's, as a child process with its own
// configuration and a temporary storage folder) scrapes the exporter on
// loopback while pages keep arriving: the target comes up and a range
// query returns samples.

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <netinet/in.h>
#include <string>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

#include "common/zur_child_process.h"
#include "common/zur_timestamp.h"
#include "prometheus/loopback_port.h"
#include "prometheus/shell_output.h"
#include "prometheus/zur_pt_exporter.h"
#include "serializers/serializer_fixture.h"

namespace {

using zur::test::ShellOutput;

using zur::test::FreeLoopbackPort;

// Polls until the command prints the wanted text or the deadline passes.
bool WaitForOutput(const std::string& command, const std::string& wanted, std::chrono::seconds limit)
{
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline) {
        if (ShellOutput(command).find(wanted) != std::string::npos) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(500)); // polling interval, not synchronisation
    }
    return false;
}

// The whole scenario; false with the reason in `why`.
bool ScrapeScenario(std::string& why)
{
    zur::test::SerializerFixture fixture;
    zur_pt_exporter_t* exporter = zur_create_pt_exporter(nullptr);
    if (!exporter) return why = "no exporter", false;
    const int exporterPort = FreeLoopbackPort();
    if (!zur_pt_exporter_set_endpoint(exporter,
                                      ("http://127.0.0.1:" + std::to_string(exporterPort)).c_str()) ||
        !zur_pt_exporter_start(exporter))
        return why = "exporter did not start", false;

    // Pages every 0.5 s, as a collector with that period would feed them.
    std::atomic<bool> feeding{true};
    std::thread feeder([&] {
        uint64_t tick = 0;
        while (feeding) {
            auto page = fixture.Page(1);
            auto* values = page->bytes() + page->page()->filled_bytes - fixture.Values().size();
            const uint64_t rising = 100 + tick++;
            std::memcpy(values, &rising, sizeof rising);
            // Stamped now: the server refuses samples far in the past.
            const uint64_t now = zur_take_timestamp();
            std::memcpy(values - 8, &now, sizeof now);
            // As a collector's page manager stamps it.
            zur_type_system_fill_counter_schema_id(fixture.types, page->page()->schema_id);
            zur_pt_exporter_export_data_page(exporter, page->page(), fixture.types, nullptr);
            std::this_thread::sleep_for(std::chrono::milliseconds(500)); // the collection period
        }
    });

    const std::string dir = ::testing::TempDir() + "/prometheus_server_" + std::to_string(getpid());
    std::filesystem::create_directories(dir + "/data");
    const int serverPort = FreeLoopbackPort();
    std::ofstream(dir + "/prometheus.yml") << "global:\n  scrape_interval: 1s\n  evaluation_interval: 1s\n"
                                           << "scrape_configs:\n  - job_name: telvane\n    static_configs:\n"
                                           << "      - targets: ['127.0.0.1:" << exporterPort << "']\n";
    // The feeder and the exporter's threads run meanwhile, so the server is
    // started through ChildProcess, whose child makes only system calls: a
    // lock a thread holds at a fork stays held in the child.
    const std::string log = dir + "/server.log";
    const int logFd = open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    zur::common::ChildSetup setup;
    setup.argv = {"/usr/bin/prometheus", "--config.file=" + dir + "/prometheus.yml",
                  "--storage.tsdb.path=" + dir + "/data",
                  "--web.listen-address=127.0.0.1:" + std::to_string(serverPort)};
    setup.stderr_fd = logFd;
    zur::common::ChildProcess server;
    const int started = logFd < 0 ? errno : server.start(setup);
    if (logFd >= 0) close(logFd);
    const std::string api = "curl -s http://127.0.0.1:" + std::to_string(serverPort) + "/api/v1/";
    const bool up =
        started == 0 && WaitForOutput(api + "targets", "\"health\":\"up\"", std::chrono::seconds(60));
    const bool samples = up && WaitForOutput(api + "query --data-urlencode "
                                                   "'query=count_over_time(port_rcv_data[30s])' -G",
                                             "\"result\":[{", std::chrono::seconds(60));

    const std::string seen = ShellOutput(api + "query --data-urlencode 'query={job=\"telvane\"}' -G");
    if (started == 0) kill(server.pid(), SIGTERM);
    server.wait();
    feeding = false;
    feeder.join();
    zur_pt_exporter_stop(exporter);
    zur_destroy_pt_exporter(exporter);
    if (started != 0)
        why = std::string("prometheus did not start: ") + std::strerror(started);
    else if (!up)
        why = ShellOutput(api + "targets") + ShellOutput("tail -20 " + dir + "/server.log");
    else if (!samples)
        why = seen;
    std::filesystem::remove_all(dir);
    return up && samples;
}

TEST(PrometheusServer, ScrapesTheExporterAndStoresSamples)
{
    if (access("/usr/bin/prometheus", X_OK) != 0) GTEST_SKIP() << "Debian's prometheus is not installed";
    std::string why;
    EXPECT_TRUE(ScrapeScenario(why)) << why;
}

// The same with streamed rendering, which a process reads once: in a
// fresh process of its own.
TEST(PrometheusServer, ScrapesTheStreamedExporter)
{
    if (access("/usr/bin/prometheus", X_OK) != 0) GTEST_SKIP() << "Debian's prometheus is not installed";
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            setenv("ZUR_PROMETHEUS_STREAMED_RENDERER", "1", 1);
            std::string why;
            const bool ok = ScrapeScenario(why);
            if (!ok) std::fprintf(stderr, "%s\n", why.c_str());
            std::_Exit(ok ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

} // namespace
