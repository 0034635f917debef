#include "counters/zur_provider_status.h"

#include <strings.h>

#include <algorithm>
#include <cstring>

#include "common/zur_convert.h"
#include "common/zur_json_writer.h"
#include "common/zur_log.h"

namespace zur::plugins {

namespace {

using zur::json::Document;

constexpr char kMetaPluginPrefix[] = "Counters provider";
constexpr size_t kMetaPluginPrefixLength = sizeof(kMetaPluginPrefix) - 1;

const char* TextOrEmpty(const char* text)
{
    return text ? text : "";
}

bool IsMetaPlugin(const zur_event_provider_t* record)
{
    return record->name && std::strncmp(record->name, kMetaPluginPrefix, kMetaPluginPrefixLength) == 0;
}

struct StatusView {
    std::string run_status = "unknown";
    std::string message;
};

StatusView LookUp(const ProviderStatusTable* statuses, const char* name)
{
    StatusView view;
    const zur_provider_info_t* info = statuses ? statuses->Find(TextOrEmpty(name)) : nullptr;
    if (info) {
        view.run_status = zur_provider_run_status_to_string(info->status);
        view.message = TextOrEmpty(info->status_message);
    }
    return view;
}

Document PluginObject(const ProviderStatusTable* statuses, const zur_event_provider_t* record)
{
    const StatusView status = LookUp(statuses, record->name);
    Document object = Document::object();
    object["name"] = TextOrEmpty(record->name);
    object["description"] = TextOrEmpty(record->description);
    object["version"] = std::string(zur_version_to_string(record->version));
    object["type"] = "event";
    object["mode"] = "pull";
    object["run_status"] = status.run_status;
    object["status_message"] = status.message;
    object["num_samples"] = record->statistics ? record->statistics->num_samples : uint64_t{0};
    return object;
}

Document CounterProviderObject(const ProviderStatusTable* statuses, const zur_provider_t* provider)
{
    const StatusView status = LookUp(statuses, provider->name);
    Document object = Document::object();
    object["name"] = TextOrEmpty(provider->name);
    object["description"] = TextOrEmpty(provider->description);
    object["version"] = std::string(zur_version_to_string(provider->initialized));
    object["type"] = "counter";
    object["mode"] = "pull";
    object["run_status"] = status.run_status;
    object["status_message"] = status.message;
    object["num_samples"] = provider->num_samples;
    object["num_components"] = provider->num_components;
    Document components = Document::array();
    for (uint16_t i = 0; provider->components && i < provider->num_components; ++i) {
        const zur_component_t* component = provider->components[i];
        if (!component) continue;
        Document entry = Document::object();
        entry["name"] = TextOrEmpty(component->name);
        entry["num_counters"] = component->num_counters;
        components.push_back(std::move(entry));
    }
    object["components"] = std::move(components);
    return object;
}

// A failed entry whose file name belongs to no loaded record.
bool NamesLoadedProvider(const ProviderStatsInput& input, const std::string& name)
{
    for (const zur_event_provider_t* record : input.plugins)
        if (record && record->name && strcasecmp(record->name, name.c_str()) == 0) return true;
    for (const zur_provider_t* provider : input.counter_providers)
        if (provider && provider->name && strcasecmp(provider->name, name.c_str()) == 0) return true;
    return false;
}

void WriteDecimal(std::string& out, const Document& number)
{
    if (number.is_number_unsigned()) {
        out += std::to_string(number.get<uint64_t>());
    } else if (number.is_number_integer()) {
        out += std::to_string(number.get<int64_t>());
    } else {
        zur::json::AppendNumber(out, number.get<double>());
    }
}

} // namespace

std::mutex& ProviderStatusTable::StatusMutex()
{
    static std::mutex mutex;
    return mutex;
}

void ProviderStatusTable::Set(const char* key, int32_t status, const char* message)
{
    if (!key) return;
    std::lock_guard<std::mutex> lock(StatusMutex());
    try {
        auto it = entries_.find(key);
        if (it == entries_.end()) {
            std::unique_ptr<zur_provider_info_t, InfoDeleter> info(zur_provider_info_create());
            if (!info) return;
            it = entries_.emplace(key, std::move(info)).first;
        }
        zur_provider_info_set_status(it->second.get(), status, message);
        zur_log_debug("[plugins] Provider '%s' status: %s", key, zur_provider_run_status_to_string(status));
    } catch (const std::bad_alloc&) {
        // The table stays as it was.
    }
}

const zur_provider_info_t* ProviderStatusTable::Find(const std::string& key) const
{
    const auto it = entries_.find(key);
    return it == entries_.end() ? nullptr : it->second.get();
}

Document ProviderStatsDocument(const ProviderStatsInput* input)
{
    Document stats = Document::object();
    if (!input) return stats;
    std::lock_guard<std::mutex> lock(ProviderStatusTable::StatusMutex());
    Document providers = Document::array();
    for (const zur_event_provider_t* record : input->plugins)
        if (record && !IsMetaPlugin(record)) providers.push_back(PluginObject(input->statuses, record));
    for (const zur_provider_t* provider : input->counter_providers)
        if (provider) providers.push_back(CounterProviderObject(input->statuses, provider));
    if (input->append_runner_stats) input->append_runner_stats(providers);
    if (input->statuses) {
        input->statuses->ForEach([&](const std::string& key, const zur_provider_info_t& info) {
            if (info.status != ZUR_PROVIDER_FAILED && info.status != ZUR_PROVIDER_NOT_FOUND) return;
            const size_t slash = key.rfind('/');
            const std::string name = slash == std::string::npos ? key : key.substr(slash + 1);
            if (NamesLoadedProvider(*input, name)) return;
            Document object = Document::object();
            object["name"] = name;
            object["run_status"] = zur_provider_run_status_to_string(info.status);
            object["status_message"] = TextOrEmpty(info.status_message);
            providers.push_back(std::move(object));
        });
    }
    stats["providers"] = std::move(providers);
    return stats;
}

std::string ProviderStatsText(const Document& stats)
{
    zur::json::WriteOptions options;
    options.pretty = false;
    options.number_writer = &WriteDecimal;
    return zur::json::Serialize(stats, options);
}

std::string ProviderStatusText(const ProviderStatsInput* input, const char* name)
{
    if (!input || !name || !input->statuses) return "Provider not found";
    std::lock_guard<std::mutex> lock(ProviderStatusTable::StatusMutex());
    if (input->statuses->Empty()) return "Provider not found";
    const zur_provider_info_t* info = input->statuses->Find(name);
    if (!info) return "Provider '" + std::string(name) + "' not found";

    std::vector<char> buffer(kStatusTextSize, '\0');
    int position = 0;
    safe_buf_write(buffer.data(), buffer.size(), &position,
                   "Provider: %s\nRun Status: %s\nStatus Message: %s\n", name,
                   zur_provider_run_status_to_string(info->status), TextOrEmpty(info->status_message));
    // What a callback reports is clamped to the room it was given.
    auto add = [&](int written) {
        const int room = static_cast<int>(buffer.size()) - position - 1;
        if (written > 0) position += std::min(written, std::max(room, 0));
    };
    for (zur_event_provider_t* record : input->plugins) {
        if (!record || !record->name || strcasecmp(record->name, name) != 0) continue;
        if (record->get_runtime_status) {
            add(record->get_runtime_status(record, buffer.data() + position, buffer.size() - position));
        } else if (record->statistics && record->statistics->status_message &&
                   record->statistics->status_set) {
            safe_buf_write(buffer.data(), buffer.size(), &position, "\n%s",
                           record->statistics->status_message);
        }
        break;
    }
    if (input->runner_status && static_cast<size_t>(position) + 1 < buffer.size())
        add(input->runner_status(name, buffer.data() + position, buffer.size() - position));
    buffer[std::min(static_cast<size_t>(position), buffer.size() - 1)] = '\0';
    return std::string(buffer.data(), std::strlen(buffer.data()));
}

const char* ThreadStatsBuffer(std::string text)
{
    thread_local std::string buffer;
    buffer = std::move(text);
    return buffer.c_str();
}

const char* ThreadStatusBuffer(std::string text)
{
    thread_local std::string buffer;
    buffer = std::move(text);
    return buffer.c_str();
}

} // namespace zur::plugins
