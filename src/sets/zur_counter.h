#pragma once

// One column of rendered output: where a value sits in a counters block or
// an event record, its size and built-in type, and the caption, metric
// name, label key and labels under which the outputs show it. The caption
// and labels derive from the source name ("brx5_0:1:port_rcv_data" gives
// port_rcv_data with hca="brx5_0") under process-wide naming switches.
//
// A value type. The switches and the adapter label name are written at
// load time and during collector context creation, before counters are
// built, and read without locks by every constructor. A built counter may
// be read by any thread no one changes it on.

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/zur_dict.h"
#include "common/zur_export.h"
#include "data/zur_counter_info.h"
#include "data/zur_type_system.h"

struct field_t;
typedef struct zur_counter_set_element zur_counter_set_element_t;

namespace zur::string {
// One of the label names a counter's name prefix may not set.
ZUR_EXPORT bool isReservedCounterLabelName(std::string_view name);
// [a-zA-Z_][a-zA-Z0-9_]*: what the Prometheus text format accepts as a
// label name.
ZUR_EXPORT bool isValidPrometheusLabelName(std::string_view name);
} // namespace zur::string

namespace zur::data {

class Lookup;

class ZUR_EXPORT Counter {
public:
    // Labels in the order added (a key may repeat) and their rendered text.
    // pairs_ keep the raw values; in text_ quoted values are escaped as the
    // Prometheus text format requires (\\, \", \n; invalid UTF-8 as U+FFFD).
    struct ZUR_EXPORT Labels {
        std::vector<std::pair<std::string, std::string>> pairs_;
        std::string text_;

        void append(const std::string& key, const std::string& value, bool quoted);
        // The value of the first pair with that key, else an empty text.
        const std::string& get(const std::string& key) const;
    };

    Counter() = default;
    Counter(const std::string& name, const std::string& caption, const std::string& description,
            unsigned long offset, unsigned long length, zur_builtin_type_t type,
            zur_counting_type_t countingType);
    // The same with numeric type ids.
    Counter(const std::string& name, const std::string& caption, const std::string& description,
            unsigned long offset, unsigned long length, uint32_t type, uint32_t countingType)
        : Counter(name, caption, description, offset, length, static_cast<zur_builtin_type_t>(type),
                  static_cast<zur_counting_type_t>(countingType))
    {
    }
    explicit Counter(const zur_counter_set_element_t* element);
    Counter(const field_t* field, const std::string& alias);

    static unsigned long calculateSize(zur_builtin_type_t type, unsigned long length);
    static std::string& hcaLabelName();
    static bool isHexCounter(const std::string& name);
    static void applyHcaLabelNameFromOptions(const zur_custom_options* options);

    void log() const;

    const std::string& name() const { return name_; }
    const std::string& caption() const { return caption_; }
    uint64_t offset() const { return offset_; }
    uint64_t length() const { return length_; }
    uint64_t size() const { return size_; }
    uint32_t type() const { return type_; }

    std::string caption_;
    std::string name_;
    std::string description_;
    Labels labels_;
    uint64_t offset_ = 0;
    uint64_t length_ = 0;
    uint64_t size_ = 0;
    zur_builtin_type_t type_ = static_cast<zur_builtin_type_t>(0);
    uint32_t string_format_ = 0;
    zur_counting_type_t counting_type_ = static_cast<zur_counting_type_t>(0);
    std::string metric_name_;
    std::string label_name_;
    bool is_hex_ = false;
    bool is_index_ = false;
    uint32_t template_kind_ = 0;
    std::string empty_value_;
    std::string constant_value_;
    std::string lookup_name_;
    std::shared_ptr<Lookup> lookup_;

    // Process-wide naming switches.
    static bool short_hca_label_;
    // PROMETHEUS_PORT_LABEL_AS_STRING. False writes the port value bare
    // (port=1), which strict text-format parsers refuse; true is the safe
    // default for Prometheus scrapes.
    static bool port_as_string_;
    static bool enable_sysfs_eth_if_labels_;
    static std::string hca_label_name_;

private:
    void initCaption();
    bool initSysfsEthCaption(std::vector<std::string>& parts);
    bool initFirmwarePagesCaption(std::vector<std::string>& parts);
    bool initOrvperfCaption(const std::vector<std::string>& parts);
    void applyPrefixLabels(const std::vector<std::pair<std::string, std::string>>& prefixes);
};

} // namespace zur::data
