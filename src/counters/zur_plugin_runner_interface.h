#pragma once

// How the runner registry and the command handler reach one provider
// runner. Implementations are owned by the registry; the calls come from
// the command and HTTP threads while the runner's own thread samples.

#include <cstdint>
#include <string>

#include "common/zur_command_json.h"
#include "common/zur_string_array.h"

namespace zur::plugin_runner {

class PluginRunnerInterface {
public:
    virtual ~PluginRunnerInterface() = default;

    virtual bool IsEnabled() const = 0;
    virtual int64_t GetUpdateInterval() const = 0; // microseconds
    virtual bool ExecutePluginGetConfiguration(command_response_t* response) const = 0;
    virtual void Pause() = 0;
    virtual void Resume() = 0;
    virtual void SetUpdateInterval(int64_t interval_us) = 0;
    virtual bool ExecutePluginCommand(const command_request_t* request, command_response_t* response) = 0;
    virtual bool RestartRequired() const = 0;
    virtual void SetCounterIncludePatterns(const std::string& patterns) = 0;
    virtual void SetCounterExcludePatterns(const std::string& patterns) = 0;
    virtual std::string GetCounterIncludePatterns() const = 0;
    virtual std::string GetCounterExcludePatterns() const = 0;
    virtual bool HasCounterProvider() const = 0;
    // Owned by the caller (zur_free_string_array); may be null.
    virtual zur_string_array_t* GetCounterSet() const = 0;
};

} // namespace zur::plugin_runner
