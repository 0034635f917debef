#include "device/zur_traffic_monitor_api.h"

#include <stdlib.h>
#include <string.h>

#include "device/zur_traffic_monitor.h"

namespace {

std::vector<std::string> parse_sources(TrafficMonitor& monitor, const char* list)
{
    if (strcmp(list, "*") == 0) return monitor.get_all_source_names();
    std::vector<std::string> sources;
    std::string piece;
    auto flush = [&] {
        const size_t begin = piece.find_first_not_of(" \t");
        if (begin != std::string::npos) {
            const size_t end = piece.find_last_not_of(" \t");
            sources.push_back(piece.substr(begin, end - begin + 1));
        }
        piece.clear();
    };
    for (const char* p = list; *p; ++p) {
        if (*p == ',')
            flush();
        else
            piece += *p;
    }
    flush();
    return sources;
}

template <typename Export> bool run_export(void* handle, char** text, size_t* size, Export&& make)
{
    if (!handle || !text || !size) return false;
    try {
        const std::string out = make(*static_cast<TrafficMonitor*>(handle));
        *size = out.size() + 1;
        *text = static_cast<char*>(malloc(*size));
        if (!*text) return false;
        memcpy(*text, out.c_str(), *size);
        return true;
    } catch (...) {
        return false;
    }
}

} // namespace

bool traffic_monitor_export_to_json_c(void* monitor, int window_seconds, char** text, size_t* size)
{
    return run_export(monitor, text, size,
                      [&](TrafficMonitor& m) { return m.export_to_json(window_seconds); });
}

bool traffic_monitor_export_to_csv_c(void* monitor, bool header, char** text, size_t* size)
{
    return run_export(monitor, text, size, [&](TrafficMonitor& m) { return m.export_to_csv(header); });
}

bool traffic_monitor_export_timeseries_csv_c(void* monitor, const char* sources, int window_seconds,
                                             char** text, size_t* size)
{
    if (!sources) return false;
    return run_export(monitor, text, size, [&](TrafficMonitor& m) {
        return m.export_timeseries_csv(parse_sources(m, sources), window_seconds);
    });
}

bool traffic_monitor_export_timeseries_csv_range_c(void* monitor, const char* sources, int64_t from,
                                                   int64_t to, char** text, size_t* size)
{
    if (!sources) return false;
    return run_export(monitor, text, size, [&](TrafficMonitor& m) {
        return m.export_timeseries_csv_range(parse_sources(m, sources), from, to);
    });
}

bool traffic_monitor_export_timeseries_json_c(void* monitor, const char* sources, int window_seconds,
                                              char** text, size_t* size)
{
    if (!sources) return false;
    return run_export(monitor, text, size, [&](TrafficMonitor& m) {
        return m.export_timeseries_json(parse_sources(m, sources), window_seconds);
    });
}

bool traffic_monitor_export_timeseries_json_range_c(void* monitor, const char* sources, int64_t from,
                                                    int64_t to, char** text, size_t* size)
{
    if (!sources) return false;
    return run_export(monitor, text, size, [&](TrafficMonitor& m) {
        return m.export_timeseries_json_range(parse_sources(m, sources), from, to);
    });
}
