#include "counters/zur_provider_info.h"

#include <cstdlib>
#include <cstring>
#include <new>

#include "common/zur_convert.h"
#include "common/zur_json.h"
#include "common/zur_log.h"

namespace {

const char* TextOrEmpty(const char* text)
{
    return text ? text : "";
}

} // namespace

zur_provider_info_t* zur_provider_info_create(void)
{
    return static_cast<zur_provider_info_t*>(std::calloc(1, sizeof(zur_provider_info_t)));
}

void zur_provider_info_destroy(zur_provider_info_t* info)
{
    if (!info) return;
    std::free(info->status_message);
    std::free(info);
}

void zur_provider_info_set_status(zur_provider_info_t* info, int32_t status, const char* message)
{
    if (!info) return;
    info->status = status;
    if (!message) {
        std::free(info->status_message);
        info->status_message = nullptr;
        return;
    }
    char* copy = strdup(message);
    if (!copy) return;
    std::free(info->status_message);
    info->status_message = copy;
}

const char* zur_provider_run_status_to_string(int32_t status)
{
    switch (status) {
    case ZUR_PROVIDER_CREATED: return "created";
    case ZUR_PROVIDER_INITIALIZED: return "initialized";
    case ZUR_PROVIDER_RUNNING: return "running";
    case ZUR_PROVIDER_STOPPED: return "stopped";
    case ZUR_PROVIDER_FAILED: return "failed";
    case ZUR_PROVIDER_NOT_FOUND: return "not found";
    default: return "unknown";
    }
}

zur_event_provider_status_t* zur_event_provider_status_create(void)
{
    return static_cast<zur_event_provider_status_t*>(std::calloc(1, sizeof(zur_event_provider_status_t)));
}

void zur_event_provider_status_destroy(zur_event_provider_status_t* status)
{
    if (!status) return;
    std::free(status->status_message);
    std::free(status);
}

json_value_t* zur_event_provider_jsonify_info(const zur_event_provider_t* provider)
{
    if (!provider) return nullptr;
    try {
        zur::json::Document object = zur::json::Document::object();
        object["name"] = TextOrEmpty(provider->name);
        object["description"] = TextOrEmpty(provider->description);
        object["version"] = zur_version_to_string(provider->version);
        return zur::json::NewValue(std::move(object));
    } catch (const std::exception& e) {
        zur_log_error("[%s] %s", "zur_event_provider_jsonify_info", e.what());
        return nullptr;
    }
}

void zur_event_provider_print_info(const zur_event_provider_t* provider, FILE* stream)
{
    if (!provider || !stream) return;
    fprintf(stream, "%-20s : %s\n", "Provider", TextOrEmpty(provider->name));
    fprintf(stream, "%-20s : %s\n", "Description", TextOrEmpty(provider->description));
    fprintf(stream, "%-20s : %s\n", "Version", zur_version_to_string(provider->version));
    fflush(stream);
}
