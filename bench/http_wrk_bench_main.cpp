// Small GETs against the HTTP API service on one worker thread with
// keep-alive, measured by wrk on loopback. Prints requests per second and
// the latency percentiles wrk reports. Never a pass/fail gate.
//
//   http_wrk_bench [seconds] [connections...]

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "common/zur_log.h"
#include "small_get_handler.h"
#include "wrk_support.h"
#include "http/zur_http_api.h"

// Starts the HTTP service inside this process, then runs wrk as a separate command once for each
// connection count and prints one table row per run. Finding no wrk is a skip with exit code 0,
// while a service that does not start or does not accept the handler ends with 1. The handler has
// to be registered before the first run, and the service is destroyed only after the last.
int main(int argc, char** argv)
{
    using zur::bench::Field;
    using zur::bench::FreePort;
    using zur::bench::Run;
    // Text that is not a number becomes 0 in atoi and is passed on to wrk like that.
    const int seconds = argc > 1 ? std::atoi(argv[1]) : 5;
    std::vector<int> connections;
    for (int i = 2; i < argc; ++i)
        connections.push_back(std::atoi(argv[i]));
    if (connections.empty()) connections = {1, 4, 16};

    // The shell prints where it finds wrk, so empty output means it is not installed.
    if (Run("command -v wrk").empty()) {
        std::printf("http_wrk_bench: wrk is not installed; skipped\n");
        return 0;
    }
    zur_set_log_level(ZUR_LOG_LEVEL_ERROR); // wrk ends its connections with resets
    const unsigned short port = FreePort();
    const std::string address = "http://127.0.0.1:" + std::to_string(port);
    void* api = zur_create_http_api_with_threads(address.c_str(), 1);
    if (!api) {
        std::fprintf(stderr, "http_wrk_bench: cannot start the service on %s\n", address.c_str());
        return 1;
    }
    if (!zur_http_api_register_owned_handler(api, new zur::bench::SmallGet())) return 1;

    std::printf("http_wrk_bench: GET /bench, one worker thread, keep-alive, %d s per run\n", seconds);
    std::printf("%-12s %14s %10s %10s %10s\n", "connections", "requests/s", "p50", "p90", "p99");
    for (const int c : connections) {
        // Standard error is merged into the output so that wrk's own messages can be shown below.
        const std::string out = Run("wrk -t1 -c" + std::to_string(c) + " -d" + std::to_string(seconds) +
                                    "s --latency " + address + "/bench 2>&1");
        std::printf("%-12d %14s %10s %10s %10s\n", c, Field(out, "Requests/sec:").c_str(),
                    Field(out, "50%").c_str(), Field(out, "90%").c_str(), Field(out, "99%").c_str());
        // The row is printed either way, and errors leave the exit code at 0.
        if (out.find("Non-2xx") != std::string::npos || out.find("Socket errors") != std::string::npos)
            std::printf("  wrk reported errors:\n%s\n", out.c_str());
    }
    zur_destroy_http_api(api);
    return 0;
}
