#pragma once

// Telling the other telemetry instances where to send: per instance of the
// host's list, a destination request to its management interface, the
// configuration-file upload on an MD5 mismatch, failure counts and times,
// and the table of them.
//
// Requests go through the library's HTTP client factory
// (fabprobe::MakeHttpClient).
// The functions here run on one thread at a time (the receiver's instances
// thread); they work on the list they are given.

#include <ctime>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace dt {

struct TelemetryInstance {
    std::string host;
    uint16_t port = 0;
    bool last_result = false;
    uint32_t failures = 0;
    time_t last_update = 0;
    time_t last_success = 0;
    time_t last_failure = 0;
    bool config_successful = false;
    std::string config_md5;
    std::string metadata_md5;
};


namespace uri {
bool parse_host_port(const char* text, std::string& host, uint16_t& port);
std::string format_host_port_authority(const std::string& host, uint16_t port);
std::string first_csv_token(const std::string& text);
} // namespace uri

std::string time_since_string(time_t then, time_t now);
std::string getMD5Hash(const std::string& text);
std::string readFile(const std::string& path);

// The instances of a list text ("host:port" or "[ipv6]:port", commas).
std::vector<TelemetryInstance> ParseTelemetryInstances(const std::string& text);

class SenderConfiguration {
public:
    bool updateSenderWithUDPDestination(const std::string& host, uint16_t port, bool& md5_mismatch,
                                        std::string& config_md5, std::string& metadata_md5);
    bool sendConfigFile(const std::string& host, uint16_t port, bool& matches);
    bool handleSingleTelemetryInstance(TelemetryInstance& instance, time_t now);
    // True when an instance's state changed (the table is then due).
    bool handleTelemetryInstancesConfiguration(std::vector<TelemetryInstance>& instances, time_t now);
    // False for an empty list.
    static bool dumpInstanceStatistics(const std::vector<TelemetryInstance>& instances, time_t now);
    void logInstanceUpdateOnChange(TelemetryInstance& instance, bool success, const std::string& config_md5,
                                   const std::string& metadata_md5);
};

} // namespace dt
