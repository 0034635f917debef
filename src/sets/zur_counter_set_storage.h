#pragma once

// Hands out the counter sets the exporter shows: per counters schema a set
// from a named counter-set file (or the whole schema), per event type a
// field set from a named field-set file (or the whole type), extended
// counter sets by name, and the index sets whose counters tell the rows of
// a block apart. Every set is built once per key, cached and shared with
// every caller; the storage also owns the data set file manager, the
// default lookups of the labels-lookup file, the per-adapter labels and
// the index patterns and data labels.
//
// Threads: one instance lives inside the exporter. The owner sets
// folders, patterns, label switches and the file-read observer during
// set-up (no lock); afterwards any number of HTTP threads call the getters
// at once. cacheMutex guards the five caches and the lookup-load flags and
// is held only to find, insert or remove entries; sets are built and files
// read outside it, and the first set stored under a key wins.

#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <ostream>
#include <set>
#include <stdexcept>
#include <string>
#include <unordered_map>
#include <vector>

#include "common/zur_dict.h"
#include "common/zur_export.h"
#include "common/zur_string_array.h"
#include "data/zur_counters_schema.h"
#include "data/zur_schema.h"
#include "data/zur_schema_id.h"
#include "sets/zur_counter_set.h"
#include "sets/zur_data_set.h"
#include "sets/zur_data_set_file_manager.h"
#include "sets/zur_lookup.h"
#include "sets/zur_pattern_map.h"

namespace zur::data {

class ZUR_EXPORT CounterSetStorage {
public:
    using DataSetName = zur::prometheus::DataSetName;
    using DataSetType = zur::prometheus::DataSetType;
    using Cache = std::unordered_map<std::string, std::shared_ptr<CounterSet>>;

    struct PatternMapValue {
        std::vector<std::string> patterns;
    };

    struct GenericError : std::runtime_error {
        using std::runtime_error::runtime_error;
    };
    struct FileParseException : GenericError {
        using GenericError::GenericError;
    };
    struct InternalErrorException : std::runtime_error {
        using std::runtime_error::runtime_error;
    };

    // Told after every read of a counter-set or field-set file, outside
    // cacheMutex, on the thread that read it.
    enum class SetFileKind { cset, fset };
    using FileReadObserver = std::function<void(SetFileKind kind, bool success, uint64_t micros)>;

    CounterSetStorage();
    ~CounterSetStorage();
    CounterSetStorage(const CounterSetStorage&) = delete;
    CounterSetStorage& operator=(const CounterSetStorage&) = delete;

    static void DefaultInitialize(CounterSetStorage& storage, const zur_custom_options* options);
    CounterSetStorage& WithPCIAddressLabel(bool on);
    CounterSetStorage& WithNUMANodeLabel(bool on);
    void setFileReadObserver(FileReadObserver observer) { fileReadObserver = std::move(observer); }

    std::shared_ptr<CounterSet> getCounterSet(const SchemaId& id, const zur_counters_schema_t* schema,
                                              const DataSetName& name);
    std::shared_ptr<CounterSet> getIndexCounterSet(const SchemaId& id, const zur_counters_schema_t* schema);
    std::shared_ptr<CounterSet> getFieldSet(const SchemaId& id, unsigned char typeIndex,
                                            const zur_schema_t* schema, const DataSetName& name);
    std::shared_ptr<CounterSet> getIndexFset(const SchemaId& id, unsigned char typeIndex,
                                             const zur_schema_t* schema);
    std::shared_ptr<CounterSet> getExtendedCounterSet(const DataSetName& name);
    std::shared_ptr<CounterSet> getExtendedCounterSet(const std::filesystem::path& path);

    // Lookups of the labels-lookup file, read once per storage.
    void loadLookups();
    bool tryBeginLookupLoad();
    void finishLookupLoad(const std::shared_ptr<CounterSet>& loaded);
    std::condition_variable& lookupLoadCv();
    void printLookup(std::ostream& out);
    void printJsonLookup(std::ostream& out);
    // The labels-lookup file: the setting as given when it names a folder,
    // else its stem among the extended counter sets; empty when unset or
    // not found (logged). Never throws.
    std::string getLookupFilePath() const;

    bool deleteDataSet(const DataSetName& name, DataSetType type);
    bool deleteCsetByName(const DataSetName& name);
    bool deleteFsetByName(const DataSetName& name);
    bool deleteExtendedCounterSetByName(const DataSetName& name);

    void guardedSaveCounterSet(Cache& cache, const std::string& key, const std::shared_ptr<CounterSet>& set);

    // Index patterns and data labels.
    bool setCsetIndexPattern(const char* pattern);
    bool setFsetIndexPattern(const char* pattern);
    // ZUR_PROMETHEUS_IGNORE_SCHEMA_INDEXES, read once per process.
    static bool ignoreSchemaIndexes();
    static void constructFsetIndexPattern(const zur_schema_t* schema, std::vector<std::string>& out);
    std::set<std::string> getPythonDictionaryIndexes() const;
    std::set<std::string> getLabelNames(const std::string& name, const CounterSet& indexSet) const;
    void loadDataLabels();
    // The index fields of an event type: configured, else from the
    // schema's index fields, else "<dummy_field>"; never empty.
    std::vector<std::string> getIndexFields(const std::string& typeName, const zur_schema_t* schema) const;

    std::mutex cacheMutex;
    DataSetFileManager fileManager;
    std::set<std::string> ignoreNames;
    bool addStringCountersAsLabels = false;
    Cache csetCache;
    Cache fsetCache;
    Cache xcsetCache;
    Cache indexCsetCache;
    Cache indexFsetCache;
    std::string csetIndexPattern;
    zur_string_array_t* csetIndexTokens = nullptr;
    std::string fsetIndexPattern;
    PatternMap<PatternMapValue> fsetIndexPatterns;
    PatternMap<PatternMapValue> dataLabels;
    std::set<std::string> ignoreLabels;
    LookupStorage defaultLookups;
    bool lookupsLoaded = false;
    bool lookupLoadInProgress = false;
    std::unique_ptr<std::condition_variable> lookupLoadCondition;
    std::string lookupFile;
    PerPortLabels perPortLabels;
    FileReadObserver fileReadObserver;

private:
    std::shared_ptr<CounterSet> lookUp(const Cache& cache, const std::string& key);
    void reportFileRead(SetFileKind kind, bool success, uint64_t startMicros) const;
    bool deleteByPrefix(Cache& cache, const DataSetName& name, const char* what);
};

} // namespace zur::data
