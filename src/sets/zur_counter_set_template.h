#pragma once

// Join templates: from the counter set of an extended counter-set file,
// build per group of data fragments (blocks of several schema types that
// describe one object) a joined counter set whose counters point into the
// fragments' data laid end to end, in fragment order. The plain template
// works from the set alone; the extended one adds index-field aliases and
// metadata label counters.
//
// A template belongs to the one rendering pass (and thread) that built it
// and takes no lock. Fits are cached per counter-set id and joined sets
// per sequence of counter-set ids for the template's life.

#include <boost/uuid/uuid.hpp>
#include <cstddef>
#include <cstdint>
#include <list>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

#include "common/zur_export.h"
#include "sets/zur_counter.h"
#include "sets/zur_counter_set.h"
#include "sets/zur_data_fragment.h"
#include "sets/zur_filter_spec.h"

namespace zur::data {

struct CounterSetTemplateOptions {
    bool skipEmptyCounters = false;
    bool textAndLookupAsLabels = false;
    bool legacyLabelSemantics = false;
};

// The key of a joined counter set: the fragments' counter-set ids in order
// and a hash of that sequence that depends on the order.
struct ZUR_EXPORT JoinedCounterSetId {
    std::vector<boost::uuids::uuid> ids;
    size_t hash = 0;

    void assign(const std::vector<DataFragment const*>& fragments);
    static size_t hashOf(const std::vector<boost::uuids::uuid>& ids);
    bool operator==(const JoinedCounterSetId& other) const { return ids == other.ids; }

    struct Hasher {
        size_t operator()(const JoinedCounterSetId& id) const { return id.hash; }
    };
};

// Template kinds of counters (Counter::template_kind_).
inline constexpr uint32_t kTemplateKindData = 0;
inline constexpr uint32_t kTemplateKindMetadataLabel = 1;
inline constexpr uint32_t kTemplateKindSourceId = 2;
inline constexpr uint32_t kTemplateKindTag = 3;
inline constexpr uint32_t kTemplateKindTypeName = 4;

// The type name a template fits a set by: its own, or "counters".
ZUR_EXPORT std::string templateTypeName(const CounterSet& set);

using JoinedSets =
    std::unordered_map<JoinedCounterSetId, std::shared_ptr<CounterSet>, JoinedCounterSetId::Hasher>;

class ZUR_EXPORT CounterSetTemplate {
public:
    CounterSetTemplate(const CounterSet& set, const std::vector<std::vector<std::string>>& indexFields,
                       const CounterSetTemplateOptions& options);

    void appendCounter(const Counter& counter);
    void addIndexFieldCounter(const std::string& name);
    void addIndexFieldCounters(const std::vector<std::vector<std::string>>& indexFields);
    std::map<size_t, CounterSet::CounterIndex> findCounterSetTemplateIndexes(const CounterSet* set) const;
    void bindToDataFragments(const std::vector<DataFragment const*>& fragments);
    std::shared_ptr<CounterSet> constructCounterSet(const std::vector<DataFragment const*>& fragments);
    std::shared_ptr<CounterSet> joinedCounterSet(const std::vector<DataFragment const*>& fragments);

    std::vector<Counter> templateCounters;
    std::set<std::string> indexFieldNames;
    std::map<std::string, std::vector<size_t>> countersByType;
    std::map<boost::uuids::uuid, std::map<size_t, CounterSet::CounterIndex>> bindingsBySet;
    std::list<filter::FilterSpec> filters;
    JoinedSets joinedSets;
    CounterSetTemplateOptions options;

private:
    const std::map<size_t, CounterSet::CounterIndex>& binding(const CounterSet& set);
    JoinedCounterSetId scratchId_;
};

class ZUR_EXPORT ExtendedCounterSetTemplate {
public:
    using CounterIndex = CounterSet::CounterIndex;
    using Binding = std::map<CounterIndex, CounterIndex>;

    ExtendedCounterSetTemplate(const CounterSet& set,
                               const std::vector<std::vector<std::string>>& indexFields,
                               const CounterSetTemplateOptions& options);

    CounterIndex appendCounter(const Counter& counter, std::vector<Counter>& target, int32_t type);
    void addIndexFieldCounter(const std::vector<std::string>& aliases);
    bool findTemplateCounterByNormalizedName(const std::string& name, CounterIndex* found) const;
    Binding findCounterSetTemplateIndexes(const CounterSet& set) const;
    Binding getCounterSetTemplateIndexes(const CounterSet& set);
    void appendMetadataLabelCounters(std::vector<Counter> counters);
    void bindToDataFragments(const std::vector<DataFragment const*>& fragments);
    std::shared_ptr<CounterSet> constructCounterSet(const std::vector<DataFragment const*>& fragments);
    std::shared_ptr<CounterSet> joinedCounterSet(const std::vector<DataFragment const*>& fragments);

    Counter& at(const CounterIndex& index)
    {
        return index.kind == 1 ? labelCounters[index.position] : valueCounters[index.position];
    }

    std::vector<Counter> valueCounters;
    std::vector<Counter> labelCounters;
    std::map<std::string, CounterIndex> indexFieldAliases;
    std::map<std::string, std::vector<CounterIndex>> countersByType;
    std::map<boost::uuids::uuid, Binding> bindingsBySet;
    std::list<filter::FilterSpec> filters;
    JoinedSets joinedSets;
    CounterSetTemplateOptions options;

private:
    const Binding& binding(const CounterSet& set);
    JoinedCounterSetId scratchId_;
};

} // namespace zur::data
