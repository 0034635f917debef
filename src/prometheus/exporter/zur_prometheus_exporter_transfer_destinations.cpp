// Destinations of the telemetry transfer among telemetry instances, set by
// peers over the management interface. Nothing is kept in the exporter:
// the commands write keys of the host's environment storage, which the
// transfer sender of the same process reads.

#include <atomic>
#include <cctype>
#include <cstdio>
#include <ctime>
#include <optional>
#include <sstream>
#include <stdexcept>

#include "common/zur_env.h"
#include "common/zur_env_storage.h"
#include "common/zur_json.h"
#include "common/zur_log.h"
#include "common/zur_rate_limit.h"
#include "common/zur_timestamp.h"
#include "http/http_error.h"
#include "metadata/zur_metadata_labels.h"
#include "prometheus/exporter/zur_prometheus_exporter.h"
#include "prometheus/exporter/zur_prometheus_statistics.h"

namespace {

constexpr const char* kInstances = "LIST_OF_IPS_AND_PORTS_OF_OTHER_TELEM_INSTANCES";
constexpr const char* kReceiverHosts = "ZUR_DT_UDP_RECEIVER_HOST_CSV";
constexpr const char* kReceiverCtrl = "ZUR_DT_RECEIVER_CTRL_HOST_CSV";

// set_dt_destination requests counted for ZUR_DT_TEST_FAIL_EVERY_N.
std::atomic<int> g_testCounter{0};

zur::common::RateLimit g_setenvLine;
zur::common::RateLimit g_timestampLine;
zur::common::RateLimit g_timeLine;

// An unsigned decimal integer, whole text.
uint64_t parseUnsignedDecimal(const std::string& text)
{
    if (text.empty()) throw std::invalid_argument("not an unsigned decimal integer");
    uint64_t value = 0;
    for (unsigned char c : text) {
        if (!std::isdigit(c)) throw std::invalid_argument("not an unsigned decimal integer");
        const uint64_t digit = c - '0';
        if (value > (UINT64_MAX - digit) / 10) throw std::out_of_range("out of range");
        value = value * 10 + digit;
    }
    return value;
}

struct TelemInstances {
    std::optional<std::string> primary;
    std::optional<std::string> primaryCtrl;
    std::optional<std::string> instances;
};

// A POST names the three values as string members of a JSON object, as a
// GET names them as parameters; other members are ignored.
TelemInstances fromBody(const std::string& body)
{
    const char* refused = "Invalid set_telem_instances body: expected a JSON object whose members 'primary', "
                          "'primary_ctrl' and 'instances' are strings";
    std::optional<zur::json::Document> parsed = zur::json::TryParse(body);
    if (!parsed || !parsed->is_object()) throw yrn::http::ErrorBadRequest(refused);
    TelemInstances values;
    auto take = [&](const char* name, std::optional<std::string>& into) {
        auto it = parsed->find(name);
        if (it == parsed->end()) return;
        if (!it->is_string()) throw yrn::http::ErrorBadRequest(refused);
        into = it->get<std::string>();
    };
    take("primary", values.primary);
    take("primary_ctrl", values.primaryCtrl);
    take("instances", values.instances);
    return values;
}

void memberLine(std::ostream& out, const char* name, const std::string& value, bool comma = true)
{
    out << "  \"" << name << "\": \"" << FlatJsonBuilder::escape(value) << '"' << (comma ? "," : "") << '\n';
}

} // namespace

void PrometheusExporter::setenvWithTimeTracking(const std::string& key, const std::string& value)
{
    zur_env_storage_set(key.c_str(), value.c_str());
    if (g_setenvLine.Pass(ZUR_LOG_LEVEL_DEBUG))
        zur_log_debug("setenvWithTimeTracking: setenv(%s, %s)", key.c_str(), value.c_str());
    setTimeInEnv(key + "_UPDATE_TIME");
}

void PrometheusExporter::setTimeInEnv(const std::string& key)
{
    const time_t now = std::time(nullptr);
    const std::string seconds = std::to_string(static_cast<long long>(now));
    const std::string timestampKey = key + "_TIMESTAMP";
    zur_env_storage_set(timestampKey.c_str(), seconds.c_str());
    if (g_timestampLine.Pass(ZUR_LOG_LEVEL_DEBUG))
        zur_log_debug("setTimeInEnv: setenv(%s, %s)", timestampKey.c_str(), seconds.c_str());
    char text[64] = "";
    struct tm local;
    if (localtime_r(&now, &local) && std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &local) == 0)
        text[0] = '\0';
    zur_env_storage_set(key.c_str(), text);
    if (g_timeLine.Pass(ZUR_LOG_LEVEL_DEBUG))
        zur_log_debug("setTimeInEnv: setenv(%s, %s)", key.c_str(), text);
}

void PrometheusExporter::handleSetDtDestinationRequest(const yrn::http::Parameters& params, std::ostream& out)
{
    zur_log_info("Received set_dt_destination request");

    bool simulated = false;
    int every = 0;
    const char* everyText = zur_getenv("ZUR_DT_TEST_FAIL_EVERY_N");
    if (everyText && std::sscanf(everyText, "%d", &every) == 1 && every >= 1) {
        const int count = ++g_testCounter;
        if (count < every) {
            zur_log_info("TEST MODE: Request counter: %d/%d", count, every);
        } else {
            zur_log_warning("TEST MODE: Simulating MD5 mismatch (request #%d)", count);
            g_testCounter = 0;
            simulated = true;
        }
    }

    std::string hosts, receiverCtrl, id, configMd5, metadataMd5, ts;
    for (const auto& param : params) {
        zur_log_info("Parameter: %s = %s", param.name.c_str(), param.value.c_str());
        if (param.name == "hosts")
            hosts = param.value;
        else if (param.name == "receiver_ctrl")
            receiverCtrl = param.value;
        else if (param.name == "id")
            id = param.value;
        else if (param.name == "config_md5")
            configMd5 = param.value;
        else if (param.name == "metadata_md5")
            metadataMd5 = param.value;
        else if (param.name == "ts")
            ts = param.value;
    }
    for (const auto& [value, text] : {std::pair{&configMd5, "Missing required parameter: config_md5"},
                                      std::pair{&metadataMd5, "Missing required parameter: metadata_md5"}}) {
        if (value->empty()) {
            zur_log_error("%s", text);
            throw yrn::http::ErrorBadRequest(text);
        }
    }

    std::string localMd5;
    try {
        std::string configText;
        getEnvConfigFileMd5(configText, localMd5);
        zur_log_info("Local config file MD5: %s", localMd5.c_str());
        zur_log_info("Received config file MD5: %s", configMd5.c_str());
    } catch (const std::exception& e) {
        zur_log_error("Failed to get local config file MD5: %s", e.what());
        FlatJsonBuilder(out)
            .add("status", "error")
            .add("message", "Failed to get local config file MD5")
            .add("error", std::string(e.what()))
            .write(false);
        return;
    }
    if (simulated || configMd5 != localMd5) {
        zur_log_info("Config file MD5 mismatch. Received: %s, Local: %s%s", configMd5.c_str(),
                     localMd5.c_str(), simulated ? " (SIMULATED)" : "");
        FlatJsonBuilder(out)
            .add("status", "error")
            .add("message", "Config file MD5 mismatch")
            .add("received_md5", configMd5)
            .add("local_md5", localMd5)
            .write(false);
        return;
    }
    zur_log_debug("Config file MD5 validation successful - MD5 hashes match");
    // Cleared only once the request is known good: a refused request
    // changes nothing.
    setenvWithTimeTracking(kInstances, "");
    if (hosts.empty())
        zur_log_warning("No hosts value provided in the request - clearing ZUR_DT_UDP_RECEIVER_HOST_CSV");
    setenvWithTimeTracking(kReceiverHosts, hosts);
    setenvWithTimeTracking(kReceiverCtrl, receiverCtrl);
    std::string localMetadataMd5;
    if (metadataStorage_) {
        metadataStorage_->setDtConfig(receiverCtrl, id);
        localMetadataMd5 = metadataStorage_->getMD5(metadataMd5);
    }

    const uint64_t now = zur_take_timestamp();
    FlatJsonBuilder answer(out);
    answer.add("status", "success")
        .add("message", "DT destination set successfully")
        .add("config_md5", localMd5)
        .add("hosts", hosts)
        .add("receiver_ctrl", receiverCtrl)
        .add("id", id)
        .add("received_metadata_md5", metadataMd5)
        .add("local_metadata_md5", localMetadataMd5);
    if (!ts.empty()) answer.add("ts", ts);
    answer.add("current_ts", now);
    if (!ts.empty()) {
        try {
            const uint64_t sent = parseUnsignedDecimal(ts);
            const std::string diff = std::to_string(static_cast<int64_t>(now - sent));
            answer.addRaw("ts_diff", diff);
            setenvWithTimeTracking("ZUR_DT_TS_DIFF", diff);
        } catch (const std::exception& e) {
            zur_log_warning("Failed to parse ts value '%s': %s", ts.c_str(), e.what());
        }
    }
    answer.write(false);
    zur_log_info("Set DT destination request processed successfully");
}

void PrometheusExporter::handleSetHttpProxyRequest(const yrn::http::Parameters& params, std::ostream& out)
{
    zur_log_info("Received set_http_proxy request");
    std::optional<std::string> url;
    for (const auto& param : params) {
        zur_log_info("Parameter: %s = %s", param.name.c_str(), param.value.c_str());
        if (param.name == "url") url = param.value;
    }
    if (!url) {
        zur_log_error("Missing required parameter: url");
        throw yrn::http::ErrorBadRequest("Missing required parameter: url (format: host:port)");
    }
    zur_env_storage_set(kReceiverHosts, url->c_str());
    if (!url->empty()) {
        zur_env_storage_set("ZUR_DT_RESEND_SCHEMAS", "1");
        zur_log_info("Set ZUR_DT_RESEND_SCHEMAS=1 to trigger schema re-send");
        zur_log_info("Updated ZUR_DT_UDP_RECEIVER_HOST_CSV to: %s", url->c_str());
    } else {
        zur_env_storage_set("ZUR_DT_RESEND_SCHEMAS", "0");
        zur_log_info("URL is empty - clearing ZUR_DT_UDP_RECEIVER_HOST_CSV to stop forwarding");
    }
    FlatJsonBuilder(out)
        .add("status", "success")
        .add("message", url->empty() ? "DT forwarding stopped" : "DT receiver destination updated")
        .add("url", *url)
        .write(false);
    zur_log_info("Set http_proxy request processed successfully");
}

void PrometheusExporter::handleSetTelemInstancesRequest(const yrn::http::Parameters& params,
                                                        const std::string& method, const std::string& body,
                                                        std::ostream& out)
{
    zur_log_debug("Received set_telem_instances request via %s method", method.c_str());
    const bool get = method == "GET";
    TelemInstances values;
    if (get) {
        for (const auto& param : params) {
            if (param.name == "primary") {
                values.primary = param.value;
                zur_log_debug("Primary parameter received: '%s'", param.value.c_str());
            } else if (param.name == "primary_ctrl") {
                values.primaryCtrl = param.value;
                zur_log_debug("Primary_ctrl parameter received: '%s'", param.value.c_str());
            } else if (param.name == "instances") {
                values.instances = param.value;
                zur_log_debug("Instances parameter received: '%s'", param.value.c_str());
            }
        }
    } else {
        values = fromBody(body); // refused before anything is written or stored
    }
    const std::string primary = values.primary.value_or("");
    zur_log_info("set_telem_instances request via %s method: primary='%s', primary_ctrl='%s', instances='%s'",
                 method.c_str(), primary.c_str(), values.primaryCtrl.value_or("").c_str(),
                 values.instances.value_or("").c_str());

    // Peers' values are escaped, so the answer stays JSON whatever they hold.
    std::ostringstream answer;
    answer << "{\n";
    memberLine(answer, "status", "success");
    memberLine(answer, "message", "Telemetry instances request received via " + method + " method");
    if (get) {
        answer << "  \"received_parameters\": {\n";
        for (size_t i = 0; i < params.size(); ++i) {
            if (i) answer << ",\n";
            answer << "    \"" << FlatJsonBuilder::escape(params[i].name) << "\": \""
                   << FlatJsonBuilder::escape(params[i].value) << '"';
        }
        answer << "\n  },\n";
    } else {
        memberLine(answer, "request_body", body);
    }
    if (values.primary) {
        memberLine(answer, "updated", kReceiverHosts);
        memberLine(answer, "value", primary);
        if (primary.empty()) memberLine(answer, "action", "stopped collecting (primary cleared)");
    }
    if (values.primaryCtrl) {
        memberLine(answer, "updated_ctrl", kReceiverCtrl);
        memberLine(answer, "value_ctrl", *values.primaryCtrl);
    }
    const bool listChanged = primary.empty() || values.instances.has_value();
    const std::string listValue = primary.empty() ? std::string() : values.instances.value_or("");
    if (listChanged) {
        memberLine(answer, "updated_env_var", kInstances);
        memberLine(answer, "env_var_value", listValue, false);
    } else {
        memberLine(answer, "warning", "No instances parameter provided");
        memberLine(answer, "expected_format_get",
                   "?primary=host1:port1&instances=host1:port1,host2:port2,host3:port3");
        answer << "  \"expected_format_post\": \"{\\\"primary\\\": \\\"host1:port1\\\", "
                  "\\\"instances\\\": \\\"host2:port1,host3:port2,host4:port3\\\"}\"\n";
    }
    answer << "}";
    out << answer.str();

    if (values.primary) {
        setenvWithTimeTracking(kReceiverHosts, primary);
        zur_log_debug("Updated %s to: '%s'", kReceiverHosts, primary.c_str());
    }
    if (values.primaryCtrl) {
        setenvWithTimeTracking(kReceiverCtrl, *values.primaryCtrl);
        zur_log_debug("Updated %s to: '%s'", kReceiverCtrl, values.primaryCtrl->c_str());
    }
    if (primary.empty()) {
        setenvWithTimeTracking(kInstances, "");
        zur_log_debug("LIST_OF_IPS_AND_PORTS_OF_OTHER_TELEM_INSTANCES cleared");
    } else if (values.instances) {
        setenvWithTimeTracking(kInstances, *values.instances);
        zur_log_debug("Updated LIST_OF_IPS_AND_PORTS_OF_OTHER_TELEM_INSTANCES to: '%s'",
                      values.instances->c_str());
    } else {
        zur_log_debug("No instances parameter provided in the %s request", method.c_str());
    }
    zur_log_debug("Set telemetry instances request processed");
}
