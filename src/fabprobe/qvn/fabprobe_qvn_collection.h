#pragma once

// The generic fabric-manager collection: one thread polls the fabric
// manager's unhealthy-ports policy and publishes the verdicts through the
// handoff. The host's thread creates and destroys the one manager; the
// collection thread owns the response map and takes only the handoff mutex.

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "common/zur_json_document.h"
#include "fabprobe/qvn/fabprobe_qvn_handoff.h"
#include "fabprobe/export_api/fabprobe_http_client.h"
#include "http/http_client.h"

namespace zur::fabprobe::qvn {

struct QVNEndpointEntry {
    uint64_t id;
    const char* path;
    bool (*parse)(const zur::json::Document*, const std::shared_ptr<QVNPortVerdictMap>&);
};

inline constexpr QVNEndpointEntry kEndpointTable[] = {
    {0, "/app/unhealthy_ports/policy", &parse_isolated_port},
};

const char* auth_kind_name(int kind);
// True when the host of the address is this machine by name or address.
bool is_local_qvn_address(const std::string& address);

class QVNDataCollectionManager {
public:
    QVNDataCollectionManager();
    ~QVNDataCollectionManager();
    QVNDataCollectionManager(const QVNDataCollectionManager&) = delete;
    QVNDataCollectionManager& operator=(const QVNDataCollectionManager&) = delete;

    bool Initialize();
    bool Start();
    void Stop();
    bool RunOnce();
    bool FetchEndpoint(const QVNEndpointEntry& entry, const std::string& url);
    void DebugDumpRawResponse(const std::string& body);
    // Collection side: a port isolated earlier and absent now is offered as
    // not isolated until the host has applied that once.
    void PublishUnhealthyPortsHandoff();

    QVNUnhealthyPortsHandoff* handoff() { return handoff_.get(); }
    std::mutex& handoff_mutex() { return handoff_mutex_; }
    const std::string& url() const { return url_; }
    const std::string& base_address() const { return base_address_; }
    bool is_local() const { return is_local_; }
    const zur::http::Auth& auth() const { return auth_; }
    int sample_rate_sec() const { return sample_rate_sec_; }
    int64_t client_timeout_sec() const { return client_timeout_sec_; }

    // The latest answer; written by the collection thread only.
    std::shared_ptr<QVNPortVerdictMap> unhealthy_ports_response_map;

private:
    void RunLoop();
    void DeleteFalseEntriesFromUnhealthyPortsHandoff();
    void UpdateUnhealthyPortsHandoffFromResponse();
    const char* Access() const { return is_local_ ? "local" : "remote"; }

    std::string base_address_;
    bool is_local_ = false;
    std::string url_;
    int sample_rate_sec_ = 60;
    int64_t client_timeout_sec_ = 10;
    zur::http::Auth auth_;
    std::unique_ptr<::fabprobe::HttpClient> client_;
    bool initialized_ = false;
    bool raw_dump_enabled_ = false;
    std::string raw_dump_file_;
    bool debug_log_ = false;
    std::mutex loop_mutex_;
    std::condition_variable loop_cv_;
    std::atomic<bool> running_{false};
    std::thread worker_;
    std::mutex handoff_mutex_;
    bool is_main_updated_ = false;
    std::shared_ptr<QVNPortVerdictMap> unhealthy_ports_last_handoff_map_;
    // Declared after what it refers to, so it goes first.
    std::unique_ptr<QVNUnhealthyPortsHandoff> handoff_;
};

// Null until init_generic_qvn_collection_plugin.
extern QVNDataCollectionManager* g_generic_qvn_collection;

bool init_generic_qvn_collection_plugin();
void destroy_generic_qvn_collection_plugin();

} // namespace zur::fabprobe::qvn
