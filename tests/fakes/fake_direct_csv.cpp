// Stand-in for the fabric library's three direct CSV entries: copies both
// records it receives, writes a small CSV and returns the scripted result.
// fake_direct_csv_set_result scripts the result and forgets the last call;
// fake_direct_csv_last gives the text of the last call ("" before one).

#include <cstdint>
#include <mutex>
#include <ostream>
#include <string>

#include "prometheus/exporter/zur_direct_csv_records.h"

namespace {

std::mutex g_mutex;
int32_t g_result = 0;
std::string g_last;

std::string Text(const char* value)
{
    return value ? "'" + std::string(value) + "'" : "null";
}

int32_t Serve(const char* entry, std::ostream* out, const char* path,
              const export_api_direct_csv_options_t* o, const export_api_direct_csv_query_t* q)
{
    std::lock_guard lock(g_mutex);
    std::string text = std::string("entry=") + entry + "\npath=" + Text(path) + "\n";
    if (o) {
        text += "use_tag_as_label=" + std::to_string(o->use_tag_as_label) +
                "\nadd_string_counters_as_labels=" + std::to_string(o->add_string_counters_as_labels) +
                "\ntimestamp_microseconds=" + std::to_string(o->timestamp_microseconds) +
                "\nlookup_file_path=" + Text(o->lookup_file_path) +
                "\nwith_metadata=" + std::to_string(o->with_metadata) +
                "\nmetadata_storage=" + (o->metadata_storage ? "set" : "null") +
                "\nincremental_updates=" + std::to_string(o->incremental_updates) +
                "\nmetadata_key_fields=" + Text(o->metadata_key_fields) +
                "\nxcset_join_fields=" + Text(o->xcset_join_fields) +
                "\nindex_patterns=" + Text(o->index_patterns) + "\n";
    }
    if (q) {
        text += "query_string=" + Text(q->query_string) + "\nscraper_id=" + Text(q->scraper_id) +
                "\nis_metrics_target=" + std::to_string(q->is_metrics_target) +
                "\nraw_values=" + std::to_string(q->raw_values) +
                "\nraw_value_fields=" + Text(q->raw_value_fields) + "\n";
    }
    g_last = text;
    if (!out || !path) return -22;
    if (g_result >= 0) *out << "node_guid,port_num,value\n0x1,1,42\n";
    return g_result;
}

} // namespace

extern "C" {

__attribute__((visibility("default"))) int32_t
export_api_direct_csv_serialize_file(std::ostream* out, const char* path,
                                     const export_api_direct_csv_options_t* o,
                                     const export_api_direct_csv_query_t* q)
{
    return Serve("file", out, path, o, q);
}

__attribute__((visibility("default"))) int32_t
export_api_direct_csv_serialize_fset(std::ostream* out, const char* path,
                                     const export_api_direct_csv_options_t* o,
                                     const export_api_direct_csv_query_t* q)
{
    return Serve("fset", out, path, o, q);
}

__attribute__((visibility("default"))) int32_t
export_api_direct_csv_serialize_xcset(std::ostream* out, const char* path,
                                      const export_api_direct_csv_options_t* o,
                                      const export_api_direct_csv_query_t* q)
{
    return Serve("xcset", out, path, o, q);
}

__attribute__((visibility("default"))) void fake_direct_csv_set_result(int32_t result)
{
    std::lock_guard lock(g_mutex);
    g_result = result;
    g_last.clear();
}

__attribute__((visibility("default"))) const char* fake_direct_csv_last()
{
    std::lock_guard lock(g_mutex);
    return g_last.c_str();
}
}
