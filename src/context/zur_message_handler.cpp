/*
 * Applies configuration commands to a context. The "zur" section of a command may change the log
 * level and two periods, after which the whole section is handed to the config manager when one is
 * found. Both periods go through one routine, driven by constant records that point at the context
 * members to change. A configuration saved on disk takes the same road: it is wrapped as a
 * request, sent through handle_zur_message and then offered to the plugin manager, with the answer
 * going only to the debug log.
 */
#include "context/zur_message_handler.h"

#include <cmath>
#include <exception>
#include <optional>
#include <string>

#include "common/zur_json.h"
#include "common/zur_log.h"
#include "common/zur_periodic_job.h"
#include "context/zur_context_api.h"
#include "context/zur_config_manager.h"
#include "context/zur_context_state.h"
#include "context/zur_core_services.h"
#include "context/zur_runtime_configuration.h"
#include "context/zur_statistics.h"
#include "counters/zur_plugin_manager_state.h"

namespace {

// A failure to write the answer is logged and nothing more, because the new period is already
// stored by the time this runs.
void Accept(command_response_t* section, const char* key)
{
    if (!cmd_set_string_by_key(section, key, "accepted"))
        zur_log_error("[context] Unable to set '%s' field response", key);
}

// Writes the answer before changing the level, so a response that cannot be filled leaves the old
// level in force. ApplyPeriod works the other way round.
void ApplyLogLevel(const command_request_t* request, command_response_t* section)
{
    float value = 0;
    if (!cmd_get_float_by_key(request, "log_level", &value)) return;
    // Range first: converting a float beyond int is undefined.
    if (!(value > -1.0f && value < 8.0f)) return;
    // The cast drops the fraction: 3.9 sets level 3, and -0.5 sets level 0.
    const int level = static_cast<int>(value);
    if (level < 0 || level > 7) return;
    if (!cmd_set_string_by_key(section, "log_level", "accepted")) {
        zur_log_info("[context] Unable to set log_level to '%d'", level);
        return;
    }
    const int previous = zur_set_log_level(level);
    zur_log_info("[context] changed log level from %d to %d", previous, level);
}

// Describes one adjustable period. The member pointers let ApplyPeriod reach the right interval
// and job in the context it is given, so a further period needs only another record and a call in
// Handle.
struct PeriodKey {
    const char* key;
    const char* setting_message;
    const char* failure_message;
    double zur_context::*period;
    zur_periodic_job_t* zur_context::*job;
    zur_periodic_job_cb_t callback;
};

// A periodic job needs a positive finite interval, so other values are
// refused (logged, no answer) and the running period stays.
void ApplyPeriod(zur_context_t* context, const command_request_t* request, command_response_t* section,
                 const PeriodKey& what)
{
    float value = 0;
    if (!cmd_get_float_by_key(request, what.key, &value)) return;
    double& period = context->*what.period;
    // Logged before the check and the assignment, so the line still shows the old period and also
    // appears for refused values.
    zur_log_info(what.setting_message, static_cast<double>(value), period);
    // NaN compares false with 0 and infinity lies above it, so both would pass without the finite
    // test.
    if (!std::isfinite(value) || value <= 0.0f) {
        zur_log_error("[context] Ignoring %s %f: the period must be positive", what.key,
                      static_cast<double>(value));
        return;
    }
    period = value;
    // A reference to the context's own pointer, so a job created below is kept there and the next
    // command finds it.
    zur_periodic_job_t*& job = context->*what.job;
    if (job) {
        zur_periodic_job_change_interval(job, value);
    } else {
        job = zur_create_periodic_job(what.callback, context);
        if (!job)
            zur_log_error("%s", what.failure_message);
        else
            zur_periodic_job_start(job, context->loop, value);
    }
    Accept(section, what.key);
}

const PeriodKey kUpdatePeriod{"update_period",
                              "[context] Setting update_period to %f.  previous value: %lf",
                              "[context] Failed to create counters wakeup periodic job",
                              &zur_context::update_period_sec,
                              &zur_context::collection_job,
                              zur_context_collection_tick};
const PeriodKey kSendPeriod{"send_period",
                            "[context] Setting send_period to %f. previous value: %lf",
                            "[context] Failed to create stats wakeup periodic job",
                            &zur_context::stats_period_sec,
                            &zur_context::stats_job,
                            zur_context_stats_job};

void Handle(zur_context_t* context, const command_request_t* request, command_response_t* response)
{
    command_request_t zur_request;
    if (!cmd_get_internal_request_by_key(request, &zur_request, "zur")) return;
    command_response_t zur_response;
    // Taken before any setting is applied, so a missing answer section leaves the context
    // unchanged.
    if (!cmd_get_internal_response_by_key(response, &zur_response, "zur")) {
        zur_log_error("[context] Unable to prepare response for '%s' section", "zur");
        return;
    }
    ApplyLogLevel(&zur_request, &zur_response);
    ApplyPeriod(context, &zur_request, &zur_response, kUpdatePeriod);
    ApplyPeriod(context, &zur_request, &zur_response, kSendPeriod);
    auto* config = static_cast<zur_config_manager_t*>(
        context->core_services ? zur_core_services_discover(context->core_services, "config") : nullptr);
    if (config) {
        // Both calls get the full section, log level and periods included, even when one of those
        // values was refused above.
        zur_config_manager_add_values(config, zur_request.object);
        zur_config_manager_set_content(config, zur_request.object);
    }
}

} // namespace

// Holds standard exceptions at the C boundary. Settings applied before the throw stay applied.
void handle_zur_message(zur_context_t* context, const command_request_t* request,
                        command_response_t* response)
{
    if (!context || !request || !response) return;
    try {
        Handle(context, request, response);
    } catch (const std::exception& e) {
        zur_log_error("[context] %s: %s", "handle_zur_message", e.what());
    }
}

namespace zur::context {

void ReplayRuntimeConfiguration(zur_context_t* context)
{
    if (!context || !context->runtime_configuration || !context->runtime_configuration->HasFolder()) return;
    try {
        std::optional<zur::json::Document> content = context->runtime_configuration->Load();
        if (!content) return;
        if (!content->is_object()) {
            zur_log_error("[context] failed to get JSON object from the json configuration value");
            return;
        }
        zur::json::Document answer = zur::json::Document::object();
        command_request_t request{zur::json::ObjectHandle(*content)};
        command_response_t response{zur::json::ObjectHandle(answer)};
        // Standard exceptions are caught inside this call, so a failure in the "zur" section does
        // not keep the plugin steps below from running.
        handle_zur_message(context, &request, &response);
        if (zur_plugin_manager_t* manager = context->plugin_manager) {
            plugin_runner_registry_command(manager->runner_registry, &request, &response);
            zur_plugin_manager_dispatch_command(manager, &request, &response);
        }
        zur_log_debug("[context] json configuration response %s", zur::json::PrettyText(answer).c_str());
    } catch (const std::bad_alloc&) {
        // std::bad_alloc derives from std::exception, so its handler has to stand first.
        zur_log_error("[context] failed to initialize JSON root object");
    } catch (const std::exception& e) {
        zur_log_error("[context] %s: %s", "ReplayRuntimeConfiguration", e.what());
    }
}

} // namespace zur::context
