// Stand-in for the functions the exporter finds by name in the process: the
// exporter manager's statistics, the transfer receiver's statistics and the
// fabric export's sample rate. Texts live in one buffer that every call
// overwrites, as theirs do; fake_found_by_name_calls counts overlapping
// calls so a test sees whether callers are serialised.

#include <atomic>
#include <chrono>
#include <cstdio>
#include <thread>

namespace {

char g_buffer[256];
int g_rate = -1000;
std::atomic<int> g_inside{0};
std::atomic<int> g_overlaps{0};

const char* Fill(const char* format, const char* name)
{
    if (g_inside.fetch_add(1) != 0) g_overlaps.fetch_add(1);
    std::snprintf(g_buffer, sizeof g_buffer, format, name);
    // Long enough for an unserialised second caller to overwrite the text.
    std::this_thread::sleep_for(std::chrono::microseconds(200));
    g_inside.fetch_sub(1);
    return g_buffer;
}

} // namespace

extern "C" {

__attribute__((visibility("default"))) const char* zur_get_exporter_stats_json(void)
{
    return Fill("{\"exporters\":[\"%s\"]}", "shim");
}

__attribute__((visibility("default"))) const char* zur_get_single_exporter_status(const char* name)
{
    if (name && name[0] == '-') return nullptr;
    return Fill("{\"exporter\":\"%s\"}", name);
}

__attribute__((visibility("default"))) const char* zur_dt_get_statistics_json(void)
{
    return Fill("{\"dt\":\"%s\"}", "shim");
}

__attribute__((visibility("default"))) int get_current_sample_rate_value(void)
{
    return g_rate;
}

__attribute__((visibility("default"))) bool update_sample_rate_value(int rate)
{
    if (rate == 999) return false;
    g_rate = rate;
    return true;
}

__attribute__((visibility("default"))) int fake_found_by_name_overlaps(void)
{
    return g_overlaps.load();
}
}
