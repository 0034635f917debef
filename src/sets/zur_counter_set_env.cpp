// The process-wide tables of counter sets, read from the environment and
// the options at start-up.

#include <set>

#include "common/zur_convert.h"
#include "common/zur_env.h"
#include "common/zur_log.h"
#include "common/zur_plugin_options.h"
#include "sets/zur_counter_set.h"

namespace zur::data {

namespace {

// Pieces that are empty after trimming vanish, so "a, ,b" gives two pieces. Callers that count
// pieces therefore see a missing value as a shorter list.
std::vector<std::string> TrimmedPieces(const std::string& text, char separator)
{
    std::vector<std::string> pieces;
    for (std::string piece : zur::string::split(text, separator)) {
        zur::string::trim(piece);
        if (!piece.empty()) pieces.push_back(std::move(piece));
    }
    return pieces;
}

// Per-port label names go into the label text as they are: one the text
// format refuses breaks every scrape, so say so once per name.
void WarnInvalidLabelName(const std::string& name)
{
    static std::set<std::string> warned;
    if (zur::string::isValidPrometheusLabelName(name) || !warned.insert(name).second) return;
    zur_log_warning("[Counters labels per port string] label name '%s' is not a valid Prometheus label name; "
                    "scrapes of counters with it will fail",
                    name.c_str());
}

} // namespace

// An unset variable leaves the map as it was; one that is set, even to an empty text, replaces its
// contents. Pieces are not trimmed, and the first of two equal keys wins.
void CounterSet::envCommaSeparatedKeyValuePairsToMap(const char* variable, const char* what,
                                                     std::map<std::string, std::string>& map)
{
    const char* text = zur_getenv(variable);
    if (!text) return;
    map.clear();
    for (const std::string& item : zur::string::split(text, ',')) {
        if (item.empty()) continue;
        const std::vector<std::string> pieces = zur::string::split(item, '=');
        if (pieces.size() != 2) {
            zur_log_error("%s: unable to parse substring '%s'", variable, item.c_str());
            // Parsing stops at the first bad item but keeps the pairs before it: "a=1,b,c=2"
            // leaves only a=1. A value containing "=" is also refused, as it splits into three
            // pieces.
            return;
        }
        map.emplace(pieces[0], pieces[1]);
    }
    for (const auto& [key, value] : map)
        zur_log_info("Prometheus %s: %s = %s", what, key.c_str(), value.c_str());
}

void CounterSet::initConstantLabelsMap()
{
    envCommaSeparatedKeyValuePairsToMap("PROMETHEUS_CONSTANT_LABELS", "constant labels", constant_labels_);
}

void CounterSet::initIgnoreCountersMap()
{
    envCommaSeparatedKeyValuePairsToMap("PROMETHEUS_SKIP_COUNTER_IF_VALUE", "counters to be skipped",
                                        counter_values_to_filter_);
}

// Takes entries such as "brx5_0=rack|r1|row|7,brx5_1=rack|r2": an adapter, then label names and
// values in turn. A malformed entry is logged and skipped while the rest still load.
void CounterSet::initCountersLabelsPerPort()
{
    const char* text = zur_getenv_plain("ZUR_COUNTERS_LABELS_PER_PORT");
    if (!text || !*text) return;
    for (const std::string& entry : TrimmedPieces(text, ',')) {
        const std::vector<std::string> sides = TrimmedPieces(entry, '=');
        if (sides.size() != 2) {
            zur_log_error("[Counters labels per port string] Invalid format in entry: '%s'", entry.c_str());
            continue;
        }
        const std::vector<std::string> labels = TrimmedPieces(sides[1], '|');
        // An empty value is dropped by the split, so "rack||row|7" yields three pieces and the
        // entry is refused.
        if (labels.size() % 2 != 0) {
            zur_log_error("[Counters labels per port string] Invalid label format in entry: '%s'",
                          entry.c_str());
            continue;
        }
        for (size_t i = 0; i < labels.size(); i += 2) {
            WarnInvalidLabelName(labels[i]);
            // Several entries for one adapter are merged, and for a repeated label the last value
            // wins.
            hca_counters_labels_per_port_[sides[0]][labels[i]] = labels[i + 1];
        }
    }
}

// The constructor over a field set reads this switch, so a change affects only sets built
// afterwards.
void CounterSet::initQuendaEventsEnableUuidLabel(const zur_custom_options* options)
{
    quenda_events_enable_uuid_label_ = zur::plugin::get_configuration_option<bool>(
        options, "quenda_events_enable_uuid_label", false, "ZUR_");
}

// insert() keeps an existing key, so a label already read from the environment is not overridden.
// Running initConstantLabelsMap() afterwards with its variable set would discard what was added
// here.
void CounterSet::addConstantLabels(const std::map<std::string, std::string>& labels)
{
    for (const auto& pair : labels)
        constant_labels_.insert(pair);
}

} // namespace zur::data
