// The YAML listing of a Source's cache for the management interface.

#include <utility>

#include "common/zur_md5.h"
#include "data/zur_schema_id.h"
#include "prometheus/store/zur_source.h"

namespace zur::prometheus {

namespace {

// Size and MD5 of the block's uncompressed data; the size is added to the
// total.
void WriteData(std::ostream& out, const std::string& lead, const IDataBlock& block, uint64_t& total)
{
    // The listing takes the size and the hash from this one accessor, so the two lines describe
    // the same bytes.
    const BlockAccessor access = block.getData();
    // Room for the 32 hex digits of an MD5 and the terminating NUL.
    char md5[33];
    zur_HexMD5(access.data, access.size, md5);
    total += access.size;
    out << lead << "size: " << access.size << std::endl;
    out << lead << "data_md5: " << md5 << std::endl;
    // The view points at characters the block owns, not into the temporary Tag, so it holds for as
    // long as the caller keeps the block.
    const std::string_view tag = block.tag().text();
    if (!tag.empty()) out << lead << "tag: " << tag << std::endl;
}

// Null when the block has no schema, its index is not below both limits, or the slot is empty; the
// listing then leaves out the name line.
const char* TypeName(const EventDataBlock& block)
{
    const zur_schema_t* schema = block.schema;
    if (!schema || block.typeIndex >= schema->num_types || block.typeIndex >= ZUR_MAX_TYPES) return nullptr;
    const zur_type_definition_t* type = schema->types[block.typeIndex];
    return type ? type->name : nullptr;
}

} // namespace

// Adds block sizes to the two totals without resetting them: with counterBytes at 100, blocks of
// 30 and 20 bytes leave 150. A heading is written only if its list has blocks.
void Source::dumpToYaml(std::ostream& out, const std::string& indent, uint64_t& counterBytes,
                        uint64_t& eventBytes) const
{
    std::vector<std::pair<BlockIndex, std::shared_ptr<CounterDataBlock>>> counters;
    std::vector<std::pair<BlockIndex, std::shared_ptr<EventDataBlock>>> events;
    {
        // Held just while the entries are copied. The shared pointers keep the blocks alive
        // afterwards, so hashing and stream output run without the cache mutex.
        std::lock_guard<std::mutex> lock(mutex);
        for (const auto& entry : counterBlocks)
            if (entry.second) counters.push_back(entry);
        for (const auto& entry : eventBlocks)
            if (entry.second) events.push_back(entry);
    }
    const std::string item = indent + "  - key: ";
    const std::string lead = indent + "    ";
    if (!counters.empty()) out << indent << "counter_blocks:" << std::endl;
    for (const auto& [index, block] : counters) {
        out << item << index.str() << std::endl;
        out << lead << "schema_id: " << zur::data::SchemaId(block->schemaId).str() << std::endl;
        out << lead << "timestamp: " << block->timestamp << std::endl;
        WriteData(out, lead, *block, counterBytes);
    }
    if (!events.empty()) out << indent << "event_blocks:" << std::endl;
    for (const auto& [index, block] : events) {
        out << item << index.str() << std::endl;
        if (const char* name = TypeName(*block)) out << lead << "name: " << name << std::endl;
        out << lead << "timestamp: " << block->timestamp << std::endl;
        out << lead << "type_index: " << unsigned(block->typeIndex) << std::endl;
        WriteData(out, lead, *block, eventBytes);
    }
}

} // namespace zur::prometheus
