// Counter-set construction and the finishing steps every set goes through.

#include "sets/zur_counter_set.h"

#include <boost/uuid/random_generator.hpp>
#include <cstdlib>
#include <cstring>
#include <stdexcept>

#include "common/zur_log.h"
#include "common/zur_rate_limit.h"
#include "sets/zur_cset_file.h"
#include "sets/zur_disjunction_filter.h"
#include "sets/zur_field_set.h"
#include "sets/zur_filter_factory.h"
#include "sets/zur_histogram.h"

namespace zur::data {

namespace {

boost::uuids::uuid FreshId()
{
    // One generator per thread: sets are built on several threads at once.
    thread_local boost::uuids::random_generator generator;
    return generator();
}

// Folds only A to Z, so the result does not depend on the locale and any other byte must match
// exactly.
bool EqualsIgnoringAsciiCase(const std::string& a, const std::string& b)
{
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        char x = a[i], y = b[i];
        if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
        if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
        if (x != y) return false;
    }
    return true;
}

// A text shorter than the prefix does not match: compare clamps the length to the text, so "que"
// against "quenda" comes out unequal rather than out of range.
bool StartsWith(const std::string& text, const char* prefix)
{
    return text.compare(0, strlen(prefix), prefix) == 0;
}

// A single char (length 1) counts as a plain value, not as text.
bool IsCharArray(const Counter& counter)
{
    return counter.type_ == ZUR_BUILTIN_CHAR && counter.length_ > 1;
}

// The value-filter warning is limited process-wide.
common::RateLimit g_value_filter_limit;

} // namespace

std::map<std::string, std::string> CounterSet::constant_labels_;
// Each pair is used twice: as a label pair that removes whole columns (filterOutLabeledCounters)
// and as a field name with a value that builds the row filter (setupFilterByCounterValue).
std::map<std::string, std::string> CounterSet::counter_values_to_filter_;
// Adapter name -> label name -> label value. The two outer keys are the other way round from
// PerPortLabels.
std::map<std::string, std::map<std::string, std::string>> CounterSet::hca_counters_labels_per_port_;
bool CounterSet::quenda_events_enable_uuid_label_ = false;

// Gives the set an id only. finish() does not run, so such a set has no constant labels and no
// value filter unless the caller adds them.
CounterSet::CounterSet() : id_(FreshId()) {}

// A null cset gives a set with an empty name that still goes through finish(), so it carries the
// constant labels. This is the one constructor that passes per-port labels on.
CounterSet::CounterSet(const zur_counter_set_t* cset, const std::set<std::string>& ignoreNames,
                       const std::set<std::string>& labelNames, bool stringsAsLabels,
                       const PerPortLabels& perPortLabels)
    : name_(cset && cset->name ? cset->name : ""), type_name_("counters"), id_(FreshId())
{
    if (cset) {
        for (uint64_t i = 0; i < cset->num_elements; ++i) {
            const zur_counter_set_element_t& element = cset->elements[i];
            const std::string name = element.name ? element.name : "";
            const bool selected = !cset->skip || cset->skip[i] == 0;
            // A set without a skip array selects every element, and ignoreNames is then not
            // consulted. With a skip array, only selected elements can be ignored here.
            if (cset->skip && selected && ignoreNames.count(name)) {
                zur_log_debug("cset %s ignores counter %s", name_.c_str(), name.c_str());
                continue;
            }
            // Comes before the selection test, so a label or index element is kept as a label
            // column even when the skip array leaves it out.
            if (labelNames.count(name) || element.index) {
                label_counters_.emplace_back(&element);
                continue;
            }
            // 128-bit integers are treated like strings: with stringsAsLabels they become label
            // columns. A string of length 1 stays a value.
            const bool wide = element.length > 1 && (element.field_type == ZUR_DATA_TYPE_STRING ||
                                                     element.field_type == ZUR_DATA_TYPE_UINT128 ||
                                                     element.field_type == ZUR_DATA_TYPE_INT128);
            if (!selected) continue;
            if (wide && stringsAsLabels)
                label_counters_.emplace_back(&element);
            else
                counters_.emplace_back(&element);
        }
    }
    finish(&perPortLabels);
}

// Works on copies of the given counters and on its own copy of the lookup storage. The filter
// specifications are only stored here; no filter is built from them.
CounterSet::CounterSet(const std::string& name, const std::string& typeName,
                       const std::vector<Counter>& counters, const std::set<std::string>& ignoreNames,
                       bool stringsAsLabels, const LookupStorage& lookups,
                       const std::list<filter::FilterSpec>& filterSpecs)
    : lookups_(lookups), name_(name), type_name_(typeName), id_(FreshId()), filter_specs_(filterSpecs)
{
    for (const Counter& counter : counters) {
        if (ignoreNames.count(counter.name_)) continue;
        Counter copy = counter;
        // Resolved against this set's storage, replacing whatever lookup the source counter held.
        // Char arrays get none. This must precede the label decision below, which tests lookup_.
        copy.lookup_ = IsCharArray(counter) ? nullptr : lookups_.get(counter.lookup_name_);
        const bool label = copy.is_index_ || (stringsAsLabels && (IsCharArray(copy) || copy.lookup_));
        if (label)
            label_counters_.push_back(std::move(copy));
        else
            counters_.push_back(std::move(copy));
    }
    finish(nullptr);
}

CounterSet::CounterSet(const zur::FieldSet* fieldSet, const zur_schema_t* schema, unsigned char typeIndex,
                       const std::set<std::string>& ignoreNames, const std::set<std::string>& labelNames,
                       bool stringsAsLabels, bool indexOnly)
    : name_(fieldSet ? fieldSet->name_ : ""), id_(FreshId())
{
    // The range test has to come before types[typeIndex] is read. On failure the set keeps its
    // name and id but stays empty: finish() is skipped, so even constant labels are absent.
    if (!fieldSet || !schema || typeIndex >= schema->num_types || !schema->types[typeIndex]) {
        zur_log_error("Error: unable to get type definition schema %s type_index %d",
                      schema ? schema->schema_id_str : "", static_cast<int>(typeIndex));
        return;
    }
    type_name_ = schema->types[typeIndex]->name ? schema->types[typeIndex]->name : "";
    is_histogram_ = has_event_histogram_suffix(type_name_);

    std::set<std::string> indexed;
    // The break at the end of the body means the schema is asked at most once, for the first
    // prefix that matches.
    for (const char* prefix : {"quenda", "korvex_smi"}) {
        if (!StartsWith(type_name_, prefix)) continue;
        size_t count = 0;
        const char** names = zur_schema_get_indexed_fields(schema, typeIndex, &count);
        if (!names) {
            zur_log_error("Failed to retrieve indexed fields for type '%s' (type_index=%u). Skipping label "
                          "extraction.",
                          type_name_.c_str(), static_cast<unsigned>(typeIndex));
        } else {
            // The names are copied into the set before the array is freed. Only the array itself
            // is released here, not the strings it points to.
            for (size_t i = 0; i < count; ++i)
                if (names[i]) indexed.insert(names[i]);
            free(names);
            // With a known index list, only indexed strings become labels and other char arrays
            // turn into value columns. If the list could not be read, the caller's choice stands.
            stringsAsLabels = false;
        }
        break;
    }
    // Added even when the schema gave no index list, so for these types indexed is never empty and
    // the labelNames test below always checks against it.
    if (StartsWith(type_name_, "quenda")) {
        indexed.insert({"QUENDA_FI_DEV_PCI_BUSID", "QUENDA_FI_DEV_NAME", "QUENDA_FI_DRIVER_VERSION"});
        if (quenda_events_enable_uuid_label_) indexed.insert("QUENDA_FI_DEV_UUID");
    }

    std::map<std::string, std::string> aliases;
    if (!fieldSet->getAliasesByTypeName(type_name_, aliases))
        zur_log_debug("Fset %s has no aliases for type name %s", name_.c_str(), type_name_.c_str());
    auto captionOf = [&](const field_t& field) {
        auto it = aliases.find(field.name);
        if (it == aliases.end()) return std::string();
        zur_log_debug("fset:%s data_type_name:%s field name:%s alias:%s", name_.c_str(), type_name_.c_str(),
                      field.name.c_str(), it->second.c_str());
        return it->second;
    };

    // Keyed by field index, so these columns follow the index and not the order of the field set:
    // indexes 7, 2, 5 come out as 2, 5, 7. For a repeated index the first field stays and the
    // later one is logged and dropped.
    std::map<uint64_t, Counter> ordered;
    auto order = [&](const field_t& field, const Counter& counter) {
        if (!ordered.emplace(field.index, counter).second)
            zur_log_error("Unable to add field %s to fields_ordered with key %zu", field.name.c_str(),
                          static_cast<size_t>(field.index));
    };
    for (const field_t& field : fieldSet->getFields(schema, typeIndex)) {
        const bool selected = !field.skip;
        // In this mode a selected field goes straight to the value columns, past the ignore list
        // and every label rule. Only unselected fields can still become labels, through
        // labelNames.
        if (indexOnly && selected) {
            order(field, Counter(&field, captionOf(field)));
            continue;
        }
        if (!indexOnly && selected && ignoreNames.count(field.name)) {
            zur_log_debug("fset %s ignores field %s", name_.c_str(), field.name.c_str());
            continue;
        }
        // Runs before the selection test, so an unselected field can be a label. When an index
        // list exists, a name missing from it is dropped altogether, neither label nor value.
        if (labelNames.count(field.name)) {
            if (indexed.empty() || indexed.count(field.name))
                label_counters_.emplace_back(&field, captionOf(field));
            continue;
        }
        if (!selected) continue;
        // Char arrays bypass the ordered map. Those kept as values are appended at once and so
        // precede all ordered columns: a char array with index 4 beside numbers 7 and 2 gives 4,
        // 2, 7.
        if (field.field_type == ZUR_BUILTIN_CHAR && field.array_length >= 2) {
            if (stringsAsLabels || indexed.count(field.name))
                label_counters_.emplace_back(&field, captionOf(field));
            else
                counters_.emplace_back(&field, captionOf(field));
            continue;
        }
        Counter counter(&field, captionOf(field));
        // An indexed field that is not a char array appears twice, as a label and as a value
        // column.
        if (indexed.count(field.name)) label_counters_.push_back(counter);
        order(field, counter);
    }
    for (auto& entry : ordered)
        counters_.push_back(std::move(entry.second));
    finish(nullptr);
}

// The order matters. Per-port labels come first so that skip pairs can match them, and columns are
// removed before the value filter is built from this set. Constant labels go last, so skip pairs
// never remove them and the positions of earlier columns do not shift. A null argument skips the
// per-port step entirely, including the process-wide table.
void CounterSet::finish(const PerPortLabels* perPortLabels)
{
    if (perPortLabels) appendPerPortLabels(*perPortLabels);
    filterOutLabeledCounters();
    setupFilterByCounterValue();
    appendConstantLabelCounters();
}

// Label columns are searched first, so a field present in both vectors is reported as kind 1. The
// first match wins. Callers must test kind for "not found", since position 0 is also a valid
// place.
CounterSet::CounterIndex CounterSet::getCounterIndex(const std::string& name, bool byCaption) const
{
    for (size_t i = 0; i < label_counters_.size(); ++i)
        if (EqualsIgnoringAsciiCase(byCaption ? label_counters_[i].caption_ : label_counters_[i].name_, name))
            return {1, i};
    for (size_t i = 0; i < counters_.size(); ++i)
        if (EqualsIgnoringAsciiCase(byCaption ? counters_[i].caption_ : counters_[i].name_, name))
            return {2, i};
    return {0, 0};
}

void CounterSet::log() const
{
    if (!zur_log_enabled(ZUR_LOG_LEVEL_DEBUG)) return;
    zur_log_debug("==============================");
    zur_log_debug("CounterSet '%s'", name_.c_str());
    zur_log_debug("==== label counters:");
    for (const Counter& counter : label_counters_)
        counter.log();
    zur_log_debug("==== counters:");
    for (const Counter& counter : counters_)
        counter.log();
    zur_log_debug("==============================");
}

// Only value columns that carry an adapter label are extended; label columns are left alone. The
// process-wide table is applied first, so its non-empty values win over perPortLabels with the
// same label name.
void CounterSet::appendPerPortLabels(const PerPortLabels& perPortLabels)
{
    if (hca_counters_labels_per_port_.empty() && perPortLabels.empty()) return;
    for (Counter& counter : counters_) {
        // A copy, not a reference: append() below grows the vector of pairs that get() returns a
        // reference into.
        const std::string adapter = counter.labels_.get(Counter::hcaLabelName());
        if (adapter.empty()) continue;
        if (auto it = hca_counters_labels_per_port_.find(adapter); it != hca_counters_labels_per_port_.end())
            for (const auto& [label, value] : it->second)
                counter.labels_.append(label, value, true);
        for (const auto& [label, values] : perPortLabels) {
            if (!counter.labels_.get(label).empty()) {
                zur_log_debug("CounterSet %s: there is already a %s label for counter %s, don't override",
                              name_.c_str(), label.c_str(), counter.name_.c_str());
                continue;
            }
            auto value = values.find(adapter);
            if (value != values.end() && !value->second.empty())
                counter.labels_.append(label, value->second, true);
            else
                zur_log_debug("CounterSet %s: no %s label found for HCA %s", name_.c_str(), label.c_str(),
                              adapter.c_str());
        }
    }
}

// Key and value must both match exactly, against the raw value and not the escaped text. The pair
// hca=brx5_0 removes a counter labelled hca="brx5_0" and keeps one labelled brx5_1. Survivors keep
// their order.
void CounterSet::filterOutLabeledCounters(const std::pair<std::string, std::string>& label,
                                          std::vector<Counter>& counters) const
{
    std::vector<Counter> kept;
    kept.reserve(counters.size());
    for (Counter& counter : counters) {
        bool has = false;
        for (const auto& pair : counter.labels_.pairs_)
            has = has || pair == label;
        if (!has) {
            kept.push_back(std::move(counter));
            continue;
        }
        zur_log_debug("CounterSet %s: removing counter name:%s caption:%s label:%s by label filter:%s=%s",
                      name_.c_str(), counter.name_.c_str(), counter.caption_.c_str(),
                      counter.labels_.text_.c_str(), label.first.c_str(), label.second.c_str());
    }
    counters = std::move(kept);
}

void CounterSet::filterOutLabeledCounters()
{
    for (const auto& pair : counter_values_to_filter_) {
        filterOutLabeledCounters(pair, counters_);
        filterOutLabeledCounters(pair, label_counters_);
    }
}

// Builds one equality test per skip pair and joins them with "or". Starting from a reset makes a
// repeated call replace the filter instead of extending it. With no usable pair value_filter_ ends
// up null.
void CounterSet::setupFilterByCounterValue()
{
    value_filter_.reset();
    std::unique_ptr<DataFilter> chain;
    for (const auto& [field, value] : counter_values_to_filter_) {
        filter::FilterSpec spec{field, "eq", {value}};
        std::unique_ptr<DataFilter> predicate;
        try {
            predicate = filter::FilterFactory::constructFilter(*this, spec);
        } catch (const std::exception& e) {
            if (g_value_filter_limit.Pass(ZUR_LOG_LEVEL_WARNING))
                zur_log_warning("Could not construct filter by counter value: %s", e.what());
            // A pair that cannot be built for this set is passed over and the others still apply.
            continue;
        }
        if (!predicate) continue;
        // Nests to the left in key order: three pairs a, b, c become ((a or b) or c).
        chain = chain ? std::make_unique<DisjunctionFilter>(std::move(chain), std::move(predicate))
                      : std::move(predicate);
    }
    value_filter_ = std::move(chain);
}

// The columns have offset, length and type 0 because their text comes from constant_value_, not
// from the record. Calling this twice on a set would add every constant label twice.
void CounterSet::appendConstantLabelCounters()
{
    for (const auto& [key, value] : constant_labels_) {
        Counter counter(key, key, "", 0, 0, static_cast<zur_builtin_type_t>(0), ZUR_COUNTING_ABSOLUTE);
        counter.constant_value_ = value;
        counter.is_index_ = true;
        label_counters_.push_back(std::move(counter));
    }
    zur_log_debug("%zu constant labels added to the counter set \"%s\"", constant_labels_.size(),
                  name_.c_str());
}

} // namespace zur::data
