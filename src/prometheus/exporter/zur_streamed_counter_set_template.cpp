// The union of the counter sets of a streamed rendering and the adjusted
// set of each schema type.

#include "prometheus/exporter/zur_streamed_counter_set_template.h"

#include <set>

#include "metadata/zur_metadata_label_counters.h"

namespace zur::data {

namespace {

// Ignores ASCII case in `a` only, so `b` must be given in lower case. "Tag" equals "tag", but
// "tags" does not: the loop stops at 3 while `a` has 4 characters.
bool EqualsFolded(const std::string& a, const char* b)
{
    size_t i = 0;
    for (; i < a.size() && b[i]; ++i) {
        char x = a[i];
        if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
        if (x != b[i]) return false;
    }
    return i == a.size() && b[i] == 0;
}

// Marks counters that are filled from the block's context and not from its record. Other names
// keep the kind they were copied with.
void SetTemplateKind(Counter& counter)
{
    if (EqualsFolded(counter.name_, "source_id"))
        counter.template_kind_ = kTemplateKindSourceId;
    else if (EqualsFolded(counter.name_, "tag"))
        counter.template_kind_ = kTemplateKindTag;
    else if (EqualsFolded(counter.name_, "type_name"))
        counter.template_kind_ = kTemplateKindTypeName;
}

// The counter a record points at, or null when the set has no such
// position (a record of another set).
const Counter* SetCounter(const CounterSet& set, const CounterSet::CounterIndex& index)
{
    const std::vector<Counter>& counters = index.kind == 1 ? set.label_counters_ : set.counters_;
    return index.position < counters.size() ? &counters[index.position] : nullptr;
}

} // namespace

StreamedCounterSetTemplate::StreamedCounterSetTemplate(const std::map<Key, std::shared_ptr<CounterSet>>& sets,
                                                       const CounterSetTemplateOptions& templateOptions,
                                                       MetadataStorage* metadata)
    : options(templateOptions)
{
    std::set<std::string> typeNames;
    for (const auto& [key, set] : sets) {
        if (!set) continue;
        if (!set->type_name_.empty()) typeNames.insert(set->type_name_);
        // Labels go in before values. Names are unique across both lists, so a name first seen as
        // a label stays a label in the union, even if another set has it as a value.
        addCounters(1, set->label_counters_, key);
        addCounters(2, set->counters_, key);
    }
    if (metadata && !typeNames.empty() && !sets.empty())
        for (const std::string& typeName : typeNames)
            addCounters(1, getMetadataCounters(*metadata, typeName), sets.begin()->first);
}

// Adds unseen names to the union and records where this type keeps each one. If one set has values
// x, y and the next y, z, the union is x, y, z, and the second type's bindings are 1 to 0 and 2 to
// 1.
void StreamedCounterSetTemplate::addCounters(int32_t kind, const std::vector<Counter>& counters,
                                             const Key& key)
{
    for (uint64_t i = 0; i < counters.size(); ++i) {
        auto known = unionNames_.find(counters[i].name_);
        if (known == unionNames_.end()) {
            std::vector<Counter>& target = kind == 1 ? labelCounters : valueCounters;
            target.push_back(counters[i]);
            // Set on the union's copy alone; the counters of the original sets stay unmarked.
            SetTemplateKind(target.back());
            known = unionNames_.emplace(counters[i].name_, CounterIndex{kind, target.size() - 1}).first;
        }
        bindingsByType[key].emplace(known->second, CounterIndex{kind, i});
    }
}

std::vector<Counter> StreamedCounterSetTemplate::getMetadataCounters(const MetadataStorage& metadata,
                                                                     const std::string& typeName)
{
    return makeMetadataLabelCounters(metadata, {typeName}, false);
}

std::shared_ptr<CounterSet> StreamedCounterSetTemplate::createAdjustedCounterSet(const Key& key,
                                                                                 const CounterSet& set) const
{
    auto records = bindingsByType.find(key);
    // A type that was not in the constructor's sets has no bindings; null tells the renderer to
    // skip its blocks.
    if (records == bindingsByType.end()) return nullptr;
    auto adjusted = std::make_shared<CounterSet>();
    adjusted->name_ = set.name_;
    adjusted->type_name_ = set.type_name_;
    auto vectorOf = [&](int32_t kind) -> std::vector<Counter>& {
        return kind == 1 ? adjusted->label_counters_ : adjusted->counters_;
    };
    // Only this type's bindings are walked, so counters known from other types do not appear.
    if (options.skipEmptyCounters) {
        for (const auto& [unionIndex, setIndex] : records->second) {
            const Counter& templateCounter = unionCounter(unionIndex);
            if (templateCounter.template_kind_ != kTemplateKindData) {
                // Taken from the union, since the set's own counter lacks the template kind.
                vectorOf(unionIndex.kind).push_back(templateCounter);
            } else if (const Counter* own = SetCounter(set, setIndex)) {
                vectorOf(setIndex.kind).push_back(*own);
            }
        }
        return adjusted;
    }
    // The whole union is walked, so every type gets the same counters at the same positions. In
    // the x, y, z example the second type gets a placeholder for x and its own y and z.
    for (int32_t kind : {1, 2}) {
        const std::vector<Counter>& counters = kind == 1 ? labelCounters : valueCounters;
        for (uint64_t i = 0; i < counters.size(); ++i) {
            const CounterIndex unionIndex{kind, i};
            const Counter& templateCounter = counters[i];
            const Counter* own = nullptr;
            if (templateCounter.template_kind_ == kTemplateKindData)
                if (auto record = records->second.find(unionIndex); record != records->second.end())
                    own = SetCounter(set, record->second);
            if (own) {
                // Stored under the union's kind, even if the set itself has it under the other, to
                // keep the columns aligned.
                vectorOf(kind).push_back(*own);
            } else {
                vectorOf(kind).push_back(templateCounter);
                // The copy describes a field of another type's record. Its type is cleared while
                // its name stays, so the column keeps its place.
                if (templateCounter.template_kind_ == kTemplateKindData)
                    vectorOf(kind).back().type_ = static_cast<zur_builtin_type_t>(0);
            }
        }
    }
    return adjusted;
}

std::shared_ptr<CounterSet> StreamedCounterSetTemplate::adjustedCounterSet(const Key& key,
                                                                           const CounterSet& set)
{
    auto it = adjustedSets.find(key);
    // Null results are cached too. Later calls ignore `set`, so a key must stand for the same set
    // throughout the rendering.
    if (it == adjustedSets.end()) it = adjustedSets.emplace(key, createAdjustedCounterSet(key, set)).first;
    return it->second;
}

} // namespace zur::data
