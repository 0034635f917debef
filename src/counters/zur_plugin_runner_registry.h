#pragma once

// The plug-in runner registry: which providers run under a runner of their
// own, with which settings, and the single entry through which the rest of
// the collector reaches those runners (commands, queries, statistics,
// status texts, schema resends, shutdown).
//
// The statics (per-provider settings) are stateless and safe on any thread.
// The instance is owned by the plug-in manager. Runners are added on the
// loading thread; commands run on the command thread; statistics, status
// and queries come from HTTP threads. One reader-writer lock keeps readers
// away from a runner while a command pauses, restarts or removes it:
// operations that change runners hold it exclusively, readers shared.

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <shared_mutex>
#include <string>
#include <vector>

#include "common/zur_command_json.h"
#include "common/zur_json_document.h"
#include "counters/zur_plugin_runner.h"
#include "counters/zur_runner_command_handler.h"

#include "common/zur_dict.h"
#include "common/zur_export.h"
#include "common/zur_options.h"
#include "common/zur_string_array.h"
#include "counters/zur_runner_settings.h"

namespace zur::plugin_runner {

class ZUR_EXPORT PluginRunnerRegistry {
public:
    // `context` is handed to every runner; `options` are borrowed and must
    // outlive the registry.
    PluginRunnerRegistry(void* context, const zur_options_t* options);
    ~PluginRunnerRegistry();
    PluginRunnerRegistry(const PluginRunnerRegistry&) = delete;
    PluginRunnerRegistry& operator=(const PluginRunnerRegistry&) = delete;

    // Declared by the plug-in (`handle` may be null) or named by the list.
    bool ShouldUseRunner(void* handle, const std::string& path) const;
    bool IsInPluginRunnerList(const std::string& path) const;
    bool AddProvider(const std::string& path, PluginRunner::Constructor constructor,
                     const zur_options_t* options);
    bool NameTakenByOtherLibrary(const std::string& path) const;
    std::optional<PluginRunner::Provider> GetProvider(const std::string& path) const;
    bool Pause(const std::string& name);
    bool Resume(const std::string& name);
    void StopAll();
    void ResendSchemas();
    uint64_t Size() const;
    int GetProviderRuntimeStatus(const std::string& name, char* buffer, size_t size) const;
    // Compact text of the statistics objects, appended at `position`.
    int AppendProviderStatsJson(char* buffer, size_t size, int position, bool* first_entry) const;
    // The same objects appended to a "providers" list document.
    void AppendProviderStats(zur::json::Document& providers) const;
    bool HandleCommand(const command_request_t* request, command_response_t* response);
    void GetConfigurations(command_response_t* response) const;
    void GetCounterSet(command_response_t* response) const;

    const std::vector<std::string>& RunnerList() const { return runner_list_; }

    // "<provider>-<key>".
    static std::string make_config_key(const std::string& provider, const std::string& key);
    // The same with every '_' of the provider name as '-'.
    static std::string make_config_key2(const std::string& provider, const std::string& key);

    // The first form, then the second with the first's result as default
    // (so the second form wins); environment prefix "ZUR_". Instantiated
    // for unsigned int, std::string and float.
    template <typename T>
    static T get_plugin_config(const std::string& provider, const zur_custom_options* dict,
                               const std::string& key, const T& default_value);

    // Dictionary only: the first form, else the second, an empty value
    // counting as absent; else the default.
    static std::string get_plugin_config_csv(const std::string& provider, const zur_custom_options* dict,
                                             const std::string& key, const std::string& default_value);

    // Elements joined with ','; a null element keeps its commas.
    static std::string string_array_to_csv(const zur_string_array_t* list);

    static std::vector<uint32_t> get_downsample_factors(const std::string& provider,
                                                        const zur_options_t* options);
    // Factors of at least 2 in the order written; bad pieces are skipped
    // with a warning.
    static std::vector<uint32_t> parse_downsample_factors(const std::string& text);

    // Whether the plug-in file exports `symbol`: the file is opened again
    // with lazy binding and closed. A file that cannot be opened has none.
    static bool HasCapability(const std::string& path, const char* symbol);

    // Everything a new runner of this provider receives, in the order the
    // settings are resolved. `options` must not be null.
    static RunnerSettings ResolveRunnerSettings(const std::string& provider, const std::string& path,
                                                bool event_provider, const zur_options_t* options);

private:
    std::vector<zur::json::Document> StatsObjects() const;
    RunnerMap MapOfRunners() const;

    mutable std::shared_mutex mutex_;
    std::vector<std::string> runner_list_;
    void* context_;
    const zur_options_t* options_;
    std::map<std::string, std::unique_ptr<PluginRunner>> runners_;
    std::map<std::string, std::string> libraries_; // provider name -> file base name
    std::unique_ptr<CommandHandler> command_handler_;
};

} // namespace zur::plugin_runner
