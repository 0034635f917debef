#pragma once

// The label metadata storage: metadata files registered under type-name
// patterns, read from files and URLs (and what they include), re-read in a
// throttled refresh pass. mutex_ is held for a whole pass and briefly by a
// lookup to pick a file; a file's own mutex is never held while mutex_ is
// taken. Any thread may ask; callers keep it alive for as long as a
// serializer refers to it.

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

#include "common/zur_dict.h"
#include "data/zur_counter_info.h"
#include "metadata/zur_level_labels.h"
#include "metadata/zur_metadata_file.h"
#include "metadata/zur_metadata_reader.h"
#include "sets/zur_counter_set_constant_labels.h"
#include "sets/zur_pattern_map.h"

namespace zur::data {

class CounterSet;

class MetadataStorage {
public:
    struct ReaderInfo {
        std::shared_ptr<MetadataReader> reader;
        std::shared_ptr<ReaderInfo> parent;
        std::vector<MetadataTypeNames> type_names;
    };

    // The parse state; the four frame lists always have one entry per open
    // source, the innermost last.
    struct Stack {
        std::shared_ptr<MetadataFile> current_file_;
        std::vector<MetadataTypeNames> type_names_;
        MetadataKeyGroups key_indexes_;
        std::vector<MetadataRows> rows_;
        std::vector<std::string> uris_;
        std::vector<bool> pending_;
        MetadataTypeNames current_type_names_;
        size_t max_length_ = 4;
        bool warned_ = false;
        // Sources named as open more than once that were already warned of.
        std::set<std::string> cycle_warned_;

        void push(const std::string& name);
        void pop();
    };

    MetadataStorage();
    virtual ~MetadataStorage() = default;
    MetadataStorage(const MetadataStorage&) = delete;
    MetadataStorage& operator=(const MetadataStorage&) = delete;

    // The row that serves the counter set's type (else the source id's
    // file) for this block; empty when there is none.
    virtual std::map<std::string, std::string> getMetadata(const std::string& sourceId,
                                                           const CounterSet& counterSet,
                                                           const zur_counters_data_t* block) const;

    // The file that serves a type name (the first whose rule accepts it,
    // else the file for all types), or null. Found under the storage's
    // mutex, which is released before the caller reads the file.
    ZUR_EXPORT virtual std::shared_ptr<MetadataFile>
    getMetadataFileForTypeName(const std::string& typeName) const;

    // The process-wide constant labels, plus (with a storage and a source
    // id) the device labels the storage resolves; a name present first is
    // not replaced.
    static std::map<std::string, std::string>
    resolveLevelLabels(const MetadataStorage* storage, const std::string& sourceId,
                       const std::unordered_map<std::string, std::string>& labels);
    // The same with the series' label names and values as two lists,
    // paired up to the shorter one.
    static std::map<std::string, std::string> resolveLevelLabels(const MetadataStorage* storage,
                                                                 const std::string& sourceId,
                                                                 const std::vector<std::string>& names,
                                                                 const std::vector<std::string>& values);
    // The row of the source id's level-label file that the series' value
    // of its key field selects; empty when there is none.
    std::map<std::string, std::string>
    resolveDeviceLabels(const std::string& sourceId,
                        const std::unordered_map<std::string, std::string>& labels) const;

    // Level labels. createLevelLabels is a set-up step: no other thread may
    // use the storage meanwhile. The others take mutex_ themselves, except
    // ensureLevelLabelsForCounterMetadata, whose callers hold it.
    bool createLevelLabels(const LevelLabelsConfig& config, const zur_custom_options* options);
    void setLevelLabelsOpts(const zur_custom_options* options);
    bool ensureLevelLabelsForCounterMetadata(const std::string& purpose);
    void addCounterMetadataToLevelLabels(const std::string& indexName,
                                         const std::map<std::string, MetadataLabels>& entries);
    // Counter metadata of a saved metadata JSON document; takes mutex_.
    bool loadFromFile(const std::string& path);
    // The level labels' metadata JSON, empty without level labels. Takes no
    // lock: not to be run beside addCounterMetadataToLevelLabels.
    std::string serializeMetadataJson() const;

    // The type name of the all-types entry.
    static inline const std::string kNameForAllType;

    // Registration, under mutex_.
    bool insert(const std::string& source, const std::string& typeName);
    bool insert(const std::string& typeName, std::shared_ptr<MetadataFile> file);

    bool refresh();
    // The caller holds mutex_.
    bool refresh_unsafely(const std::string* expectedMd5);

    // The whole storage as collection text; the caller holds mutex_.
    std::string serializeTxt() const;
    // Reads one opened source into the parse state; always true.
    bool parse(MetadataReader& reader);

    // The caller holds mutex_ for all of these.
    std::shared_ptr<MetadataReader> add(const std::string& source);
    bool read(const std::shared_ptr<MetadataReader>& reader, bool force);
    bool updateState(const std::string& text);
    std::shared_ptr<MetadataFile> resolveMetadataFile(const std::string& source,
                                                      const MetadataKeyGroups& groups,
                                                      const MetadataTypeNames& typeNames);
    void InsertFileToStorage(bool check);
    std::shared_ptr<MetadataFile> getMetadataFile(const MetadataTypeNames& typeNames) const;
    std::shared_ptr<MetadataFile> getMetadataFile(const std::string& key) const;
    std::shared_ptr<ReaderInfo> parent(const std::string& source) const;
    void cleanAfterRun(const std::string& source, std::vector<std::string>& sources) const;
    bool fileRefresh(const std::shared_ptr<MetadataFile>& file);

    // Generation and merge commands; the caller holds mutex_.
    bool generate();
    bool executeMergeCommand(const std::string& path) const;

    // Exchange with a central instance; all but sendMetadata, calculateMd5
    // and serializeBase64 take mutex_ themselves.
    void setDtConfig(const std::string& address, const std::string& id);
    std::string getMD5(const std::string& received);
    bool sendMetadata() const;
    void calculateMd5();
    std::string serializeBase64() const;
    bool deserializeBase64(const std::string& labels, const std::string& id);
    void print(std::ostream& out) const;
    void log() const;

    // The labels file beside ZUR_METADATA_FILE for an id; false when that
    // setting is unset or empty.
    ZUR_EXPORT static bool GetFilePath(const std::string& id, std::string& out);

    const std::string& status() const { return status_; }

    // Type-name pattern to metadata file, in pattern mode, under mutex_.
    mutable std::mutex mutex_;
    PatternMap<std::shared_ptr<MetadataFile>> files_;
    std::shared_ptr<MetadataFile> default_file_;
    std::unordered_map<std::string, std::shared_ptr<MetadataFile>> source_files_;
    std::unordered_map<std::string, std::shared_ptr<ReaderInfo>> readers_;
    // Further registrations of a path already registered for another type
    // name, each with a reader of its own, so every one of them gets rows.
    std::multimap<std::string, std::shared_ptr<ReaderInfo>> extra_roots_;
    MetadataKeyGroups key_fields_;
    Stack stack_;
    std::string status_ = "Undefined";
    int check_file_rate_sec_ = 30;
    int generation_interval_sec_ = 600;
    int generation_timeout_sec_ = 10;
    std::string command_;
    std::string command2_;
    uint64_t last_refresh_usec_ = 0;
    uint64_t last_generation_usec_ = 0;
    bool changed_ = false;
    std::string md5_;
    std::string dt_address_;
    std::string dt_id_;
    std::shared_ptr<LevelLabels> level_labels_;
    // Not owned; the caller keeps the dictionary alive with the storage.
    const zur_custom_options* options_ = nullptr;

protected:
    // The device labels of a source and its series' labels.
    virtual std::map<std::string, std::string>
    deviceLabels(const std::string& sourceId,
                 const std::unordered_map<std::string, std::string>& labels) const;

private:
    bool readRoot(const std::shared_ptr<ReaderInfo>& root);
    bool treeChanged(const std::shared_ptr<ReaderInfo>& root);
};

// Cuts a list at `separator`, trims the six blanks off each piece and drops
// empty pieces.
std::vector<std::string> splitMetadataList(const std::string& text, char separator);
// "a,b=c" as key groups.
MetadataKeyGroups parseMetadataKeyGroups(const std::string& text);

} // namespace zur::data

// The plain interface's handle is the storage object itself.
struct zur_metadata_storage : zur::data::MetadataStorage {};
