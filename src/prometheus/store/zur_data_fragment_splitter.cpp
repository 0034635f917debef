/*
 * Turns one fragment with labelled counters into several that share a single enlarged block. The
 * first call for a counter set id works out a reusable plan of derived sets and label bytes; later
 * calls with that id only copy the block and append those bytes. The plan's offsets start at the
 * original data size, so a block of another size can't use it and its fragment comes back unsplit.
 */
#include "prometheus/store/zur_data_fragment_splitter.h"

#include <map>
#include <set>
#include <string>

#include "common/zur_log.h"
#include "sets/zur_counter_set.h"

namespace zur::data {

namespace {

// Names a counter by its list and position, so grouping copies no counters.
struct CounterRef {
    bool label;
    size_t position;
};

} // namespace

DataFragmentSplitter::Split DataFragmentSplitter::splitDataFragment(const DataFragment& fragment) const
{
    const CounterSet& set = *fragment.counterSet;
    std::vector<CounterRef> plain;
    std::unordered_map<std::string, std::vector<CounterRef>> labelled;
    // Sets, so a value shared by many counters under one name is stored once.
    std::unordered_map<std::string, std::set<std::string>> values;
    auto walk = [&](const std::vector<Counter>& counters, bool label) {
        for (size_t i = 0; i < counters.size(); ++i) {
            const Counter::Labels& labels = counters[i].labels_;
            if (labels.text_.empty()) {
                plain.push_back({label, i});
                continue;
            }
            labelled[labels.text_].push_back({label, i});
            for (const auto& [name, value] : labels.pairs_)
                values[name].insert(value);
        }
    };
    walk(set.counters_, false);
    walk(set.label_counters_, true);

    Split split;
    split.sourceDataSize = fragment.block->getDataSize();
    std::map<std::pair<std::string, std::string>, Counter> textCounters;
    for (const auto& [name, texts] : values) {
        for (const std::string& value : texts) {
            // The offset is the end of the bytes gathered so far, so it must be taken before the
            // value is appended. With 100 bytes of source data and one label valued "x" and "y",
            // the texts land at 100 and 102, two bytes each with the NUL.
            Counter text(name, "", "", split.sourceDataSize + split.extraBytes.size(), value.size() + 1,
                         ZUR_BUILTIN_CHAR, static_cast<zur_counting_type_t>(0));
            text.length_ = text.size_ = value.size() + 1;
            textCounters.emplace(std::make_pair(name, value), std::move(text));
            split.extraBytes.insert(split.extraBytes.end(), value.begin(), value.end());
            split.extraBytes.push_back(0);
        }
    }
    auto list = [&](CounterSet& target, bool label) -> std::vector<Counter>& {
        return label ? target.label_counters_ : target.counters_;
    };
    auto source = [&](const CounterRef& ref) -> const Counter& {
        return ref.label ? set.label_counters_[ref.position] : set.counters_[ref.position];
    };
    // Each distinct label text yields one set: the unlabelled counters, that group's own counters,
    // then its label values as text counters.
    for (const auto& [text, members] : labelled) {
        auto derived = std::make_shared<CounterSet>();
        derived->name_ = set.name_;
        derived->type_name_ = set.type_name_;
        for (const CounterRef& ref : plain)
            list(*derived, ref.label).push_back(source(ref));
        for (const CounterRef& ref : members) {
            Counter copy = source(ref);
            copy.name_ = copy.caption_;
            list(*derived, ref.label).push_back(std::move(copy));
        }
        // Members of a group share their label text, so the first one supplies the pairs for all.
        for (const auto& pair : source(members.front()).labels_.pairs_)
            derived->label_counters_.push_back(textCounters.at(pair));
        split.counterSets.push_back(std::move(derived));
    }
    return split;
}

std::vector<DataFragment> DataFragmentSplitter::operator()(const DataFragment& fragment)
{
    // A set without labels is cached as an empty plan, which spares walking its counters again.
    auto found = cache.find(fragment.counterSet->id_);
    if (found == cache.end())
        found = cache.emplace(fragment.counterSet->id_, splitDataFragment(fragment)).first;
    const Split& split = found->second;
    if (split.counterSets.empty() || split.extraBytes.empty()) return {fragment};
    if (split.sourceDataSize != fragment.block->getDataSize()) {
        zur_log_error(
            "[xcset] data fragment split failed as the size of the source data mismatches the split");
        return {fragment};
    }
    zur::prometheus::ByteVector bytes;
    fragment.block->getData(bytes);
    bytes.insert(bytes.end(), split.extraBytes.begin(), split.extraBytes.end());
    // One clone serves all the resulting fragments, which differ only in their counter set.
    std::shared_ptr<zur::prometheus::IDataBlock> block = fragment.block->clone(std::move(bytes), nullptr);
    std::vector<DataFragment> result;
    result.reserve(split.counterSets.size());
    for (const auto& set : split.counterSets)
        result.push_back({fragment.timestamp, block, set});
    return result;
}

} // namespace zur::data
