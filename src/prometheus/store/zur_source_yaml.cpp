// The YAML listing of a source's cached blocks (data/info). The pairs are
// copied under the mutex; decompression and hashing run outside it.

#include <ostream>
#include <utility>
#include <vector>

#include "common/zur_md5.h"
#include "data/zur_schema.h"
#include "data/zur_schema_id.h"
#include "prometheus/store/zur_data_block.h"
#include "prometheus/store/zur_source.h"

namespace zur::prometheus {

void Source::dumpToYaml(std::ostream& out, const std::string& indent, uint64_t& countersTotal,
                        uint64_t& eventsTotal) const
{
    std::vector<std::pair<std::string, std::shared_ptr<CounterDataBlock>>> counters;
    std::vector<std::pair<std::string, std::shared_ptr<EventDataBlock>>> events;
    {
        std::lock_guard<std::mutex> lock(mutex);
        for (const auto& [index, block] : counterBlocks)
            if (block) counters.emplace_back(index.str(), block);
        for (const auto& [index, block] : eventBlocks)
            if (block) events.emplace_back(index.str(), block);
    }
    const std::string item = indent + "    ";
    auto common = [&](const IDataBlock& block, uint64_t& total) {
        const BlockAccessor data = block.getData();
        char md5[33];
        zur_HexMD5(data.data, data.size, md5);
        total += data.size;
        out << item << "size: " << data.size << "\n" << std::flush;
        out << item << "data_md5: " << md5 << "\n" << std::flush;
        if (!block.tag().text().empty()) out << item << "tag: " << block.tag().text() << "\n" << std::flush;
    };
    if (!counters.empty()) out << indent << "counter_blocks:\n" << std::flush;
    for (const auto& [key, block] : counters) {
        out << indent << "  - key: " << key << "\n" << std::flush;
        out << item << "schema_id: " << zur::data::SchemaId(block->schemaId).str() << "\n" << std::flush;
        out << item << "timestamp: " << block->timestamp << "\n" << std::flush;
        common(*block, countersTotal);
    }
    if (!events.empty()) out << indent << "event_blocks:\n" << std::flush;
    for (const auto& [key, block] : events) {
        out << indent << "  - key: " << key << "\n" << std::flush;
        const zur_schema_t* schema = block->schema;
        if (schema && block->typeIndex < schema->num_types && schema->types[block->typeIndex] &&
            schema->types[block->typeIndex]->name)
            out << item << "name: " << schema->types[block->typeIndex]->name << "\n" << std::flush;
        out << item << "timestamp: " << block->timestamp << "\n" << std::flush;
        out << item << "type_index: " << static_cast<unsigned>(block->typeIndex) << "\n" << std::flush;
        common(*block, eventsTotal);
    }
}

} // namespace zur::prometheus
