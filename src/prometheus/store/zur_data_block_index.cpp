/*
 * Builds the byte and text keys that identify a cached block, and keeps the maps that tie those
 * keys to the sources holding them, to join values and to type names. Inserting a key that nobody
 * held yet runs three steps: the key gains a holder, its index fields become join text, then its
 * type name and schema manager are recorded. Lookups hand back copies made under the lock, so
 * callers can iterate without holding one. Removing a holder touches the holder map alone; join
 * values and type names stay.
 */
#include "prometheus/store/zur_data_block_index.h"

#include <cstring>
#include <functional>

#include "common/zur_env.h"
#include "data/zur_schema.h"
#include "serializers/zur_index_value_extractor.h"
#include "sets/zur_counter_set.h"
#include "sets/zur_counter_value.h"

namespace zur::data::index {

// The hash is declared before the text in the struct, so it is computed while joined still has its
// characters; swapping the two fields would hash a moved-from string.
Value::Value(std::string joined) : hash(std::hash<std::string>()(joined)), text(std::move(joined)) {}

} // namespace zur::data::index

namespace zur::prometheus {

namespace {

constexpr zur::data::Format kIndexValueFormat =
    zur::data::kFormatHexLeading0x | zur::data::kFormatGuidLeadingZeros;

// A tag may fill its whole array without a NUL, so the search is bounded by the array size, where
// strlen could run past it.
size_t tagLength(const zur_source_t* source)
{
    if (!source) return 0;
    const void* end = std::memchr(source->tag, 0, ZUR_SOURCE_TAG_SIZE);
    return end ? static_cast<size_t>(static_cast<const char*>(end) - source->tag) : ZUR_SOURCE_TAG_SIZE;
}

std::string trimmed(const std::string& text)
{
    static const char* const kBlanks = " \t\n\r\f\v";
    const size_t first = text.find_first_not_of(kBlanks);
    // Blank text needs this exit, because substr throws when its start is npos.
    if (first == std::string::npos) return "";
    return text.substr(first, text.find_last_not_of(kBlanks) - first + 1);
}

// Keeps empty pieces: "a,,b" gives "a", "" and "b", and empty text gives one empty piece. The
// callers drop the empties themselves.
std::vector<std::string> split(const std::string& text, char separator)
{
    std::vector<std::string> pieces;
    size_t start = 0;
    for (;;) {
        const size_t end = text.find(separator, start);
        pieces.push_back(text.substr(start, end == std::string::npos ? std::string::npos : end - start));
        if (end == std::string::npos) return pieces;
        start = end + 1;
    }
}

// Bit i of the mask selects parts[i], so mask 5 (binary 101) over a, b and c gives "a;c". Parts
// keep their order, which lets the same subset of two blocks compare equal as text.
std::string joinParts(const std::vector<std::string>& parts, size_t mask)
{
    std::string text;
    for (size_t i = 0; i < parts.size(); ++i) {
        if (!(mask & (size_t(1) << i))) continue;
        if (!text.empty()) text += ';';
        text += parts[i];
    }
    return text;
}

// A short text costs the in-object buffer, a longer one its capacity more.
size_t textCost(const std::string& text)
{
    // The added byte is the terminating NUL, which capacity() leaves out.
    return sizeof(std::string) + (text.capacity() > 15 ? text.capacity() + 1 : 0);
}

// A flat charge per map or set entry, which makes totalSize an estimate and not a measurement.
constexpr size_t kNodeCost = 48;

} // namespace

// The key's length depends on the index set alone. The buffer starts zeroed, so a short tag or a
// null source, schema id or record leaves zeros in place and the later fields don't shift. Index
// counters of 8 and 2 bytes give 33 + 10 = 43 bytes, with values at 33 and 41.
BlockIndex BlockIndex::create(const zur_source_t* source, const uint8_t* schemaId, uint8_t typeIndex,
                              const zur::data::CounterSet* indexSet, const void* record)
{
    size_t valueBytes = 0;
    if (indexSet)
        for (const zur::data::Counter& counter : indexSet->counters())
            valueBytes += counter.size();
    BlockIndex index;
    index.bytes.assign(kBlockIndexHeadSize + valueBytes, 0);
    if (source) std::memcpy(index.bytes.data(), source->tag, tagLength(source));
    if (schemaId) std::memcpy(index.bytes.data() + 16, schemaId, ZUR_SCHEMA_ID_SIZE);
    index.bytes[32] = typeIndex;
    size_t at = kBlockIndexHeadSize;
    if (indexSet && record) {
        const auto* bytes = static_cast<const uint8_t*>(record);
        // Values are read at each counter's own offset in the record but written back to back, so
        // gaps between fields never enter the key.
        for (const zur::data::Counter& counter : indexSet->counters()) {
            if (counter.size())
                std::memcpy(index.bytes.data() + at, bytes + counter.offset(), counter.size());
            at += counter.size();
        }
    }
    return index;
}

// Writes two digits per byte, high half first: 0x2f becomes "2f".
std::string BlockIndex::str() const
{
    static const char kDigits[] = "0123456789abcdef";
    std::string text(bytes.size() * 2, '0');
    for (size_t i = 0; i < bytes.size(); ++i) {
        text[2 * i] = kDigits[bytes[i] >> 4];
        text[2 * i + 1] = kDigits[bytes[i] & 0xf];
    }
    return text;
}

// Missing parts keep their underscore, so the positions of the leading fields stay fixed: a null
// source, schema id and record with type index 3 give "__3_". Each index value is followed by an
// underscore too.
DataBlockIndex<std::string> DataBlockIndex<std::string>::create(const zur_source_t* source,
                                                                const uint8_t* schemaId, uint8_t typeIndex,
                                                                const zur::data::CounterSet* indexSet,
                                                                const void* record)
{
    DataBlockIndex<std::string> index;
    if (source) index.text.assign(source->tag, tagLength(source));
    index.text += '_';
    char idText[ZUR_SCHEMA_ID_STRING_SIZE] = {};
    if (schemaId) zur_schema_id_to_schema_string(schemaId, idText);
    index.text += idText;
    index.text += '_';
    index.text += std::to_string(typeIndex);
    index.text += '_';
    if (indexSet && record) {
        const auto* block = static_cast<const zur_counters_data_t*>(record);
        for (const zur::data::Counter& counter : indexSet->counters()) {
            zur::data::appendCounterValue(index.text, counter, block, kIndexValueFormat);
            index.text += '_';
        }
    }
    return index;
}

// The comma separates groups and the equals sign separates names inside one, so
// "node_guid,port_guid,port_num=port" gives three groups, the last with two names. Groups left
// empty are dropped because extractJoinIndexValue compares the number of groups with the number of
// parts found.
std::vector<std::vector<std::string>> DataBlockIndexTracker::parseJoinFields(const std::string& text)
{
    std::vector<std::vector<std::string>> groups;
    for (const std::string& group : split(text, ',')) {
        std::vector<std::string> names;
        for (const std::string& name : split(group, '=')) {
            std::string clean = trimmed(name);
            if (!clean.empty()) names.push_back(std::move(clean));
        }
        if (!names.empty()) groups.push_back(std::move(names));
    }
    return groups;
}

namespace {

// Null text means the single type "counters", while an empty string gives an empty set. Names are
// not trimmed, so a blank after a comma becomes part of the name.
std::set<std::string> parseMandatoryTypes(const char* text)
{
    std::set<std::string> types;
    for (const std::string& piece : split(text ? text : "counters", ','))
        if (!piece.empty()) types.insert(piece);
    return types;
}

// The fallback replaces a null result only; a variable that reads as empty is kept, and for the
// join fields that means no groups at all.
std::string settingOr(const char* name, const char* fallback)
{
    const char* value = zur_getenv(name);
    return value ? value : fallback;
}

} // namespace

DataBlockIndexTracker::DataBlockIndexTracker()
    : DataBlockIndexTracker(
          zur_getenv_bool("ZUR_XCSET_PARTIAL_INDEX_JOIN", false),
          parseJoinFields(settingOr("PROMETHEUS_XCSET_JOIN_FIELDS", "node_guid,port_guid,port_num=port")),
          parseMandatoryTypes(zur_getenv("PROMETHEUS_XCSET_MANDATORY_TYPES")))
{
}

DataBlockIndexTracker::DataBlockIndexTracker(bool partialJoin, std::vector<std::vector<std::string>> fields,
                                             std::set<std::string> mandatory)
    : partialIndexJoin(partialJoin), joinFields(std::move(fields)), mandatoryTypes(std::move(mandatory))
{
}

// Join and type data are taken from the insert that gives a key its first holder; later holders
// are only added to the set. Once the last holder is removed, the key counts as new again and
// these steps are repeated.
void DataBlockIndexTracker::insert(const BlockIndex& index, SourcePtr source,
                                   const std::shared_ptr<zur::data::CounterSet>& indexSet,
                                   zur::SchemaManager* schemaManager)
{
    if (!source) return;
    bool isNew = false;
    {
        std::lock_guard<std::mutex> lock(sourcesMutex);
        SourceSet& holders = indexSources[index];
        // Has to be read before the insert below, which makes the set non-empty.
        isNew = holders.empty();
        holders.insert(std::move(source));
    }
    if (!isNew || !indexSet) return;
    extractJoinIndexValue(index, indexSet.get());
    std::string typeName = indexSet->typeName();
    if (typeName.empty()) typeName = "counters";
    const SchemaTypeKey key(index.schemaId(), index.typeIndex());
    std::lock_guard<std::mutex> lock(typeMutex);
    schemaManagers[key] = schemaManager;
    typeNames[key] = std::move(typeName);
}

void DataBlockIndexTracker::remove(const BlockIndex& index, const SourcePtr& source)
{
    std::lock_guard<std::mutex> lock(sourcesMutex);
    const auto found = indexSources.find(index);
    if (found == indexSources.end()) return;
    found->second.erase(source);
    // Dropping the emptied entry keeps the rule that a key in this map has at least one holder.
    if (found->second.empty()) indexSources.erase(found);
}

// Walks the counters in the order BlockIndex::create does and skips the same zero-sized ones, so
// the offsets match the key. Sizes 8, 0 and 2 become two counters at offsets 0 and 8. The caller's
// set is left unchanged.
zur::data::CounterSet DataBlockIndexTracker::packedIndexSet(const zur::data::CounterSet& indexSet)
{
    zur::data::CounterSet working;
    working.name_ = indexSet.name();
    working.type_name_ = indexSet.typeName();
    uint64_t offset = 0;
    for (const zur::data::Counter& counter : indexSet.counters()) {
        if (counter.size() == 0) continue;
        zur::data::Counter copy = counter;
        copy.offset_ = offset;
        offset += counter.size();
        working.counters_.push_back(std::move(copy));
    }
    return working;
}

// Every non-empty join text leads to its block, but only one with a part for each join group is
// entered in secondaryIndexes. An incomplete value can therefore be looked up, yet
// getAllJoinIndexValues does not list it.
void DataBlockIndexTracker::extractJoinIndexValue(const BlockIndex& index,
                                                  const zur::data::CounterSet* indexSet)
{
    if (!indexSet) return;
    zur::data::CounterSet working = packedIndexSet(*indexSet);
    zur::data::index::ValueExtractor extractor(joinFields);
    const std::vector<std::string> parts = extractor.extractParts(&working, index.countersData());
    if (parts.empty()) return;
    // One bit per part: three parts give 7. Shifting by the full width of size_t is undefined,
    // hence the separate case.
    const size_t all = parts.size() >= sizeof(size_t) * 8 ? ~size_t(0) : (size_t(1) << parts.size()) - 1;
    const Value value(joinParts(parts, all));
    {
        std::lock_guard<std::mutex> lock(joinMutex);
        joinIndexBlocks[value].insert(index);
    }
    if (parts.size() != joinFields.size()) return;
    std::set<Value> secondary;
    // Three parts give masks 1 to 7, so seven values including the full one. The size limit also
    // keeps the loop finite: with all bits set in the bound, the mask would wrap to 0 and never
    // exceed it.
    if (partialIndexJoin && parts.size() < sizeof(size_t) * 8) {
        for (size_t mask = 1; mask <= all; ++mask)
            secondary.insert(Value(joinParts(parts, mask)));
    } else {
        secondary.insert(value);
    }
    std::lock_guard<std::mutex> lock(joinMutex);
    // The subsets were built before locking, so readers don't wait for work that doubles with each
    // part. A value already present keeps its first set.
    secondaryIndexes.emplace(value, std::move(secondary));
}

// The copied shared pointers keep the sources alive even if another thread removes them meanwhile.
DataBlockIndexTracker::SourceSet DataBlockIndexTracker::getSourcesForDataBlockIndex(const BlockIndex& index)
{
    std::lock_guard<std::mutex> lock(sourcesMutex);
    const auto found = indexSources.find(index);
    return found == indexSources.end() ? SourceSet() : found->second;
}

std::set<BlockIndex> DataBlockIndexTracker::getDataBlockIndexesForJoinIndex(const Value& value)
{
    std::lock_guard<std::mutex> lock(joinMutex);
    const auto found = joinIndexBlocks.find(value);
    return found == joinIndexBlocks.end() ? std::set<BlockIndex>() : found->second;
}

std::set<DataBlockIndexTracker::Value>
DataBlockIndexTracker::getSecondaryIndexesForPrimaryIndex(const Value& value)
{
    std::lock_guard<std::mutex> lock(joinMutex);
    const auto found = secondaryIndexes.find(value);
    return found == secondaryIndexes.end() ? std::set<Value>() : found->second;
}

std::set<DataBlockIndexTracker::Value> DataBlockIndexTracker::getAllJoinIndexValues()
{
    std::set<Value> values;
    std::lock_guard<std::mutex> lock(joinMutex);
    for (const auto& entry : secondaryIndexes)
        values.insert(entry.first);
    return values;
}

std::string DataBlockIndexTracker::getTypeName(const BlockIndex& index)
{
    // A key under 32 bytes has no complete schema id to point at, so null is passed instead;
    // typeIndex() does its own length check and gives 0.
    const SchemaTypeKey key(index.bytes.size() >= 32 ? index.schemaId() : nullptr, index.typeIndex());
    std::lock_guard<std::mutex> lock(typeMutex);
    const auto found = typeNames.find(key);
    return found == typeNames.end() ? std::string() : found->second;
}

// The map holds raw pointers that the tracker does not own, so the managers must outlive whoever
// uses the copy.
std::map<SchemaTypeKey, zur::SchemaManager*> DataBlockIndexTracker::getSchemaManagers()
{
    std::lock_guard<std::mutex> lock(typeMutex);
    return schemaManagers;
}

void DataBlockIndexTracker::insertSource(const std::string& name, SourcePtr source)
{
    std::lock_guard<std::mutex> lock(sourcesMutex);
    sources[name] = std::move(source);
}

// Forgets the name only. Block keys held by this source keep their reference to it until remove is
// called for them.
void DataBlockIndexTracker::removeSource(const std::string& name)
{
    std::lock_guard<std::mutex> lock(sourcesMutex);
    sources.erase(name);
}

DataBlockIndexTracker::SourcePtr DataBlockIndexTracker::getSource(const std::string& name)
{
    std::lock_guard<std::mutex> lock(sourcesMutex);
    const auto found = sources.find(name);
    return found == sources.end() ? nullptr : found->second;
}

std::vector<DataBlockIndexTracker::SourcePtr> DataBlockIndexTracker::getAllSources()
{
    std::vector<SourcePtr> all;
    std::lock_guard<std::mutex> lock(sourcesMutex);
    for (const auto& entry : sources)
        all.push_back(entry.second);
    return all;
}

// Takes the three locks one after another, so under concurrent inserts the parts of the sum may
// come from different moments. The Source objects themselves are not counted.
size_t DataBlockIndexTracker::totalSize()
{
    size_t total = sizeof(*this);
    for (const std::string& type : mandatoryTypes)
        total += kNodeCost + textCost(type);
    {
        std::lock_guard<std::mutex> lock(sourcesMutex);
        for (const auto& entry : indexSources)
            total += kNodeCost + entry.first.bytes.capacity() + entry.second.size() * kNodeCost;
        for (const auto& entry : sources)
            total += kNodeCost + textCost(entry.first);
    }
    {
        std::lock_guard<std::mutex> lock(joinMutex);
        for (const auto& entry : secondaryIndexes) {
            total += kNodeCost + textCost(entry.first.text);
            for (const Value& value : entry.second)
                total += kNodeCost + textCost(value.text);
        }
        for (const auto& entry : joinIndexBlocks) {
            total += kNodeCost + textCost(entry.first.text);
            for (const BlockIndex& index : entry.second)
                total += kNodeCost + index.bytes.capacity();
        }
    }
    std::lock_guard<std::mutex> lock(typeMutex);
    // Two nodes per entry, because insert writes the same key to schemaManagers and typeNames
    // together.
    for (const auto& entry : typeNames)
        total += 2 * kNodeCost + sizeof(SchemaTypeKey) + textCost(entry.second);
    return total;
}

} // namespace zur::prometheus
