#include <dlfcn.h>

#include <algorithm>
#include <stdexcept>

#include "common/zur_log.h"
#include "common/zur_plugin_options.h"
#include "counters/zur_plugin_runner_registry.h"

namespace zur::plugin_runner {

namespace {

constexpr char kEnvPrefix[] = "ZUR_";
constexpr float kInternalBufferHeadroom = 0.3f;
constexpr unsigned kDefaultInitLoopSleepMs = 30000;
constexpr unsigned kDefaultInternalSyncMs = 1000;

std::string StripBlanksAndTabs(const std::string& text)
{
    const auto first = text.find_first_not_of(" \t");
    if (first == std::string::npos) return {};
    return text.substr(first, text.find_last_not_of(" \t") - first + 1);
}

const zur_custom_options* Dict(const zur_options_t* options)
{
    return options ? options->custom_options : nullptr;
}

} // namespace

std::string PluginRunnerRegistry::make_config_key(const std::string& provider, const std::string& key)
{
    return provider + "-" + key;
}

std::string PluginRunnerRegistry::make_config_key2(const std::string& provider, const std::string& key)
{
    std::string name = provider;
    std::replace(name.begin(), name.end(), '_', '-');
    return name + "-" + key;
}

template <typename T>
T PluginRunnerRegistry::get_plugin_config(const std::string& provider, const zur_custom_options* dict,
                                          const std::string& key, const T& default_value)
{
    const std::string first_key = make_config_key(provider, key);
    const T first =
        zur::plugin::get_configuration_option<T>(dict, first_key.c_str(), default_value, kEnvPrefix);
    // Both forms share one environment key, which the first lookup has
    // already read; the environment must not override a first-form value.
    const std::string second_key = make_config_key2(provider, key);
    if (second_key == first_key || !dict || !zur_dict_get(dict, second_key.c_str())) return first;
    return zur::plugin::get_configuration_option<T>(dict, second_key.c_str(), first, kEnvPrefix);
}

template ZUR_EXPORT unsigned PluginRunnerRegistry::get_plugin_config<unsigned>(const std::string&,
                                                                               const zur_custom_options*,
                                                                               const std::string&,
                                                                               const unsigned&);
template ZUR_EXPORT std::string
PluginRunnerRegistry::get_plugin_config<std::string>(const std::string&, const zur_custom_options*,
                                                     const std::string&, const std::string&);
template ZUR_EXPORT float PluginRunnerRegistry::get_plugin_config<float>(const std::string&,
                                                                         const zur_custom_options*,
                                                                         const std::string&, const float&);

std::string PluginRunnerRegistry::get_plugin_config_csv(const std::string& provider,
                                                        const zur_custom_options* dict,
                                                        const std::string& key,
                                                        const std::string& default_value)
{
    if (!dict || key.empty()) return default_value;
    const std::string first = make_config_key(provider, key);
    const char* value = zur_dict_get(dict, first.c_str());
    if (value && *value) return value;
    const std::string second = make_config_key2(provider, key);
    if (second != first) {
        value = zur_dict_get(dict, second.c_str());
        if (value && *value) return value;
    }
    return default_value;
}

std::string PluginRunnerRegistry::string_array_to_csv(const zur_string_array_t* list)
{
    std::string text;
    if (!list) return text;
    for (uint64_t i = 0; i < list->count; ++i) {
        if (i) text += ',';
        if (list->strings[i]) text += list->strings[i];
    }
    return text;
}

std::vector<uint32_t> PluginRunnerRegistry::parse_downsample_factors(const std::string& text)
{
    std::vector<uint32_t> factors;
    if (text.empty()) return factors;
    size_t begin = 0;
    while (begin <= text.size()) {
        size_t end = text.find(',', begin);
        if (end == std::string::npos) end = text.size();
        const std::string piece = StripBlanksAndTabs(text.substr(begin, end - begin));
        begin = end + 1;
        if (piece.empty()) continue;
        unsigned long long value = 0;
        try {
            value = std::stoull(piece, nullptr, 10);
        } catch (const std::logic_error&) {
            zur_log_warning("[plugin runner registry] Failed to parse downsample factor '%s': %s",
                            piece.c_str(), "stoul");
            continue;
        }
        const uint32_t factor = static_cast<uint32_t>(value);
        if (factor < 2) {
            zur_log_warning("[plugin runner registry] Invalid downsample factor '%s' (must be > 1), skipping",
                            piece.c_str());
            continue;
        }
        factors.push_back(factor);
    }
    if (!factors.empty()) {
        zur_log_info("[plugin runner registry] Configured downsampling with %zu factor(s)", factors.size());
        for (const uint32_t f : factors)
            zur_log_info("[plugin runner registry]   - Downsample factor: %u", f);
    }
    return factors;
}

std::vector<uint32_t> PluginRunnerRegistry::get_downsample_factors(const std::string& provider,
                                                                   const zur_options_t* options)
{
    const zur_custom_options* dict = Dict(options);
    const std::string global = zur::plugin::get_configuration_option<std::string>(dict, "downsample-factors",
                                                                                  std::string(), kEnvPrefix);
    return parse_downsample_factors(
        get_plugin_config<std::string>(provider, dict, "downsample-factors", global));
}

bool PluginRunnerRegistry::HasCapability(const std::string& path, const char* symbol)
{
    void* handle = dlopen(path.c_str(), RTLD_LAZY);
    if (!handle) {
        const char* error = dlerror();
        zur_log_debug("[plugin runner registry] dlopen(%s) failed: %s", path.c_str(), error ? error : "");
        return false;
    }
    dlerror();
    const bool found = dlsym(handle, symbol) != nullptr;
    dlclose(handle);
    return found;
}

RunnerSettings PluginRunnerRegistry::ResolveRunnerSettings(const std::string& provider,
                                                           const std::string& path, bool event_provider,
                                                           const zur_options_t* options)
{
    const zur_custom_options* dict = Dict(options);
    RunnerSettings s;
    s.solt_mode = zur::plugin::get_configuration_option<bool>(dict, "solt-mode", false, kEnvPrefix);
    s.buffer_size = get_plugin_config<unsigned>(provider, dict, "buffer-size",
                                                event_provider ? options->event_buffer_size
                                                               : options->counter_buffer_size);
    s.update_period_us =
        uint64_t{get_plugin_config<unsigned>(provider, dict, "update", options->update_period_ms)} * 1000u;
    s.sync_time_limit_s = get_plugin_config<unsigned>(provider, dict, "sync-time-limit",
                                                      static_cast<unsigned>(options->sync_time_limit_sec));
    const unsigned global_sleep = zur::plugin::get_configuration_option<unsigned>(
        dict, "init-loop-sleep-duration-ms", kDefaultInitLoopSleepMs, kEnvPrefix);
    s.init_loop_sleep_ms =
        get_plugin_config<unsigned>(provider, dict, "init-loop-sleep-duration-ms", global_sleep);
    s.downsample_factors = get_downsample_factors(provider, options);
    s.reload_required = HasCapability(path, "REQUIRE_RELOAD_ON_SAMPLE_INTERVAL_CHANGE");
    s.aggregates = HasCapability(path, "ZUR_PROVIDER_AGGREGATES");
    s.internal_buffer = HasCapability(path, "HAVE_INTERNAL_BUFFER") && s.solt_mode;
    zur_log_debug("[plugin runner registry] HAVE_INTERNAL_BUFFER: %d, file_path %s",
                  s.internal_buffer ? 1 : 0, path.c_str());
    if (s.internal_buffer) {
        s.internal_buffer_sync_interval_us =
            uint64_t{get_plugin_config<unsigned>(provider, dict, "internal-buffer-sync-interval-msec",
                                                 kDefaultInternalSyncMs)} *
            1000u;
    }
    s.source_tag = get_plugin_config<std::string>(provider, dict, "source-tag", provider);
    s.buffer_headroom_ratio = get_plugin_config<float>(provider, dict, "buffer-headroom-ratio",
                                                       s.internal_buffer ? kInternalBufferHeadroom : 0.0f);
    std::string include = string_array_to_csv(options->counter_names);
    if (include.empty()) include.push_back('*'); // not operator=: GCC 12 -Wrestrict false positive
    s.include_patterns = get_plugin_config_csv(provider, dict, "include", include);
    s.exclude_patterns = get_plugin_config_csv(provider, dict, "exclude",
                                               string_array_to_csv(options->excluded_counter_names));
    return s;
}

} // namespace zur::plugin_runner
