// Join-field values of data blocks.

#include "serializers/zur_index_value_extractor.h"

#include "sets/zur_counter_value.h"

namespace zur::data::index {

namespace {

// "0x" and 16 digits for hexadecimal counters, decimal otherwise.
constexpr Format kIndexValueFormat = kFormatHexLeading0x | kFormatGuidLeadingZeros;
static_assert(kIndexValueFormat == 24, "index values are printed in format 24");

} // namespace

// Gives one entry per join field, so entry i belongs to joinFields[i]. The names within a field
// are alternatives tried in order, and the first one the set has wins. Kind 0 means that none
// matched.
std::vector<CounterSet::CounterIndex>
ValueExtractor::collectCounterSetIndexes(const CounterSet* set,
                                         const std::vector<std::vector<std::string>>& joinFields)
{
    std::vector<CounterSet::CounterIndex> indexes;
    for (const std::vector<std::string>& names : joinFields) {
        CounterSet::CounterIndex found;
        for (const std::string& name : names) {
            if (!set) break;
            found = set->getCounterIndex(name, true);
            if (found.kind != 0) break;
        }
        indexes.push_back(found);
    }
    return indexes;
}

std::vector<std::string>
ValueExtractor::getDataBlockIndexValueParts(const CounterSet* set, const std::uint8_t* data,
                                            const std::vector<std::vector<std::string>>& joinFields,
                                            const std::vector<CounterSet::CounterIndex>& indexes)
{
    std::vector<std::string> parts;
    for (size_t i = 0; set && i < joinFields.size() && i < indexes.size(); ++i) {
        const CounterSet::CounterIndex& index = indexes[i];
        // A join field the set lacks adds no part, so the result can be shorter than joinFields.
        if (index.kind == 0 || joinFields[i].empty()) continue;
        const Counter& counter =
            index.kind == 1 ? set->label_counters_[index.position] : set->counters_[index.position];
        // The part carries the field's first name, whichever alternative matched. With the names
        // {"a", "b"}, a set that has only "b" still yields "a=...", so blocks of differently named
        // counters can join.
        std::string part = joinFields[i].front() + "=";
        appendCounterValue(part, counter, reinterpret_cast<const zur_counters_data_t*>(data),
                           kIndexValueFormat);
        parts.push_back(std::move(part));
    }
    return parts;
}

std::vector<std::string> ValueExtractor::extractParts(const CounterSet* set, const std::uint8_t* data)
{
    if (!set) return {};
    auto it = indexesBySet.find(set->id_);
    // The positions found for the first set with an id are reused for later ones, so sets sharing
    // an id must share their counter layout, and joinFields must not change once an entry exists.
    if (it == indexesBySet.end())
        it = indexesBySet.emplace(set->id_, collectCounterSetIndexes(set, joinFields)).first;
    return getDataBlockIndexValueParts(set, data, joinFields, it->second);
}

} // namespace zur::data::index
