#pragma once

// The external CSV plug-in: a thread of its own ("csv2zur") fetches the
// CSV table of every configured schema set once per pass, derives one event
// type from the table's header and first row, and writes every data row as
// one event into the set's own context.
//
// Threads: the host's thread runs start and stop; every instance belongs to
// csv2zur. The CSV data mutex covers each row write and each
// re-initialisation; the plug-in mutex serialises stops.

#include <atomic>
#include <cstdint>
#include <functional>
#include <list>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "common/zur_export.h"
#include "counters/zur_api.h"

// Settings of one schema set (ZUR_CSV_SCHEMA_<n>_<KEY>).
struct CSVSchemaEnvVars {
    std::string hdr_timestamp;
    std::string hdr_string;
    std::string hdr_gauge_double;
    std::string hdr_gauge_uint64;
    std::string hdr_counter_double;
    std::string hdr_counter_uint64;
    std::string data_url;
    std::string source_id;
    std::string tag_id;
    std::string event_name;
    std::string index_fields;
    int32_t buffer_size = 0;
    int32_t schema_index = -1;
    int32_t def_string_length = 64;

    static std::string build_env_name(int n, const char* key);
    // True exactly when DATA_URL of set n is set.
    bool load(int n);
};

struct csv_zur_api_field_info_extra {
    int32_t offset;
    int32_t len;
    int32_t zur_type;
    int32_t csv_type;
};

class CSVtoZUR {
public:
    explicit CSVtoZUR(const CSVSchemaEnvVars& env);
    ~CSVtoZUR();
    CSVtoZUR(const CSVtoZUR&) = delete;
    CSVtoZUR& operator=(const CSVtoZUR&) = delete;

    bool initialize();
    void reinitialize();
    bool do_iteration();
    bool is_initialized() const { return initialized_; }
    const std::string& url() const { return url_; }

    std::string get_source_tag() const;
    std::string get_event_name();
    bool csv_event_provider_initialize(zur_api_context_t* context);

    static void to_tokens(const std::string& line, std::vector<std::string>& tokens, char delimiter);
    static size_t split_into(std::string_view line, std::vector<std::string>& tokens, char delimiter);
    // Converts one token into its column; returns the column's length.
    int32_t process_field(const csv_zur_api_field_info_extra& column, const std::string& token, uint8_t* row);
    bool convert_csv_to_struct(std::string_view line, uint8_t* row);

    // Read-only views for tests.
    const std::vector<zur_api_event_field_info_t>& fields() const { return field_infos_; }
    const std::vector<csv_zur_api_field_info_extra>& extras() const { return field_extras_; }
    const std::vector<std::string>& index_fields() const { return index_fields_; }
    zur_api_context_t* context() const { return context_; }
    uint8_t type_index_value() const { return type_index; }
    int32_t record_size() const;

private:
    bool read_url_and_create_fields();
    void create_field_maps();
    bool update_field_metadata(const std::vector<std::string>& headers,
                               const std::vector<std::string>& samples);
    void update_field_type_from_env(zur_api_event_field_info_t& field);
    size_t add_index_fields(std::vector<std::string>& out, const std::vector<std::string>& headers);
    bool create_event_type();
    bool set_indexes(zur_api_context_t* context, const std::vector<std::string>& names);
    void write_single_csv_line_as_event(uint64_t timestamp, const uint8_t* row);
    void clear_fields();
    void release_provider();
    std::string display_url() const;

    std::string url_;
    std::map<std::string, std::string> type_map;
    std::map<std::string, int32_t> counting_map; // ZUR_VALUE_ABSOLUTE or ZUR_VALUE_RUNNING_SUM
    std::map<std::string, int32_t> length_map;
    std::vector<zur_api_event_field_info_t> field_infos_; // names owned by names_
    std::list<std::string> names_;
    std::vector<std::string> index_fields_;
    std::vector<std::string> tokens_;
    std::vector<uint8_t> buffer_;
    zur_api_params_t* params_ = nullptr;
    zur_api_context_t* context_ = nullptr;
    zur_api_provider_t* provider_ = nullptr;
    std::vector<csv_zur_api_field_info_extra> field_extras_;
    CSVSchemaEnvVars env_vars_;
    uint8_t type_index = 255;
    int32_t buffer_size = 0;
    bool initialized_ = false;
    std::string header_md5_;
    uint32_t noname_count_ = 0;
    std::string hex_chars_ = "abcdefABCDEF";
    std::vector<zur_api_context_t*> to_be_destroyed;
};

// Microseconds of a time in seconds.
uint64_t convert_timestamp(double seconds, uint64_t* out_seconds, uint64_t* out_milliseconds,
                           uint64_t* out_microseconds);
// Microseconds of an integer time whose unit its size tells.
uint64_t auto_range_timestamp(uint64_t value, uint64_t* out_seconds, uint64_t* out_milliseconds,
                              uint64_t* out_microseconds, uint64_t* out_nanoseconds);

// Test seam: documents come from `fetch` in place of the plug-in's HTTP
// client while it is set; an empty function restores the client.
void csv_set_fetch_for_tests(std::function<std::string(const std::string& url)> fetch);

extern "C" {
ZUR_EXPORT void export_csv_plugin_end(void);
}
