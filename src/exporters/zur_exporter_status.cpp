// Renders the exporter instances as compact JSON, leaving out secrets.

#include "exporters/zur_exporter_status.h"

#include <math.h>
#include <stdio.h>
#include <string.h>
#include <strings.h>

#include <stdarg.h>

#include <algorithm>
#include <exception>
#include <string>

#include "common/zur_env.h"
#include "common/zur_log.h"
#include "common/zur_timestamp.h"
#include "exporters/zur_exporter_manager_impl.h"

namespace {

using zur::exporter::ExporterInstance;

constexpr const char* kSensitiveWords[] = {
    "password",      "passwd",     "secret",      "token",       "apikey",     "api-key",
    "api_key",       "accesskey",  "access-key",  "access_key",  "credential", "bearer",
    "authorization", "privatekey", "private-key", "private_key",
};

bool IsSensitiveKey(const char* key)
{
    for (const char* word : kSensitiveWords)
        if (strcasestr(key, word)) return true;
    return zur_setting_is_secret(key);
}

// "scheme://user:pw@host..." with the password shown as the mask.
std::string MaskUrlPassword(const char* value)
{
    std::string text = value;
    const size_t scheme = text.find("://");
    if (scheme == std::string::npos) return text;
    const size_t start = scheme + 3;
    const size_t end = std::min(text.find_first_of("/?#", start), text.size());
    const size_t at = text.rfind('@', end == 0 ? 0 : end - 1);
    if (at == std::string::npos || at < start) return text;
    const size_t colon = text.find(':', start);
    if (colon == std::string::npos || colon > at) return text;
    return text.substr(0, colon + 1) + "****" + text.substr(at);
}

void AppendEscaped(std::string& out, const char* text)
{
    out += '"';
    for (const char* p = text ? text : ""; *p; ++p) {
        const unsigned char c = static_cast<unsigned char>(*p);
        switch (c) {
        case '\t': out += "\\t"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        default:
            if (c < 0x20) {
                char escape[8];
                snprintf(escape, sizeof(escape), "\\u%04x", c);
                out += escape;
            } else {
                out += static_cast<char>(c);
            }
        }
    }
    out += '"';
}

void AppendFormat(std::string& out, const char* format, ...) __attribute__((format(printf, 2, 3)));
void AppendFormat(std::string& out, const char* format, ...)
{
    char buffer[128];
    va_list args;
    va_start(args, format);
    const int n = vsnprintf(buffer, sizeof(buffer), format, args);
    va_end(args);
    if (n > 0) out.append(buffer, std::min<size_t>(size_t(n), sizeof(buffer) - 1));
}

double Finite(double value)
{
    return isfinite(value) ? value : 0.0;
}

struct ConfigWriter {
    std::string* out;
    const char* prefix; // null: every entry
    bool first = true;
};

bool WriteEntry(const char* key, const char* value, void* user)
{
    auto* writer = static_cast<ConfigWriter*>(user);
    if (writer->prefix && strncmp(key, writer->prefix, strlen(writer->prefix)) != 0) return true;
    if (IsSensitiveKey(key)) return true;
    if (!writer->first) *writer->out += ',';
    writer->first = false;
    AppendEscaped(*writer->out, key);
    *writer->out += ':';
    AppendEscaped(*writer->out, value ? MaskUrlPassword(value).c_str() : "");
    return true;
}

void AppendInstance(std::string& out, const zur_exporter_manager_t* manager, const ExporterInstance* instance)
{
    zur_exporter_statistics_t stats{};
    const bool plugin_stats =
        instance->api->get_statistics && instance->api->get_statistics(instance->handle, &stats);
    uint64_t pages = instance->exported_pages.load(std::memory_order_relaxed);
    uint64_t bytes = instance->exported_bytes.load(std::memory_order_relaxed);
    double speed = 0;
    if (plugin_stats) {
        pages = stats.exported_pages;
        bytes = stats.exported_bytes;
        speed = Finite(stats.speed_bytes_per_sec);
    }
    const bool started = (manager->flags & kManagerStarted) != 0;
    if (!(speed > 0) && started && manager->start_time != 0) {
        const uint64_t now = zur_take_timestamp();
        if (manager->start_time < now) {
            const double elapsed = double(now - manager->start_time) / 1000000.0;
            if (elapsed > 0) speed = double(bytes) / elapsed;
        }
    }
    zur_exporter_run_state_t state = ZUR_EXPORTER_STATE_CREATED;
    if (started)
        state = !plugin_stats     ? ZUR_EXPORTER_STATE_STARTED
                : stats.is_active ? ZUR_EXPORTER_STATE_ACTIVE
                                  : ZUR_EXPORTER_STATE_IDLE;
    const uint32_t v = instance->api->version;
    char version[32];
    snprintf(version, sizeof(version), "%u.%u.%u", v & 0xffu, (v >> 8) & 0xffu, v >> 16);

    out += "{\"name\":";
    AppendEscaped(out, instance->name);
    out += ",\"plugin\":";
    AppendEscaped(out, instance->api->name);
    out += ",\"description\":";
    AppendEscaped(out, instance->api->description);
    out += ",\"version\":";
    AppendEscaped(out, version);
    out += ",\"state\":";
    AppendEscaped(out, zur_exporter_run_state_to_string(state));
    AppendFormat(
        out, ",\"statistics\":{\"exported_pages\":%lu,\"exported_bytes\":%lu,\"speed_bytes_per_sec\":%.2f",
        (unsigned long)pages, (unsigned long)bytes, speed);
    if (plugin_stats) {
        AppendFormat(out, ",\"dropped_bytes\":%lu,\"dropped_pages\":%lu", (unsigned long)stats.dropped_bytes,
                     (unsigned long)stats.dropped_pages);
        AppendFormat(out, ",\"bytes_before_compression\":%lu,\"requests_sent\":%lu",
                     (unsigned long)stats.bytes_before_compression, (unsigned long)stats.requests_sent);
        AppendFormat(out, ",\"requests_failed\":%lu,\"writer_queue_drops\":%lu",
                     (unsigned long)stats.requests_failed, (unsigned long)stats.writer_queue_drops);
        AppendFormat(out, ",\"blocks_serialized\":%lu,\"serialization_time_us\":%lu",
                     (unsigned long)stats.blocks_serialized, (unsigned long)stats.serialization_time_us);
        AppendFormat(out, ",\"avg_post_latency_ms\":%.3f", Finite(stats.avg_post_latency_ms));
        AppendFormat(out, ",\"active_time_us\":%lu,\"idle_time_us\":%lu,\"is_active\":%s",
                     (unsigned long)stats.active_time_us, (unsigned long)stats.idle_time_us,
                     stats.is_active ? "true" : "false");
    }
    out += "},\"config\":{";
    const zur_custom_options* config =
        instance->api->get_config ? instance->api->get_config(instance->handle) : nullptr;
    if (config) {
        ConfigWriter writer{&out, nullptr};
        zur_dict_enum(config, WriteEntry, &writer);
    } else if (instance->options && instance->options_prefix) {
        ConfigWriter writer{&out, instance->options_prefix};
        zur_dict_enum(instance->options, WriteEntry, &writer);
    }
    out += "}}";
}

} // namespace

const char* zur_exporter_run_state_to_string(zur_exporter_run_state_t state)
{
    switch (state) {
    case ZUR_EXPORTER_STATE_CREATED: return "created";
    case ZUR_EXPORTER_STATE_STARTED: return "started";
    case ZUR_EXPORTER_STATE_ACTIVE: return "active";
    case ZUR_EXPORTER_STATE_IDLE: return "idle";
    case ZUR_EXPORTER_STATE_STOPPED: return "stopped";
    case ZUR_EXPORTER_STATE_ERROR: return "error";
    default: return "unknown";
    }
}

const char* zur_get_exporter_stats_json(void)
{
    // One buffer per thread and function: a report stays valid after the
    // mutex is released, whatever other threads ask.
    static thread_local std::string report;
    try {
        std::lock_guard<std::mutex> lock(zur::exporter::ManagerMutex());
        report = "{\"exporters\":[";
        if (const zur_exporter_manager_t* manager = zur::exporter::RegisteredManager()) {
            for (const ExporterInstance* i = manager->head; i; i = i->next) {
                if (i != manager->head) report += ',';
                AppendInstance(report, manager, i);
            }
        }
        report += "]}";
    } catch (const std::exception& e) {
        zur_log_error("[exporter status] Cannot render the exporter report: %s", e.what());
        report = "{\"exporters\":[]}";
    }
    return report.c_str();
}

const char* zur_get_single_exporter_status(const char* name)
{
    static thread_local std::string report;
    try {
        std::lock_guard<std::mutex> lock(zur::exporter::ManagerMutex());
        const zur_exporter_manager_t* manager = zur::exporter::RegisteredManager();
        report.clear();
        if (!manager || !name) {
            report = "{\"error\":\"exporter not found\"}";
            return report.c_str();
        }
        for (const ExporterInstance* i = manager->head; i; i = i->next) {
            if (strcmp(i->name, name) == 0) {
                AppendInstance(report, manager, i);
                return report.c_str();
            }
        }
        std::string text = "exporter '";
        text += name;
        text += "' not found";
        report = "{\"error\":";
        AppendEscaped(report, text.c_str());
        report += "}";
    } catch (const std::exception& e) {
        zur_log_error("[exporter status] Cannot render the exporter report: %s", e.what());
        report = "{\"error\":\"exporter not found\"}";
    }
    return report.c_str();
}
