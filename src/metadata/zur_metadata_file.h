#pragma once

// One block of a metadata collection: the key fields that build a row key
// from a counters block, the rows contributed by one or more sources, and
// the type names the block applies to. Owned by the metadata storage through
// shared pointers; every field below the type names is guarded by mutex_.

#include <boost/functional/hash.hpp>
#include <boost/uuid/uuid.hpp>
#include <cstdint>
#include <map>
#include <mutex>
#include <ostream>
#include <set>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "common/zur_export.h"
#include "data/zur_counter_info.h"
#include "sets/zur_counter_set.h"

namespace zur::string {
// The text escaped for use inside a JSON string: \b \t \n \f \r \" \\ and
// \u00xx for the other control bytes; every other byte unchanged.
std::string escapeJsonString(const std::string& text);
} // namespace zur::string

namespace zur::data {

using MetadataLabels = std::map<std::string, std::string>;
using MetadataRows = std::unordered_map<std::string, MetadataLabels>;
using MetadataKeyGroups = std::vector<std::vector<std::string>>;

// A set of type names with its own lock. Two sets are always locked
// together lower address first.
class MetadataTypeNames {
public:
    class OrderedMutexLock {
    public:
        OrderedMutexLock(std::mutex& a, std::mutex& b);
        ~OrderedMutexLock();
        OrderedMutexLock(const OrderedMutexLock&) = delete;
        OrderedMutexLock& operator=(const OrderedMutexLock&) = delete;

    private:
        std::mutex* first_;
        std::mutex* second_;
    };

    MetadataTypeNames() = default;
    explicit MetadataTypeNames(std::unordered_set<std::string> names) : names(std::move(names)) {}
    MetadataTypeNames(const MetadataTypeNames& other);
    MetadataTypeNames& operator=(const MetadataTypeNames& other);
    bool operator==(const MetadataTypeNames& other) const;

    // The names joined with "', '"; quoted adds one "'" at each end.
    std::string str(bool quoted) const;
    void attach(const std::string& name);

    std::unordered_set<std::string> names;
    mutable std::mutex mutex;
};

class MetadataFile {
public:
    static inline const std::string kIncludeWord = "include:";
    static inline const std::string kTypeNameWord = "type_name:";
    static inline const std::string kKeyIndexesWord = "key_indexes:";
    static inline const std::string source_id_field_name_ = "source_id";
    static inline const std::string typename_field_name_ = "data_type";
    // Pseudo positions of a resolved key entry of kind 0.
    static constexpr uint64_t kSourceIdPosition = 1000000;
    static constexpr uint64_t kTypeNamePosition = 1000001;

    MetadataFile(const std::string& source, const MetadataKeyGroups& groups,
                 const MetadataTypeNames* typeNames);
    // An empty file: no source name, no key groups, no type names.
    MetadataFile() : MetadataFile(std::string(), MetadataKeyGroups{}, nullptr) {}

    bool empty() const;
    bool wasUpdated();
    void with_indexFields(const MetadataKeyGroups& fields);
    bool with_metadata(const std::string& source, const MetadataRows& rows);
    // Called with mutex_ held.
    const std::vector<CounterSet::CounterIndex>& getCounterIndexKey(const CounterSet& counterSet);
    MetadataLabels getMetadata(const std::string& sourceId, const CounterSet& counterSet,
                               const zur_counters_data_t* block);
    // Called with mutex_ held.
    ZUR_EXPORT const MetadataLabels& find(const std::string& key, const std::string& sourceId,
                                          const std::string& typeName) const;

    // Readers of the whole file; callers hold the storage mutex.
    std::ostream& serializeTxt(std::ostream& out, const std::string& typeName) const;
    void serializeToJson(std::ostream& out) const;
    void serializeAsCounterMetadata(std::ostream& out, const std::string& joinedTypeNames) const;

    // Callers hold mutex_ for both.
    bool hasContent() const { return !rows_.empty(); }
    // Every label name of every row, ascending.
    std::set<std::string> labelNames() const
    {
        std::set<std::string> names;
        for (const auto& row : rows_)
            for (const auto& label : row.second)
                names.insert(label.first);
        return names;
    }

    // The label names of the first row of the row table, ascending; none
    // when the file has no row. Takes mutex_ itself.
    ZUR_EXPORT std::vector<std::string> firstRowLabelNames() const;

    MetadataRows rows_;
    MetadataLabels empty_labels_;
    MetadataTypeNames type_names_;
    std::unordered_map<size_t, std::vector<std::string>> source_keys_;
    std::vector<std::string> sources_;
    MetadataKeyGroups index_fields_;
    std::unordered_map<boost::uuids::uuid, std::vector<CounterSet::CounterIndex>,
                       boost::hash<boost::uuids::uuid>>
        counter_index_cache_;
    int64_t source_id_index_ = -1;
    int check_file_rate_sec_ = 0;
    uint64_t last_update_usec_ = 0;
    mutable std::mutex mutex_;
    bool index_defined_ = false;
    bool refreshable_ = true;

private:
    // Rows in ascending key order, so written texts depend on content only.
    std::vector<const MetadataRows::value_type*> sortedRows() const;
};

std::ostream& operator<<(std::ostream& out, const MetadataFile& file);

} // namespace zur::data
