#pragma once

// The runner half of configuration commands: applies the collector-wide
// section and the per-provider sections of a command to the runners,
// answers "accepted" or "failure", passes other members to the provider's
// own command callback, and has runners that need it rebuilt. It also
// answers the configuration and counter-set queries.
//
// Owned by the runner registry; it never sees the registry itself: each
// call gets a map of the runners (absent runners left out) and, for
// commands, a restart callback. Called on the thread that runs the command.

#include <functional>
#include <map>
#include <string>

#include "common/zur_command_json.h"
#include "common/zur_options.h"
#include "counters/zur_plugin_runner_interface.h"

namespace zur::plugin_runner {

using RunnerMap = std::map<std::string, PluginRunnerInterface*>;
using RestartCallback = std::function<bool(const std::string&)>;

class CommandHandler {
public:
    CommandHandler(const zur_options_t* options, std::string include, std::string exclude);

    bool HandleCommandRequest(const command_request_t* request, command_response_t* response,
                              const RunnerMap& runners, const RestartCallback& restart);
    bool HandleZurCommand(const command_request_t* request, command_response_t* response,
                          const RunnerMap& runners);
    bool HandlePluginRequest(const command_request_t* providers, command_response_t* response,
                             const RunnerMap& runners);
    bool HandleProviderEnabled(PluginRunnerInterface* runner, bool enabled, command_response_t* response,
                               const std::string& name);
    bool HandleUpdatePeriod(PluginRunnerInterface* runner, float seconds, command_response_t* response,
                            const std::string& name);
    bool HandleCounterIncludePatterns(PluginRunnerInterface* runner, const std::string& patterns,
                                      command_response_t* response, const std::string& name);
    bool HandleCounterExcludePatterns(PluginRunnerInterface* runner, const std::string& patterns,
                                      command_response_t* response, const std::string& name);
    void HandleGetConfigurations(command_response_t* response, const RunnerMap& runners) const;
    static void HandleGetCounterSet(command_response_t* response, const RunnerMap& runners);

    const std::string& IncludePatterns() const { return include_; }
    const std::string& ExcludePatterns() const { return exclude_; }

private:
    const zur_options_t* options_;
    std::string include_;
    std::string exclude_;
};

} // namespace zur::plugin_runner
