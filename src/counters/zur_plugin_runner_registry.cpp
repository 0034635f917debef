// The runner-owning side of the plug-in runner registry.

#include "counters/zur_plugin_runner_registry.h"

#include <dlfcn.h>

#include <cstdio>
#include <cstdlib>

#include "common/zur_convert.h"
#include "common/zur_log.h"
#include "common/zur_option_lookup.h"
#include "common/zur_plugin_options.h"
#include "counters/zur_counters_meta_plugin.h"
#include "counters/zur_provider_status.h"

namespace zur::plugin_runner {

namespace {

std::optional<std::string> ProviderNameOf(const std::string& path)
{
    char* name = nullptr;
    if (!extract_provider_name_from_file_path(path.c_str(), &name) || !name) {
        std::free(name);
        zur_log_error("[plugin runner registry] unable to extract provider name from file path %s",
                      path.c_str());
        return std::nullopt;
    }
    std::string result = name;
    std::free(name);
    return result;
}

std::string BaseName(const std::string& path)
{
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::vector<std::string> ReadRunnerList(const zur_options_t* options)
{
    const char* value = options ? zur_dict_get(options->custom_options, "plugin-runner-list") : nullptr;
    const std::string text = value ? value : "";
    zur_log_info("[plugin runner registry] plugin-runner-list: %s", text.c_str());
    std::vector<std::string> list;
    if (text.empty()) return list;
    for (std::string piece : zur::string::split(text, ',')) {
        zur::string::trim(piece);
        if (!piece.empty()) list.push_back(piece);
    }
    return list;
}

const char* RunStatus(const PluginRunner& runner)
{
    const bool running = runner.IsRunning();
    const bool paused = runner.IsPaused();
    if (running && !paused) return "running";
    if (paused) return "paused";
    if (running) return "unknown";
    return "stopped";
}

const char* TextOrEmpty(const char* text)
{
    return text ? text : "";
}

// snprintf's rule: cut to the space given, always terminated, the whole
// length returned.
int WriteCut(char* buffer, size_t size, const char* format, const char* text)
{
    const int length = std::snprintf(buffer, size, format, text);
    return length < 0 ? 0 : length;
}

} // namespace

PluginRunnerRegistry::PluginRunnerRegistry(void* context, const zur_options_t* options)
    : runner_list_(ReadRunnerList(options)), context_(context), options_(options),
      command_handler_(std::make_unique<CommandHandler>(options, string_array_to_csv(options->counter_names),
                                                        string_array_to_csv(options->excluded_counter_names)))
{
}

PluginRunnerRegistry::~PluginRunnerRegistry()
{
    // Destroying a runner stops and joins its thread.
    std::unique_lock lock(mutex_);
    command_handler_.reset();
    libraries_.clear();
    runners_.clear();
    runner_list_.clear();
}

bool PluginRunnerRegistry::IsInPluginRunnerList(const std::string& path) const
{
    const std::optional<std::string> name = ProviderNameOf(path);
    if (!name) {
        zur_log_debug("[plugin runner registry] %s is not in plugin runner list", path.c_str());
        return false;
    }
    for (const std::string& entry : runner_list_)
        if (entry == "all") {
            zur_log_debug("[plugin runner registry] %s is in plugin runner list (all)", name->c_str());
            return true;
        }
    for (const std::string& entry : runner_list_)
        if (entry == *name) {
            zur_log_debug("[plugin runner registry] %s is in plugin runner list", name->c_str());
            return true;
        }
    zur_log_debug("[plugin runner registry] %s is not in plugin runner list", name->c_str());
    return false;
}

bool PluginRunnerRegistry::ShouldUseRunner(void* handle, const std::string& path) const
{
    const bool declared = handle && dlsym(handle, "USE_PLUGIN_RUNNER");
    const bool listed = IsInPluginRunnerList(path);
    const bool result = declared || listed;
    zur_log_debug(
        "[plugin runner registry] should_use_runner for %s: is_declared=%s, is_in_list=%s, result=%s",
        path.c_str(), declared ? "true" : "false", listed ? "true" : "false", result ? "true" : "false");
    return result;
}

bool PluginRunnerRegistry::AddProvider(const std::string& path, PluginRunner::Constructor constructor,
                                       const zur_options_t* options)
{
    if (!options) return false;
    const std::optional<std::string> name = ProviderNameOf(path);
    if (!name) return false;
    const char* provider = name->c_str();
    zur_log_info("[plugin runner registry] [%s] Adding provider to registry", provider);
    std::unique_lock lock(mutex_);
    if (runners_.count(*name)) {
        zur_log_error("[plugin runner registry] [%s] Provider already exists in registry", provider);
        return false;
    }
    const bool event = std::holds_alternative<zur_construct_event_provider_t>(constructor);
    std::unique_ptr<PluginRunner> runner;
    try {
        const RunnerSettings s = ResolveRunnerSettings(*name, path, event, options);
        std::optional<int64_t> sync_interval;
        if (s.internal_buffer_sync_interval_us)
            sync_interval = static_cast<int64_t>(*s.internal_buffer_sync_interval_us);
        runner = std::make_unique<PluginRunner>(
            static_cast<zur_context_t*>(context_), s.source_tag, *name, constructor, s.buffer_size,
            static_cast<int64_t>(s.update_period_us), static_cast<int64_t>(s.sync_time_limit_s),
            static_cast<int64_t>(s.init_loop_sleep_ms), s.reload_required, s.aggregates, sync_interval,
            s.buffer_headroom_ratio, false, s.downsample_factors, s.include_patterns, s.exclude_patterns);
    } catch (const std::exception&) {
        return false; // the runner logged why
    }
    if (!runner->Initialize(options)) {
        zur_log_error("[plugin runner registry] [%s] Failed to initialize runner", provider);
        return false;
    }
    try {
        runners_.emplace(*name, std::move(runner));
        libraries_[*name] = BaseName(path);
    } catch (const std::exception&) {
        runners_.erase(*name);
        zur_log_error("[plugin runner registry] [%s] Failed to add provider to registry", provider);
        return false;
    }
    return true;
}

bool PluginRunnerRegistry::NameTakenByOtherLibrary(const std::string& path) const
{
    const std::optional<std::string> name = ProviderNameOf(path);
    if (!name) return false;
    std::shared_lock lock(mutex_);
    if (!runners_.count(*name)) return false;
    const auto library = libraries_.find(*name);
    if (library == libraries_.end()) return false;
    return library->second != BaseName(path);
}

std::optional<PluginRunner::Provider> PluginRunnerRegistry::GetProvider(const std::string& path) const
{
    const std::optional<std::string> name = ProviderNameOf(path);
    if (!name) return std::nullopt;
    std::shared_lock lock(mutex_);
    const auto found = runners_.find(*name);
    if (found == runners_.end() || !found->second) return std::nullopt;
    return found->second->GetProvider();
}

bool PluginRunnerRegistry::Pause(const std::string& name)
{
    std::unique_lock lock(mutex_);
    const auto found = runners_.find(name);
    if (found == runners_.end() || !found->second) return false;
    zur_log_info("[plugin runner registry] [%s] Pausing runner", name.c_str());
    found->second->Pause();
    return true;
}

bool PluginRunnerRegistry::Resume(const std::string& name)
{
    std::unique_lock lock(mutex_);
    const auto found = runners_.find(name);
    if (found == runners_.end() || !found->second) return false;
    zur_log_info("[plugin runner registry] [%s] Resuming runner", name.c_str());
    found->second->Resume();
    return true;
}

void PluginRunnerRegistry::StopAll()
{
    std::unique_lock lock(mutex_);
    // Tell every thread first, so that they wind down in parallel.
    for (auto& [name, runner] : runners_)
        if (runner) runner->Stop(false);
    for (auto& [name, runner] : runners_)
        if (runner) runner->Stop(true);
    runners_.clear();
    libraries_.clear();
}

void PluginRunnerRegistry::ResendSchemas()
{
    std::shared_lock lock(mutex_);
    for (auto& [name, runner] : runners_)
        if (runner) runner->ResendSchema();
}

uint64_t PluginRunnerRegistry::Size() const
{
    std::shared_lock lock(mutex_);
    return runners_.size();
}

int PluginRunnerRegistry::GetProviderRuntimeStatus(const std::string& name, char* buffer, size_t size) const
{
    if (!buffer || size == 0) return 0;
    std::shared_lock lock(mutex_);
    const auto found = runners_.find(name);
    if (found == runners_.end() || !found->second) return 0;
    const PluginRunner& runner = *found->second;
    zur_event_provider_t* event = nullptr;
    if (const auto provider = runner.GetProvider())
        if (auto* const* record = std::get_if<zur_event_provider_t*>(&*provider)) event = *record;
    if (event && event->get_runtime_status) {
        const int length = event->get_runtime_status(event, buffer, size);
        if (length > 0) return length;
    }
    if (event && event->statistics && event->statistics->status_message && event->statistics->status_set)
        return WriteCut(buffer, size, "\n%s", event->statistics->status_message);
    const char* status = runner.StatusText();
    if (status && *status) return WriteCut(buffer, size, "Runner Status: %s\n", status);
    return 0;
}

std::vector<zur::json::Document> PluginRunnerRegistry::StatsObjects() const
{
    std::vector<zur::json::Document> objects;
    for (const auto& [provider_name, runner] : runners_) {
        if (!runner) continue;
        zur::json::Document object = zur::json::Document::object();
        const std::optional<PluginRunner::Provider> provider = runner->GetProvider();
        const zur_event_provider_t* event = nullptr;
        const zur_provider_t* counter = nullptr;
        if (provider) {
            if (auto* const* record = std::get_if<zur_event_provider_t*>(&*provider)) event = *record;
            if (auto* const* record = std::get_if<zur_provider_t*>(&*provider)) counter = *record;
        }
        const char* name = event ? event->name : counter ? counter->name : nullptr;
        const char* description = event ? event->description : counter ? counter->description : nullptr;
        object["name"] = name ? name : provider_name;
        object["description"] = TextOrEmpty(description);
        // Counter records carry no version.
        object["version"] = event ? TextOrEmpty(zur_version_to_string(event->version)) : "";
        object["type"] = event ? "event" : "counter";
        object["mode"] = "push";
        object["run_status"] = RunStatus(*runner);
        object["status_message"] = TextOrEmpty(runner->StatusText());
        if (event)
            object["num_samples"] =
                static_cast<double>(event->statistics ? event->statistics->num_samples : 0);
        if (counter) {
            object["num_samples"] = static_cast<double>(counter->num_samples);
            object["num_components"] = static_cast<double>(counter->num_components);
        }
        objects.push_back(std::move(object));
    }
    return objects;
}

void PluginRunnerRegistry::AppendProviderStats(zur::json::Document& providers) const
{
    std::shared_lock lock(mutex_);
    for (zur::json::Document& object : StatsObjects())
        providers.push_back(std::move(object));
}

int PluginRunnerRegistry::AppendProviderStatsJson(char* buffer, size_t size, int position,
                                                  bool* first_entry) const
{
    if (!buffer || !first_entry) return position;
    std::shared_lock lock(mutex_);
    for (const zur::json::Document& object : StatsObjects()) {
        if (!*first_entry) safe_buf_write(buffer, size, &position, ",");
        *first_entry = false;
        safe_buf_write(buffer, size, &position, "%s", zur::plugins::ProviderStatsText(object).c_str());
    }
    return position;
}

RunnerMap PluginRunnerRegistry::MapOfRunners() const
{
    RunnerMap map;
    for (const auto& [name, runner] : runners_)
        if (runner) map.emplace(name, runner.get());
    return map;
}

bool PluginRunnerRegistry::HandleCommand(const command_request_t* request, command_response_t* response)
{
    if (!request || !response || !command_handler_) return false;
    std::unique_lock lock(mutex_);
    // The restart replaces the slot's runner; the map is not used after it.
    const RestartCallback restart = [this](const std::string& name) {
        const auto found = runners_.find(name);
        if (found == runners_.end() || !found->second) return false;
        return PluginRunner::RestartPlugin(name, found->second, options_);
    };
    return command_handler_->HandleCommandRequest(request, response, MapOfRunners(), restart);
}

void PluginRunnerRegistry::GetConfigurations(command_response_t* response) const
{
    if (!response || !command_handler_) return;
    std::shared_lock lock(mutex_);
    command_handler_->HandleGetConfigurations(response, MapOfRunners());
}

void PluginRunnerRegistry::GetCounterSet(command_response_t* response) const
{
    if (!response) return;
    std::shared_lock lock(mutex_);
    CommandHandler::HandleGetCounterSet(response, MapOfRunners());
}

} // namespace zur::plugin_runner
