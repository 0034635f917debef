// Configuration reception and the managed state of a process run by its
// launcher: the environment configuration file's MD5, the reception that
// replaces the managed file and ends the process, the generator run of
// restart, the state entries published through the key-value store and
// check_status's report.

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <unistd.h>

#include "common/zur_child_process.h"
#include "common/zur_client.h"
#include "common/zur_env.h"
#include "common/zur_env_storage.h"
#include "common/zur_file_replace.h"
#include "common/zur_json.h"
#include "common/zur_log.h"
#include "common/zur_md5.h"
#include "common/zur_timestamp.h"
#include "http/http_error.h"
#include "prometheus/exporter/zur_prometheus_exporter.h"
#include "prometheus/exporter/zur_prometheus_statistics.h"

namespace {

std::string HexMd5(const std::string& text)
{
    char hex[33];
    zur_HexMD5(text.data(), text.size(), hex);
    return std::string(hex, 32);
}

// Local time as 14 digits, for the kept copies' names.
std::string Stamp()
{
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    char text[32] = "";
    if (localtime_r(&now, &local)) std::strftime(text, sizeof(text), "%Y%m%d%H%M%S", &local);
    return text;
}

bool ReadWholeFile(const std::string& path, std::string& text)
{
    try {
        std::ifstream file(path, std::ios::binary);
        if (!file) return false;
        text.assign(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
        return !file.bad();
    } catch (const std::ios_base::failure&) {
        return false; // a folder opens but cannot be read
    }
}

bool AllDigits(const std::string& text, size_t from)
{
    if (text.size() <= from) return false;
    for (size_t i = from; i < text.size(); ++i)
        if (text[i] < '0' || text[i] > '9') return false;
    return true;
}

// Digits only, 1 to 65535.
bool ValidPort(const std::string& text)
{
    if (!AllDigits(text, 0) || text.size() > 5) return false;
    const long value = std::strtol(text.c_str(), nullptr, 10);
    return value >= 1 && value <= 65535;
}

// An optional '-' and digits within 32 bits, not 0 (negative values are
// milliseconds).
bool ValidSampleRate(const std::string& text)
{
    const size_t from = !text.empty() && text[0] == '-' ? 1 : 0;
    if (!AllDigits(text, from) || text.size() - from > 10) return false;
    const long long value = std::strtoll(text.c_str(), nullptr, 10);
    return value != 0 && value >= INT32_MIN && value <= INT32_MAX;
}

// The raw wait status of the program run without a shell, -1 when it
// could not be started.
int RunProgram(const std::string& program, const std::vector<std::string>& arguments)
{
    zur::common::ChildSetup setup;
    setup.argv.push_back(program);
    setup.argv.insert(setup.argv.end(), arguments.begin(), arguments.end());
    zur::common::ChildProcess child;
    if (child.start(setup) != 0) return -1;
    return child.wait();
}

// The counter's text as an unsigned number kept in 32 bits; empty is 0.
uint32_t CounterU32(StatisticStorage& storage, const char* name)
{
    const std::string text = storage.getCounter(name, {});
    if (text.empty()) return 0;
    return static_cast<uint32_t>(std::strtoull(text.c_str(), nullptr, 10));
}

bool CounterDouble(StatisticStorage& storage, const char* name,
                   const std::map<std::string, std::string>& labels, double& value)
{
    const std::string text = storage.getCounter(name, labels);
    if (text.empty()) return false;
    value = std::strtod(text.c_str(), nullptr);
    return true;
}

const char* StateWord(unsigned state)
{
    switch (state) {
    case 0: return "down";
    case 1: return "initializing";
    case 2: return "running";
    case 3: return "paused";
    case 4: return "restarting";
    default: return "unknown";
    }
}

} // namespace

void PrometheusExporter::getEnvConfigFileMd5(std::string& text, std::string& md5) const
{
    // Only this exact name: the launcher sets it in the process environment.
    const char* path = std::getenv("ZUR_API_FABSWEEP_CONFIG_FILE");
    text.clear();
    md5.clear();
    if (!path || !*path)
        throw yrn::http::ErrorNotFound(
            "Environment variable ZUR_API_FABSWEEP_CONFIG_FILE is not set or empty");
    if (!ReadWholeFile(path, text)) {
        text.clear();
        throw yrn::http::ErrorNotFound(
            std::string("Unable to open file specified in ZUR_API_FABSWEEP_CONFIG_FILE: ") + path);
    }
    md5 = HexMd5(text);
}

void PrometheusExporter::receiveConfigFile(const std::string& body, const yrn::http::Parameters& params,
                                           std::ostream& out, const std::string& clientId)
{
    zur_log_info("received config file request");
    if (body.empty()) throw yrn::http::ErrorBadRequest("Empty config file content");
    bool force = false;
    for (const auto& param : params) {
        if (param.name == "force_reconfigure") {
            force = true;
            zur_log_info("force_reconfigure parameter detected");
            break;
        }
    }
    std::lock_guard<std::mutex> lock(receptionMutex_);
    receivedConfig_ = body;
    receivedConfigMd5_ = HexMd5(body);
    zur_log_info("Config file received: size=%zu bytes, MD5=%s", body.size(), receivedConfigMd5_.c_str());

    std::string envText, envMd5;
    try {
        getEnvConfigFileMd5(envText, envMd5);
    } catch (const std::exception& e) {
        // Without a file to compare with there is nothing to replace and no
        // launcher to start the process again: answer, write nothing, run on.
        zur_log_info("Could not get environment config file MD5: %s", e.what());
        throw;
    }
    bool matches = false;
    if (envMd5 == receivedConfigMd5_) {
        zur_log_info("Received config file MD5 matches the environment config file MD5: %s", envMd5.c_str());
        matches = true;
    } else {
        zur_log_warning(
            "Received config file MD5 (%s) does not match the environment config file MD5 (%s). Exiting.",
            receivedConfigMd5_.c_str(), envMd5.c_str());
        handle_config_file_overwrite(receivedConfig_);
        zur_log_info("Diagnostics: received config file MD5: %s, environment config file MD5: %s",
                     receivedConfigMd5_.c_str(), envMd5.c_str());
    }
    if (force) {
        zur_log_error("force_reconfigure parameter detected.  Forcing reconfigure.");
        matches = false;
    }
    if (!matches) {
        // The launcher starts the process again with the new file; no answer
        // is sent.
        zur_log_warning("Config file MD5 does not match the environment config file MD5. Exiting.");
        zur_log_warning("[Prometheus Exporter] configuration reception from client '%s' ends the process",
                        clientId.c_str());
        zur_force_exit();
    }
    FlatJsonBuilder answer(out);
    answer.add("status", "success")
        .add("message", "Config file received and stored in memory")
        .add("md5_hash", receivedConfigMd5_)
        .add("size_bytes", static_cast<uint64_t>(body.size()))
        .addRaw("config_file_matches", "true");
    answer.write(false);
}

void PrometheusExporter::handle_config_file_overwrite(const std::string& text)
{
    if (configFile_.empty()) throw yrn::http::ErrorInternalFailure("No config file path set for overwrite");
    const std::string backup = configFile_ + ".oldfile." + Stamp();
    std::error_code error;
    if (std::filesystem::exists(std::filesystem::symlink_status(configFile_, error))) {
        // Kept beside the file; the file itself is only ever replaced whole.
        std::string resolveError;
        const std::string target = zur::common::FileReplacer::resolveTarget(configFile_, &resolveError);
        bool kept = false;
        std::string why = resolveError;
        if (!target.empty()) {
            if (::link(target.c_str(), backup.c_str()) == 0) {
                kept = true;
            } else {
                std::filesystem::copy_file(target, backup, error);
                kept = !error;
                why = error ? error.message() : std::string();
            }
        }
        if (kept)
            zur_log_info("Old config file moved to %s", backup.c_str());
        else
            zur_log_warning("Failed to backup config file %s to %s: %s", configFile_.c_str(), backup.c_str(),
                            why.c_str());
    }
    std::string why;
    if (zur::common::FileReplacer::replace(configFile_, text, &why) != zur::common::ReplaceStatus::kOk) {
        zur_log_error("Failed to overwrite config file at %s: %s", configFile_.c_str(), why.c_str());
        throw yrn::http::ErrorInternalFailure("Failed to overwrite config file at " + configFile_);
    }
    zur_log_info("New config file written to %s", configFile_.c_str());
    const std::string copy = configFile_ + ".new." + Stamp();
    std::ofstream file(copy, std::ios::binary | std::ios::trunc);
    if (file) file.write(text.data(), static_cast<std::streamsize>(text.size()));
    if (file) file.close();
    if (!file)
        zur_log_warning("Failed to save config file copy with timestamp at %s", copy.c_str());
    else
        zur_log_info("Config file copy with timestamp saved to %s", copy.c_str());
}

void PrometheusExporter::updateLaunchFabsweepConfig(const yrn::http::Parameters& params, std::ostream&)
{
    if (configFile_.empty())
        throw yrn::http::ErrorMethodNotAllowed(
            "'updateLaunchFabsweepConfig' is allowed only when running with launch_fabsweep!");
    if (iniGeneratorPath_.empty())
        throw yrn::http::ErrorMethodNotAllowed(
            "'updateLaunchFabsweepConfig': ini_generator_path_ is not set!");
    if (params.empty())
        throw yrn::http::ErrorInternalFailure("'updateLaunchFabsweepConfig': requires query parameters!");
    std::vector<std::string> arguments = {"--filename", configFile_};
    std::string xcsetName;
    bool recognised = false;
    for (const auto& param : params) {
        if (param.name == "http_port") {
            // A value that is no number would be read as an option.
            if (!ValidPort(param.value))
                throw yrn::http::ErrorBadRequest("Invalid http_port '" + param.value + "'");
            arguments.insert(arguments.end(), {"--http_port", param.value});
        } else if (param.name == "sample_rate") {
            if (!ValidSampleRate(param.value))
                throw yrn::http::ErrorBadRequest("Invalid sample_rate '" + param.value + "'");
            arguments.insert(arguments.end(), {"--sample_rate", param.value});
        } else if (param.name == "xcset_name") {
            const std::string& name = param.value;
            bool valid = !name.empty();
            for (const char c : name)
                valid = valid && ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                                  (c >= '0' && c <= '9') || c == '-' || c == '.' || c == '_');
            if (!valid) throw yrn::http::ErrorBadRequest("Invalid set name '" + name + "'");
            const auto& files = counterSetStorage_.fileManager;
            const auto type = zur::prometheus::DataSetType::xcset;
            std::string path;
            try {
                zur::prometheus::DataSetName::validate(name);
                path = files.getFilePath(zur::prometheus::DataSetName(name), type);
            } catch (const std::invalid_argument& e) {
                throw yrn::http::ErrorBadRequest(e.what());
            } catch (const zur::data::DataSetFileManager::FileNotFoundException&) {
                path = (std::filesystem::path(files.dataSetDir(type)) /
                        (name + zur::data::DataSetFileManager::extension(type)))
                           .string();
            }
            std::error_code error;
            if (!std::filesystem::exists(path, error))
                throw yrn::http::ErrorNotFound("No data set '" + name + "' found under '" + path + "'");
            arguments.insert(arguments.end(), {"--counter_set", path});
            xcsetName = name;
        } else {
            continue;
        }
        recognised = true;
    }
    if (!recognised) throw yrn::http::ErrorBadRequest("bad query parameters!");
    const int status = RunProgram(iniGeneratorPath_, arguments);
    if (status != 0)
        throw yrn::http::ErrorInternalFailure("ini_generator failed with code: '" + std::to_string(status) +
                                              "'");
    zur_log_info("Generated fabsweep config file from xcset '%s'", xcsetName.c_str());
    const std::filesystem::path config(configFile_);
    const std::string fresh = (config.parent_path() / ("new_" + config.filename().string())).string();
    zur_log_info("Replacing old config '%s' with '%s'", configFile_.c_str(), fresh.c_str());
    std::string text;
    if (!ReadWholeFile(fresh, text))
        throw yrn::http::ErrorInternalFailure("Failed to read generated config file '" + fresh + "'");
    std::string why;
    if (zur::common::FileReplacer::replace(configFile_, text, &why) != zur::common::ReplaceStatus::kOk)
        throw yrn::http::ErrorInternalFailure("Failed to overwrite config file at " + configFile_);
    std::error_code error;
    std::filesystem::remove(fresh, error);
}

void PrometheusExporter::prepareManagementStateRequest(managed_qvnt_status_t state)
{
    const char* word = nullptr;
    const char* extra = "";
    switch (state) {
    case MANAGED_QVNT_RUNNING:
        word = "running";
        extra = ",\"full_scope\": true";
        break;
    case MANAGED_QVNT_PAUSED: word = "paused"; break;
    case MANAGED_QVNT_RESTARTING: word = "restarting"; break;
    default:
        zur_log_error("prepareManagementStateRequest supports only running/paused/restarting");
        throw yrn::http::ErrorInternalFailure("prepareManagementStateRequest received wrong format");
    }
    const std::string entry = std::string("{\"key\": \"sample_guids\",\"value\":{\"state\":\"") + word +
                              "\"" + extra + ",\"scope\":[]}}";
    // Both records under one lock, the queue's first: a state it did not
    // record is not published, and two commands cannot cross between them.
    std::lock_guard<std::mutex> lock(keyValueMutex_);
    const KeyValueQueue::Outcome outcome = keyValueQueue_->setManagedState(entry);
    if (outcome.status != KeyValueQueue::Outcome::kStored)
        throw yrn::http::ErrorInternalFailure("prepareManagementStateRequest could not record the state '" +
                                              std::string(word) + "': " + outcome.reason);
    zur_env_storage_set("TELEMETRY_MANAGER_STATE", word);
}

char* PrometheusExporter::prepareCheckStatusRequest()
{
    zur::json::Document root = zur::json::Document::object();
    StatisticStorage& stats = *statisticStorage_;
    const bool managed = managedMode_.load();
    root["managed_mode"] = managed;
    double startTime = 0;
    uint32_t numPorts = 0, numOldPorts = 0, numDtPorts = 0;
    unsigned state = MANAGED_QVNT_INITIALIZING;
    const auto& values = keyValueQueue_->values;
    const auto guids = values.find("sample_guids");
    const SampleGuidsInfo* record =
        guids != values.end() && guids->second.summary ? guids->second.summary.get() : nullptr;
    if (managed) {
        double started = 0;
        const auto qvnt = values.find("qvnt_start_time");
        if (qvnt != values.end()) {
            state = MANAGED_QVNT_RUNNING;
            if (const auto parsed = zur::json::TryParse(qvnt->second.value);
                parsed && parsed->is_object() && parsed->contains("qvnt_timestamp") &&
                (*parsed)["qvnt_timestamp"].is_number())
                started = (*parsed)["qvnt_timestamp"].get<double>();
        }
        managedProgress_.store(started);
        startTime = started / 1000000;
        if (record) {
            state = record->state;
            if (record->full_scope) {
                numPorts = CounterU32(stats, "pm_num_exported_ports");
                numOldPorts = CounterU32(stats, "pm_num_old_port_data");
                numDtPorts = CounterU32(stats, "dt_num_imported_recent_ports");
            } else {
                numPorts = static_cast<uint32_t>(record->num_ports);
            }
        }
    } else {
        startTime = static_cast<double>(startTime_) / 1000000;
        numPorts = CounterU32(stats, "pm_num_exported_ports");
        numOldPorts = CounterU32(stats, "pm_num_old_port_data");
        if (record) state = record->state;
    }
    managedState_.store(state);
    root["start_time"] = startTime;
    root["num_ports"] = static_cast<double>(numPorts);
    root["num_old_ports"] = static_cast<double>(numOldPorts);
    root["num_dt_ports"] = static_cast<double>(numDtPorts);
    const char* word = StateWord(state);
    root["status"] = word;
    zur_log_info("[Managed Telemetry Endpoint] check_status reply: status='%s'", word);
    double value = 0;
    if (CounterDouble(stats, "fabsweep_iteration_time_sec", {}, value)) root["iteration_time_sec"] = value;
    if (CounterDouble(stats, "fabsweep_export_time_sec", {}, value)) root["export_time_sec"] = value;
    if (CounterDouble(stats, "fabsweep_stage_time_sec", {{"stage", "Port Counters"}}, value)) {
        root["port_counters_time_sec"] = value;
        if (numPorts != 0 && value > 0.000001) root["ports_per_sec"] = numPorts / value;
    }
    if (CounterDouble(stats, "fabsweep_sample_rate_sec", {}, value) && value > 0.000000001)
        root["sample_rate_sec"] = value;
    static const std::pair<const char*, const char*> kPools[] = {
        {"fabprobe_pool_size_total", "dt_fabprobe_pool_size_total"},
        {"switch_pool_size_total", "dt_switch_pool_size_total"},
        {"fabprobe_pool_size_scoped", "dt_fabprobe_pool_size_scoped"},
        {"switch_pool_size_scoped", "dt_switch_pool_size_scoped"},
    };
    for (const auto& [member, counter] : kPools)
        if (CounterDouble(stats, counter, {}, value)) root[member] = value;
    root["http_proxy_mode"] = zur_getenv_bool("ZUR_API_IDLE_DT_RECEIVER_MODE", false);
    root["timestamp"] = static_cast<double>(zur_take_timestamp()) / 1000000;
    zur::json::WriteOptions options;
    options.pretty = false;
    return zur::json::SerializeToCString(root, options);
}
