#pragma once

// Makes the columns of many schema types agree in one streamed response:
// the union of the label counters and of the value counters of every
// type's counter set (matched by exact name), and per type an adjusted
// counter set whose counters follow that union.
//
// Built once per streamed rendering and used by its thread only; no lock.

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "common/zur_export.h"
#include "sets/zur_counter_set.h"
#include "sets/zur_counter_set_template.h"
#include "sets/zur_schema_type_key.h"

namespace zur::data {

class MetadataStorage;

class ZUR_EXPORT StreamedCounterSetTemplate {
public:
    using Key = zur::prometheus::SchemaTypeKey;
    using CounterIndex = CounterSet::CounterIndex;

    StreamedCounterSetTemplate(const std::map<Key, std::shared_ptr<CounterSet>>& sets,
                               const CounterSetTemplateOptions& options, MetadataStorage* metadata);

    std::shared_ptr<CounterSet> adjustedCounterSet(const Key& key, const CounterSet& set);
    std::shared_ptr<CounterSet> createAdjustedCounterSet(const Key& key, const CounterSet& set) const;
    static std::vector<Counter> getMetadataCounters(const MetadataStorage& metadata,
                                                    const std::string& typeName);

    std::vector<Counter> valueCounters;
    std::vector<Counter> labelCounters;
    std::map<Key, std::map<CounterIndex, CounterIndex>> bindingsByType;
    std::map<Key, std::shared_ptr<CounterSet>> adjustedSets;
    CounterSetTemplateOptions options;

private:
    void addCounters(int32_t kind, const std::vector<Counter>& counters, const Key& key);
    const Counter& unionCounter(const CounterIndex& index) const
    {
        return index.kind == 1 ? labelCounters[index.position] : valueCounters[index.position];
    }
    std::map<std::string, CounterIndex> unionNames_;
};

} // namespace zur::data
