/*
 * Collects fragments, files them under join keys built from their index fields, and later joins
 * the matching ones into output rows. A fragment may first be split by label, then its position is
 * stored under its key text, or under the subsets of that text when it lacks some join parts.
 * Serializing walks the complete keys, gathers what each one and its partial keys reach, and emits
 * a row per combination of types. Keys refer to fragments by position, so stored fragments must
 * not be reordered or erased.
 */
#include "prometheus/store/zur_data_snapshot.h"

#include "common/zur_env.h"
#include "common/zur_log.h"
#include "common/zur_timestamp.h"
#include "serializers/zur_data_fragments_renderer.h"
#include "sets/zur_counter_set.h"
#include "sets/zur_counter_set_template.h"

namespace zur::data {

namespace {

std::string KeyText(const std::vector<std::string>& parts)
{
    std::string text;
    text.reserve(parts.size() * 100);
    for (size_t i = 0; i < parts.size(); ++i) {
        if (i) text += ';';
        text += parts[i];
    }
    return text;
}

// For each part in order: every subset so far extended by it, then the
// part alone; parts keep their order inside a subset.
std::vector<std::vector<std::string>> AllSubsets(const std::vector<std::string>& parts)
{
    std::vector<std::vector<std::string>> subsets;
    for (const auto& part : parts) {
        // Fixed before the loop, which appends to the vector it walks. Parts a, b and c give a,
        // ab, b, ac, abc, bc, c: seven subsets.
        const size_t existing = subsets.size();
        for (size_t i = 0; i < existing; ++i) {
            auto extended = subsets[i];
            extended.push_back(part);
            subsets.push_back(std::move(extended));
        }
        subsets.push_back({part});
    }
    return subsets;
}

} // namespace

DataSnapshot::DataSnapshot(std::vector<std::vector<std::string>> groups)
    : joinGroups(std::move(groups)), valueExtractor(joinGroups)
{
    // The settings are read once per process, so later changes to the environment don't affect new
    // snapshots.
    static const bool split = zur_getenv_bool(Environment::kSplitQualifiedCounters, true);
    static const bool partial = zur_getenv_bool(Environment::kPartialIndexJoin, true);
    static const bool onlyNew = zur_getenv_bool(Environment::kJoinOnlyNewData, false);
    splitQualifiedCounters = split;
    partialIndexJoin = partial;
    joinOnlyNewData = onlyNew;
}

void DataSnapshot::append(const DataFragment& whole)
{
    if (!whole.block || !whole.counterSet) return;
    if (!splitQualifiedCounters) {
        appendOne(whole);
        return;
    }
    for (const DataFragment& fragment : splitter(whole))
        appendOne(fragment);
}

// With three join groups and partial joining on, a fragment with parts a and b is filed under "a",
// "a;b" and "b". A complete one is filed under "a;b;c" alone, and keyParts lists its six smaller
// subsets; the two meet through a shared subset. With partial joining off that list is empty, so
// complete keys reach only complete fragments.
void DataSnapshot::appendOne(const DataFragment& fragment)
{
    std::vector<std::string> parts;
    {
        const auto access = fragment.block->getData();
        if (!access.data) return;
        parts = valueExtractor.extractParts(fragment.counterSet.get(), access.data);
    }
    // Without a single join part there is no key to file the fragment under, so it is left out of
    // the output.
    if (parts.empty()) return;
    const size_t index = fragments.size();
    fragments.push_back(fragment);
    const auto candidates =
        partialIndexJoin ? AllSubsets(parts) : std::vector<std::vector<std::string>>{parts};
    if (parts.size() < joinGroups.size()) {
        for (const auto& subset : candidates)
            keyFragments[index::Value(KeyText(subset))].insert(index);
        return;
    }
    const index::Value full(KeyText(parts));
    keyFragments[full].insert(index);
    // Fragments with the same complete key share one subset list, built for the first of them.
    if (!keyParts.count(full)) {
        std::vector<index::Value> partial;
        for (const auto& subset : candidates)
            if (subset.size() < joinGroups.size()) partial.emplace_back(KeyText(subset));
        keyParts.emplace(full, std::move(partial));
    }
}

std::string DataSnapshot::typeNameOf(const CounterSet& set)
{
    if (!set.typeName().empty()) return set.typeName();
    return set.name().empty() ? std::string("counters") : set.name();
}

// Picks one fragment per type in every possible way: type A with fragments 0 and 2 and type B with
// fragment 1 give (0, 1) and (2, 1). Types are taken in name order, which decides which fragment
// leads a row.
std::vector<std::vector<size_t>> DataSnapshot::typeCombinations(const std::set<size_t>& indexes) const
{
    std::map<std::string, std::vector<size_t>> byType;
    for (const size_t i : indexes) {
        byType[typeNameOf(*fragments[i].counterSet)].push_back(i);
    }
    // The product needs one empty combination to extend; starting from none, it would stay empty.
    std::vector<std::vector<size_t>> combinations{{}};
    for (const auto& [type, members] : byType) {
        std::vector<std::vector<size_t>> next;
        next.reserve(combinations.size() * members.size());
        for (const auto& combination : combinations)
            for (const size_t member : members) {
                auto extended = combination;
                extended.push_back(member);
                next.push_back(std::move(extended));
            }
        combinations = std::move(next);
    }
    // With no types the seed is still there and would pass for a row without fragments.
    if (byType.empty()) combinations.clear();
    return combinations;
}

unsigned DataSnapshot::serialize(const CounterSet& extendedSet, const std::set<std::string>& mandatoryTypes,
                                 filter::Instantiator& instantiator, PrometheusSerializer* serializer) const
{
    const uint64_t start = zur_take_timestamp();
    CounterSetTemplate rowTemplate(extendedSet, joinGroups,
                                   CounterSetTemplateOptions{stringCountersAsLabels, nonCsvOutput, false});
    DataFragmentsRenderer renderer(mandatoryTypes);
    unsigned rows = 0;
    for (const auto& [full, partials] : keyParts) {
        // A set, because an incomplete fragment filed under several subsets can be reached more
        // than once but must join once.
        std::set<size_t> members = keyFragments.at(full);
        for (const auto& partial : partials) {
            auto found = keyFragments.find(partial);
            if (found != keyFragments.end()) members.insert(found->second.begin(), found->second.end());
        }
        for (const auto& combination : typeCombinations(members)) {
            std::vector<const DataFragment*> row;
            uint64_t reference = 0;
            bool referenceSet = false;
            // When only new data may join, the first fragment's timestamp is the yardstick: after
            // a first one stamped 500, a fragment stamped 400 is left out while one stamped 500
            // stays. The row itself is still produced from what remains.
            for (size_t n = 0; n < combination.size(); ++n) {
                const DataFragment& fragment = fragments[combination[n]];
                if (n == 0) {
                    // A first fragment stamped 0 leaves the reference unset.
                    reference = fragment.timestamp;
                    referenceSet = fragment.timestamp != 0;
                } else if (joinOnlyNewData && referenceSet && fragment.timestamp < reference) {
                    continue;
                }
                row.push_back(&fragment);
            }
            auto joined = rowTemplate.joinedCounterSet(row);
            // Counts only rows the renderer reports as written; a null joined set is skipped.
            if (joined && renderer.serializeCounterSet(row, *joined, instantiator, serializer)) ++rows;
        }
    }
    zur_log_info("  DataSnapshot::serialize complete in %lu usecs",
                 static_cast<unsigned long>(zur_take_timestamp() - start));
    return rows;
}

} // namespace zur::data
