// Join templates: fitting counter sets, binding to fragments, building and
// caching joined counter sets.

#include "sets/zur_counter_set_template.h"

#include <cstring>

namespace zur::data {

namespace {

// Changes ASCII letters only and ignores the locale, so names compare the same way in any
// environment.
std::string Lower(std::string text)
{
    for (char& c : text)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return text;
}

// "type.field" -> (type, lower-case field); no "." -> ("counters", ...).
std::pair<std::string, std::string> SplitTemplateName(const std::string& name)
{
    // The first dot splits: "Port.Rx.Bytes" gives ("Port", "rx.bytes"). The type keeps its case,
    // so types are matched case-sensitively and fields are not.
    const size_t dot = name.find('.');
    if (dot == std::string::npos) return {"counters", Lower(name)};
    return {name.substr(0, dot), Lower(name.substr(dot + 1))};
}

// A char counter of length 1 is a number, not text; counterValueTo draws the same line when it
// prints.
bool IsText(const Counter& counter)
{
    return counter.type_ == ZUR_BUILTIN_CHAR && counter.length_ > 1;
}

// Type 0 is the mark that bindToDataFragments sets before binding. A counter with a constant or an
// empty value still has something to print, so it does not count as empty.
bool IsUnboundAndEmpty(const Counter& counter)
{
    return counter.type_ == 0 && counter.constant_value_.empty() && counter.empty_value_.empty();
}

// Lower-case names of a counter list to positions, the last one winning.
std::map<std::string, uint64_t> NamePositions(const std::vector<Counter>& counters)
{
    std::map<std::string, uint64_t> positions;
    for (uint64_t i = 0; i < counters.size(); ++i)
        positions[Lower(counters[i].name_)] = i;
    return positions;
}

// Takes over how and where the value is stored, while the name, lookup and other settings stay
// those of the template. With base 128 and a source offset of 16 the target reads at 144.
void BindCounter(Counter& target, const Counter& source, uint64_t base)
{
    target.counting_type_ = source.counting_type_;
    target.type_ = source.type_;
    target.length_ = source.length_;
    target.size_ = source.size_;
    target.offset_ = base + source.offset_;
}

// Kind 1 means the label list and any other kind the value list. The position is not
// range-checked, so the index must have been computed for this very set.
const Counter& CounterAt(const CounterSet& set, const CounterSet::CounterIndex& index)
{
    return index.kind == 1 ? set.label_counters_[index.position] : set.counters_[index.position];
}

// Called once all counters are placed, since the filter setup works on the finished set.
void FinishJoined(CounterSet& set, const std::list<filter::FilterSpec>& filters)
{
    set.filter_specs_ = filters;
    set.setupFilterByCounterValue();
}

} // namespace

size_t JoinedCounterSetId::hashOf(const std::vector<boost::uuids::uuid>& ids)
{
    // FNV-1a over 64-bit halves: each step depends on the ones before it.
    uint64_t h = 1469598103934665603ull;
    for (const boost::uuids::uuid& id : ids) {
        uint64_t halves[2];
        // A UUID has 16 bytes, which fill the two halves exactly.
        std::memcpy(halves, id.data, sizeof halves);
        for (uint64_t half : halves)
            h = (h ^ half) * 1099511628211ull;
    }
    return static_cast<size_t>(h);
}

void JoinedCounterSetId::assign(const std::vector<DataFragment const*>& fragments)
{
    ids.resize(fragments.size());
    // A fragment without a counter set still takes a place, with the nil id, so the sequence A,
    // none, B gets a different key from A, B.
    for (size_t i = 0; i < fragments.size(); ++i)
        ids[i] = fragments[i]->counterSet ? fragments[i]->counterSet->id_ : boost::uuids::uuid{};
    // Hasher returns this stored value, so the hash must be renewed whenever the ids change or
    // lookups in joinedSets would miss.
    hash = hashOf(ids);
}

// SplitTemplateName uses the same fallback, which is how template counters without a dot come to
// fit sets without a type name.
std::string templateTypeName(const CounterSet& set)
{
    return set.type_name_.empty() ? "counters" : set.type_name_;
}

// Plain template.

CounterSetTemplate::CounterSetTemplate(const CounterSet& set,
                                       const std::vector<std::vector<std::string>>& indexFields,
                                       const CounterSetTemplateOptions& templateOptions)
    : filters(set.filter_specs_), options(templateOptions)
{
    for (const Counter& counter : set.label_counters_)
        appendCounter(counter);
    for (const Counter& counter : set.counters_)
        appendCounter(counter);
    // Runs after the set's own counters are in, so that an index field already among them is found
    // and not added a second time.
    addIndexFieldCounters(indexFields);
}

void CounterSetTemplate::appendCounter(const Counter& counter)
{
    auto [type, field] = SplitTemplateName(counter.name_);
    templateCounters.push_back(counter);
    templateCounters.back().name_ = field;
    // Stores a position and not a pointer, because templateCounters may move its elements as it
    // grows.
    countersByType[type].push_back(templateCounters.size() - 1);
}

void CounterSetTemplate::addIndexFieldCounter(const std::string& name)
{
    const std::string lower = Lower(name);
    // The name is recorded even when the counter already exists; constructCounterSet relies on it
    // to make that counter a label.
    indexFieldNames.insert(lower);
    for (const Counter& counter : templateCounters)
        if (counter.name_ == lower) return;
    // The new counter is not entered in countersByType, so no fragment ever binds to it and its
    // type stays 0 after bindToDataFragments.
    templateCounters.emplace_back(lower, lower, "", 0, 0, 0u, 0u);
}

void CounterSetTemplate::addIndexFieldCounters(const std::vector<std::vector<std::string>>& indexFields)
{
    // The first name of each list counts here; further aliases are used by the extended template
    // alone.
    for (const std::vector<std::string>& names : indexFields)
        if (!names.empty()) addIndexFieldCounter(names.front());
}

// Maps template positions to the place of the same-named counter in the set, for the template
// counters registered under the set's type. Names compare in lower case. A label counter wins over
// a value counter of the same name, and template counters without a match are left out. A null set
// or an unregistered type gives an empty map.
std::map<size_t, CounterSet::CounterIndex>
CounterSetTemplate::findCounterSetTemplateIndexes(const CounterSet* set) const
{
    std::map<size_t, CounterSet::CounterIndex> fit;
    if (!set) return fit;
    auto registered = countersByType.find(templateTypeName(*set));
    if (registered == countersByType.end()) return fit;
    const auto labels = NamePositions(set->label_counters_);
    const auto values = NamePositions(set->counters_);
    for (size_t position : registered->second) {
        const std::string& name = templateCounters[position].name_;
        if (auto l = labels.find(name); l != labels.end())
            fit[position] = {1, l->second};
        else if (auto v = values.find(name); v != values.end())
            fit[position] = {2, v->second};
    }
    return fit;
}

const std::map<size_t, CounterSet::CounterIndex>& CounterSetTemplate::binding(const CounterSet& set)
{
    // Cached by id alone, so a set must not change its counters under the same id while the
    // template lives.
    auto it = bindingsBySet.find(set.id_);
    if (it == bindingsBySet.end())
        it = bindingsBySet.emplace(set.id_, findCounterSetTemplateIndexes(&set)).first;
    return it->second;
}

void CounterSetTemplate::bindToDataFragments(const std::vector<DataFragment const*>& fragments)
{
    // Clearing the types first keeps a counter bound for an earlier group from passing as bound
    // when this group lacks it.
    for (Counter& counter : templateCounters)
        counter.type_ = static_cast<zur_builtin_type_t>(0);
    uint64_t base = 0;
    for (const DataFragment* fragment : fragments) {
        if (fragment->counterSet) {
            const CounterSet& set = *fragment->counterSet;
            // If several fragments supply the same template counter, the last of them in order
            // wins.
            for (const auto& [position, index] : binding(set)) {
                const Counter& source = CounterAt(set, index);
                Counter& target = templateCounters[position];
                BindCounter(target, source, base);
                // Makes constructCounterSet file the counter under the labels if the source was a
                // label or an index.
                if (index.kind == 1 || source.is_index_) target.is_index_ = true;
            }
        }
        // Advances for fragments without a counter set as well, because their data still takes up
        // room. After blocks of 64 and 32 bytes, the third fragment's counters start at 96.
        if (fragment->block) base += fragment->block->getDataSize();
    }
}

std::shared_ptr<CounterSet>
CounterSetTemplate::constructCounterSet(const std::vector<DataFragment const*>& fragments)
{
    // Must come first: the tests for empty and text counters below look at the type and length
    // that binding fills in.
    bindToDataFragments(fragments);
    auto set = std::make_shared<CounterSet>();
    for (const Counter& counter : templateCounters) {
        if (options.skipEmptyCounters && IsUnboundAndEmpty(counter)) continue;
        // One of three reasons suffices: an index mark, text or a lookup when the options ask for
        // it, or an index field name. The counter is copied, so later bindings leave finished sets
        // untouched.
        const bool label = counter.is_index_ ||
                           (options.textAndLookupAsLabels && (IsText(counter) || counter.lookup_)) ||
                           indexFieldNames.count(counter.name_);
        (label ? set->label_counters_ : set->counters_).push_back(counter);
    }
    FinishJoined(*set, filters);
    return set;
}

std::shared_ptr<CounterSet>
CounterSetTemplate::joinedCounterSet(const std::vector<DataFragment const*>& fragments)
{
    scratchId_.assign(fragments);
    // A hit returns the offsets computed for the first group with these ids, so blocks described
    // by the same counter set must have the same size in every group. It also skips binding,
    // leaving templateCounters as the last build set them.
    if (auto it = joinedSets.find(scratchId_); it != joinedSets.end()) return it->second;
    auto set = constructCounterSet(fragments);
    joinedSets.emplace(scratchId_, set);
    return set;
}

// Extended template.

ExtendedCounterSetTemplate::ExtendedCounterSetTemplate(
    const CounterSet& set, const std::vector<std::vector<std::string>>& indexFields,
    const CounterSetTemplateOptions& templateOptions)
    : filters(set.filter_specs_), options(templateOptions)
{
    // indexFieldAliases is still empty during both loops, so every counter gets a slot of its own.
    // The aliases come afterwards because they look for these counters.
    for (const Counter& counter : set.label_counters_)
        appendCounter(counter, labelCounters, 1);
    for (const Counter& counter : set.counters_)
        appendCounter(counter, valueCounters, 2);
    for (const std::vector<std::string>& aliases : indexFields)
        if (!aliases.empty()) addIndexFieldCounter(aliases);
}

CounterSet::CounterIndex ExtendedCounterSetTemplate::appendCounter(const Counter& counter,
                                                                   std::vector<Counter>& target, int32_t type)
{
    auto [typeName, field] = SplitTemplateName(counter.name_);
    // A field that is already an alias overwrites the counter in the existing slot, and target and
    // type are ignored. Reusing the slot keeps the indexes held by countersByType and the alias
    // map valid.
    if (auto alias = indexFieldAliases.find(field); alias != indexFieldAliases.end()) {
        Counter& existing = at(alias->second);
        existing = counter;
        existing.name_ = field;
        return alias->second;
    }
    target.push_back(counter);
    target.back().name_ = field;
    const CounterIndex index{type, target.size() - 1};
    countersByType[typeName].push_back(index);
    return index;
}

// Expects a name already in lower case. Labels are searched before values, and found is left
// untouched when the result is false.
bool ExtendedCounterSetTemplate::findTemplateCounterByNormalizedName(const std::string& name,
                                                                     CounterIndex* found) const
{
    for (uint64_t i = 0; i < labelCounters.size(); ++i)
        if (Lower(labelCounters[i].name_) == name) {
            *found = {1, i};
            return true;
        }
    for (uint64_t i = 0; i < valueCounters.size(); ++i)
        if (Lower(valueCounters[i].name_) == name) {
            *found = {2, i};
            return true;
        }
    return false;
}

void ExtendedCounterSetTemplate::addIndexFieldCounter(const std::vector<std::string>& aliases)
{
    CounterIndex index;
    bool found = false;
    // The order of the aliases is their priority: the first one that names an existing counter
    // decides. With aliases "node_guid" and "guid" and a counter "guid", both aliases end up
    // pointing at that counter.
    for (const std::string& alias : aliases)
        if ((found = findTemplateCounterByNormalizedName(Lower(alias), &index))) break;
    // Going through appendCounter registers the placeholder under a type, so unlike in the plain
    // template a fragment can bind to it. The alias list must not be empty.
    if (!found)
        index = appendCounter(Counter(aliases.front(), aliases.front(), "", 0, 0, 0u, 0u), valueCounters, 2);
    // emplace leaves an alias that an earlier list has claimed with its first counter.
    for (const std::string& alias : aliases)
        indexFieldAliases.emplace(Lower(alias), index);
}

ExtendedCounterSetTemplate::Binding
ExtendedCounterSetTemplate::findCounterSetTemplateIndexes(const CounterSet& set) const
{
    Binding fit;
    auto registered = countersByType.find(templateTypeName(set));
    if (registered == countersByType.end()) return fit;
    const auto labels = NamePositions(set.label_counters_);
    const auto values = NamePositions(set.counters_);
    // Visits registered counters only, so labels added by appendMetadataLabelCounters never bind
    // to fragment data.
    for (const CounterIndex& index : registered->second) {
        const std::string& name =
            index.kind == 1 ? labelCounters[index.position].name_ : valueCounters[index.position].name_;
        if (auto l = labels.find(name); l != labels.end())
            fit[index] = {1, l->second};
        else if (auto v = values.find(name); v != values.end())
            fit[index] = {2, v->second};
    }
    return fit;
}

const ExtendedCounterSetTemplate::Binding& ExtendedCounterSetTemplate::binding(const CounterSet& set)
{
    auto it = bindingsBySet.find(set.id_);
    if (it == bindingsBySet.end())
        it = bindingsBySet.emplace(set.id_, findCounterSetTemplateIndexes(set)).first;
    return it->second;
}

ExtendedCounterSetTemplate::Binding
ExtendedCounterSetTemplate::getCounterSetTemplateIndexes(const CounterSet& set)
{
    // Returns a copy, so the caller may change it without touching the cached fit.
    return binding(set);
}

// Adds the labels whose names, ignoring case, are not yet among the label counters; repeats within
// the list are dropped too, the first one staying. Names of value counters are not compared. Call
// it before the first joinedCounterSet, because sets already cached do not gain the new labels.
void ExtendedCounterSetTemplate::appendMetadataLabelCounters(std::vector<Counter> counters)
{
    std::set<std::string> names;
    for (const Counter& counter : labelCounters)
        names.insert(Lower(counter.name_));
    for (Counter& counter : counters)
        if (names.insert(Lower(counter.name_)).second) labelCounters.push_back(std::move(counter));
}

void ExtendedCounterSetTemplate::bindToDataFragments(const std::vector<DataFragment const*>& fragments)
{
    for (std::vector<Counter>* counters : {&labelCounters, &valueCounters})
        for (Counter& counter : *counters) {
            counter.type_ = static_cast<zur_builtin_type_t>(0);
            counter.offset_ = 0;
        }
    uint64_t base = 0;
    for (const DataFragment* fragment : fragments) {
        if (fragment->counterSet) {
            const CounterSet& set = *fragment->counterSet;
            for (const auto& [templateIndex, setIndex] : binding(set))
                BindCounter(at(templateIndex), CounterAt(set, setIndex), base);
        }
        if (fragment->block) base += fragment->block->getDataSize();
    }
}

std::shared_ptr<CounterSet>
ExtendedCounterSetTemplate::constructCounterSet(const std::vector<DataFragment const*>& fragments)
{
    bindToDataFragments(fragments);
    auto set = std::make_shared<CounterSet>();
    // Decides for one counter whether it is dropped, a label or a value. Metadata labels are
    // tested first, so they survive even though they are never bound. With skipEmptyCounters and
    // legacyLabelSemantics both set, the template's own list no longer counts: a numeric label
    // without lookup, index mark or alias becomes a value. In the other cases the list it came
    // from decides.
    auto place = [&](const Counter& counter, bool templateLabel) {
        const bool indexField = indexFieldAliases.count(counter.name_) != 0;
        bool label = templateLabel;
        if (counter.template_kind_ == kTemplateKindMetadataLabel) {
            label = true;
        } else if (options.skipEmptyCounters && IsUnboundAndEmpty(counter)) {
            return;
        } else if (options.skipEmptyCounters && options.legacyLabelSemantics) {
            if (counter.is_index_ || indexField)
                label = true;
            else
                label = options.textAndLookupAsLabels && (IsText(counter) || counter.lookup_);
        }
        (label ? set->label_counters_ : set->counters_).push_back(counter);
    };
    // Values go first, so a value counter turned into a label stands ahead of the template's own
    // labels.
    for (const Counter& counter : valueCounters)
        place(counter, false);
    for (const Counter& counter : labelCounters)
        place(counter, true);
    FinishJoined(*set, filters);
    return set;
}

std::shared_ptr<CounterSet>
ExtendedCounterSetTemplate::joinedCounterSet(const std::vector<DataFragment const*>& fragments)
{
    scratchId_.assign(fragments);
    // As in the plain template, a hit reuses the first group's offsets, which requires equal block
    // sizes for equal ids.
    if (auto it = joinedSets.find(scratchId_); it != joinedSets.end()) return it->second;
    auto set = constructCounterSet(fragments);
    joinedSets.emplace(scratchId_, set);
    return set;
}

} // namespace zur::data
