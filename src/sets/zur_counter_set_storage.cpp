// The counter-set storage: caches, getters, the lookup-load handshake and
// the adapter labels.

#include "sets/zur_counter_set_storage.h"

#include <chrono>
#include <cstdio>
#include <fstream>

#include "common/zur_convert.h"
#include "common/zur_env.h"
#include "common/zur_log.h"
#include "common/zur_rate_limit.h"
#include "device/zur_device_maps.h"
#include "sets/zur_counter_set_file_content.h"
#include "sets/zur_cset_file.h"
#include "sets/zur_field_set.h"

namespace zur::data {

namespace {

// Builds counter sets on demand and keeps them in caches keyed by name, schema id and, for events,
// type index. A getter first probes its cache; on a miss it builds the set without holding the
// lock and then stores it. Counter and field sets first need their index set, because the label
// names are derived from it. Extended sets first need the default lookups, which one thread loads
// while others wait. Settings are copied into sets as they are built and cached sets are not
// rebuilt, so set-up has to come before the first getter call.
constexpr const char* kDefaultName = "default";
constexpr const char* kIndexPrefix = "%index%";

// The cache-miss line of counter sets, at most once per 10 s process-wide.
common::RateLimit g_cset_miss_limit;

// Steady-clock time has no fixed epoch, so these values are good only for differences, as in
// reportFileRead.
uint64_t NowMicros()
{
    return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::microseconds>(
                                     std::chrono::steady_clock::now().time_since_epoch())
                                     .count());
}

// Gives the C record an owner, so it is freed whether the getter returns or throws halfway.
struct CounterSetRecordDeleter {
    void operator()(zur_counter_set_t* set) const { zur_free_counter_set(set); }
};
using CounterSetRecord = std::unique_ptr<zur_counter_set_t, CounterSetRecordDeleter>;

// The schema's own stored id text, checked.
std::string StoredIdText(const zur_schema_t* schema)
{
    return SchemaId(std::string(schema->schema_id_str)).str();
}

// With keepEmpty false, "a,,b" yields "a" and "b" only; with true, empty items stay in the result.
std::vector<std::string> CommaItems(const std::string& text, bool keepEmpty)
{
    std::vector<std::string> items = zur::string::split(text, ',');
    if (!keepEmpty) std::erase(items, std::string());
    return items;
}

// A look-up key built in a buffer of the calling thread that keeps its
// capacity, so that a hit allocates nothing: the name (or "%index%"), ":",
// the schema id text and, for field sets, ":" and the type index. A miss
// copies it out before building, since building looks up keys of its own.
const std::string& ProbeKey(const std::string& head, const SchemaId& id, int typeIndex = -1)
{
    // The returned reference points into this buffer, and the next call on the same thread
    // overwrites it. Use it at once or copy it.
    thread_local std::string key;
    char idText[ZUR_SCHEMA_ID_STRING_SIZE];
    zur_schema_id_to_schema_string(id.data(), idText);
    key.assign(head).append(1, ':').append(idText);
    if (typeIndex >= 0) {
        // The callers pass an unsigned char, so the longest text is ":255", which fits with its
        // terminator.
        char index[8];
        const int length = std::snprintf(index, sizeof index, ":%d", typeIndex);
        key.append(index, static_cast<size_t>(length));
    }
    return key;
}

} // namespace

// Reads the settings that belong to the storage itself; folders, index patterns and ignored names
// come later, from DefaultInitialize. The condition variable is made here because lookupLoadCv
// throws without one.
CounterSetStorage::CounterSetStorage() : lookupLoadCondition(std::make_unique<std::condition_variable>())
{
    const char* file = zur_getenv("ZUR_LABELS_LOOKUP_FILE");
    // An empty setting is kept as it is and switches the lookups off, since loadLookups returns at
    // once for an empty name.
    lookupFile = file ? file : "ib_labels_lookup.xcset";
    if (const char* ignore = zur_getenv("PROMETHEUS_IGNORE_LABELS"))
        for (std::string& item : CommaItems(ignore, true))
            ignoreLabels.insert(std::move(item));
    dataLabels.valuesByKey.clear();
    dataLabels.setExactMatch(false);
    loadDataLabels();
    fsetIndexPatterns.setExactMatch(zur_getenv_bool("ZUR_FSET_INDEX_TYPE_EXACT_MATCH", true));
    fsetIndexPatterns.valuesByKey.clear();
}

CounterSetStorage::~CounterSetStorage()
{
    // The storage owns the token array. Its deleted copy operations keep two storages from freeing
    // the same one.
    zur_free_string_array(csetIndexTokens);
}

// Applies the process environment to a storage. Run it before any getter: sets already cached keep
// the ignored names and index tokens they were built with.
void CounterSetStorage::DefaultInitialize(CounterSetStorage& storage, const zur_custom_options* options)
{
    if (const char* dir = zur_getenv("PROMETHEUS_CSET_DIR")) storage.fileManager.csetDir = dir;
    if (const char* dir = zur_getenv("PROMETHEUS_FSET_DIR")) storage.fileManager.fsetDir = dir;
    if (const char* dir = zur_getenv("PROMETHEUS_XCSET_DIR")) storage.fileManager.xcsetDir = dir;
    if (const char* dir = zur_getenv("PROMETHEUS_SHADOW_DIR")) storage.fileManager.shadowDir = dir;
    const char* indexes = zur_getenv("PROMETHEUS_INDEXES");
    // An unset variable is passed on as empty text, so the pattern setter runs in either case and
    // is never given null.
    storage.setCsetIndexPattern(indexes ? indexes : "");
    const char* fsetIndexes = zur_getenv("PROMETHEUS_FSET_INDEXES");
    storage.setFsetIndexPattern(fsetIndexes ? fsetIndexes : "");
    if (const char* names = zur_getenv("PROMETHEUS_IGNORE_NAMES")) {
        // The variable replaces the names held so far instead of adding to them.
        storage.ignoreNames.clear();
        for (std::string& item : CommaItems(names, false))
            storage.ignoreNames.insert(std::move(item));
    }
    storage.addStringCountersAsLabels = zur_getenv_bool("PROMETHEUS_ADD_STRING_COUNTERS_AS_LABELS", true);
    // Comes after PROMETHEUS_FSET_INDEXES, so the file's patterns are applied last. Its lines are
    // joined with commas: "a" and "b" become "a,b,".
    if (const char* file = zur_getenv("PROMETHEUS_FSET_INDEXES_FILE")) {
        std::string text;
        std::ifstream in(file);
        for (std::string line; in.is_open() && std::getline(in, line);)
            text += line + ",";
        storage.setFsetIndexPattern(text.c_str());
    }
    CounterSet::initIgnoreCountersMap();
    CounterSet::initConstantLabelsMap();
    CounterSet::initCountersLabelsPerPort();
    CounterSet::initQuendaEventsEnableUuidLabel(options);
}

// Failing to get the map is not fatal: a warning is logged and the exporter goes on without the
// label. Call this before the first getCounterSet, which hands perPortLabels to each set it
// builds; sets already cached do not gain the label.
CounterSetStorage& CounterSetStorage::WithPCIAddressLabel(bool on)
{
    if (!on) return *this;
    common::StringMap map;
    if (!common::device_utils_get_hca_to_pci_address(map))
        zur_log_warning("Unable to get mapping of HCA to PCI address, PCI labels will not be added");
    if (!map.empty()) perPortLabels["pci"] = std::move(map);
    return *this;
}

CounterSetStorage& CounterSetStorage::WithNUMANodeLabel(bool on)
{
    if (!on) return *this;
    common::StringMap map;
    if (!common::device_utils_get_hca_to_numa_node(map))
        zur_log_warning("Unable to get mapping of HCA to NUMA node, NUMA labels will not be added");
    // An empty map adds no entry at all, so "numa_node" is present only when at least one adapter
    // is known.
    if (!map.empty()) perPortLabels["numa_node"] = std::move(map);
    return *this;
}

// The shared pointer is copied while the lock is held, so the set stays alive for the caller even
// if another thread deletes its cache entry right after.
std::shared_ptr<CounterSet> CounterSetStorage::lookUp(const Cache& cache, const std::string& key)
{
    std::lock_guard<std::mutex> lock(cacheMutex);
    auto it = cache.find(key);
    return it == cache.end() ? nullptr : it->second;
}

// Two threads can miss the same key and both build a set. try_emplace then leaves the entry that
// is already stored untouched.
void CounterSetStorage::guardedSaveCounterSet(Cache& cache, const std::string& key,
                                              const std::shared_ptr<CounterSet>& set)
{
    std::lock_guard<std::mutex> lock(cacheMutex);
    cache.try_emplace(key, set);
    zur_log_debug("counter set %s has been cached", key.c_str());
}

// Does nothing without an observer. The getters call it before they test the result, so failed
// loads are reported too.
void CounterSetStorage::reportFileRead(SetFileKind kind, bool success, uint64_t startMicros) const
{
    if (fileReadObserver) fileReadObserver(kind, success, NowMicros() - startMicros);
}

// The schema is needed only on a miss; a cached set is returned even when it is null. The name
// "default" reads no file and takes the whole schema. If any step throws, nothing is cached and
// the next call tries again.
std::shared_ptr<CounterSet> CounterSetStorage::getCounterSet(const SchemaId& id,
                                                             const zur_counters_schema_t* schema,
                                                             const DataSetName& name)
{
    if (auto hit = lookUp(csetCache, ProbeKey(name.str(), id))) return hit;
    const std::string key = ProbeKey(name.str(), id);
    const std::string idText = id.str();
    if (g_cset_miss_limit.Pass(ZUR_LOG_LEVEL_DEBUG))
        zur_log_debug("cannot find cset '%s' schema %s in cache, creating it", name.str().c_str(),
                      idText.c_str());
    if (!schema) throw InternalErrorException("Unable to load cset: schema is null");

    CounterSetRecord record;
    if (name.str() != kDefaultName) {
        const std::string path = fileManager.getFilePath(name, DataSetType::cset);
        const uint64_t start = NowMicros();
        record.reset(zur_schema_to_counter_set(schema, path.c_str()));
        reportFileRead(SetFileKind::cset, record != nullptr, start);
        if (!record) throw FileParseException("Unable to load cset: file " + path + " is not a valid cset");
        // The record's name is set to the requested data set name, so the name does not depend on
        // what the file holds.
        zur_counter_set_set_name(record.get(), name.str().c_str());
        zur_log_debug("cset '%s' was successfully loaded for schema %s", name.str().c_str(), idText.c_str());
    } else {
        record.reset(zur_schema_to_counter_set(schema, nullptr));
    }
    const std::shared_ptr<CounterSet> indexSet = getIndexCounterSet(id, schema);
    if (!indexSet) throw InternalErrorException("Unable to load cset: index cset is null");
    // The index set has to exist by now: its counters decide which names become labels. The type
    // name is empty because a counters schema has no event types.
    const std::set<std::string> labelNames = getLabelNames(std::string(), *indexSet);
    auto set = std::make_shared<CounterSet>(record.get(), ignoreNames, labelNames, addStringCountersAsLabels,
                                            perPortLabels);
    zur_log_debug("CounterSet %s for schema %s created, num of counters %zu", name.str().c_str(),
                  idText.c_str(), set->counters_.size());
    zur_log_debug("cset for schema_id %s filename %s", idText.c_str(), name.str().c_str());
    set->log();
    guardedSaveCounterSet(csetCache, key, set);
    return set;
}

// Returns null for a missing schema, which getCounterSet turns into an exception, but throws when
// the tokens give no record. The key carries no file name, so all counter sets of one schema share
// this index set.
std::shared_ptr<CounterSet> CounterSetStorage::getIndexCounterSet(const SchemaId& id,
                                                                  const zur_counters_schema_t* schema)
{
    if (auto hit = lookUp(indexCsetCache, ProbeKey(kIndexPrefix, id))) return hit;
    const std::string key = ProbeKey(kIndexPrefix, id);
    const std::string idText = id.str();
    if (!schema) return nullptr;
    CounterSetRecord record(zur_schema_and_tokens_to_counter_set(schema, "indexes_cset", csetIndexTokens));
    if (!record)
        throw InternalErrorException("Unable to create index cset from tokens '" + csetIndexPattern +
                                     "' for schema " + idText);
    // No label names are passed, since they are themselves derived from this set. String counters
    // always become labels here, whatever addStringCountersAsLabels says, and per-adapter labels
    // are left out.
    auto set = std::make_shared<CounterSet>(record.get(), ignoreNames, std::set<std::string>(), true,
                                            PerPortLabels());
    zur_log_debug("Created index counter set for schema_id %s tokens '%s'", idText.c_str(),
                  csetIndexPattern.c_str());
    set->log();
    guardedSaveCounterSet(indexCsetCache, key, set);
    return set;
}

// A schema can hold several event types, so the type index is part of the key: type 3 of the set
// "a" is stored under "a:", the schema id and ":3".
std::shared_ptr<CounterSet> CounterSetStorage::getFieldSet(const SchemaId& id, unsigned char typeIndex,
                                                           const zur_schema_t* schema,
                                                           const DataSetName& name)
{
    if (auto hit = lookUp(fsetCache, ProbeKey(name.str(), id, typeIndex))) return hit;
    const std::string key = ProbeKey(name.str(), id, typeIndex);
    zur_log_debug("cannot find fset '%s' in cache, creating it", key.c_str());
    // The order of the tests matters: the schema must be non-null before its type count is read,
    // and the index in range before the type entry is.
    if (!schema || typeIndex >= schema->num_types || !schema->types[typeIndex])
        throw InternalErrorException("Unable to get type definition for schema " +
                                     (schema ? StoredIdText(schema) : id.str()) + " type_index " +
                                     std::to_string(typeIndex));
    const std::shared_ptr<CounterSet> indexSet = getIndexFset(id, typeIndex, schema);
    if (!indexSet)
        throw InternalErrorException("Unable to get index field set for schema " + StoredIdText(schema) +
                                     " type_index " + std::to_string(typeIndex));
    // Unlike for counter sets, the type name is passed along, so the labels can differ from one
    // event type to the next.
    const std::set<std::string> labelNames = getLabelNames(schema->types[typeIndex]->name, *indexSet);
    zur::FieldSet fieldSet;
    if (name.str() != kDefaultName) {
        const std::string path = fileManager.getFilePath(name, DataSetType::fset);
        const uint64_t start = NowMicros();
        const bool loaded = fieldSet.initializeFromFile(schema, path.c_str());
        reportFileRead(SetFileKind::fset, loaded, start);
        if (!loaded)
            throw FileParseException("Unable to load fset: file " + name.str() + " is not a valid fset");
    } else if (!fieldSet.initializeFromFile(schema, nullptr)) {
        // Without a file there is nothing to parse, so a failure here counts as an internal error
        // and not as a bad file.
        throw InternalErrorException("Unable create default field set");
    }
    auto set = std::make_shared<CounterSet>(&fieldSet, schema, typeIndex, ignoreNames, labelNames,
                                            addStringCountersAsLabels, false);
    zur_log_debug("fset for schema_id %s filename %s", schema->schema_id_str, name.str().c_str());
    set->log();
    guardedSaveCounterSet(fsetCache, key, set);
    return set;
}

// A bad type index is logged and answered with null instead of an exception; getFieldSet turns
// that null into its own error.
std::shared_ptr<CounterSet> CounterSetStorage::getIndexFset(const SchemaId& id, unsigned char typeIndex,
                                                            const zur_schema_t* schema)
{
    if (auto hit = lookUp(indexFsetCache, ProbeKey(kIndexPrefix, id, typeIndex))) return hit;
    const std::string key = ProbeKey(kIndexPrefix, id, typeIndex);
    if (!schema || typeIndex >= schema->num_types || !schema->types[typeIndex]) {
        zur_log_error("Unable to get type definition for schema %s type_index %d",
                      schema ? schema->schema_id_str : id.str().c_str(), static_cast<int>(typeIndex));
        return nullptr;
    }
    // The fields are chosen by type name and then read like the lines of a field-set file, so no
    // file is needed for an index set.
    const std::vector<std::string> fields = getIndexFields(schema->types[typeIndex]->name, schema);
    zur::FieldSet fieldSet;
    fieldSet.initializeFromLines(schema, fields);
    auto set = std::make_shared<CounterSet>(&fieldSet, schema, typeIndex, ignoreNames,
                                            std::set<std::string>(), false, true);
    zur_log_debug("index fset was created for key %s tokens '%s'", key.c_str(), fsetIndexPattern.c_str());
    set->log();
    guardedSaveCounterSet(indexFsetCache, key, set);
    return set;
}

// The key is the bare name, without a schema id, because the result is a template not yet tied to
// any schema.
std::shared_ptr<CounterSet> CounterSetStorage::getExtendedCounterSet(const DataSetName& name)
{
    if (auto hit = lookUp(xcsetCache, name.str())) {
        zur_log_debug("got extended counter set %s from cache", name.str().c_str());
        return hit;
    }
    // Must come before the build, which starts from defaultLookups; a set built earlier would be
    // cached without them.
    loadLookups();
    auto set = CounterSetFactory::constructExtendedCounterSet(fileManager, name, ignoreNames,
                                                              addStringCountersAsLabels, defaultLookups);
    zur_log_debug("Extended counter set template %s created, num of counters %zu", name.str().c_str(),
                  set->counters_.size());
    guardedSaveCounterSet(xcsetCache, name.str(), set);
    return set;
}

// Reads the file on every call and caches nothing. Files in two folders can share a stem, and the
// cache key, being only the name, could not tell them apart.
std::shared_ptr<CounterSet> CounterSetStorage::getExtendedCounterSet(const std::filesystem::path& path)
{
    const DataSetFileManager manager = CounterSetFileContent::managerForPath(path);
    const DataSetName name(path.stem().string());
    loadLookups();
    auto set = CounterSetFactory::constructExtendedCounterSet(manager, name, ignoreNames,
                                                              addStringCountersAsLabels, defaultLookups);
    zur_log_debug("Extended counter set template %s created from path, num of counters %zu",
                  path.string().c_str(), set->counters_.size());
    return set;
}

// A true result makes the caller the loader, who must call finishLookupLoad in every case. False
// means that there is nothing left to do: the lookups are present, or a load has ended, possibly
// without success.
bool CounterSetStorage::tryBeginLookupLoad()
{
    std::unique_lock<std::mutex> lock(cacheMutex);
    if (lookupsLoaded || !defaultLookups.lookups.empty()) return false;
    if (lookupLoadInProgress) {
        // Waiting releases cacheMutex, so the loader can take it to finish. The predicate covers
        // spurious wake-ups.
        lookupLoadCv().wait(lock, [this] { return !lookupLoadInProgress; });
        return false;
    }
    lookupLoadInProgress = true;
    return true;
}

// A null argument reports a failed load. It still sets lookupsLoaded, so the file is tried once
// per storage and not again for each request.
void CounterSetStorage::finishLookupLoad(const std::shared_ptr<CounterSet>& loaded)
{
    {
        std::lock_guard<std::mutex> lock(cacheMutex);
        if (loaded) {
            defaultLookups.insert(loaded->lookups_);
            defaultLookups.setDefault();
        }
        lookupsLoaded = true;
        lookupLoadInProgress = false;
    }
    // Notified after the inner block has released the mutex, so woken threads need not wait for it
    // again.
    lookupLoadCv().notify_all();
}

std::condition_variable& CounterSetStorage::lookupLoadCv()
{
    if (!lookupLoadCondition)
        throw std::runtime_error("CounterSetStorage lookup load condition variable is not initialized");
    return *lookupLoadCondition;
}

// Calls the factory directly and not getExtendedCounterSet, which would call loadLookups again and
// wait forever for the load that its own thread has begun. Only the lookups of the resulting set
// are used, so it gets no ignored names and no defaults.
void CounterSetStorage::loadLookups()
{
    if (lookupFile.empty() || !tryBeginLookupLoad()) return;
    std::shared_ptr<CounterSet> loaded;
    try {
        // A setting with a '/' is read from that path. Otherwise its stem is looked up through the
        // file manager: "a.xcset" becomes the extended counter set "a".
        if (lookupFile.find('/') != std::string::npos) {
            loaded = CounterSetFactory::constructExtendedCounterSet(std::filesystem::path(lookupFile), {},
                                                                    false, LookupStorage());
        } else {
            const DataSetName name(std::filesystem::path(lookupFile).stem().string());
            loaded =
                CounterSetFactory::constructExtendedCounterSet(fileManager, name, {}, false, LookupStorage());
        }
    } catch (const std::exception& e) {
        zur_log_warning("Failed to load lookups from %s: %s", lookupFile.c_str(), e.what());
        loaded = nullptr;
    } catch (...) {
        zur_log_warning("Failed to load lookups from %s: unknown exception", lookupFile.c_str());
        loaded = nullptr;
    }
    finishLookupLoad(loaded);
}

// Loads the lookups first, so the output is filled even if no extended counter set has been
// requested yet.
void CounterSetStorage::printLookup(std::ostream& out)
{
    loadLookups();
    defaultLookups.print(out);
}

void CounterSetStorage::printJsonLookup(std::ostream& out)
{
    loadLookups();
    defaultLookups.printJson(out);
}

// Drops cached sets so that the next getter call reads the file again; the file itself is not
// touched. The result tells whether anything was cached, and other types give false.
bool CounterSetStorage::deleteDataSet(const DataSetName& name, DataSetType type)
{
    switch (type) {
    case DataSetType::cset: return deleteCsetByName(name);
    case DataSetType::fset: return deleteFsetByName(name);
    case DataSetType::xcset: return deleteExtendedCounterSetByName(name);
    default: return false;
    }
}

// One name can have an entry per schema and type, so the whole cache is scanned. The ':' in the
// prefix keeps "foo" from matching keys of "foobar". Callers that still hold a removed set can go
// on using it.
bool CounterSetStorage::deleteByPrefix(Cache& cache, const DataSetName& name, const char* what)
{
    const std::string prefix = name.str() + ":";
    bool removed = false;
    std::lock_guard<std::mutex> lock(cacheMutex);
    for (auto it = cache.begin(); it != cache.end();) {
        if (it->first.compare(0, prefix.size(), prefix) == 0) {
            zur_log_debug("Removing %s %s from the CounterSetStorage (matched file name: %s)", what,
                          it->first.c_str(), name.str().c_str());
            it = cache.erase(it);
            removed = true;
        } else {
            ++it;
        }
    }
    return removed;
}

bool CounterSetStorage::deleteCsetByName(const DataSetName& name)
{
    return deleteByPrefix(csetCache, name, "cset");
}

bool CounterSetStorage::deleteFsetByName(const DataSetName& name)
{
    return deleteByPrefix(fsetCache, name, "fset");
}

// Extended sets are cached under the bare name, so one exact erase replaces the prefix scan.
bool CounterSetStorage::deleteExtendedCounterSetByName(const DataSetName& name)
{
    std::lock_guard<std::mutex> lock(cacheMutex);
    if (xcsetCache.erase(name.str()) == 0) return false;
    zur_log_debug("Removing extended counter set %s from cache", name.str().c_str());
    return true;
}

std::string CounterSetStorage::getLookupFilePath() const
{
    try {
        if (lookupFile.empty()) return std::string();
        const std::filesystem::path path(lookupFile);
        // A setting with a folder is returned as given, without checking that the file exists.
        if (path.has_parent_path()) return lookupFile;
        return fileManager.getFilePath(DataSetName(path.stem().string()), DataSetType::xcset);
    } catch (const std::exception& e) {
        zur_log_warning("Failed to get lookup file path: %s", e.what());
    } catch (...) {
        zur_log_warning("Failed to get lookup file path: %s", "unknown exception");
    }
    return std::string();
}

} // namespace zur::data
