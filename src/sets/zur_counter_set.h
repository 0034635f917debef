#pragma once

// An ordered selection of counters describing one kind of record as the
// outputs show it: value columns, label columns, constant and per-port
// labels, lookups, filter specifications and a value filter that leaves
// rows out. Built from a plain counter set over a counters schema, from an
// extended counter-set file's counters, or from a field set over one event
// type. The serializers walk both vectors in order.
//
// A set is complete when its constructor returns and then only read; it
// may be shared between threads. The process-wide tables (constant labels,
// skip pairs, per-port labels, the GPU uuid switch) are filled by the
// initialisers during start-up, before sets are built, and read without
// locks.

#include <boost/uuid/uuid.hpp>
#include <cstdint>
#include <list>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "common/zur_dict.h"
#include "common/zur_export.h"
#include "data/zur_schema.h"
#include "sets/zur_counter.h"
#include "sets/zur_data_filter.h"
#include "sets/zur_filter_spec.h"
#include "sets/zur_lookup.h"

typedef struct zur_counter_set zur_counter_set_t;

namespace zur {
class FieldSet;
}

namespace zur::data {

// Label name -> adapter name -> label value.
using PerPortLabels = std::map<std::string, std::map<std::string, std::string>>;

class ZUR_EXPORT CounterSet {
public:
    struct CounterIndex {
        int32_t kind = 0; // 0 not found, 1 label counter, 2 counter
        uint64_t position = 0;

        bool operator<(const CounterIndex& other) const
        {
            return kind != other.kind ? kind < other.kind : position < other.position;
        }
        bool operator==(const CounterIndex& other) const
        {
            return kind == other.kind && position == other.position;
        }
    };

    CounterSet();
    CounterSet(const zur_counter_set_t* cset, const std::set<std::string>& ignoreNames,
               const std::set<std::string>& labelNames, bool stringsAsLabels,
               const PerPortLabels& perPortLabels);
    CounterSet(const std::string& name, const std::string& typeName, const std::vector<Counter>& counters,
               const std::set<std::string>& ignoreNames = {}, bool stringsAsLabels = false,
               const LookupStorage& lookups = LookupStorage(),
               const std::list<filter::FilterSpec>& filterSpecs = {});
    CounterSet(const zur::FieldSet* fieldSet, const zur_schema_t* schema, unsigned char typeIndex,
               const std::set<std::string>& ignoreNames, const std::set<std::string>& labelNames,
               bool stringsAsLabels, bool indexOnly);

    CounterIndex getCounterIndex(const std::string& name, bool byCaption) const;
    void log() const;

    void appendPerPortLabels(const PerPortLabels& perPortLabels);
    void filterOutLabeledCounters();
    void filterOutLabeledCounters(const std::pair<std::string, std::string>& label,
                                  std::vector<Counter>& counters) const;
    void setupFilterByCounterValue();
    void appendConstantLabelCounters();

    static void initConstantLabelsMap();
    static void initIgnoreCountersMap();
    static void initCountersLabelsPerPort();
    static void initQuendaEventsEnableUuidLabel(const zur_custom_options* options);
    static void envCommaSeparatedKeyValuePairsToMap(const char* variable, const char* what,
                                                    std::map<std::string, std::string>& map);
    static void addConstantLabels(const std::map<std::string, std::string>& labels);

    const std::vector<Counter>& counters() const { return counters_; }
    const std::vector<Counter>& labelCounters() const { return label_counters_; }
    const std::string& name() const { return name_; }
    const std::string& typeName() const { return type_name_; }

    std::vector<Counter> counters_;
    std::vector<Counter> label_counters_;
    LookupStorage lookups_;
    std::string name_;
    std::string type_name_;
    boost::uuids::uuid id_;
    bool is_histogram_ = false;
    std::list<filter::FilterSpec> filter_specs_;
    std::shared_ptr<DataFilter> value_filter_;

    static std::map<std::string, std::string> constant_labels_;
    static std::map<std::string, std::string> counter_values_to_filter_;
    static std::map<std::string, std::map<std::string, std::string>> hca_counters_labels_per_port_;
    static bool quenda_events_enable_uuid_label_;

private:
    void finish(const PerPortLabels* perPortLabels);
};

static_assert(sizeof(boost::uuids::uuid) == 16, "a counter set id is 16 bytes");

} // namespace zur::data
