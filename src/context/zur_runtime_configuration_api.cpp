#include "context/zur_runtime_configuration_api.h"

#include <exception>
#include <memory>

#include "common/zur_json.h"
#include "common/zur_log.h"
#include "context/zur_runtime_configuration.h"

namespace {

using zur::context::RuntimeConfiguration;

// Null without a context; the savers then act as without a folder.
RuntimeConfiguration* Configuration(zur_context_t* context, const char* what)
{
    RuntimeConfiguration* configuration = zur::context::RuntimeConfigurationOf(context);
    if (!configuration)
        zur_log_debug("[context] No runtime folder configured, so runtime configuration will not be %s",
                      what);
    return configuration;
}

} // namespace

void zur_save_component_availability_in_conf(zur_context_t* context, const char* field, bool value)
{
    RuntimeConfiguration* configuration = Configuration(context, "updated");
    if (!configuration || !field) return;
    try {
        configuration->SaveBoolean(field, value);
    } catch (const std::exception& e) {
        zur_log_error("[%s] %s", "zur_save_component_availability_in_conf", e.what());
    }
}

void zur_save_component_string_in_conf(zur_context_t* context, const char* field, const char* value)
{
    RuntimeConfiguration* configuration = Configuration(context, "updated");
    if (!configuration || !field || !value) return;
    try {
        configuration->SaveString(field, value);
    } catch (const std::exception& e) {
        zur_log_error("[%s] %s", "zur_save_component_string_in_conf", e.what());
    }
}

void zur_save_command_history_in_conf(zur_context_t* context, json_value_t* history)
{
    std::unique_ptr<json_value_t, decltype(&json_value_free)> owned(history, &json_value_free);
    RuntimeConfiguration* configuration = Configuration(context, "updated");
    if (!configuration || !owned) return;
    try {
        configuration->SaveActions(std::move(owned->document));
    } catch (const std::exception& e) {
        zur_log_error("[%s] %s", "zur_save_command_history_in_conf", e.what());
    }
}

void zur_save_json_configuration_in_file(zur_context_t* context)
{
    RuntimeConfiguration* configuration = Configuration(context, "saved");
    if (!configuration) return;
    try {
        configuration->SaveAll();
    } catch (const std::exception& e) {
        zur_log_error("[%s] %s", "zur_save_json_configuration_in_file", e.what());
    }
}
