#include "counters/zur_turn_command.h"

#include <strings.h>

#include <cstring>
#include <vector>

#include "common/zur_log.h"

namespace zur::plugins {

namespace {

const char* const kTurnArgs[] = {"turn", "provider", "from", "to", "for"};

std::vector<std::string> SplitAtBlanks(const std::string& text)
{
    std::vector<std::string> tokens;
    size_t i = 0;
    while (i < text.size()) {
        while (i < text.size() && (text[i] == ' ' || text[i] == '\t'))
            ++i;
        size_t j = i;
        while (j < text.size() && text[j] != ' ' && text[j] != '\t')
            ++j;
        if (j > i) tokens.push_back(text.substr(i, j - i));
        i = j;
    }
    return tokens;
}

// The whole text read with the format; mktime in local time.
bool ParseWhole(const std::string& text, const char* format, struct tm base, time_t* out)
{
    struct tm tm = base;
    const char* end = strptime(text.c_str(), format, &tm);
    if (!end || *end != '\0') return false;
    tm.tm_isdst = -1;
    const time_t t = mktime(&tm);
    if (t == static_cast<time_t>(-1)) return false;
    *out = t;
    return true;
}

} // namespace

bool zur_parse_time_offset(const std::string& text, time_t now, int* offset)
{
    struct tm today {};
    localtime_r(&now, &today);
    struct tm zero {};
    time_t t = 0;
    bool ok = ParseWhole(text, "%FT%H:%M:%S", zero, &t) || ParseWhole(text, "%FT%H:%M", zero, &t);
    if (!ok) {
        struct tm base = today;
        base.tm_sec = 0;
        ok = ParseWhole(text, "%T", base, &t) || ParseWhole(text, "%H:%M", base, &t);
    }
    if (!ok && strcasecmp(text.c_str(), "now") == 0) {
        *offset = 0;
        return true;
    }
    if (!ok) {
        zur_log_error("[plugins] unable to parse time %s", text.c_str());
        return false;
    }
    *offset = static_cast<int>(difftime(t, now));
    return true;
}

bool zur_parse_turn_command(const std::string& text, time_t now, zur_turn_args_t* args, std::string* reason)
{
    *args = zur_turn_args_t{};
    args->now = now;
    reason->clear();
    const std::vector<std::string> tokens = SplitAtBlanks(text);
    for (size_t i = 0; i < tokens.size(); ++i) {
        const std::string& token = tokens[i];
        const char* keyword = nullptr;
        for (const char* k : kTurnArgs) {
            if (token.size() <= std::strlen(k) && strncasecmp(token.c_str(), k, token.size()) == 0) {
                keyword = k;
                break;
            }
        }
        if (!keyword) {
            *reason = "unknown argument";
            zur_log_error("[plugins] Unknown argument %s", token.c_str());
            return false;
        }
        if (i + 1 >= tokens.size()) {
            *reason = "parameter missing";
            return false;
        }
        const std::string& parameter = tokens[++i];
        if (std::strcmp(keyword, "turn") == 0) {
            if (strcasecmp(parameter.c_str(), "on") == 0 || strcasecmp(parameter.c_str(), "off") == 0) {
                args->on = strcasecmp(parameter.c_str(), "on") == 0;
                args->mode_given = true;
            } else {
                *reason = "unable to parse enable mode";
                zur_log_error("[plugins] unable to parse '%s' as enable mode", parameter.c_str());
            }
        } else if (std::strcmp(keyword, "provider") == 0) {
            args->providers = parameter;
            args->providers_given = true;
            reason->clear();
        } else if (std::strcmp(keyword, "from") == 0) {
            if (zur_parse_time_offset(parameter, now, &args->start)) {
                args->start_given = true;
            } else {
                *reason = "unable to parse start time";
                zur_log_error("[plugins] %s %s", reason->c_str(), parameter.c_str());
            }
        } else if (std::strcmp(keyword, "to") == 0) {
            if (zur_parse_time_offset(parameter, now, &args->duration)) {
                args->end_given = true;
            } else {
                *reason = "unable to parse end time";
                zur_log_error("[plugins] %s %s", reason->c_str(), parameter.c_str());
            }
        } else {
            args->duration = static_cast<int>(std::strtol(parameter.c_str(), nullptr, 10));
            args->end_given = false;
        }
    }
    if (!reason->empty()) return false;

    auto refuse = [&](const char* why) {
        *reason = why;
        zur_log_error("[plugins] %s", why);
        return false;
    };
    if (!args->providers_given) return refuse("plugin name not specified");
    if (!args->mode_given) return refuse("enable mode not specified");
    if (args->duration < 0) return refuse("duration/end time points to moment in the past");
    if (args->start < 0) {
        zur_log_warning("[plugins] start time points to moment in the past");
        const int elapsed = -args->start;
        if (args->duration > 0 && !args->end_given && elapsed < args->duration) args->duration -= elapsed;
        args->start = 0;
    }
    if (args->end_given) {
        args->duration -= args->start;
        if (args->duration < 0) return refuse("specified start time is after end time");
    }
    return true;
}

} // namespace zur::plugins
