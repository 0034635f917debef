// The management dispatch: "/management/*" (text) and "/json/management/*"
// (JSON) parsed into command words, checked by method, gated by the access
// check for the commands that change state, and handed to their handlers.
// No state of its own; the handlers lock what they touch.

#include <sstream>
#include <strings.h>

#include "common/zur_convert.h"
#include "common/zur_log.h"
#include "common/zur_timestamp.h"
#include "http/http_error.h"
#include "http/router.h"
#include "prometheus/exporter/zur_prometheus_exporter.h"
#include "prometheus/exporter/zur_prometheus_statistics.h"
#include "serializers/zur_fast_json_serializer.h"

namespace {

using Words = std::vector<std::string>;

Words SplitWords(const std::string& path, size_t drop)
{
    Words words;
    std::string word;
    std::istringstream in(path);
    while (std::getline(in, word, '/'))
        if (!word.empty()) words.push_back(word);
    words.erase(words.begin(), words.begin() + std::min(drop, words.size()));
    return words;
}

[[noreturn]] void NotApplicable(const std::string& method, const std::string& path)
{
    throw yrn::http::ErrorMethodNotAllowed("Method '" + method + "' is not applicable to the endpoint '" +
                                           path + "'");
}

[[noreturn]] void NoHandler(const std::string& method, const std::string& path)
{
    throw yrn::http::ErrorNotFound("No handler found for the " + method + " '" + path + "'");
}

[[noreturn]] void NotAllowed(const std::string& method, const std::string& path)
{
    throw yrn::http::ErrorMethodNotAllowed("Method '" + method + "' is not allowed for endpoint '" + path +
                                           "'");
}

bool IsSetType(const std::string& word)
{
    return isDataSetTypeName(word);
}

// The commands that end the process, replace its configuration, redirect
// its telemetry or change its cached data and files.
bool IsGated(const Words& w, const std::string& method)
{
    if (w.empty()) return false;
    const std::string& c = w[0];
    if (c == "config_file" || c == "start" || c == "pause" || c == "restart" || c == "kill" ||
        c == "set_dt_destination" || c == "set_http_proxy" || c == "set_telem_instances")
        return true;
    if (c == "key_value") return method == "POST" || method == "DELETE";
    if (c == "data") {
        if (method == "DELETE") return true;
        return method == "POST" && w.size() >= 2 && w[1] == "cache";
    }
    if (c == "data_set_cache") return method == "DELETE";
    if (IsSetType(c)) return w.size() == 2 && (method == "POST" || method == "PUT" || method == "DELETE");
    if (c == "sample_rate") return method == "POST";
    if (c == "metadata") return method == "POST" && w.size() == 2 && w[1] == "contents";
    return false;
}

const std::string* FindHeader(const yrn::http::Parameters& headers, const char* name)
{
    for (const auto& header : headers)
        if (strcasecmp(header.name.c_str(), name) == 0) return &header.value;
    return nullptr;
}

std::string Pad(const std::string& text, size_t width)
{
    return text.size() >= width ? text : text + std::string(width - text.size(), ' ');
}

} // namespace

void PrometheusExporter::checkManagementAccess(const yrn::http::RouterRequest& request)
{
    if (!managementAccess_.allows(request.client_id)) {
        const std::string client = zur::prometheus::ManagementAccess::ClientAddress(request.client_id);
        const uint64_t now = zur_take_timestamp();
        uint64_t last = lastAccessWarning_.load();
        if ((last == 0 || now - last >= 10000000) && lastAccessWarning_.compare_exchange_strong(last, now))
            zur_log_warning(
                "[Prometheus Exporter] refused management request %s %s from client '%s' (not in %s)",
                request.method.c_str(), request.path.c_str(), client.c_str(),
                zur::prometheus::ManagementAccess::kSettingName);
        throw yrn::http::GenericError(boost::beast::http::status::forbidden,
                                      "Management access is not allowed for client '" + client + "'");
    }
    if (zur::prometheus::IsCrossSiteRequest(FindHeader(request.headers, "Sec-Fetch-Site"),
                                            FindHeader(request.headers, "Origin"),
                                            FindHeader(request.headers, "Host")))
        throw yrn::http::GenericError(boost::beast::http::status::forbidden,
                                      "Cross-site management requests are not allowed");
}

void PrometheusExporter::logManagementAccess(const std::string& endpoint) const
{
    const char* name = zur::prometheus::ManagementAccess::kSettingName;
    zur_log_info("[Prometheus Exporter] management commands that change state are allowed for %s='%s'", name,
                 managementAccess_.text().c_str());
    if (managementAccess_.allowsAll() && !zur::prometheus::IsLocalEndpoint(endpoint))
        zur_log_warning("[Prometheus Exporter] every client that reaches %s may end the process, replace its "
                        "configuration and redirect its telemetry; set %s to narrow it",
                        endpoint.c_str(), name);
}

void PrometheusExporter::processManagementRequest(const std::string& path,
                                                  const yrn::http::Parameters& params,
                                                  const std::string& method, const std::string& body,
                                                  std::ostream& out, const yrn::http::RouterRequest* request)
{
    const Words w = SplitWords(path, 1);
    if (request && IsGated(w, method)) checkManagementAccess(*request);
    const bool get = method == "GET";
    auto getOnly = [&] {
        if (!get) NotApplicable(method, path);
    };

    if (w.empty()) {
        getOnly();
        listAllManagementCommands(out);
        return;
    }
    if (w[0] == "env") {
        out << (w.size() == 2 ? printEnvironmentVariable(w[1]) : printEnvironment()) << "\n";
        return;
    }
    if (w[0] == "data" && !(w.size() >= 2 && w[1] == "cache")) {
        printData(w.size() == 2 ? w[1] : std::string(), method, path, out);
        return;
    }
    if (processKeyValueQueueRequest(w, method, params, body, out)) return;
    if (processTelemetryManagerRequest(w, method, body, out)) return;
    if (processProviderStatisticsRequest(w, method, out)) return;
    if (processExporterStatisticsRequest(w, method, out)) return;

    auto& files = counterSetStorage_.fileManager;
    if (w.size() == 1) {
        const std::string& c = w[0];
        if (c == "all_configs") {
            getOnly();
            out << serializeFileInfoToText(files.listAllSetFiles()) << "\n";
        } else if (c == "data_set_cache") {
            if (method != "DELETE") NotApplicable(method, path);
            deleteDataSetCache(out);
        } else if (c == "statistics") {
            getOnly();
            printPtStatistics(out);
        } else if (IsSetType(c)) {
            getOnly();
            out << serializeFileInfoToText(files.listSetFiles(zur::prometheus::parseDataSetType(c))) << "\n";
        } else if (c == "config_file") {
            if (get)
                printConfigFile(out);
            else if (method == "POST")
                receiveConfigFile(body, params, out, request ? request->client_id : std::string());
            else
                NotApplicable(method, path);
        } else if (c == "lookup_tables") {
            getOnly();
            counterSetStorage_.printLookup(out);
        } else if (c == "start") {
            prepareManagementStateRequest(MANAGED_QVNT_RUNNING);
        } else if (c == "pause") {
            prepareManagementStateRequest(MANAGED_QVNT_PAUSED);
        } else if (c == "restart") {
            getOnly();
            if (!params.empty()) updateLaunchFabsweepConfig(params, out);
            prepareManagementStateRequest(MANAGED_QVNT_RESTARTING);
        } else if (c == "schema") {
            getOnly();
            printSchemaManagementRequest(params, out);
        } else if (c == "set_dt_destination") {
            getOnly();
            handleSetDtDestinationRequest(params, out);
        } else if (c == "set_http_proxy") {
            getOnly();
            handleSetHttpProxyRequest(params, out);
        } else if (c == "set_telem_instances") {
            if (!get && method != "POST") NotApplicable(method, path);
            handleSetTelemInstancesRequest(params, method, body, out);
        } else if (c == "version") {
            getOnly();
            out << zur_version_string() << "\n";
        } else if (c == "indexes") {
            getOnly();
            zur::data::FastJsonSerializer(false, false, false, false, nullptr, out)
                .serializeIndexFieldValues(aggregateIndexValues());
        } else if (c == "type_names") {
            getOnly();
            dumpAllTypeNames(out);
        } else if (c == "start_time") {
            getOnly();
            printStartTime(out);
        } else if (c == "sample_rate") {
            handle_sample_rate(method, out, "");
        } else if (c == "dt_statistics") {
            getOnly();
            handle_dt_statistics(out);
        } else if (c == "gpu_info") {
            getOnly();
            printGpuInfo(out);
        } else if (c == "help") {
            getOnly();
            listAllManagementCommands(out);
        } else {
            NoHandler(method, path);
        }
        return;
    }
    if (w.size() == 2) {
        if (IsSetType(w[0])) {
            try {
                const auto type = zur::prometheus::parseDataSetType(w[0]);
                const zur::prometheus::DataSetName name(w[1]);
                if (get) {
                    printDataSetFile(name, type, out);
                } else if (method == "POST") {
                    createDataSetFile(name, type, params, body, out);
                } else if (method == "PUT") {
                    updateDataSetFile(name, type, params, body, out);
                    out << " ";
                    deleteDataSetCache(out);
                } else if (method == "DELETE") {
                    deleteDataSetFile(name, type, out);
                } else {
                    NotApplicable(method, path);
                }
            } catch (const std::invalid_argument& e) {
                throw yrn::http::ErrorBadRequest(e.what());
            }
        } else if (w[0] == "metadata") {
            handle_metadata(w[1], method, body, out);
        } else if (w[0] == "sample_rate") {
            handle_sample_rate(method, out, w[1]);
        } else if (w[0] == "data" && w[1] == "cache") {
            handle_cache(method, out, "");
        } else if (w[0] == "cache") {
            NoHandler(method, path);
        } else {
            NotApplicable(method, path);
        }
        return;
    }
    if (w.size() == 3) {
        if (w[0] == "data" && w[1] == "cache") {
            handle_cache(method, out, w[2]);
            return;
        }
        NotApplicable(method, path);
    }
    NoHandler(method, path);
}

void PrometheusExporter::processJsonManagementRequest(const std::string& path,
                                                      const yrn::http::Parameters& params,
                                                      const std::string& method, const std::string& body,
                                                      std::ostream& out,
                                                      const yrn::http::RouterRequest* request)
{
    const Words w = SplitWords(path, 2);
    if (request && IsGated(w, method)) checkManagementAccess(*request);
    if (processTelemetryManagerRequest(w, method, body, out)) return;
    if (processKeyValueQueueRequest(w, method, params, body, out)) return;
    if (w.empty()) NoHandler(method, path);
    const bool get = method == "GET";
    auto getOnly = [&] {
        if (!get) NotAllowed(method, path);
    };
    auto& files = counterSetStorage_.fileManager;
    const std::string& c = w[0];
    if (c == "data") {
        if (method == "DELETE") {
            deleteAllSourceData();
            return;
        }
        if (w.size() != 2 || w[1] != "indexes" || !get) NotAllowed(method, path);
        zur::data::FastJsonSerializer(false, false, false, false, nullptr, out)
            .serializeIndexFieldValues(aggregateIndexValues());
    } else if (c == "data_set_cache") {
        if (method != "DELETE") NotAllowed(method, path);
        deleteDataSetCache(out);
    } else if (c == "schema") {
        getOnly();
        printSchemaManagementRequest(params, out);
    } else if (c == "version") {
        getOnly();
        FlatJsonBuilder(out).add("version", zur_version_string()).write(true);
    } else if (c == "statistics") {
        getOnly();
        printJsonStatistics(out);
    } else if (c == "lookup_tables") {
        getOnly();
        counterSetStorage_.printJsonLookup(out);
    } else if (c == "env") {
        if (w.size() == 2)
            printJsonEnvironmentVariable(w[1], out);
        else
            printJsonEnvironment(out);
    } else if (c == "all_configs") {
        getOnly();
        out << serializeFileInfoToJson(files.listAllSetFiles());
    } else if (IsSetType(c)) {
        getOnly();
        out << serializeFileInfoToJson(files.listSetFiles(zur::prometheus::parseDataSetType(c)));
    } else if (c == "type_names") {
        getOnly();
        dumpAllTypeNames(out);
    } else if (c == "start_time") {
        getOnly();
        printStartTime(out);
    } else if (c == "dt_statistics") {
        getOnly();
        handle_dt_statistics(out);
    } else if (c == "gpu_info") {
        getOnly();
        printJsonGpuInfo(out);
    } else {
        throw yrn::http::ErrorNotFound("Requested JSON management command '" + path +
                                       "' is not implemented yet (method: " + method + ")");
    }
}

void PrometheusExporter::listAllManagementCommands(std::ostream& out)
{
    struct Row {
        const char* command;
        const char* method;
        const char* description;
    };
    // A null row is a group separator; an empty command or method is a
    // continuation.
    static const Row kRows[] = {
        {"/management", "GET", "Get this message"},
        {"/management/help", "GET", "Get this message (alias for /management)"},
        {nullptr, nullptr, nullptr},
        {"/management/key_value", "GET", "List history "},
        {"", "POST", "Add json data in format: {\"key\":\"$KEY\",\"value\": $JSON_OBJ}"},
        {"", "DELETE", "Delete history"},
        {"/management/key_value/$KEY?timestamp=$TS", "GET", "Get JSON value by key."},
        {"", "", "Optional: if timestamp in key_value history older than $TS, return {}"},
        {"/management/all_keys", "GET", "List all keys in key_value history"},
        {nullptr, nullptr, nullptr},
        {"/management/check_status", "GET", "Check telemetry status"},
        {"/management/start", "GET", "Start/resume paused to sample a full fabric"},
        {"/management/pause", "GET", "Pause running telemetry"},
        {"/management/restart", "GET",
         "Request to restart if this application was running as a part of IB telemetry"},
        {"", "", "Apply new config if query parameters set: xcset_name, sample_rate, http_port"},
        {nullptr, nullptr, nullptr},
        {"/management/statistics", "GET", "Get statistics counters"},
        {"/management/data", "DELETE", "Remove all data from the cache"},
        {"/management/data/info", "GET", "Get data from the cache"},
        {"/management/data/indexes", "GET", "Get index fields and values for data in the cache"},
        {"/management/data/cache", "GET", "Get cache status (enabled/disabled)"},
        {"/management/data/cache/(enable|disable)", "POST", "Enable or disable DataBlockCache bypass"},
        {nullptr, nullptr, nullptr},
        {"/management/all_configs", "GET", "List all set files"},
        {"/management/data_set_cache", "DELETE", "Remove all [c|f|x]set cache. Does not remove set files"},
        {"/management/(cset|fset|xcset)", "GET", "List [c|f|x]set files"},
        {"/management/(cset|fset|xcset)/$NAME", "GET", "List data set file content"},
        {"", "POST", "Create [c|f|x]set file with user content"},
        {"", "PUT", "Update [c|f|x]set file with user content"},
        {"", "DELETE", "Remove [c|f|x]set file and its cache"},
        {nullptr, nullptr, nullptr},
        {"/management/config_file", "GET", "Get telemetry config file"},
        {"", "POST", "Receive config file"},
        {nullptr, nullptr, nullptr},
        {"/management/lookup_tables", "GET", "List counters with lookup tables"},
        {nullptr, nullptr, nullptr},
        {"/management/metadata/status", "GET", "Get metadata status"},
        {"/management/metadata/contents", "GET", "Get metadata contents"},
        {"", "POST", "Receive metadata contents in JSON format:"},
        {nullptr, nullptr, nullptr},
        {"/management/env", "GET", "Get environment of running process"},
        {"/management/env/variable", "GET", "Get environment variable for running process"},
        {nullptr, nullptr, nullptr},
        {"/management/schema", "GET", "Get metadata for all schemas"},
        {"/management/schema?file=(true|false)", "GET",
         "If true, schemas are taken from files; Otherwise, from in-memory (default)"},
        {"/management/schema?pretty=(true|false)", "GET",
         "If true, pretty JSON printing is enabled; Otherwise, disabled (default)"},
        {"/management/schema?schema_id=(all|$ID)", "GET",
         "Get schema. 'all' will return all schemas; Otherwise, schema with id=$ID"},
        {nullptr, nullptr, nullptr},
    };
    // These groups keep their own indents.
    static const char* const kFixed[] = {
        "/management/set_dt_destination?hosts=LIST&config_md5=HASH&ts=TS   GET       Set distributed "
        "telemetry "
        "receiver hosts",
        "@64LIST format: host1:port1,host2:port2,host3:port3",
        "@64HASH: MD5 hash of sender's config file (required)",
        "@64TS: Timestamp value (optional)",
        "",
        "/management/set_http_proxy?url=HOST:PORT     GET    Set DT receiver destination for HTTP proxy mode",
        "@52For HA failover - sets ZUR_DT_UDP_RECEIVER_HOST_CSV",
        "@52IPv6 combined host:port uses [addr]:port in url=",
        "@52Use empty url= to stop forwarding",
        "",
        "/management/set_telem_instances?instances=LIST GET  Set telemetry instances list",
        "@42POST      Set telemetry instances list via JSON body",
        "@51LIST format: host1:port1,host2:port2; IPv6: [addr]:port",
        "@51POST JSON: {\"instances\": \"host1:port1,host2:port2\"}",
        "@51Set ZUR_DT_DISABLE_XMIT_ON_PRIMARY=true to suppress",
        "@51the primary's own UDP send while still acting as",
        "@51receiver/coordinator. Safe to set in shared config:",
        "@51only takes effect on the instance acting as primary.",
        "",
    };
    static const Row kTail[] = {
        {"/management/version", "GET", "Get version of the application"},
        {nullptr, nullptr, nullptr},
        {"/management/indexes", "GET", "Get index fields and values for all counters and events"},
        {"/management/type_names", "GET", "Get all event types and counter groups"},
        {nullptr, nullptr, nullptr},
        {"/management/start_time", "GET", "Get process start time in microseconds and datetime format"},
        {nullptr, nullptr, nullptr},
        {"/management/sample_rate", "GET", "Get current sample rate value"},
        {"/management/sample_rate/$RATE", "POST",
         "Set sample rate to $RATE (positive=seconds, negative=msec)"},
        {nullptr, nullptr, nullptr},
        {"/management/dt_statistics", "GET", "Get distributed telemetry defragmenter statistics (JSON)"},
        {nullptr, nullptr, nullptr},
        {"/management/gpu_info", "GET", "Get GPU UUID information from file (text or JSON)"},
        {"", "", "File path read from ZUR_PROMETHEUS_GEN_GPU_FILE environment"},
        {"", "", "variable"},
        {"/management/provider", "GET", "Get provider statistics"},
        {"/management/provider/$NAME", "GET", "Get specific provider runtime status"},
        {nullptr, nullptr, nullptr},
        {"/management/exporter", "GET", "Get statistics for all exporters (JSON)"},
        {"/management/exporter/$NAME", "GET", "Get specific exporter statistics (JSON)"},
        {nullptr, nullptr, nullptr},
    };
    std::string text = Pad("COMMAND", 42) + Pad("METHOD", 10) + "DESCRIPTION\n";
    text += std::string(40, '-') + "  " + std::string(7, '-') + "   " + std::string(73, '-') + "\n";
    auto rows = [&text](const auto& table) {
        for (const Row& row : table) {
            if (!row.command) {
                text += "\n";
                continue;
            }
            text += Pad(row.command, 42) + Pad(row.method, 10) + row.description + "\n";
        }
    };
    rows(kRows);
    for (const char* line : kFixed) {
        std::string item = line;
        if (item.size() > 3 && item[0] == '@') {
            text += std::string(std::stoul(item.substr(1, 2)), ' ') + item.substr(3);
        } else {
            text += item;
        }
        text += "\n";
    }
    rows(kTail);
    out << text;
}
