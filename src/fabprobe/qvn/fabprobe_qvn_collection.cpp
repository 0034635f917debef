#include "fabprobe/qvn/fabprobe_qvn_collection.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <new>
#include <optional>

#include "common/zur_json_parser.h"
#include "common/zur_log.h"
#include "common/zur_rate_limit.h"
#include "common/zur_url_display.h"
#include "fabprobe/export_api/fabprobe_env.h"
#include "http/http_error.h"

namespace zur::fabprobe::qvn {

QVNDataCollectionManager* g_generic_qvn_collection = nullptr;

namespace {

constexpr const char* kLocalUser = "rcjlfbvji";

// Process-wide, shared by every manager; written by collection threads.
zur::common::RateLimit g_failure_limit;
zur::common::RateLimit g_auth_limit;
zur::common::RateLimit g_status_limit;
zur::common::RateLimit g_other_limit;
zur::common::RateLimit g_success_limit;
zur::common::RateLimit g_timing_limit;

const char* Env(const char* name)
{
    const char* value = std::getenv(name);
    return value && *value ? value : nullptr;
}

const char* FailureKindName(int kind)
{
    static const char* const kNames[] = {"timeout",
                                         "unavailable",
                                         "couldnt_connect",
                                         "couldnt_resolve_host",
                                         "couldnt_resolve_proxy",
                                         "recv_error",
                                         "send_error",
                                         "got_nothing",
                                         "proxy",
                                         "ssl_connect_error",
                                         "peer_failed_verification",
                                         "other"};
    return kind >= 0 && kind < 12 ? kNames[kind] : "unknown";
}

double Seconds(std::chrono::steady_clock::time_point from, std::chrono::steady_clock::time_point to)
{
    return std::chrono::duration<double>(to - from).count();
}

} // namespace

const char* auth_kind_name(int kind)
{
    switch (kind) {
    case 0: return "none";
    case 1: return "local_header";
    case 2: return "basic_token";
    case 3: return "basic_user_password";
    default: return "unknown";
    }
}

bool is_local_qvn_address(const std::string& address)
{
    std::string host = address;
    const size_t scheme = host.find("://");
    if (scheme != std::string::npos) host.erase(0, scheme + 3);
    host = host.substr(0, host.find(':'));
    host = host.substr(0, host.find('/'));
    return host == "localhost" || host == "127.0.0.1" || host == "0.0.0.0";
}

QVNDataCollectionManager::QVNDataCollectionManager() : client_(::fabprobe::MakeHttpClient()) {}

QVNDataCollectionManager::~QVNDataCollectionManager()
{
    Stop();
}

bool QVNDataCollectionManager::Initialize()
{
    if (initialized_) return true;
    const char* address = Env("QVN_COLLECTION_ADDR");
    if (!address) {
        zur_log_error("[GENERIC_QVN] Cannot start: %s is not set", "QVN_COLLECTION_ADDR");
        return false;
    }
    base_address_ = address;
    is_local_ = is_local_qvn_address(base_address_);
    ::fabprobe::WarnIfNothingIsSent("the generic fabric-manager collection", "QVN_COLLECTION_ADDR");

    const char* token = Env("QVN_COLLECTION_TOKEN");
    const char* user = Env("QVN_COLLECTION_USERNAME");
    const char* password = Env("QVN_COLLECTION_PASSWORD");
    auth_ = zur::http::Auth{};
    if (is_local_) {
        auth_.kind = 1;
        auth_.header_name = "X-Remote-User";
        auth_.header_value = kLocalUser;
    } else if (token) {
        auth_.kind = 2;
        auth_.token = token;
    } else if (user && password) {
        auth_.kind = 3;
        auth_.user_name = user;
        auth_.password = password;
    } else {
        zur_log_error("[GENERIC_QVN] Cannot start QVN collection for remote address=%s: no credentials "
                      "configured. Set %s or both %s and %s.",
                      zur_url_display_form(base_address_).c_str(), "QVN_COLLECTION_TOKEN",
                      "QVN_COLLECTION_USERNAME", "QVN_COLLECTION_PASSWORD");
        return false;
    }
    client_->WithAuth(auth_);
    const int timeout = ::fabprobe::HostInt("QVN_COLLECTION_CLIENT_TIMEOUT_SEC", 10);
    client_timeout_sec_ = timeout < 1 ? 10 : timeout;
    client_->WithTimeout(client_timeout_sec_);
    const int rate = ::fabprobe::HostInt("QVN_COLLECTION_SAMPLE_RATE_SEC", 60);
    sample_rate_sec_ = rate < 1 ? 60 : rate;
    const char* dump = Env("QVN_COLLECTION_DEBUG_FILE_NAME");
    raw_dump_enabled_ = dump != nullptr;
    raw_dump_file_ = dump ? dump : "";
    debug_log_ = ::fabprobe::HostBool("QVN_COLLECTION_DEBUG_LOG", false);

    if (base_address_.find("://") == std::string::npos) {
        if (is_local_) {
            // A local address that names its port keeps it.
            const bool has_port =
                base_address_.substr(0, base_address_.find('/')).find(':') != std::string::npos;
            base_address_ = "http://" + base_address_ + (has_port ? "" : ":8000");
        } else {
            base_address_ = "https://" + base_address_;
        }
    }
    if (!base_address_.empty() && base_address_.back() == '/') base_address_.pop_back();
    url_ = base_address_ + (is_local_ ? "" : "/qvnRest") + kEndpointTable[0].path;

    zur_log_info("[GENERIC_QVN] Initialized: address=%s local=%d auth=%s client_timeout=%lds sample_rate=%ds "
                 "raw_dump=%d",
                 zur_url_display_form(base_address_).c_str(), is_local_, auth_kind_name(auth_.kind),
                 static_cast<long>(client_timeout_sec_), sample_rate_sec_, raw_dump_enabled_);

    unhealthy_ports_response_map.reset(new (std::nothrow) QVNPortVerdictMap());
    if (!unhealthy_ports_response_map) {
        zur_log_error("[GENERIC_QVN] Failed to create unhealthy_ports_response_map");
        return false;
    }
    handoff_.reset(new (std::nothrow) QVNUnhealthyPortsHandoff(&handoff_mutex_, &is_main_updated_,
                                                               &unhealthy_ports_last_handoff_map_));
    if (!handoff_) {
        zur_log_error("[GENERIC_QVN] Failed to create spQVNUnhealthyPortsHandoff");
        return false;
    }
    initialized_ = true;
    return true;
}

bool QVNDataCollectionManager::Start()
{
    if (!initialized_) {
        zur_log_error("[GENERIC_QVN] Start() called before successful Initialize()");
        return false;
    }
    if (running_.exchange(true)) return true;
    try {
        worker_ = std::thread(&QVNDataCollectionManager::RunLoop, this);
    } catch (const std::exception& e) {
        running_ = false;
        zur_log_error("[GENERIC_QVN] Failed to start QVN collection: %s", e.what());
        return false;
    }
    zur_log_info("[GENERIC_QVN] QVN collection started");
    return true;
}

void QVNDataCollectionManager::Stop()
{
    std::unique_lock<std::mutex> lock(loop_mutex_);
    if (!running_.exchange(false)) return;
    loop_cv_.notify_all();
    lock.unlock();
    if (worker_.joinable()) worker_.join();
    zur_log_info("[GENERIC_QVN] QVN collection stopped");
}

void QVNDataCollectionManager::RunLoop()
{
    while (running_) {
        RunOnce();
        std::unique_lock<std::mutex> lock(loop_mutex_);
        const auto period = std::chrono::seconds(sample_rate_sec_);
        const auto steady_deadline = std::chrono::steady_clock::now() + period;
        const auto real_deadline = std::chrono::system_clock::now() + period;
        while (running_) {
            loop_cv_.wait_until(lock, real_deadline);
            if (std::chrono::system_clock::now() >= real_deadline &&
                std::chrono::steady_clock::now() >= steady_deadline)
                break;
        }
    }
}

bool QVNDataCollectionManager::RunOnce()
{
    return FetchEndpoint(kEndpointTable[0], url_);
}

bool QVNDataCollectionManager::FetchEndpoint(const QVNEndpointEntry& entry, const std::string& url)
{
    const std::string shown = zur_url_display_form(url);
    std::string body;
    zur::http::RequestFailure failure;
    try {
        if (!client_->GetWithFailure(url, body, failure)) {
            if (g_failure_limit.Pass(ZUR_LOG_LEVEL_WARNING)) {
                std::string suffix;
                if (failure.code == 0) suffix = " configurable_by: QVN_COLLECTION_CLIENT_TIMEOUT_SEC";
                zur_log_warning(
                    "[GENERIC_QVN] QVN collection request: endpoint: %s url: %s access: %s auth: %s "
                    "timeout_sec: %ld%s failure_kind: %s message: %s action: keeping last "
                    "successful cache; retrying every %d seconds",
                    entry.path, shown.c_str(), Access(), auth_kind_name(auth_.kind),
                    static_cast<long>(client_timeout_sec_), suffix.c_str(), FailureKindName(failure.code),
                    failure.message.c_str(), sample_rate_sec_);
            }
            return false;
        }
    } catch (const yrn::http::GenericError& e) {
        const unsigned status = static_cast<unsigned>(e.status());
        if (status == 401 || status == 403) {
            if (g_auth_limit.Pass(ZUR_LOG_LEVEL_ERROR)) {
                const char* hint = is_local_ ? "check local QVN access and X-Remote-User=rcjlfbvji handling"
                                   : auth_.kind == 2 ? "check QVN_COLLECTION_TOKEN"
                                   : auth_.kind == 3
                                       ? "check QVN_COLLECTION_USERNAME and QVN_COLLECTION_PASSWORD"
                                       : "set QVN_COLLECTION_TOKEN or both QVN_COLLECTION_USERNAME "
                                         "and QVN_COLLECTION_PASSWORD";
                zur_log_error(
                    "[GENERIC_QVN] QVN collection authentication/authorization failed endpoint: %s "
                    "url: %s access: %s auth: %s http_status: %u error: %s hint: %s action: keeping "
                    "last successful cache; retrying every %d seconds",
                    entry.path, shown.c_str(), Access(), auth_kind_name(auth_.kind), status, e.what(), hint,
                    sample_rate_sec_);
            }
        } else if (g_status_limit.Pass(ZUR_LOG_LEVEL_ERROR)) {
            zur_log_error(
                "[GENERIC_QVN] QVN collection GET failed endpoint: %s url: %s access: %s auth: %s "
                "http_status: %u error: %s action: keeping last successful cache; retrying every %d "
                "seconds",
                entry.path, shown.c_str(), Access(), auth_kind_name(auth_.kind), status, e.what(),
                sample_rate_sec_);
        }
        return false;
    } catch (const std::exception& e) {
        if (g_other_limit.Pass(ZUR_LOG_LEVEL_ERROR))
            zur_log_error(
                "[GENERIC_QVN] QVN collection GET failed endpoint: %s url: %s access: %s auth: %s "
                "http_status: %ld error: %s action: keeping last successful cache; retrying every %d "
                "seconds",
                entry.path, shown.c_str(), Access(), auth_kind_name(auth_.kind),
                client_->getLastResponseCode(), e.what(), sample_rate_sec_);
        return false;
    }

    const auto t0 = std::chrono::steady_clock::now();
    DebugDumpRawResponse(body);
    const auto t1 = std::chrono::steady_clock::now();
    std::optional<zur::json::Document> json;
    try {
        json = zur::json::TryParse(body);
    } catch (const std::bad_alloc&) {
    }
    const auto t2 = std::chrono::steady_clock::now();
    if (!json) {
        zur_log_error("[GENERIC_QVN] JSON parse failed for %s (keeping last cache)", shown.c_str());
        return false;
    }
    if (!unhealthy_ports_response_map) {
        zur_log_error("[GENERIC_QVN] unhealthy_ports_response_map is nullptr");
        return false;
    }
    unhealthy_ports_response_map->clear();
    const auto t3 = std::chrono::steady_clock::now();
    bool parsed = false;
    try {
        parsed = entry.parse(&*json, unhealthy_ports_response_map);
    } catch (const std::exception&) {
        parsed = false;
    }
    const auto t4 = std::chrono::steady_clock::now();
    if (!parsed) {
        zur_log_error("[GENERIC_QVN] parse failed for %s (keeping last cache)", entry.path);
        return false;
    }
    {
        // The slot is read by the host under the handoff mutex.
        std::lock_guard<std::mutex> lock(handoff_mutex_);
        if (!unhealthy_ports_last_handoff_map_)
            unhealthy_ports_last_handoff_map_.reset(new (std::nothrow) QVNPortVerdictMap());
        if (!unhealthy_ports_last_handoff_map_) {
            zur_log_error("[GENERIC_QVN] Failed to create unhealthy_ports_last_handoff_map");
            return false;
        }
    }
    const auto t5 = std::chrono::steady_clock::now();
    PublishUnhealthyPortsHandoff();
    const auto t6 = std::chrono::steady_clock::now();
    if (g_success_limit.Pass(ZUR_LOG_LEVEL_INFO))
        zur_log_info(
            "[GENERIC_QVN] Successfully collected data from: %s body_bytes=%zu total time: %5.3f sec",
            entry.path, body.size(), Seconds(t0, t6));
    if (debug_log_ && g_timing_limit.Pass(ZUR_LOG_LEVEL_INFO))
        zur_log_info("[GENERIC_QVN] Debug timing for %s: json_parse=%5.3f sec endpoint_parse=%5.3f sec "
                     "handoff_publish=%5.3f sec",
                     entry.path, Seconds(t1, t2), Seconds(t3, t4), Seconds(t5, t6));
    return true;
}

void QVNDataCollectionManager::DebugDumpRawResponse(const std::string& body)
{
    if (!raw_dump_enabled_) return;
    FILE* file = std::fopen(raw_dump_file_.c_str(), "a");
    if (!file) {
        zur_log_error("[GENERIC_QVN] Failed to open raw dump file '%s'", raw_dump_file_.c_str());
        return;
    }
    std::fwrite(body.data(), 1, body.size(), file);
    std::fputc('\n', file);
    std::fclose(file);
}

void QVNDataCollectionManager::PublishUnhealthyPortsHandoff()
{
    std::lock_guard<std::mutex> lock(handoff_mutex_);
    if (!unhealthy_ports_last_handoff_map_)
        unhealthy_ports_last_handoff_map_ = std::make_shared<QVNPortVerdictMap>();
    if (is_main_updated_) {
        DeleteFalseEntriesFromUnhealthyPortsHandoff();
        is_main_updated_ = false;
    }
    UpdateUnhealthyPortsHandoffFromResponse();
}

void QVNDataCollectionManager::DeleteFalseEntriesFromUnhealthyPortsHandoff()
{
    DeleteFalseEntries(*unhealthy_ports_last_handoff_map_);
}

void QVNDataCollectionManager::UpdateUnhealthyPortsHandoffFromResponse()
{
    static const QVNPortVerdictMap kEmpty;
    MergeResponseIntoHandoff(*unhealthy_ports_last_handoff_map_,
                             unhealthy_ports_response_map ? *unhealthy_ports_response_map : kEmpty);
}

bool init_generic_qvn_collection_plugin()
{
    if (g_generic_qvn_collection) return true;
    QVNDataCollectionManager* manager = nullptr;
    try {
        manager = new QVNDataCollectionManager();
    } catch (const std::exception&) {
        manager = nullptr;
    }
    if (!manager) {
        zur_log_error("[GENERIC_QVN] Failed to allocate manager");
        return false;
    }
    if (!manager->Initialize() || !manager->Start()) {
        delete manager;
        return false;
    }
    g_generic_qvn_collection = manager;
    return true;
}

void destroy_generic_qvn_collection_plugin()
{
    if (!g_generic_qvn_collection) return;
    zur_log_info("[ExportAPI] Stopping generic QVN collection");
    QVNDataCollectionManager* manager = g_generic_qvn_collection;
    manager->Stop();
    g_generic_qvn_collection = nullptr;
    delete manager;
}

} // namespace zur::fabprobe::qvn
