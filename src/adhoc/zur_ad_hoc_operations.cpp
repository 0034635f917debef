// Start, stop, list and status of ad-hoc collections.

#include "adhoc/zur_ad_hoc_operations.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <stdexcept>
#include <vector>

#include "adhoc/zur_ad_hoc_runner_files.h"
#include "common/zur_env.h"
#include "common/zur_ini.h"
#include "common/zur_json.h"
#include "common/zur_log.h"
#include "common/zur_secret_key.h"
#include "context/zur_config_manager.h"
#include "data/zur_data_file_validation.h"

namespace fs = std::filesystem;

namespace zur::ad_hoc_op {

namespace {

constexpr const char* kDefaultProvider = "diagnostic_data_high_freq";
constexpr const char* kNotReady = "Not ready to start new collection. This is expected to happen when the "
                                  "collection process is initializing. "
                                  "Please try again later. If the problem persists, verify configuration";

using Params = std::map<std::string, std::string>;

zur_config_manager_t* ConfigManager(Context& context)
{
    return static_cast<zur_config_manager_t*>(zur_core_services_discover(context.coreServices(), "config"));
}

std::string ResolveHftCountersetPath(const std::string& configs_dir, const Params& params,
                                     const std::string& name, bool named_file)
{
    auto fail = [](auto exception) {
        zur_log_error("[Start Collection] %s", exception.what());
        throw exception;
    };
    if (named_file)
        fail(std::invalid_argument("hft-counterset cannot be used with provider.diagnostic-data-yml-file"));
    auto provider = params.find("provider");
    if (provider == params.end() || provider->second != kDefaultProvider)
        fail(
            std::invalid_argument("hft-counterset is only valid with provider == diagnostic_data_high_freq"));
    if (!zur::data_file::validate_filename(name))
        fail(std::invalid_argument("Invalid hft_counterset: path traversal detected: " + name));
    const std::string path = zur::ad_hoc_runner::JoinPath(configs_dir, name + ".yml");
    std::error_code error;
    const auto status = fs::symlink_status(path, error);
    if (error && error != std::errc::no_such_file_or_directory) throw std::runtime_error(error.message());
    if (!fs::exists(status)) {
        const std::string message = "Could not find HFT config: " + name;
        zur_log_error("[Start Collection] %s (file: %s)", message.c_str(), path.c_str());
        throw std::runtime_error(message);
    }
    return path;
}

std::string Redacted(const Params& params)
{
    std::string text;
    for (const auto& [name, value] : params) {
        if (!text.empty()) text += ", ";
        text += name + "=" + (is_secret_parameter_key(name) ? "<redacted>" : value);
    }
    return text;
}

// A client's text in a message, cut so a huge value cannot flood the log.
std::string Shown(const std::string& text)
{
    constexpr size_t kShown = 128;
    return text.size() <= kShown ? text : text.substr(0, kShown) + "...";
}

bool IsDecimalCount(const std::string& text)
{
    if (text.empty() || text.size() > 20) return false;
    for (char c : text)
        if (c < '0' || c > '9') return false;
    errno = 0;
    strtoull(text.c_str(), nullptr, 10);
    return errno != ERANGE;
}

[[noreturn]] void refuse(const std::string& text)
{
    throw StartRequestRefused(text);
}

// The runner rejects the whole file when one section's provider has no
// single library, so no start may write such a section.
void RefuseUnlessProviderLibrary(const std::string& name)
{
    std::string path;
    switch (zur::ad_hoc_runner::FindProviderLibrary(name, path)) {
    case zur::ad_hoc_runner::ProviderLibrary::kFound: break;
    case zur::ad_hoc_runner::ProviderLibrary::kAmbiguous:
        refuse("Provider '" + Shown(name) + "' matches several provider libraries");
    default: refuse("Unknown provider '" + Shown(name) + "'");
    }
}

// Refuses what would answer "created" and never run: a body that is not an
// object, a provider the runner cannot find (named or the default), an
// iteration count it cannot read. Members of other types are left to the
// start itself.
void RefuseUnlessStartRequest(const zur::json::Document& document)
{
    if (!document.is_object()) refuse("This API supports only a JSON object body");
    auto provider = document.find("provider");
    if (provider == document.end())
        RefuseUnlessProviderLibrary(kDefaultProvider);
    else if (provider->is_string())
        RefuseUnlessProviderLibrary(provider->get_ref<const std::string&>());
    auto iterations = document.find("num-iterations");
    if (iterations != document.end() && iterations->is_string() &&
        !IsDecimalCount(iterations->get_ref<const std::string&>()))
        refuse("num-iterations must be an unsigned decimal number below 2^64, got '" +
               Shown(iterations->get_ref<const std::string&>()) + "'");
}

} // namespace

std::map<std::string, std::string> default_provider_parameters()
{
    return {
        {"provider", kDefaultProvider},
        {"provider.diagnostic-data-num-samples", "1000"},
        {"provider.diagnostic-data-sample-period-nsec", "100000"},
        {"provider.diagnostic-data-yml-file", "/config/diagnostic_data_configs/all-single-port.yml"},
        {"provider.diagnostic-data-yml-dir", ""},
        {"provider.diagnostic-data-timestamp-collection-type", "start_and_end"},
        {"provider.diagnostic-data-timestamp-source", "RTC"},
    };
}

std::map<std::string, std::string>
extract_transient_provider_options(std::map<std::string, std::string>& params)
{
    static constexpr size_t kPrefix = 9; // "provider."
    std::map<std::string, std::string> transient;
    for (auto it = params.begin(); it != params.end();) {
        if (it->first.compare(0, kPrefix, "provider.") == 0 && is_secret_parameter_key(it->first)) {
            transient[it->first.substr(kPrefix)] = it->second;
            it = params.erase(it);
        } else {
            ++it;
        }
    }
    if (!transient.empty()) params["transient-provider-options-required"] = "true";
    return transient;
}

bool start_collection(Context& context, const std::string& body, uint64_t& collection_id,
                      std::string& message)
{
    collection_id = 0;
    std::optional<zur::json::Document> document;
    if (body.empty()) {
        RefuseUnlessProviderLibrary(kDefaultProvider);
    } else {
        document = zur::json::TryParse(body);
        if (document) RefuseUnlessStartRequest(*document);
    }
    try {
        collection_id = context.getNewCollectionId();
        Params params = {
            {"sample-time-us", "100000"}, {"start-time", ""}, {"end-time", ""}, {"num-iterations", "300"}};
        std::string counterset;
        bool named_provider = false, named_file = false;
        if (!body.empty()) {
            if (!document) {
                zur_log_error("[Start Collection] This API supports only JSON body");
                throw std::invalid_argument("This API supports only JSON body");
            }
            if (document->is_object()) {
                for (const auto& [name, value] : document->items()) {
                    if (!value.is_string()) {
                        zur_log_error("[Start Collection] This API supports only string values");
                        throw std::invalid_argument("This API supports only string values");
                    }
                    const std::string& text = value.get_ref<const std::string&>();
                    if (name == "provider") named_provider = true;
                    if (name == "provider.diagnostic-data-yml-file") named_file = true;
                    if (name == "hft-counterset")
                        counterset = text;
                    else if (name != "so-lib-name")
                        params[name] = text;
                }
            }
        }
        if (!named_provider)
            for (auto& [name, value] : default_provider_parameters())
                params.emplace(name, value);
        if (!counterset.empty())
            params["provider.diagnostic-data-yml-file"] =
                ResolveHftCountersetPath(context.config().configs_dir, params, counterset, named_file);
        const Params outputs = {{"file-write", "true"},
                                {"data-root", context.config().data_dir},
                                {"busy-wait-sampling", "false"}};
        for (const auto& [name, value] : outputs)
            if (!value.empty()) params.emplace(name, value);
        auto root = params.find("data-root");
        if (root != params.end()) {
            root->second = zur::ad_hoc_runner::JoinPath(root->second, std::to_string(collection_id));
            if (!context.isAllowedDataRoot(root->second))
                throw std::invalid_argument("data-root outside the ad-hoc data directory");
        }
        params["collection-id"] = std::to_string(collection_id);
        context.setTransientProviderOptions(collection_id, extract_transient_provider_options(params));

        zur_config_manager_t* manager = ConfigManager(context);
        if (!manager) throw std::runtime_error("Failed to get config manager");
        size_t size = 0;
        if (!zur_config_manager_get_string_size(manager, "ad-hoc", &size)) {
            const std::string text = std::string(kNotReady) + " (get_string_size)";
            zur_log_error("[Start Collection] %s", text.c_str());
            throw std::runtime_error(text);
        }
        if (size == 0) {
            const std::string text = std::string(kNotReady) + " (size == 0)";
            zur_log_error("[Start Collection] %s", text.c_str());
            throw std::runtime_error(text);
        }
        auto provider = params.find("provider");
        const std::string section =
            std::string("collection-") +
            (provider == params.end() || provider->second.empty() ? kDefaultProvider : provider->second);
        zur::json::Document document;
        try {
            zur::json::Document content = zur::json::Document::object();
            for (const auto& [name, value] : params)
                content[name] = value;
            zur::json::Document request = zur::json::Document::object();
            request["file_id"] = "ad-hoc";
            request["section"] = section;
            request["clear"] = "true";
            request["content"] = std::move(content);
            document["services"]["config_manager"]["set_content"] = std::move(request);
        } catch (const std::exception&) {
            throw std::runtime_error("Failed to create collection JSON");
        }
        if (zur_log_level >= ZUR_LOG_LEVEL_DEBUG)
            zur_log_debug("[Start Collection] Resolved collection section=%s params={%s}", section.c_str(),
                          Redacted(params).c_str());
        const zur_json_object_t* object = zur::json::ObjectHandle(document);
        if (!object) throw std::runtime_error("Failed to get JSON object from root value");
        bool written = false;
        {
            std::lock_guard<std::mutex> lock(context.adHocFileMutex());
            written = zur_config_manager_set_content(manager, object);
            if (written) context.markRemoteFileChanged();
        }
        if (!written) {
            context.cleanupTransientProviderOptions(collection_id);
            throw std::runtime_error("Failed to create collection");
        }
        message = "Collection created successfully";
        zur_log_info("[Start Collection] Collection created successfully with ID: %zu",
                     static_cast<size_t>(collection_id));
        return true;
    } catch (const std::exception& e) {
        if (collection_id != 0) context.cleanupTransientProviderOptions(collection_id);
        zur_log_error("[Start Collection] Failed to start collection: %s", e.what());
        message = std::string("Failed to start collection: ") + e.what();
        return false;
    }
}

std::string get_ad_hoc_config_file_path(Context& context)
{
    zur_config_manager_t* manager = ConfigManager(context);
    if (!manager) {
        zur_log_error("[stop ad hoc collection] Failed to get config manager");
        throw std::runtime_error("Failed to get config manager");
    }
    size_t size = 0;
    if (!zur_config_manager_get_string_size(manager, "ad-hoc", &size) || size == 0) {
        zur_log_error("[stop ad hoc collection] Failed to get ad-hoc config file path");
        throw std::runtime_error("Failed to get ad-hoc config file path");
    }
    std::vector<char> buffer(size, '\0');
    if (!zur_config_manager_get_string(manager, "ad-hoc", buffer.data(), buffer.size(), "")) {
        zur_log_error("[stop ad hoc collection] Failed to get ad-hoc config file path");
        throw std::runtime_error("Failed to get ad-hoc config file path");
    }
    return std::string(buffer.data());
}

bool stop_collection(Context& context)
{
    const std::string path = get_ad_hoc_config_file_path(context);
    std::lock_guard<std::mutex> lock(context.adHocFileMutex());
    std::ofstream out(path, std::ios::trunc);
    if (!out) {
        zur_log_error("[stop ad hoc collection] Failed to truncate config file %s: %s", path.c_str(),
                      strerror(errno));
        throw std::runtime_error("Failed to truncate ad-hoc config file");
    }
    out.close();
    context.markRemoteFileChanged();
    return true;
}

bool stop_collection(Context& context, const std::string& provider)
{
    const std::string path = get_ad_hoc_config_file_path(context);
    const std::string section = "collection-" + provider;
    std::lock_guard<std::mutex> lock(context.adHocFileMutex());
    if (!zur_remove_ini_section(path.c_str(), section.c_str())) {
        zur_log_error("[stop ad hoc collection] Failed to remove section '%s'", section.c_str());
        throw std::runtime_error("Failed to remove provider section: " + section);
    }
    context.markRemoteFileChanged();
    zur_log_info("[stop ad hoc collection] Removed section '%s' from config file", section.c_str());
    return true;
}

std::set<uint64_t> list_collections(Context& context)
{
    if (context.config().data_dir.empty()) throw std::runtime_error("Data root directory is not set");
    std::set<uint64_t> ids;
    context.getCollectionsOnFilesystem(ids);
    return ids;
}

bool get_status(Context& context, bool all, uint64_t collection_id, StatusMap& states)
{
    if (all) {
        context.getCollectionIdToState(states);
        return true;
    }
    if (!context.hasCollection(collection_id))
        throw std::runtime_error("Collection ID " + std::to_string(collection_id) + " not found");
    states[collection_id] = context.getState(collection_id);
    return true;
}

} // namespace zur::ad_hoc_op
