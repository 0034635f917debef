#pragma once

// Makes a larger counters schema out of an existing one: pad counters,
// copies of each group's own counters under numbered names, spread evenly
// over the groups; the new schema file is written into an output folder and
// the old and new ids and block sizes are reported (a schema map entry).
//
// No mutable state after construction; calls on different ids may run in
// parallel. Two calls that make the same new schema race on its file.

#include <cstddef>
#include <cstdint>
#include <string>

#include "common/zur_export.h"
#include "data/zur_counter_info.h"
#include "data/zur_schema_id.h"

namespace zur::data {

struct SchemaExpansionResult {
    SchemaId original_schema_id;
    SchemaId new_schema_id;
    uint32_t original_block_size = 0; // counters size + 16
    uint32_t new_block_size = 0;
    uint64_t counters_added = 0;
};

class ZUR_EXPORT SchemaModifier {
public:
    SchemaModifier(std::string input_schema_dir, std::string output_schema_dir, uint64_t counters_to_add);

    // A new counter owned by the caller (zur_destroy_counter_info, then
    // free), or null.
    static zur_counter_info_t* CreatePadCounter(const zur_counter_info_t& source, size_t copy_number,
                                                uint32_t running_number);

    // True when the new schema file is written; `result` is untouched on
    // failure. An error the schema writer throws reaches the caller.
    bool ExpandSchema(const SchemaId& schema_id, SchemaExpansionResult& result) const;

private:
    std::string input_dir_;
    std::string output_dir_;
    uint64_t counters_to_add_;
};

} // namespace zur::data
