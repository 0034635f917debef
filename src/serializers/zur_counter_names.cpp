#include "serializers/zur_counter_names.h"

#include <string_view>

namespace zur::data {

CounterNames::Choice CounterNames::compute(const CounterSet& set)
{
    const std::vector<Counter>& labels = set.label_counters_;
    const std::vector<Counter>& values = set.counters_;
    const size_t count = labels.size() + values.size();
    auto counter = [&](size_t k) -> const Counter& {
        return k < labels.size() ? labels[k] : values[k - labels.size()];
    };
    std::vector<bool> byName(count, false);
    bool any = false;
    // A full name may equal another counter's caption, so the names are
    // checked again until every shown name belongs to one counter.
    std::unordered_map<std::string_view, size_t> owner;
    owner.reserve(count);
    for (bool changed = true; changed;) {
        changed = false;
        owner.clear();
        for (size_t k = 0; k < count; ++k) {
            const Counter& c = counter(k);
            const auto [it, added] = owner.emplace(byName[k] ? c.name_ : c.caption_, k);
            if (added) continue;
            // The same counter in both lists is one value, not a collision.
            if (counter(it->second).name_ == c.name_) continue;
            for (size_t side : {it->second, k}) {
                if (byName[side]) continue;
                byName[side] = true;
                changed = any = true;
            }
        }
    }
    Choice choice;
    if (!any) return choice;
    choice.labels.assign(byName.begin(), byName.begin() + static_cast<std::ptrdiff_t>(labels.size()));
    choice.values.assign(byName.begin() + static_cast<std::ptrdiff_t>(labels.size()), byName.end());
    return choice;
}

const CounterNames::Choice& CounterNames::of(const CounterSet& set)
{
    if (last_ && lastId_ == set.id_) return *last_;
    auto it = cache_.find(set.id_);
    if (it == cache_.end()) it = cache_.emplace(set.id_, compute(set)).first;
    lastId_ = set.id_;
    last_ = &it->second;
    return *last_;
}

} // namespace zur::data
