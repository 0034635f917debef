#pragma once

// Keys of cached blocks and the exporter's registry of them. A block index
// is the source tag (16 bytes), the schema id (16), the type index (1, 255
// for a counters block) and the raw bytes of the type's index fields, so
// that keys of one source and type sit together in ordered maps.
//
// DataBlockIndexTracker: shared by page intake and the HTTP threads. Three
// mutexes guard disjoint data and no operation holds two at once, so a
// reader may see an index before its join value and type name.

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

#include "common/zur_export.h"
#include "data/zur_data_page.h"
#include "sets/zur_schema_type_key.h"

namespace zur {
class SchemaManager;
}

namespace zur::data {
class CounterSet;
}

namespace zur::data::index {

// A join value: "name=value" parts joined by ';'.
struct ZUR_EXPORT Value {
    size_t hash = 0;
    std::string text;

    Value() = default;
    explicit Value(std::string joined);

    friend bool operator==(const Value& a, const Value& b) { return a.text == b.text; }
    friend bool operator<(const Value& a, const Value& b) { return a.text < b.text; }
};

struct ValueHash {
    size_t operator()(const Value& value) const { return value.hash; }
};

} // namespace zur::data::index

namespace zur::prometheus {

class Source;

inline constexpr size_t kBlockIndexHeadSize = 33;

template <typename Storage> class DataBlockIndex;

template <> class ZUR_EXPORT DataBlockIndex<std::vector<unsigned char>> {
public:
    DataBlockIndex() = default;
    explicit DataBlockIndex(std::vector<unsigned char> key) : bytes(std::move(key)) {}

    static DataBlockIndex create(const zur_source_t* source, const uint8_t* schemaId, uint8_t typeIndex,
                                 const zur::data::CounterSet* indexSet, const void* record);

    const unsigned char* sourceTag() const { return bytes.data(); }
    const unsigned char* schemaId() const { return bytes.data() + 16; }
    uint8_t typeIndex() const { return bytes.size() > 32 ? bytes[32] : 0; }
    const unsigned char* countersData() const
    {
        return bytes.size() > 32 ? bytes.data() + kBlockIndexHeadSize : nullptr;
    }
    std::string str() const;

    friend bool operator<(const DataBlockIndex& a, const DataBlockIndex& b) { return a.bytes < b.bytes; }
    friend bool operator==(const DataBlockIndex& a, const DataBlockIndex& b) { return a.bytes == b.bytes; }

    std::vector<unsigned char> bytes;
};

template <> class ZUR_EXPORT DataBlockIndex<std::string> {
public:
    static DataBlockIndex create(const zur_source_t* source, const uint8_t* schemaId, uint8_t typeIndex,
                                 const zur::data::CounterSet* indexSet, const void* record);
    std::string str() const { return text; }

    friend bool operator<(const DataBlockIndex& a, const DataBlockIndex& b) { return a.text < b.text; }
    friend bool operator==(const DataBlockIndex& a, const DataBlockIndex& b) { return a.text == b.text; }

    std::string text;
};

using BlockIndex = DataBlockIndex<std::vector<unsigned char>>;

class ZUR_EXPORT DataBlockIndexTracker {
public:
    using SourcePtr = std::shared_ptr<Source>;
    using SourceSet = std::set<SourcePtr>;
    using Value = zur::data::index::Value;

    // From ZUR_XCSET_PARTIAL_INDEX_JOIN, PROMETHEUS_XCSET_JOIN_FIELDS and
    // PROMETHEUS_XCSET_MANDATORY_TYPES.
    DataBlockIndexTracker();
    DataBlockIndexTracker(bool partialJoin, std::vector<std::vector<std::string>> fields,
                          std::set<std::string> mandatory);

    // "a,b=c" gives the groups (a) and (b, c); blanks trimmed, empties dropped.
    static std::vector<std::vector<std::string>> parseJoinFields(const std::string& text);

    void insert(const BlockIndex& index, SourcePtr source,
                const std::shared_ptr<zur::data::CounterSet>& indexSet, zur::SchemaManager* schemaManager);
    void remove(const BlockIndex& index, const SourcePtr& source);
    void extractJoinIndexValue(const BlockIndex& index, const zur::data::CounterSet* indexSet);
    // The index set as the key holds it: its sized counters back to back
    // from offset 0, so it reads a BlockIndex's countersData().
    static zur::data::CounterSet packedIndexSet(const zur::data::CounterSet& indexSet);

    SourceSet getSourcesForDataBlockIndex(const BlockIndex& index);
    std::set<BlockIndex> getDataBlockIndexesForJoinIndex(const Value& value);
    std::set<Value> getSecondaryIndexesForPrimaryIndex(const Value& value);
    std::set<Value> getAllJoinIndexValues();
    std::string getTypeName(const BlockIndex& index);
    std::map<SchemaTypeKey, zur::SchemaManager*> getSchemaManagers();

    void insertSource(const std::string& name, SourcePtr source);
    void removeSource(const std::string& name);
    SourcePtr getSource(const std::string& name);
    std::vector<SourcePtr> getAllSources();

    size_t totalSize();

    bool partialIndexJoin = false;
    std::vector<std::vector<std::string>> joinFields;
    std::set<std::string> mandatoryTypes;

private:
    std::mutex sourcesMutex;
    std::map<BlockIndex, SourceSet> indexSources;
    std::mutex joinMutex;
    std::map<Value, std::set<Value>> secondaryIndexes;
    std::unordered_map<Value, std::set<BlockIndex>, zur::data::index::ValueHash> joinIndexBlocks;
    std::mutex typeMutex;
    std::map<SchemaTypeKey, zur::SchemaManager*> schemaManagers;
    std::map<SchemaTypeKey, std::string> typeNames;
    std::map<std::string, SourcePtr> sources;
};

} // namespace zur::prometheus
