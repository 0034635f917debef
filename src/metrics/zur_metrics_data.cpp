/*
 * Implements a store of typed time series, keyed by metric id and label set id, with one cache per
 * value type. Text enters through symbol_table, which turns it into ids; label sets are kept once
 * under a hash of their id pairs and also get a compact 32-bit index. Queries walk the caches
 * through for_each_cache and turn ids back into text at the end. evict_older_than drops old data
 * and now and then calls sweep_unused, which removes label sets, index entries and symbols that
 * nothing in the store refers to any longer. The class is instantiated at the bottom for two
 * buffer kinds.
 */
#include "metrics/zur_metrics_data.h"

#include <algorithm>
#include <boost/container_hash/hash.hpp>

#include "common/zur_log.h"
#include "common/zur_rate_limit.h"
#include "metrics/zur_chart_text.h"
#include "metrics/zur_metrics_page.h"

namespace zur::metrics {

// These two macros stand for the template header and the class name of each member defined out of
// line. The parameter names must agree between them, since ZUR_STORE spells the class with the
// names that ZUR_STORE_TEMPLATE declares.
#define ZUR_STORE_TEMPLATE                                                                                   \
    template <typename Key, typename Ts, template <typename> class Buffer, typename... Values>
#define ZUR_STORE TypedMetricsData<Key, Ts, Buffer, Values...>

// Sorted by name because an unordered_map has no fixed order, and equal label maps must give equal
// text. Names are unique in a map, so comparing them alone is enough. {b: 2, a: 1} with '|'
// becomes "a=1|b=2".
std::string get_labels_signature(const std::unordered_map<std::string, std::string>& labels, char separator)
{
    std::vector<std::pair<std::string, std::string>> sorted(labels.begin(), labels.end());
    std::sort(sorted.begin(), sorted.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    std::string out;
    for (size_t i = 0; i < sorted.size(); ++i) {
        if (i) out += separator;
        out += sorted[i].first;
        out += '=';
        out += sorted[i].second;
    }
    return out;
}

namespace {

template <typename Map> uint64_t BucketBytes(const Map& map)
{
    return 8 * map.bucket_count();
}

// Estimates a map's size as 24 bytes an entry plus its buckets plus the capacity of its strings.
// textIsKey picks the side that is text; the if constexpr tests keep capacity() from being
// compiled for the id side.
template <typename Map> uint64_t TextBytes(const Map& map, bool textIsKey)
{
    uint64_t bytes = 24 * map.size() + BucketBytes(map);
    for (const auto& [k, v] : map) {
        if constexpr (std::is_same_v<std::decay_t<decltype(k)>, std::string>) {
            if (textIsKey) bytes += k.capacity();
        }
        if constexpr (std::is_same_v<std::decay_t<decltype(v)>, std::string>) {
            if (!textIsKey) bytes += v.capacity();
        }
    }
    return bytes;
}

// Name and value ids of a text label map, one reference to each text.
template <typename Key, typename Map>
std::unordered_map<Key, Key> InternLabels(const zur::data::metrics::SymbolTable& table, const Map& labels)
{
    std::unordered_map<Key, Key> ids;
    ids.reserve(labels.size());
    for (const auto& [name, value] : labels) {
        const Key v = table.get_or_add_symbol(value);
        ids[table.get_or_add_symbol(name)] = v;
    }
    return ids;
}

} // namespace

ZUR_STORE_TEMPLATE ZUR_STORE::TypedMetricsData()
{
    ensure_all_caches_created();
}

ZUR_STORE_TEMPLATE ZUR_STORE::TypedMetricsData(const std::unordered_map<Key, uint64_t>& capacities)
    : metric_capacities(capacities)
{
    ensure_all_caches_created();
}

ZUR_STORE_TEMPLATE ZUR_STORE::~TypedMetricsData() = default;

// Calls f on each cache that exists, in slot order. f must return void to match the other arm of
// the conditional. A visit cannot be cut short, so callers that want to stop early keep a flag and
// return at once.
ZUR_STORE_TEMPLATE template <typename F> void ZUR_STORE::for_each_cache(F&& f) const
{
    std::apply([&](auto&... slot) { ((slot ? f(*slot) : void()), ...); }, caches);
}

ZUR_STORE_TEMPLATE void ZUR_STORE::ensure_all_caches_created() const
{
    // One line per value type: the slot numbers follow the order of the Values pack in the
    // instantiations at the bottom. A further value type needs a further line here, or its slot is
    // not created.
    ensure_cache<0>();
    ensure_cache<1>();
    ensure_cache<2>();
    ensure_cache<3>();
    ensure_cache<4>();
    ensure_cache<5>();
}

// ---- series ----

ZUR_STORE_TEMPLATE void ZUR_STORE::add_histogram_data_point(const NativeHistogram& histogram)
{
    const Key metric = symbol_table.get_or_add_symbol(histogram.name);
    // Slot 3 is the position of HistogramBuckets among the value types and must move with it. The
    // label set id is used as given, so the caller has to register the set first if its labels are
    // to be found later.
    auto& series = get_timeseries_impl<HistogramBuckets, 3>(metric, histogram.label_set_id);
    HistogramBuckets value;
    value.buckets = histogram.buckets;
    value.sum = histogram.sum;
    value.count = histogram.count;
    series.append(histogram.timestamp, value);
}

ZUR_STORE_TEMPLATE void ZUR_STORE::evict_older_than(Ts threshold)
{
    // evict reports what it removed, and live is summed over the caches. The removed count is
    // carried across calls, so many small evictions add up to a sweep.
    uint64_t removed = 0, live = 0;
    for_each_cache([&](auto& cache) { removed += cache.evict(threshold, live); });
    removed_since_sweep_ += removed;
    // Amortised: a sweep walks everything, so it waits until the garbage is
    // a fair share of what remains. Memory stays bounded by what remains.
    const bool seriesGone = removed_since_sweep_ != 0 && removed_since_sweep_ * 4 >= live;
    // With live at 100, a sweep is due once 25 removals have gathered, or at 265 label sets. The
    // constant 64 keeps small stores from sweeping over a handful of entries.
    const bool setsIdle = label_sets.size() > 2 * live + 64;
    const bool symbolsGrew = symbol_table.symbols.size() > 2 * symbols_after_sweep_ + 64;
    if (removed != 0 && (seriesGone || setsIdle || symbolsGrew)) sweep_unused();
}

// Marks, then deletes, from the outside in: series tell which label sets are used, and the
// surviving sets tell which symbols are. Symbols must come last, because a set about to be dropped
// must not keep its names and values alive. An id that a caller holds but that no series, set or
// value type uses may stop resolving after this.
ZUR_STORE_TEMPLATE void ZUR_STORE::sweep_unused()
{
    // Sorted vectors rather than hash sets: one allocation each, and a
    // sweep over a million series stays a few passes over memory.
    auto contains = [](const std::vector<Key>& sorted, Key k) {
        return std::binary_search(sorted.begin(), sorted.end(), k);
    };
    // contains does a binary search, so each vector has to pass through here after its last
    // push_back and before its first lookup.
    auto finish = [](std::vector<Key>& v) {
        std::sort(v.begin(), v.end());
        v.erase(std::unique(v.begin(), v.end()), v.end());
    };
    std::vector<Key> usedSets;
    std::vector<Key> liveSymbols;
    usedSets.reserve(label_sets.size());
    for_each_cache([&](const auto& cache) {
        for (const auto& [metric, inner] : cache.series) {
            liveSymbols.push_back(metric);
            for (const auto& [labels, s] : inner)
                usedSets.push_back(labels);
        }
    });
    finish(usedSets);
    for (auto it = label_sets.begin(); it != label_sets.end();) {
        if (!contains(usedSets, it->first)) {
            // The index entry goes first, as erasing the set destroys the key that it->first
            // refers to.
            label_set_index.eraseKey(it->first);
            it = label_sets.erase(it);
            continue;
        }
        for (const auto& [name, value] : it->second) {
            liveSymbols.push_back(name);
            liveSymbols.push_back(value);
        }
        ++it;
    }
    // Drops mappings whose key has no label set, from both directions. reverse is erased first
    // because its key is read from the forward entry that goes next.
    for (auto it = label_set_index.forward.begin(); it != label_set_index.forward.end();) {
        if (label_sets.count(it->first)) {
            ++it;
            continue;
        }
        label_set_index.reverse.erase(it->second);
        it = label_set_index.forward.erase(it);
    }
    // A registered value type keeps its metric's symbol even when the metric has no series left.
    for (const auto& [metric, type] : metric_value_types)
        liveSymbols.push_back(metric);
    finish(liveSymbols);
    symbol_table.retain_if([&](uint64_t id) { return contains(liveSymbols, id); });
    // Restarts both triggers. The symbol count is taken after the removal, so the next sweep
    // measures growth from what survived.
    removed_since_sweep_ = 0;
    symbols_after_sweep_ = symbol_table.symbols.size();
}

// ---- labels ----

ZUR_STORE_TEMPLATE Key ZUR_STORE::add_labels(const std::map<std::string, std::string>& labels) const
{
    return get_or_add_labels(InternLabels<Key>(symbol_table, labels));
}

// Both overloads give the same id for the same labels, since get_unique_key sorts the pairs and
// the order of the source map drops out.
ZUR_STORE_TEMPLATE Key ZUR_STORE::add_labels(const std::unordered_map<std::string, std::string>& labels) const
{
    return get_or_add_labels(InternLabels<Key>(symbol_table, labels));
}

// Hashes the id pairs in sorted order, so the key does not depend on how the unordered map
// iterates. {7: 3, 2: 9} is folded as 2, 9, 7, 3, and an empty set gives 0. Sets of up to 16
// labels are sorted on the stack, which spares an allocation on each lookup.
ZUR_STORE_TEMPLATE Key ZUR_STORE::get_unique_key(const LabelSet& labels)
{
    constexpr size_t kInline = 16;
    std::pair<Key, Key> inlinePairs[kInline];
    std::vector<std::pair<Key, Key>> heapPairs;
    std::pair<Key, Key>* pairs = inlinePairs;
    if (labels.size() > kInline) {
        heapPairs.resize(labels.size());
        pairs = heapPairs.data();
    }
    size_t n = 0;
    for (const auto& entry : labels)
        pairs[n++] = entry;
    std::sort(pairs, pairs + n);
    size_t seed = 0;
    for (size_t i = 0; i < n; ++i) {
        boost::hash_combine(seed, pairs[i].first);
        boost::hash_combine(seed, pairs[i].second);
    }
    return seed;
}

ZUR_STORE_TEMPLATE uint32_t ZUR_STORE::take_label_set_index() const
{
    // The counter wraps back to 10000 and passes over indexes still in use.
    auto advance = [this] {
        // Hands out the current value and steps the counter: after UINT32_MAX the next index is
        // 10000, so values below that are not produced by wrapping.
        const uint32_t index = next_label_set_index;
        next_label_set_index = index == UINT32_MAX ? 10000 : index + 1;
        return index;
    };
    uint32_t index = advance();
    // Ends at the first index missing from reverse, so at least one must be free. With 10000 and
    // 10001 taken and the counter at 10000, this returns 10002 and leaves the counter at 10003.
    while (label_set_index.reverse.count(index))
        index = advance();
    return index;
}

ZUR_STORE_TEMPLATE Key ZUR_STORE::get_or_add_labels(const LabelSet& labels) const
{
    const Key key = get_unique_key(labels);
    // A known key returns before an index is taken, so adding the same labels again uses up no
    // index.
    if (label_sets.count(key)) return key;
    label_sets.emplace(key, labels);
    label_set_index.addMapping(key, take_label_set_index());
    return key;
}

ZUR_STORE_TEMPLATE bool ZUR_STORE::get_labels(Key label_set, LabelSet& out) const
{
    auto it = label_sets.find(label_set);
    // On false, out is left untouched; on success its former content is replaced, not merged.
    if (it == label_sets.end()) return false;
    out = it->second;
    return true;
}

// Resolves a set to text and leaves out pairs whose name or value is empty. An unknown set gives
// an empty map, which callers cannot tell from a set without labels.
ZUR_STORE_TEMPLATE std::unordered_map<std::string, std::string> ZUR_STORE::get_labels(Key label_set) const
{
    std::unordered_map<std::string, std::string> out;
    auto it = label_sets.find(label_set);
    if (it == label_sets.end()) return out;
    for (const auto& [nameId, valueId] : it->second) {
        const std::string& name = symbol_table.get_symbol(nameId);
        const std::string& value = symbol_table.get_symbol(valueId);
        if (!name.empty() && !value.empty()) out.emplace(name, value);
    }
    return out;
}

ZUR_STORE_TEMPLATE std::unordered_map<std::string, std::string>
ZUR_STORE::get_labels(const TimeSeriesId& id) const
{
    return get_labels(id.second);
}

ZUR_STORE_TEMPLATE std::string ZUR_STORE::get_labels_signature(Key label_set) const
{
    // The qualified name is needed: inside the class, the member of the same name hides the free
    // function.
    return zur::metrics::get_labels_signature(get_labels(label_set), '|');
}

ZUR_STORE_TEMPLATE void ZUR_STORE::get_label_names_and_values(const LabelSet& labels,
                                                              std::vector<std::string>& names,
                                                              std::vector<std::string>& values) const
{
    // Results are appended to what the vectors already hold, so names and values line up by
    // position only if both had the same length on entry.
    names.reserve(names.size() + labels.size());
    values.reserve(values.size() + labels.size());
    for (const auto& [nameId, valueId] : labels) {
        try {
            names.push_back(symbol_table.get_symbol(nameId));
        } catch (const std::exception& e) {
            zur_log_error("[zur typed metrics data] Failed to get label name: %s", e.what());
            // The empty string holds the place of a name that could not be read. Without it, each
            // later name would sit beside the wrong value.
            names.emplace_back();
        }
        try {
            values.push_back(symbol_table.get_symbol(valueId));
        } catch (const std::exception& e) {
            zur_log_error("[zur typed metrics data] Failed to get label value: %s", e.what());
            values.emplace_back();
        }
    }
}

// emplace keeps the first value met for a name, so out ends with one value per name, not every
// combination. When sets disagree on a value, the iteration order of label_sets decides, and
// entries already in out win.
ZUR_STORE_TEMPLATE void ZUR_STORE::get_all_labels(LabelSet& out) const
{
    for (const auto& [key, set] : label_sets)
        for (const auto& [name, value] : set)
            out.emplace(name, value);
}

ZUR_STORE_TEMPLATE void ZUR_STORE::get_all_labels(std::vector<Key>& names, std::vector<Key>& values) const
{
    LabelSet all;
    get_all_labels(all);
    names.reserve(names.size() + all.size());
    values.reserve(values.size() + all.size());
    for (const auto& [name, value] : all) {
        names.push_back(name);
        values.push_back(value);
    }
}

// Ids belong to one symbol table, so each pair goes through its text and is interned in the other
// store. A pair that fails is logged and skipped while the rest go on. The result is not
// registered as a label set in the other store; that is left to the caller.
ZUR_STORE_TEMPLATE typename ZUR_STORE::LabelSet
ZUR_STORE::translate_labels_to_derivative_table(Key label_set, const TypedMetricsData& other) const
{
    LabelSet out;
    auto it = label_sets.find(label_set);
    if (it == label_sets.end()) {
        zur_log_debug("[zur typed metrics data] No labels found for label_set_id: %lu",
                      static_cast<unsigned long>(label_set));
        return out;
    }
    for (const auto& [nameId, valueId] : it->second) {
        try {
            const std::string& name = symbol_table.get_symbol(nameId);
            const std::string& value = symbol_table.get_symbol(valueId);
            const Key otherName = other.symbol_table.get_or_add_symbol(name);
            out[otherName] = other.symbol_table.get_or_add_symbol(value);
            zur_log_debug("[zur typed metrics data] Translated label: %s=%s", name.c_str(), value.c_str());
        } catch (const std::exception& e) {
            zur_log_warning("[zur typed metrics data] Could not translate histogram label: %s", e.what());
        }
    }
    return out;
}

ZUR_STORE_TEMPLATE void ZUR_STORE::decrement_label_ref_counts(const LabelSet& labels) const
{
    // Takes back one reference for each name and each value, matching the one apiece that
    // interning the labels takes. Calling it twice for one set would count down too far.
    for (const auto& [name, value] : labels) {
        symbol_table.decrement_ref_count(name);
        symbol_table.decrement_ref_count(value);
    }
}

ZUR_STORE_TEMPLATE bool ZUR_STORE::is_histogram(const std::string& name) const
{
    // The test on the name comes first because it needs no scan. The loop then compares text
    // through symbols.find, so asking about an unknown name adds no symbol.
    if (NativeHistogram::is_derivative_metric(name)) return true;
    try {
        for (const auto& [metric, inner] : get_histogram_cache().series) {
            auto symbol = symbol_table.symbols.find(metric);
            if (symbol != symbol_table.symbols.end() && symbol->second == name) return true;
        }
    } catch (const std::exception&) {
        return false;
    }
    return false;
}

ZUR_STORE_TEMPLATE void
ZUR_STORE::group_histogram_buckets(const std::vector<TimeSeriesId>& ids,
                                   std::unordered_map<std::string, std::vector<TimeSeriesId>>& out) const
{
    // The group key is the base name plus the labels sorted by name, without "le", which differs
    // from bucket to bucket. With base name latency, the labels {le: 0.5, host: a} and {le: 1,
    // host: a} both give "latency|host=a". Ids without readable labels are left out of all groups.
    out.clear();
    for (const TimeSeriesId& id : ids) {
        const std::string& name = symbol_table.get_symbol(id.first);
        const std::unordered_map<std::string, std::string> labels = get_labels(id.second);
        if (labels.empty()) {
            zur_log_debug("[zur typed metrics data] Failed to get labels for metric: %s", name.c_str());
            continue;
        }
        // By label name, so the buckets of one histogram always meet in one group.
        std::vector<std::pair<std::string, std::string>> sorted(labels.begin(), labels.end());
        std::sort(sorted.begin(), sorted.end());
        std::string group = NativeHistogram::extract_base_name(name);
        for (const auto& [label, value] : sorted) {
            if (label == "le") continue;
            group += '|';
            group += label;
            group += '=';
            group += value;
        }
        out[group].push_back(id);
    }
    zur_log_debug("[zur typed metrics data] Grouped %zu histogram bucket metrics into %zu groups", ids.size(),
                  out.size());
}

ZUR_STORE_TEMPLATE void ZUR_STORE::print(const LabelSet& labels) const
{
    for (const auto& [nameId, valueId] : labels) {
        // The try sits inside the loop so that one unreadable pair does not keep the others from
        // being printed.
        try {
            zur_log_info("[zur typed metrics data] [%s]=[%s]", symbol_table.get_symbol(nameId).c_str(),
                         symbol_table.get_symbol(valueId).c_str());
        } catch (const std::exception& e) {
            zur_log_error("[zur typed metrics data] Failed to print label: %s", e.what());
        }
    }
}

ZUR_STORE_TEMPLATE void ZUR_STORE::print(Key metric, const LabelSet&) const
{
    try {
        zur_log_info("[zur typed metrics data] Metric Name=%s", symbol_table.get_symbol(metric).c_str());
    } catch (const std::exception& e) {
        zur_log_error("[zur typed metrics data] Failed to print metric name: %s", e.what());
    }
}

ZUR_STORE_TEMPLATE void ZUR_STORE::write_chart_series(std::ostream& out, Key chart_key,
                                                      const std::string& label,
                                                      const std::vector<uint64_t>& values,
                                                      const std::vector<uint64_t>& timestamps,
                                                      uint64_t visual_limit, uint64_t reference_limit) const
{
    write_unsigned_chart_statements(out, chart_key, label, values, timestamps, visual_limit, reference_limit);
}

// ---- value types, capacities, symbols ----

ZUR_STORE_TEMPLATE void ZUR_STORE::register_metric_value_type(const std::string& name, ValueType type)
{
    // Registering again replaces the type. The entry also protects the metric's symbol from
    // sweep_unused.
    metric_value_types[symbol_table.get_or_add_symbol(name)] = type;
}

ZUR_STORE_TEMPLATE ValueType ZUR_STORE::get_metric_value_type(Key metric) const
{
    auto it = metric_value_types.find(metric);
    return it == metric_value_types.end() ? ValueType::None : it->second;
}

ZUR_STORE_TEMPLATE ValueType ZUR_STORE::get_metric_value_type(const std::string& name) const
{
    // Looking up by name interns the name, so even a query can add a symbol; an unregistered
    // metric then yields ValueType::None.
    return get_metric_value_type(symbol_table.get_or_add_symbol(name));
}

ZUR_STORE_TEMPLATE void ZUR_STORE::setCapacity(const std::unordered_map<Key, uint64_t>& capacities)
{
    // Replaces the whole map, so metrics absent from the new one fall back to default_capacity.
    // Series that already exist are not resized here.
    if (&capacities != &metric_capacities) metric_capacities = capacities;
}

ZUR_STORE_TEMPLATE uint64_t ZUR_STORE::get_metric_capacity(Key metric) const
{
    auto it = metric_capacities.find(metric);
    const uint64_t capacity = it == metric_capacities.end() ? default_capacity : it->second;
    // A capacity of 0, whether configured or the default, is raised to 1, so callers always get
    // room for at least one value.
    return capacity ? capacity : 1;
}

ZUR_STORE_TEMPLATE std::vector<Key> ZUR_STORE::get_symbol_keys(const std::vector<std::string>& texts) const
{
    std::vector<Key> keys;
    keys.reserve(texts.size());
    for (const std::string& text : texts)
        keys.push_back(symbol_table.get_or_add_symbol(text));
    return keys;
}

ZUR_STORE_TEMPLATE Key ZUR_STORE::calculate_symbol_key(const std::string& text)
{
    // Computes the key from the text alone and adds nothing to symbol_table, unlike
    // get_symbol_keys.
    return zur::data::metrics::SymbolTable::hash_text(text);
}

// ---- whole store ----

ZUR_STORE_TEMPLATE bool ZUR_STORE::metric_name_exists(const std::string& name) const
{
    const Key metric = symbol_table.get_or_add_symbol(name);
    // The reserved key does not stand for a metric, so it is ruled out before the caches are
    // searched.
    if (metric == symbol_table.reserved_key) return false;
    return metric_name_exists(metric);
}

ZUR_STORE_TEMPLATE bool ZUR_STORE::metric_name_exists(Key metric) const
{
    bool found = false;
    for_each_cache([&](const auto& cache) { found = found || cache.series.count(metric) != 0; });
    return found;
}

ZUR_STORE_TEMPLATE void ZUR_STORE::collect_from_caches_impl(std::vector<TimeSeriesId>& out) const
{
    // Appends to out without removing duplicates: a metric and label set present in two caches are
    // listed twice.
    for_each_cache([&](const auto& cache) {
        for (const auto& [metric, inner] : cache.series)
            for (const auto& [labels, s] : inner)
                out.emplace_back(metric, labels);
    });
}

ZUR_STORE_TEMPLATE bool ZUR_STORE::metric_has_unread_data(CallerID reader, Key metric) const
{
    bool unread = false;
    for_each_cache([&](const auto& cache) {
        // A return inside the visitor leaves only the current cache, so this flag is what makes
        // the remaining caches cheap once unread data has been found.
        if (unread) return;
        auto it = cache.series.find(metric);
        if (it == cache.series.end()) return;
        for (const auto& [labels, s] : it->second)
            if (s.has_unread_data(reader)) {
                unread = true;
                return;
            }
    });
    return unread;
}

ZUR_STORE_TEMPLATE void ZUR_STORE::cleanup_reader(CallerID reader) const
{
    for_each_cache([&](const auto& cache) { cache.cleanup_reader_from_all_timeseries(reader); });
}

ZUR_STORE_TEMPLATE void ZUR_STORE::clear()
{
    // Empties the slots first and recreates them at the end, so the store is usable again at once.
    // symbol_table and metric_capacities are kept, so symbol ids remain resolvable, but label set
    // ids handed out earlier are not.
    std::apply([](auto&... slot) { (slot.reset(), ...); }, caches);
    metric_value_types.clear();
    label_sets.clear();
    label_set_index.forward = {};
    label_set_index.reverse = {};
    next_label_set_index = 10000;
    removed_since_sweep_ = 0;
    ensure_all_caches_created();
}

// Adds up an estimate from fixed per-entry sizes, bucket counts and string capacities; it does not
// ask the allocator. The constants must be revised by hand when the layout of the counted types
// changes.
ZUR_STORE_TEMPLATE uint64_t ZUR_STORE::footprint() const
{
    uint64_t bytes = 840;
    bytes += TextBytes(symbol_table.symbols, false);
    bytes += TextBytes(symbol_table.ids, true);
    bytes += 32 * symbol_table.ref_counts.size() + BucketBytes(symbol_table.ref_counts);
    bytes += 72 * label_sets.size() + BucketBytes(label_sets);
    for (const auto& [key, set] : label_sets)
        bytes += 16 * set.size();
    bytes += 28 * label_set_index.forward.size() + BucketBytes(label_set_index.forward);
    bytes += 28 * label_set_index.reverse.size() + BucketBytes(label_set_index.reverse);
    bytes += 24 * metric_capacities.size() + BucketBytes(metric_capacities);
    if (footprint_logger) bytes += 88;
    for_each_cache([&](const auto& cache) {
        using Value = typename std::decay_t<decltype(cache)>::Series::ValueStorage;
        constexpr bool kText = std::is_same_v<Value, std::string>;
        constexpr bool kHistogram = std::is_same_v<Value, HistogramBuckets>;
        // The buffer kind is tested first, so the value type matters here only for single-value
        // series. A text series in that store counts 192 here and 232 below, 424 before its
        // readers.
        constexpr uint64_t kPerSeries = kCircular ? 200 : kHistogram ? 200 : kText ? 192 : 168;
        bytes += 64 + 72 * cache.series.size() + BucketBytes(cache.series);
        for (const auto& [metric, inner] : cache.series) {
            bytes += kPerSeries * inner.size() + BucketBytes(inner);
            for (const auto& [labels, s] : inner) {
                uint64_t own;
                if constexpr (kCircular) {
                    const uint64_t valueBytes = kHistogram ? 40 : kText ? 32 : 8;
                    // Circular buffers are counted by capacity, not by fill. A double series with
                    // room for 100 points gives 248 + 800 + 800 = 1848 bytes.
                    own = 248 + 8 * s.timestamps.capacity + valueBytes * s.values.capacity;
                } else {
                    own = kHistogram ? 248 : kText ? 232 : 184;
                }
                // The readers map is measured under the series' own mutex, so footprint must not
                // be called by a thread that already holds one.
                std::lock_guard<std::mutex> lock(s.mutex);
                bytes += own + BucketBytes(s.readers) + 40 * s.readers.size();
            }
        }
    });
    return bytes;
}

ZUR_STORE_TEMPLATE void ZUR_STORE::dump_to_html(std::ostream& out, CallerID caller) const
{
    dump_metrics_to_html(out, caller, *this);
}

ZUR_STORE_TEMPLATE void ZUR_STORE::log_footprint() const
{
    zur_log_debug("[zur typed metrics data] Typed metrics data footprint: %zu",
                  static_cast<size_t>(footprint()));
}

ZUR_STORE_TEMPLATE void ZUR_STORE::createThrottledLogFootprintFunction(uint64_t interval_ms)
{
    auto logger = std::make_unique<FootprintLogger>();
    // The action captures this, so the store must stay at the same address while the logger
    // exists.
    logger->action = [this] { log_footprint(); };
    logger->interval = interval_ms;
    // Starting from now makes the first log wait a full interval.
    logger->last_run = logger->now();
    footprint_logger = std::move(logger);
}

ZUR_STORE_TEMPLATE void ZUR_STORE::throttled_log_footprint() const
{
    if (!footprint_logger) return;
    FootprintLogger& logger = *footprint_logger;
    {
        // Check and update happen under one lock, so of several threads arriving together only one
        // logs. With an interval of 1000 ms, a call 999 ms after the last run returns and one at
        // 1000 ms goes on.
        std::lock_guard<std::mutex> lock(logger.mutex);
        const auto now = logger.now();
        if (now - logger.last_run < std::chrono::milliseconds(logger.interval)) return;
        logger.last_run = now;
    }
    // Outside the logger's mutex: the footprint takes series mutexes.
    logger.action();
}

} // namespace zur::metrics

#include "metrics/zur_histogram_derivatives.ipp"
#include "metrics/zur_metrics_chart_data.ipp"
#include "metrics/zur_metrics_reads.ipp"

namespace zur::metrics {

// The .ipp files are included above because an explicit instantiation covers only members whose
// definitions are already visible. Both instantiations list the same six value types in the same
// order, which the cache slots 0 to 5 rely on.
template class TypedMetricsData<unsigned long, unsigned long, zur::data::SingleValueBuffer,
                                zur::data::metrics::UInt64Tag, long, double, HistogramBuckets, std::string,
                                zur::data::metrics::Bit64Tag>;
template class TypedMetricsData<unsigned long, unsigned long, zur::data::CircularBuffer,
                                zur::data::metrics::UInt64Tag, long, double, HistogramBuckets, std::string,
                                zur::data::metrics::Bit64Tag>;

} // namespace zur::metrics
