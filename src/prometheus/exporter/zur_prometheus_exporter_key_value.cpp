// The key-value store of the managed telemetry endpoint and the managed
// telemetry commands, as the management dispatch and the plain functions
// reach them. Every access to the store holds the key-value mutex.

#include <cstdlib>
#include <cstring>
#include <new>

#include "common/zur_convert.h"
#include "common/zur_log.h"
#include "http/http_error.h"
#include "prometheus/exporter/zur_prometheus_exporter.h"

namespace {

std::string noHandler(const std::string& method, const std::string& what)
{
    return "No handler found for the " + method + " '" + what + "'";
}

} // namespace

bool PrometheusExporter::processKeyValueQueueRequest(const std::vector<std::string>& words,
                                                     const std::string& method,
                                                     const yrn::http::Parameters& params,
                                                     const std::string& body, std::ostream& out)
{
    // Every management request is offered here; only ours take the lock.
    if (words.empty() || (words[0] != "key_value" && words[0] != "all_keys")) return false;
    std::lock_guard<std::mutex> lock(keyValueMutex_);
    KeyValueQueue& queue = *keyValueQueue_;
    if (words[0] == "all_keys") {
        if (method != "GET") throw yrn::http::ErrorMethodNotAllowed(noHandler(method, "all_keys"));
        queue.getKeys(out);
        return true;
    }
    if (method == "POST") {
        const KeyValueQueue::Outcome outcome = queue.setKeyValueToQueue(body);
        if (outcome.status == KeyValueQueue::Outcome::kRefused)
            throw yrn::http::ErrorBadRequest(outcome.reason);
        if (outcome.status == KeyValueQueue::Outcome::kOverLimit)
            throw yrn::http::ErrorPayloadSizeLimitExceeded(outcome.reason);
        return true;
    }
    if (method == "DELETE") {
        queue.clear();
        return true;
    }
    if (method != "GET") throw yrn::http::ErrorMethodNotAllowed(noHandler(method, "key_value"));
    if (words.size() == 1) {
        queue.getKeyValuesHistory(out);
        return true;
    }
    if (words.size() > 2) {
        std::string joined;
        for (const std::string& word : words)
            joined += (joined.empty() ? "" : "/") + word;
        throw yrn::http::ErrorNotFound(noHandler(method, joined));
    }
    const std::string& key = words[1];
    uint64_t requested = 0;
    for (const auto& param : params) {
        if (param.name != "timestamp") continue;
        if (!string_to_u64(param.value.c_str(), &requested))
            throw yrn::http::ErrorBadRequest("a non-negative integer value of query parameter 'timestamp' is "
                                             "expected, '" +
                                             param.value + "' given");
        break;
    }
    auto found = queue.values.find(key);
    if (found == queue.values.end()) {
        out << "{}\n";
        zur_log_debug("[Managed Telemetry Endpoint] no value found by key '%s'", key.c_str());
    } else if (found->second.timestamp == requested) {
        out << "{}\n";
        zur_log_debug("[Managed Telemetry Endpoint] no need to update data by key='%s' and ts=%lu",
                      key.c_str(), static_cast<unsigned long>(requested));
    } else {
        out << found->second.value << '\n';
        zur_log_debug("[Managed Telemetry Endpoint] found key-value pair key='%s' and ts=%lu (requested with "
                      "latest_received_ts=%lu)",
                      key.c_str(), static_cast<unsigned long>(found->second.timestamp),
                      static_cast<unsigned long>(requested));
    }
    return true;
}

bool PrometheusExporter::processTelemetryManagerRequest(const std::vector<std::string>& words,
                                                        const std::string& method, const std::string&,
                                                        std::ostream& out)
{
    if (words.size() != 1 || (words[0] != "check_status" && words[0] != "kill")) return false;
    std::lock_guard<std::mutex> lock(keyValueMutex_);
    if (words[0] == "kill") {
        zur_log_info("[Managed Telemetry Endpoint] received kill request");
        throw yrn::http::ErrorNotImplemented("Managed Telemetry command 'kill' is not yet implemented");
    }
    if (method != "GET")
        throw yrn::http::ErrorMethodNotAllowed("Managed Telemetry does not support method " + method +
                                               " 'check_status'");
    if (char* report = prepareCheckStatusRequest()) {
        out << report;
        std::free(report);
    }
    return true;
}

char* PrometheusExporter::getKeyValueData(const std::string& key, uint64_t timestamp)
{
    std::lock_guard<std::mutex> lock(keyValueMutex_);
    auto found = keyValueQueue_->values.find(key);
    // Only a newer value: the caller already has the one of its timestamp.
    if (found == keyValueQueue_->values.end() || timestamp >= found->second.timestamp) return nullptr;
    return strdup(found->second.value.c_str());
}

std::map<std::string, std::string>* PrometheusExporter::getKeyValueDataByPrefix(const std::string& prefix,
                                                                                uint64_t timestamp)
{
    std::lock_guard<std::mutex> lock(keyValueMutex_);
    std::map<std::string, std::string>* found = nullptr;
    try {
        found = new std::map<std::string, std::string>();
        for (auto it = keyValueQueue_->values.lower_bound(prefix);
             it != keyValueQueue_->values.end() && it->first.compare(0, prefix.size(), prefix) == 0; ++it)
            if (it->second.timestamp > timestamp) found->emplace(it->first, it->second.value);
    } catch (const std::bad_alloc& e) {
        delete found;
        zur_log_error("Failed to allocate KeyValueMap: %s", e.what());
        return nullptr;
    }
    return found;
}
