// Management commands of the Prometheus exporter (check_status, a
// key-value GET, statistics, version) under concurrent wrk clients on
// loopback. Prints requests per second and wrk's latency percentiles.
// Never a pass/fail gate.
//
//   prometheus_management_wrk_bench [seconds] [connections]

#include <stdlib.h>

#include <cstdio>
#include <sstream>
#include <string>

#include "common/zur_log.h"
#include "wrk_support.h"
#include "prometheus/exporter/zur_prometheus_exporter.h"
#include "prometheus/zur_pt_exporter.h"

int main(int argc, char** argv)
{
    using zur::bench::Field;
    using zur::bench::FreePort;
    using zur::bench::Run;
    const int seconds = argc > 1 ? std::atoi(argv[1]) : 5;
    const int connections = argc > 2 ? std::atoi(argv[2]) : 4;
    // Tested before an exporter is created, so a machine without wrk skips the benchmark with
    // success and nothing has to be torn down.
    if (Run("command -v wrk").empty()) {
        std::printf("prometheus_management_wrk_bench: wrk is not installed; skipped\n");
        return 0;
    }
    zur_set_log_level(ZUR_LOG_LEVEL_ERROR); // wrk ends its connections with resets
    zur_pt_exporter_t* handle = zur_create_pt_exporter(nullptr);
    const std::string address = "http://127.0.0.1:" + std::to_string(FreePort());
    // The handle is tested before it is used, and the endpoint is set before the start.
    if (!handle || !zur_pt_exporter_set_endpoint(handle, address.c_str()) || !zur_pt_exporter_start(handle)) {
        std::fprintf(stderr, "prometheus_management_wrk_bench: cannot start the exporter on %s\n",
                     address.c_str());
        return 1;
    }
    // The C handle is used as the C++ object behind it, because the request method below is called
    // on the class directly and not over HTTP.
    auto* exporter = reinterpret_cast<PrometheusExporter*>(handle);
    std::ostringstream ignored;
    // Stores two keys in one body, joined by '&', before any client connects. "fabric" is the key
    // that the key_value target below reads, so this GET has a value to return.
    exporter->processKeyValueQueueRequest(
        {"key_value"}, "POST", {},
        R"({"key": "sample_guids", "value": {"state": "running", "full_scope": false, "scope": [{"ports": "1-64"}]}})"
        R"(&{"key": "fabric", "value": {"nodes": 128, "links": 512, "name": "bench"}})",
        ignored);

    // The worker count is printed along with the connections because both bear on the rates that
    // follow.
    std::printf("prometheus_management_wrk_bench: %d connections, %d s per run, %d worker threads\n",
                connections, seconds,
                PrometheusExporter::workerPoolSize(PrometheusExporter::hardwareConcurrency()));
    std::printf("%-32s %14s %10s %10s %10s\n", "target", "requests/s", "p50", "p90", "p99");
    // The targets run one after another, so each figure belongs to a single command. With the
    // default of 5 s the four runs take about 20 s.
    for (const char* target : {"/management/check_status", "/management/key_value/fabric",
                               "/management/statistics", "/management/version"}) {
        const std::string out =
            Run("wrk -t" + std::to_string(connections) + " -c" + std::to_string(connections) + " -d" +
                std::to_string(seconds) + "s --latency " + address + target + " 2>&1");
        std::printf("%-32s %14s %10s %10s %10s\n", target, Field(out, "Requests/sec:").c_str(),
                    Field(out, " 50%  ").c_str(), Field(out, " 90%  ").c_str(), Field(out, " 99%  ").c_str());
        // These lines appear in wrk's report when requests failed, and then the whole report is
        // shown beneath the row of figures.
        if (out.find("Non-2xx") != std::string::npos || out.find("Socket errors") != std::string::npos)
            std::printf("  wrk reported errors:\n%s\n", out.c_str());
    }
    zur_destroy_pt_exporter(handle);
    return 0;
}
