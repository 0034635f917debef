#pragma once

// The plug-in runner registry: which providers run under a runner of their
// own, and with which settings. This header holds the per-provider settings
// side (stateless statics, any thread); the runner-owning side is declared
// with the runners themselves.

#include <cstdint>
#include <string>
#include <vector>

#include "common/zur_dict.h"
#include "common/zur_export.h"
#include "common/zur_options.h"
#include "common/zur_string_array.h"
#include "counters/zur_runner_settings.h"

namespace zur::plugin_runner {

class ZUR_EXPORT PluginRunnerRegistry {
public:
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
};

} // namespace zur::plugin_runner
