// The string commands of the collector context.

#include "context/zur_string_commands.h"

#include <strings.h>

#include <cerrno>
#include <cstring>
#include <new>

#include "common/zur_log.h"
#include "context/zur_context_services.h"
#include "context/zur_context_state.h"
#include "context/zur_plugin_actions.h"

namespace zur::context {

namespace {

// The value is narrowed to float on its way into the response, so large whole numbers may be
// rounded: 16777217 goes in as 16777216. A failed set is logged and the fields after it are still
// written.
void SetNumber(command_response_t* response, const char* key, double value)
{
    if (!cmd_set_float_by_key(response, key, static_cast<float>(value)))
        zur_log_error("[context] Unable to set '%s' field of response", key);
}

void GetConfiguration(zur_context_t* context, const char*, command_response_t* response)
{
    SetNumber(response, "zur.update_period", context->update_period_sec);
    SetNumber(response, "zur.send_period", context->stats_period_sec);
    // A null or empty id leaves the field out of the answer without counting as an error.
    const char* id = zur_context_get_counters_schema_id(context);
    if (id && *id && !cmd_set_string_by_key(response, "zur.schema_id", id))
        zur_log_error("[context] Unable to set '%s' field of response", "zur.schema_id");
    zur_plugin_manager_configuration_to_json(context->plugin_manager, response);
}

void GetCounterSet(zur_context_t* context, const char*, command_response_t* response)
{
    zur_plugin_manager_handle_get_counter_set(context->plugin_manager, response);
}

// Receives the full command text, name included, because dispatch passes it on unstripped.
void Turn(zur_context_t* context, const char* command, command_response_t* response)
{
    zur_plugin_turn_on_off(context->plugin_manager, command, response);
}

void CancelActions(zur_context_t* context, const char* command, command_response_t* response)
{
    zur_plugin_cancel_actions(context->plugin_manager, command, response);
}

} // namespace

void RegisterStringCommand(zur_context_t* context, const char* name, zur_string_command_handler_t handler)
{
    try {
        // When the allocation fails the command is merely unknown: dispatch goes on to other
        // entries or returns false.
        context->string_commands.push_back({name, handler});
    } catch (const std::bad_alloc&) {
        zur_log_error("[context] Failed to extend array of command handlers: %s", strerror(ENOMEM));
    }
}

void RegisterBuiltinStringCommands(zur_context_t* context)
{
    RegisterStringCommand(context, "get_configuration", GetConfiguration);
    RegisterStringCommand(context, "get_counter_set", GetCounterSet);
    RegisterStringCommand(context, "turn", Turn);
    RegisterStringCommand(context, "cancel_actions", CancelActions);
}

} // namespace zur::context

bool zur_context_run_string_command(zur_context_t* context, const char* command, command_response_t* response)
{
    if (!context || !command || !response) return false;
    for (const auto& entry : context->string_commands) {
        // The comparison covers just the length of the registered name, so arguments may follow it
        // and "TURN x" reaches `turn`. "turnover" reaches it too, so a name that begins a longer
        // one has to be registered after the longer one.
        if (strncasecmp(command, entry.name, strlen(entry.name)) != 0) continue;
        try {
            entry.handler(context, command, response);
        } catch (const std::exception& e) {
            // A throwing handler still counts as a match: the caller gets true and whatever the
            // handler had set before the throw.
            zur_log_error("[context] %s: %s", entry.name, e.what());
        }
        return true;
    }
    return false;
}
