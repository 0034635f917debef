// Management GETs against the Prometheus exporter on one worker with the
// allow-list set: /management/version (open) and /management/config_file
// (gated, a small file), measured by wrk on loopback with keep-alive. The
// figures compare with http_wrk_bench's small GET. Never a pass/fail gate.
//
//   management_wrk_bench [seconds] [connections...]

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "common/zur_log.h"
#include "prometheus/exporter/zur_prometheus_exporter.h"
#include "prometheus/zur_pt_exporter.h"

namespace {

// Returns a loopback TCP port that the kernel picked. The zeroed address leaves the port at 0,
// which asks bind for any free one, and getsockname then reads back the number chosen. The socket
// is closed before returning so that the exporter can bind the same port.
unsigned short FreePort()
{
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    socklen_t length = sizeof address;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    ::close(fd);
    return ntohs(address.sin_port);
}

// Runs the command through the shell, so redirections and builtins such as "command -v" work, and
// returns its standard output. The exit status is dropped: a failed popen and a command that
// prints nothing both give an empty string.
std::string Run(const std::string& command)
{
    std::string out;
    if (FILE* pipe = ::popen(command.c_str(), "r")) {
        char buffer[4096];
        while (std::fgets(buffer, sizeof buffer, pipe))
            out += buffer;
        ::pclose(pipe);
    }
    return out;
}

// Returns the blank-delimited word after the first occurrence of key, or "?" when the key is
// absent. With "Requests/sec:  812.50" and a newline after it, the key "Requests/sec:" gives
// "812.50".
std::string Field(const std::string& text, const std::string& key)
{
    const auto at = text.find(key);
    if (at == std::string::npos) return "?";
    auto begin = text.find_first_not_of(" \t", at + key.size());
    auto end = text.find_first_of(" \t\n", begin);
    return text.substr(begin, end - begin);
}

} // namespace

int main(int argc, char** argv)
{
    const int seconds = argc > 1 ? std::atoi(argv[1]) : 5;
    std::vector<int> connections;
    for (int i = 2; i < argc; ++i)
        connections.push_back(std::atoi(argv[i]));
    // Without connection arguments each target is measured twice, with 1 and then 4 connections.
    if (connections.empty()) connections = {1, 4};
    // The shell prints something for "command -v" only when it finds wrk. The exit code stays 0,
    // so a machine without wrk counts as skipped, not failed.
    if (Run("command -v wrk").empty()) {
        std::printf("management_wrk_bench: wrk is not installed; skipped\n");
        return 0;
    }
    zur_set_log_level(ZUR_LOG_LEVEL_ERROR);
    // Both variables are set before the exporter is created, so a read at creation or at start
    // sees them.
    setenv("ZUR_PROMETHEUS_NUM_THREADS", "1", 1);
    setenv("PROMETHEUS_MANAGEMENT_ALLOWED_CLIENTS", "127.0.0.1", 1);
    // The process id in the name keeps concurrent runs from sharing, or removing, each other's
    // file.
    const std::string config =
        (std::filesystem::temp_directory_path() / ("management_bench_" + std::to_string(getpid()) + ".conf"))
            .string();
    // The temporary stream is destroyed at the end of this statement, which flushes and closes the
    // file before any request can ask for it.
    std::ofstream(config) << "sample_rate = 10\nupload_token = abc\nhttp_port = 9100\n";
    zur_pt_exporter_t* handle = zur_create_pt_exporter_without_malloc_maintenance(nullptr);
    const std::string address = "http://127.0.0.1:" + std::to_string(FreePort());
    // The tests short-circuit, so a null handle never reaches the endpoint or start calls.
    if (!handle || !zur_pt_exporter_set_endpoint(handle, address.c_str()) || !zur_pt_exporter_start(handle)) {
        std::fprintf(stderr, "management_wrk_bench: cannot start the exporter on %s\n", address.c_str());
        return 1;
    }
    reinterpret_cast<PrometheusExporter*>(handle)->setConfigFile(config);
    std::printf("management_wrk_bench: one worker, allow-list 127.0.0.1, keep-alive, %d s per run\n",
                seconds);
    std::printf("%-28s %-12s %14s %10s %10s\n", "target", "connections", "requests/s", "p50", "p99");
    for (const char* target : {"/management/version", "/management/config_file"}) {
        for (const int c : connections) {
            // wrk wants at least as many connections as threads, so a single thread keeps the
            // 1-connection run valid. The --latency option prints the percentiles that Field picks
            // out, and 2>&1 brings wrk's error text into the same string.
            const std::string out = Run("wrk -t1 -c" + std::to_string(c) + " -d" + std::to_string(seconds) +
                                        "s --latency " + address + target + " 2>&1");
            std::printf("%-28s %-12d %14s %10s %10s\n", target, c, Field(out, "Requests/sec:").c_str(),
                        Field(out, "50%").c_str(), Field(out, "99%").c_str());
            // wrk prints these phrases only when something went wrong. The table row is already
            // out by then, so the full output follows it to show that the figures are suspect; the
            // exit code does not change.
            if (out.find("Non-2xx") != std::string::npos || out.find("Socket errors") != std::string::npos)
                std::printf("  wrk reported errors:\n%s\n", out.c_str());
        }
    }
    zur_pt_exporter_stop(handle);
    zur_destroy_pt_exporter(handle);
    std::filesystem::remove(config);
    return 0;
}
