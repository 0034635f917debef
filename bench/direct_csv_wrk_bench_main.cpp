// "/direct/csv/cset/default" on one exporter worker, with direct CSV entries
// of this program that write nothing, measured by wrk on loopback against
// the small GET of the HTTP wrk benchmark in the same run: the cost the
// exporter adds around the fabric library's call. Never a pass/fail gate.
//
//   direct_csv_wrk_bench [seconds] [connections...]

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "common/zur_log.h"
#include "http/zur_http_api.h"
#include "prometheus/exporter/zur_direct_csv_records.h"
#include "prometheus/zur_pt_exporter.h"
#include "small_get_handler.h"
#include "wrk_support.h"

// Found by the exporter with dlsym(RTLD_DEFAULT): this program exports them.
extern "C" {
// This entry and the two below return 0 without touching the stream, so no time goes into
// producing data. C linkage keeps the names unmangled and default visibility lets them be
// exported, both of which a lookup by name needs.
__attribute__((visibility("default"))) int32_t
export_api_direct_csv_serialize_file(std::ostream*, const char*, const export_api_direct_csv_options_t*,
                                     const export_api_direct_csv_query_t*)
{
    return 0;
}
__attribute__((visibility("default"))) int32_t
export_api_direct_csv_serialize_fset(std::ostream*, const char*, const export_api_direct_csv_options_t*,
                                     const export_api_direct_csv_query_t*)
{
    return 0;
}
__attribute__((visibility("default"))) int32_t
export_api_direct_csv_serialize_xcset(std::ostream*, const char*, const export_api_direct_csv_options_t*,
                                      const export_api_direct_csv_query_t*)
{
    return 0;
}
}

namespace {

using zur::bench::Field;
using zur::bench::Run;

// The figures stay as the text wrk printed, units included, and go into the table unchanged; just
// the request rates are turned into numbers, for the ratio.
struct Rate {
    std::string perSecond, p50, p99;
    bool errors = false;
    std::string report;
};

// Runs wrk once with a single thread and picks the figures out of its printed report. The error
// stream is folded into the output, so its messages are part of the kept report too.
Rate Wrk(const std::string& url, int connections, int seconds)
{
    Rate rate;
    rate.report = Run("wrk -t1 -c" + std::to_string(connections) + " -d" + std::to_string(seconds) +
                      "s --latency " + url + " 2>&1");
    rate.perSecond = Field(rate.report, "Requests/sec:");
    rate.p50 = Field(rate.report, "50%");
    rate.p99 = Field(rate.report, "99%");
    // Errors are recognised by wrk's own wording, so this depends on the text of its report.
    rate.errors = rate.report.find("Non-2xx") != std::string::npos ||
                  rate.report.find("Socket errors") != std::string::npos;
    return rate;
}

} // namespace

int main(int argc, char** argv)
{
    const int seconds = argc > 1 ? std::atoi(argv[1]) : 5;
    std::vector<int> connections;
    for (int i = 2; i < argc; ++i)
        connections.push_back(std::atoi(argv[i]));
    // Without connection arguments three loads are measured. Giving one means giving the seconds
    // first, as the connections start at the second argument.
    if (connections.empty()) connections = {1, 4, 16};
    // A machine without wrk ends with status 0, so the run counts as skipped and not as failed.
    if (Run("command -v wrk").empty()) {
        std::printf("direct_csv_wrk_bench: wrk is not installed; skipped\n");
        return 0;
    }
    // The per-request timing line is an info record; wrk ends with resets.
    zur_set_log_level(ZUR_LOG_LEVEL_ERROR);

    const std::string small = "http://127.0.0.1:" + std::to_string(zur::bench::FreePort());
    void* api = zur_create_http_api_with_threads(small.c_str(), 1);
    if (!api || !zur_http_api_register_owned_handler(api, new zur::bench::SmallGet())) {
        std::fprintf(stderr, "direct_csv_wrk_bench: cannot start the small-GET service on %s\n",
                     small.c_str());
        return 1;
    }

    // Set before the exporter is created, so the value is in the environment when it starts. One
    // worker matches the single thread of the small-GET service, which keeps the ratio fair.
    setenv("ZUR_PROMETHEUS_NUM_THREADS", "1", 1);
    const std::string direct = "http://127.0.0.1:" + std::to_string(zur::bench::FreePort());
    zur_pt_exporter_t* exporter = zur_create_pt_exporter(nullptr);
    if (!exporter || !zur_pt_exporter_set_endpoint(exporter, direct.c_str()) ||
        !zur_pt_exporter_start(exporter)) {
        std::fprintf(stderr, "direct_csv_wrk_bench: cannot start the exporter on %s\n", direct.c_str());
        return 1;
    }
    // One request ahead of the runs, with the body dropped and the status code kept. The status is
    // printed for the reader and does not stop the program.
    const std::string probe =
        Run("curl -s -o /dev/null -w '%{http_code}' " + direct + "/direct/csv/cset/default");
    std::printf("direct_csv_wrk_bench: one worker each, keep-alive, %d s per run; probe status %s\n", seconds,
                probe.c_str());
    std::printf("%-12s %14s %14s %8s %10s %10s %10s %10s\n", "connections", "small GET/s", "direct CSV/s",
                "ratio", "GET p50", "GET p99", "CSV p50", "CSV p99");
    for (const int c : connections) {
        // Alternated so that load changes on the machine hit both alike.
        const Rate get = Wrk(small + "/bench", c, seconds);
        const Rate csv = Wrk(direct + "/direct/csv/cset/default", c, seconds);
        // The direct CSV rate as a share of the small GET rate: 45000 against 50000 requests a
        // second gives 0.9, printed as 90%. A lower figure means more work added by the exporter.
        const double ratio = std::atof(csv.perSecond.c_str()) / std::atof(get.perSecond.c_str());
        std::printf("%-12d %14s %14s %7.0f%% %10s %10s %10s %10s\n", c, get.perSecond.c_str(),
                    csv.perSecond.c_str(), ratio * 100.0, get.p50.c_str(), get.p99.c_str(), csv.p50.c_str(),
                    csv.p99.c_str());
        // The full report follows the table row just when that run had errors, as its figures then
        // need a closer look.
        if (get.errors) std::printf("  wrk reported errors (small GET):\n%s\n", get.report.c_str());
        if (csv.errors) std::printf("  wrk reported errors (direct CSV):\n%s\n", csv.report.c_str());
    }
    // The exporter is stopped before it is destroyed, and the small-GET service goes last, after
    // the final wrk run has ended.
    zur_pt_exporter_stop(exporter);
    zur_destroy_pt_exporter(exporter);
    zur_destroy_http_api(api);
    return 0;
}
