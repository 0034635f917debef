#pragma once

// The schema map: which expanded counters schema replaces an original one,
// with both counters block sizes and the number of counters added, kept in
// a small JSON file. One thread at a time per map.

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "common/zur_export.h"

namespace zur::data {

struct SchemaMapping {
    std::string original_schema_id; // 32 lower-case hex digits
    std::string new_schema_id;      // same form
    uint32_t original_block_size = 0;
    uint32_t new_block_size = 0;
    uint32_t counters_added = 0;
};

class ZUR_EXPORT SchemaMap {
public:
    // Position of the mapping in the list; a mapping of an original id
    // already present is kept too, and the index points at the newer one.
    size_t AddMapping(const SchemaMapping& mapping);
    // Valid until the map changes; null when the id is not mapped.
    const SchemaMapping* FindByOriginalId(const std::string& original_schema_id) const;
    // {"mappings": [...]}, indent 2, keys sorted, no final newline.
    bool SaveToFile(const std::string& path) const;
    // `map` is replaced only on success.
    static bool LoadFromFile(const std::string& path, SchemaMap& map);

    const std::vector<SchemaMapping>& mappings() const { return mappings_; }

private:
    std::vector<SchemaMapping> mappings_;
    std::map<std::string, size_t> index_;
};

} // namespace zur::data
