// The read side of a Source: handing blocks to renderers (incrementally
// per scraper), ageing, clearing and rendering under a set.

#include <atomic>
#include <boost/regex.hpp>
#include <cerrno>
#include <clocale>
#include <cstdlib>
#include <optional>
#include <locale.h>

#include "common/zur_log.h"
#include "common/zur_timestamp.h"
#include "filters/zur_instantiator.h"
#include "http/http_error.h"
#include "prometheus/store/zur_source.h"
#include "serializers/zur_index_value_extractor.h"
#include "serializers/zur_prometheus_serializer.h"
#include "sets/zur_counter_set.h"
#include "sets/zur_counter_set_storage.h"
#include "sets/zur_data_set.h"

namespace zur::prometheus {

namespace {

// The caller holds the source mutex. Only pointers are copied, so the work under the lock stays
// small and the result keeps its blocks alive after the map has replaced or dropped them. Entries
// without a block are left out.
template <typename Block>
std::vector<std::shared_ptr<Block>> AllBlocks(const std::map<BlockIndex, std::shared_ptr<Block>>& blocks)
{
    std::vector<std::shared_ptr<Block>> result;
    result.reserve(blocks.size());
    for (const auto& [index, block] : blocks)
        if (block) result.push_back(block);
    return result;
}

// The caller holds the source mutex. Blocks are recorded as they are handed out, before they are
// rendered. With three blocks of which the scraper has had one, two are returned; if both could be
// recorded, the next call returns none. With incremental updates off, every call returns all three
// and adds 3 to the unrecorded count.
template <typename Block>
std::vector<std::shared_ptr<Block>> BlocksFor(const std::map<BlockIndex, std::shared_ptr<Block>>& blocks,
                                              const std::string& scraperId, bool incremental,
                                              ScrapeTracker& tracker, CacheChanges* changes)
{
    uint64_t unrecorded = 0;
    std::vector<std::shared_ptr<Block>> result;
    for (const auto& [index, block] : blocks) {
        if (!block) continue;
        if (incremental && tracker.wasScraped(scraperId, block.get())) continue;
        // Reserved at the first block served: a scrape with nothing new
        // allocates nothing.
        if (result.empty()) result.reserve(blocks.size());
        result.push_back(block);
        // The order of the test matters: with incremental updates off the tracker is not touched
        // at all. Otherwise a false from markScraped means the block could not be recorded, so it
        // will be served again and has to be counted.
        if (!incremental || !tracker.markScraped(scraperId, block.get())) ++unrecorded;
    }
    // One addition for the whole call, and none for zero, so a scrape that recorded everything
    // leaves the shared count unmoved.
    if (changes && unrecorded) changes->unrecorded.fetch_add(unrecorded, std::memory_order_acq_rel);
    return result;
}

// One process-wide last-emission time per rate-limited text.
bool RateLimited(std::atomic<uint64_t>& last)
{
    const uint64_t now = zur_take_timestamp();
    uint64_t previous = last.load();
    // True means the caller may log now. The stored time must be at least 10000000 timestamp units
    // old, and the exchange lets just one of several threads that read the same old time win; the
    // others get false and stay silent.
    return now - previous > 9999999 && last.compare_exchange_strong(previous, now);
}

// These times are shared by all sources and do not depend on the set name, so a message about one
// missing set also holds back the message about another. Counter sets and field sets are limited
// separately.
std::atomic<uint64_t> lastMissingCset{0};
std::atomic<uint64_t> lastMissingFset{0};

} // namespace

std::vector<std::shared_ptr<CounterDataBlock>> Source::getAllCounterDataBlocks() const
{
    std::lock_guard<std::mutex> lock(mutex);
    return AllBlocks(counterBlocks);
}

std::vector<std::shared_ptr<EventDataBlock>> Source::getAllEventDataBlocks() const
{
    std::lock_guard<std::mutex> lock(mutex);
    return AllBlocks(eventBlocks);
}

std::vector<std::shared_ptr<CounterDataBlock>> Source::getCounterDataBlocks(const std::string& scraperId)
{
    // Selecting and recording happen under one lock, so two simultaneous scrapes with the same id
    // cannot both be given a block that the first of them recorded.
    std::lock_guard<std::mutex> lock(mutex);
    return BlocksFor(counterBlocks, scraperId, incrementalUpdates, scrapeTracker, changes);
}

std::vector<std::shared_ptr<EventDataBlock>> Source::getEventDataBlocks(const std::string& scraperId)
{
    std::lock_guard<std::mutex> lock(mutex);
    return BlocksFor(eventBlocks, scraperId, incrementalUpdates, scrapeTracker, changes);
}

std::shared_ptr<CounterDataBlock> Source::getCounterDataBlock(const BlockIndex& index) const
{
    std::lock_guard<std::mutex> lock(mutex);
    auto found = counterBlocks.find(index);
    // Null stands both for an index that is not in the map and for an entry that holds no block.
    return found == counterBlocks.end() ? nullptr : found->second;
}

std::shared_ptr<EventDataBlock> Source::getEventDataBlock(const BlockIndex& index) const
{
    std::lock_guard<std::mutex> lock(mutex);
    auto found = eventBlocks.find(index);
    return found == eventBlocks.end() ? nullptr : found->second;
}

namespace {

// The caller holds the source mutex. Unlike AllBlocks, this keeps the index of an entry whose
// block is null, so the two results may differ in length.
template <typename Map> std::vector<BlockIndex> KeysOf(const Map& blocks)
{
    std::vector<BlockIndex> keys;
    keys.reserve(blocks.size());
    for (const auto& entry : blocks)
        keys.push_back(entry.first);
    return keys;
}

} // namespace

std::vector<BlockIndex> Source::getAllCounterDataBlockIndexes() const
{
    std::lock_guard<std::mutex> lock(mutex);
    return KeysOf(counterBlocks);
}

std::vector<BlockIndex> Source::getAllEventDataBlockIndexes() const
{
    std::lock_guard<std::mutex> lock(mutex);
    return KeysOf(eventBlocks);
}

Source::Presence Source::presence() const
{
    std::lock_guard<std::mutex> lock(mutex);
    // Entries are counted, not blocks: a map holding only null blocks still reports presence. One
    // lock makes the three answers belong to the same moment, which three separate calls could not
    // promise.
    return {!counterBlocks.empty(), !eventBlocks.empty(), metricsStore != nullptr};
}

bool Source::hasCounterBlocks() const
{
    std::lock_guard<std::mutex> lock(mutex);
    return !counterBlocks.empty();
}

bool Source::hasEventBlocks() const
{
    std::lock_guard<std::mutex> lock(mutex);
    return !eventBlocks.empty();
}

bool Source::hasMetricsStore() const
{
    std::lock_guard<std::mutex> lock(mutex);
    return metricsStore != nullptr;
}

size_t Source::scrapeTrackerSize() const
{
    std::lock_guard<std::mutex> lock(mutex);
    return scrapeTracker.size();
}

size_t Source::scrapersOf(const IDataBlock* block) const
{
    std::lock_guard<std::mutex> lock(mutex);
    return scrapeTracker.scrapersOf(block);
}

// Counter blocks share the one age found under "counters"; event blocks each use the age found for
// their type name. An age of 0 switches ageing off for that kind, and an empty map switches off
// the whole sweep.
void Source::clearOutdatedData(const zur::data::PatternMapEx<unsigned long>& evictionMap,
                               const EvictCallback& onEvict)
{
    if (evictionMap.patterns.empty()) return;
    const uint64_t now = zur_take_timestamp();
    // Held for the whole sweep, the eviction callback included. The mutex is not recursive, so
    // onEvict must not call a method of this source that locks it.
    std::lock_guard<std::mutex> lock(mutex);
    // The tracker and the callback read the entry, so both come before the erase that destroys it.
    // The erase returns the following entry, which lets the loops go on without using an invalid
    // iterator.
    auto remove = [&](auto& blocks, auto entry) {
        changed();
        if (incrementalUpdates && entry->second) scrapeTracker.erase(entry->second->Id());
        if (onEvict) onEvict(entry->first);
        return blocks.erase(entry);
    };
    const uint64_t counterAge = evictionMap.find("counters");
    if (counterAge != 0) {
        for (auto entry = counterBlocks.begin(); entry != counterBlocks.end();) {
            // Adding the age to the timestamp avoids an unsigned subtraction that would wrap for a
            // block stamped later than now, which can occur because now is taken before the lock.
            // With timestamp 100 and age 50 the block stays at 150 and goes at 151.
            if (entry->second && entry->second->timestamp + counterAge < now)
                entry = remove(counterBlocks, entry);
            else
                ++entry;
        }
    }
    for (auto entry = eventBlocks.begin(); entry != eventBlocks.end();) {
        const auto& block = entry->second;
        // Without a schema the type name, and so the age, cannot be looked up; such an entry stays
        // in the cache until it is replaced or cleared.
        if (!block || !block->schema) {
            ++entry;
            continue;
        }
        const zur::data::SchemaId id{std::string(block->schema->schema_id_str)};
        auto fieldSet = storage->getIndexFset(id, block->typeIndex, block->schema);
        if (!fieldSet) {
            zur_log_warning("Unable to get index fset for key %s", entry->first.str().c_str());
            ++entry;
            continue;
        }
        const uint64_t age = evictionMap.find(fieldSet->typeName());
        if (age != 0 && block->timestamp + age < now)
            entry = remove(eventBlocks, entry);
        else
            ++entry;
    }
}

namespace {

// The index values a key holds, by index field name. Keys hold the values
// themselves rather than their text, so they are read back through the set.
std::vector<std::pair<std::string, std::string>> IndexPairs(const zur::data::CounterSet& indexSet,
                                                            const BlockIndex& index)
{
    // The packed set describes the data of the key itself, which is why the extractor below is
    // given index.countersData() and not the data of a block.
    const zur::data::CounterSet packed = DataBlockIndexTracker::packedIndexSet(indexSet);
    std::vector<std::vector<std::string>> fields;
    for (const zur::data::Counter& counter : packed.counters())
        fields.push_back({counter.name()});
    using zur::data::index::ValueExtractor;
    const auto positions = ValueExtractor::collectCounterSetIndexes(&packed, fields);
    std::vector<std::pair<std::string, std::string>> pairs;
    for (const std::string& part :
         ValueExtractor::getDataBlockIndexValueParts(&packed, index.countersData(), fields, positions)) {
        // The split is at the first '=', so a value may contain more of them: "a=b=c" gives the
        // name "a" and the value "b=c".
        const size_t equals = part.find('=');
        pairs.emplace_back(part.substr(0, equals), part.substr(equals + 1));
    }
    return pairs;
}

} // namespace

// Sets merge repeated values, and the link between values of one block is lost: counter blocks
// with a=1, b=1 and a=1, b=2 give a {1} and b {1, 2} under "counters". Blocks lacking a key, data,
// schema or index set are skipped with a debug line.
Source::IndexValues Source::aggregateIndexValues() const
{
    std::vector<std::pair<BlockIndex, std::shared_ptr<CounterDataBlock>>> counters;
    std::vector<std::pair<BlockIndex, std::shared_ptr<EventDataBlock>>> events;
    {
        // The copied pointers keep the blocks alive, so intake may replace them while the slower
        // extraction runs without the lock.
        std::lock_guard<std::mutex> lock(mutex);
        counters.assign(counterBlocks.begin(), counterBlocks.end());
        events.assign(eventBlocks.begin(), eventBlocks.end());
    }
    IndexValues result;
    // The three checks every pair passes; the accessor is kept for the data.
    auto usable = [](const std::string& key, const IDataBlock* block) {
        if (key.empty()) {
            zur_log_debug("Unable to get block key for key %s", key.c_str());
            return false;
        }
        if (!block) {
            zur_log_debug("Unable to get block pointer for key %s", key.c_str());
            return false;
        }
        if (!block->getData().data) {
            zur_log_debug("Unable to get schema or data for key %s", key.c_str());
            return false;
        }
        return true;
    };
    for (const auto& [index, block] : counters) {
        const std::string key = index.str();
        if (!usable(key, block.get())) continue;
        auto indexSet =
            storage->getIndexCounterSet(zur::data::SchemaId(block->schemaId), block->countersSchema);
        if (!indexSet) {
            zur_log_debug("Unable to get index counter set for key %s", key.c_str());
            continue;
        }
        auto& category = result["counters"];
        for (const auto& [name, value] : IndexPairs(*indexSet, index))
            category[name].insert(value);
    }
    for (const auto& [index, block] : events) {
        const std::string key = index.str();
        if (!usable(key, block.get())) continue;
        if (!block->schema) {
            zur_log_debug("Unable to get schema or data for key %s", key.c_str());
            continue;
        }
        const zur::data::SchemaId id{std::string(block->schema->schema_id_str)};
        auto fieldSet = storage->getIndexFset(id, block->typeIndex, block->schema);
        if (!fieldSet) {
            zur_log_debug("Unable to get index fset for key %s", key.c_str());
            continue;
        }
        const std::string typeName = fieldSet->typeName();
        // Events whose type has an empty name are gathered under "unknown_event", so their values
        // are not lost under an empty category.
        auto& category = result[typeName.empty() ? "unknown_event" : typeName];
        for (const auto& [name, value] : IndexPairs(*fieldSet, index))
            category[name].insert(value);
    }
    return result;
}

// A whole number of up to 10 characters is taken as seconds, a longer one as microseconds:
// "1700000000" becomes 1700000000000000, and "1700000000000000" stays as it is. With a fraction
// the number is always seconds, so "12.5" gives 12500000.
int64_t Source::parseDictionaryTimestamp(const std::string& text)
{
    auto fail = [&]() -> int64_t {
        throw yrn::http::ErrorBadRequest("Unable to convert string " + text + " to zur_timestamp_t");
    };
    const char* begin = text.c_str();
    char* end = nullptr;
    errno = 0;
    const long long whole = strtoll(begin, &end, 10);
    // No digits at the start, or a number beyond the range of long long. This also refuses ".5",
    // which has no whole part.
    if (end == begin || errno == ERANGE) return fail();
    if (*end == '\0') return text.size() <= 10 ? whole * 1000000 : whole;
    if (*end != '.' && *end != ',') return fail();
    // Read in the C locale whatever the process set, so ',' never passes.
    static const locale_t c = newlocale(LC_NUMERIC_MASK, "C", static_cast<locale_t>(nullptr));
    char* rest = nullptr;
    // Parsing starts at the separator itself, so "12.5" yields 0.5 here. A lone point, as in
    // "12.", converts nothing and is refused, as is any text left after the fraction.
    const double fraction = strtod_l(end, &rest, c);
    if (rest == end || *rest != '\0') return fail();
    return static_cast<int64_t>((static_cast<double>(whole) + fraction) * 1000000.0);
}

// With the index names "a" and "b" and only b wanted as 1 or 2, the result is ".*_(1|2)". The
// parts follow the sorted order of the name set, and a wanted name that is no dictionary index has
// no effect on the pattern.
std::string
Source::getPythonDictionaryIndexPattern(const std::map<std::string, std::vector<std::string>>& wanted) const
{
    const std::set<std::string>& names = dictionaryIndexNames(*storage);
    if (wanted.empty()) return std::string();
    std::string pattern;
    for (const std::string& name : names) {
        if (!pattern.empty()) pattern += "_";
        auto values = wanted.find(name);
        if (values == wanted.end()) {
            pattern += ".*";
            continue;
        }
        pattern += "(";
        // Values are inserted as they come, so one may itself be a regular expression.
        for (size_t i = 0; i < values->second.size(); ++i)
            pattern += (i ? "|" : "") + values->second[i];
        pattern += ")";
    }
    return pattern;
}

// Repeated parameters of one name become alternatives, while of several "ts" values the last one
// counts. Parameters are parsed and the pattern compiled before the lock is taken, so a bad
// request fails without holding up intake.
void Source::printPythonDictionary(const std::string&, const yrn::http::Parameters& params,
                                   PrometheusSerializer* serializer, const std::string& tag)
{
    std::optional<int64_t> since;
    std::map<std::string, std::vector<std::string>> wanted;
    for (const auto& param : params) {
        if (param.name == "ts")
            since = parseDictionaryTimestamp(param.value);
        else
            wanted[param.name].push_back(param.value);
    }
    std::optional<boost::regex> pattern;
    if (!wanted.empty()) {
        const std::string text = getPythonDictionaryIndexPattern(wanted);
        if (!text.empty()) {
            zur_log_debug("[%s] Filtering by pattern %s", "printPythonDictionary", text.c_str());
            pattern.emplace(text);
        }
    }
    // Records have a single owner and may be replaced by intake at any moment, so unlike blocks
    // they cannot be shared out. The mutex therefore covers the serialising too, and the
    // serializer must not call back into a locking method of this source.
    std::lock_guard<std::mutex> lock(mutex);
    for (const auto& [eventTag, records] : dictionaryEvents) {
        if (!tag.empty() && eventTag != tag) continue;
        for (const auto& [index, record] : records) {
            // The comparison is signed because the filter may be negative; as an unsigned number
            // it would exceed every real time and drop all records. A record exactly as old as the
            // filter is kept.
            if (since && static_cast<int64_t>(record->timestamp) < *since) {
                zur_log_debug("data block filtered by timestamp index:%s filter_ts:%lu data timestamp:%lu",
                              index.c_str(), static_cast<unsigned long>(*since),
                              static_cast<unsigned long>(record->timestamp));
                continue;
            }
            if (pattern) {
                bool matched = false;
                try {
                    // The whole index text has to match, so "(1)" accepts "1" but not "12". If the
                    // match throws, records that passed earlier have already gone to the
                    // serializer.
                    matched = boost::regex_match(index, *pattern);
                } catch (const std::runtime_error& e) {
                    // The wanted values come from the request: a pattern
                    // whose match would not end fails the request, not the
                    // worker.
                    throw yrn::http::ErrorBadRequest(e.what());
                }
                if (!matched) {
                    zur_log_debug("[%s] skipping data block with index: '%s'", "printPythonDictionary",
                                  index.c_str());
                    continue;
                }
            }
            serializer->serializePythonEvent(name, *record);
        }
    }
}

// Blocks, metrics store and scrape memory go together under one lock, so no reader sees a tracker
// that remembers cleared blocks. Dictionary records stay; clearAllData removes those as well.
void Source::clearData()
{
    std::lock_guard<std::mutex> lock(mutex);
    changed();
    counterBlocks.clear();
    eventBlocks.clear();
    metricsStore.reset();
    if (incrementalUpdates) scrapeTracker.clear();
}

void Source::clearAllData()
{
    // clearData takes the mutex itself, so it has to finish before the lock below; holding the
    // lock around it would deadlock. Between the two steps another thread may get in and see the
    // blocks gone but the dictionary records still there.
    clearData();
    std::lock_guard<std::mutex> lock(mutex);
    dictionaryEvents.clear();
}

// The blocks are copied under the mutex and rendered outside it, so a slow serializer does not
// block intake. They count as served from the moment they are fetched, whether or not a filter
// below lets them through.
void Source::printCset(const std::string& scraperId, const std::string& setName,
                       PrometheusSerializer* serializer, zur::data::filter::Instantiator& instantiator, bool)
{
    const auto blocks = getCounterDataBlocks(scraperId);
    for (const auto& block : blocks) {
        // Built inside the loop, so an invalid set name throws only when there is a block to
        // render; with nothing new the call simply returns.
        const DataSetName dataSetName(setName);
        auto counterSet =
            storage->getCounterSet(zur::data::SchemaId(block->schemaId), block->countersSchema, dataSetName);
        if (!counterSet) {
            if (RateLimited(lastMissingCset))
                zur_log_warning("Unable to print data for counter set %s: no such counter set",
                                setName.c_str());
            // A missing set ends the whole call, while printFset goes on to the next block, whose
            // event type may have the field set.
            return;
        }
        const BlockAccessor access = block->getData();
        if (!access.data) continue;
        const auto* record = reinterpret_cast<const zur_counters_data_t*>(access.data);
        // The instantiator may give no filter for a set; the block then passes untested.
        if (const auto* filter = instantiator(*counterSet);
            filter && !filter->match(record->timestamp, record))
            continue;
        if (counterSet->counters().empty()) continue;
        serializer->serializeCounterSet(name, block->tag(), *counterSet, record, record->timestamp);
    }
}

void Source::printFset(const std::string& scraperId, const std::string& setName,
                       PrometheusSerializer* serializer, zur::data::filter::Instantiator& instantiator, bool)
{
    const auto blocks = getEventDataBlocks(scraperId);
    for (const auto& block : blocks) {
        const DataSetName dataSetName(setName);
        // The schema supplies the id for the lookup, so a block without one cannot be rendered and
        // is passed over.
        if (!block->schema) continue;
        const zur::data::SchemaId id{std::string(block->schema->schema_id_str)};
        auto fieldSet = storage->getFieldSet(id, block->typeIndex, block->schema, dataSetName);
        if (!fieldSet) {
            if (RateLimited(lastMissingFset))
                zur_log_info("Unable to print data for field set %s: no such field set", setName.c_str());
            continue;
        }
        const BlockAccessor access = block->getData();
        if (!access.data) continue;
        if (fieldSet->counters().empty()) continue;
        if (const auto* filter = instantiator(*fieldSet);
            filter && !filter->match(block->timestamp, access.data))
            continue;
        // The cast only fits the event data to the serializer's parameter type. The time is
        // therefore taken from the block and not read through the record, as printCset does.
        serializer->serializeCounterSet(name, block->tag(), *fieldSet,
                                        reinterpret_cast<const zur_counters_data_t*>(access.data),
                                        block->timestamp);
    }
}

} // namespace zur::prometheus
