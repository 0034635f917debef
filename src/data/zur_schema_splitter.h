#pragma once

// Cutting a counters schema into partitions (by groups, by a counter limit
// or by base counter names): each partition is a subset schema with its
// own id and the recipe that cuts its values out of a full counters block.
// Subset schemas are written as content-addressed schema files; data files
// of the full schema are re-cut into one file per partition.
//
// Static functions, no state; any thread. JSON values returned belong to
// the caller (json_value_free); arguments are never changed. Nothing is
// thrown except the filesystem errors named below and std::bad_alloc.

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "common/zur_export.h"
#include "common/zur_json_value.h"
#include "data/zur_bin_file_io.h"
#include "data/zur_output_file_data.h"
#include "data/zur_schema_id.h"

namespace zur::data {

struct CounterSlice {
    uint64_t src_offset = 0; // in the values area of a full block
    uint64_t byte_size = 0;
};

struct SchemaPartition {
    std::string name; // the subset schema id as 32 hex digits
    SchemaId schema_id;
    uint32_t block_size = 0; // 16 + data_size
    uint64_t first_group = 0;
    uint64_t group_count = 0;
    uint64_t data_offset = 0; // contiguous partitions
    uint64_t data_size = 0;
    uint64_t counter_count = 0;
    std::vector<CounterSlice> scatter_slices; // name partitions, schema order
    std::vector<std::string> counter_names;   // name partitions
};

// Source counters schema id (32 hex digits) to its partitions.
using PartitionMap = std::map<std::string, std::vector<SchemaPartition>>;

enum class SubdirMode : int32_t {
    None = 0,
    PerMetric = 1, // a partition with counter names goes into a folder named after the first
};

class ZUR_EXPORT SchemaSplitter {
public:
    static json_value_t* BuildSubsetSchemaJson(const json_value_t* schema, size_t first_group,
                                               size_t group_count);
    static json_value_t* BuildSubsetSchemaJsonByCounterRange(const json_value_t* schema, size_t first_counter,
                                                             size_t counter_count);
    static json_value_t* BuildSubsetSchemaJsonByNames(const json_value_t* schema,
                                                      const std::vector<std::string>& names);

    // The name without its "key=value:" label prefixes.
    static std::string BaseCounterName(const std::string& name);

    // Empty when no split is needed or on failure. A maximum of 0 counts
    // as 1.
    static std::vector<SchemaPartition> BuildPartitions(const json_value_t* schema, size_t max_groups);
    static std::vector<SchemaPartition> BuildPartitionsByCounterLimit(const json_value_t* schema,
                                                                      size_t max_counters);
    static std::vector<SchemaPartition> BuildPartitionsByCounterName(const json_value_t* schema,
                                                                     size_t max_names);

    // Writes "schema_<name>.json" for every partition whose file is not
    // there yet (replaced whole through a temporary file, never rewritten).
    // Throws std::filesystem::filesystem_error when a path cannot be tested.
    static bool WritePartitionSchemas(const json_value_t* schema,
                                      const std::vector<SchemaPartition>& partitions,
                                      const std::string& output_dir, bool counter_range);
    // Partitions every schema file of the folder by base names (or by one
    // metric name) into `map`. Throws std::filesystem::filesystem_error when
    // the output folder cannot be made or the folder cannot be listed.
    static bool BuildAllPartitions(const std::string& schema_dir, const std::string& output_dir,
                                   PartitionMap& map, size_t max_names, const std::string& metric_name);

    // One output per partition, in partition order; `out` is untouched on
    // failure.
    static bool SplitFileData(const std::vector<uint8_t>& file,
                              const std::vector<SchemaPartition>& partitions,
                              std::vector<OutputFileData>& out);
    // The number of files written below `output_dir`, mirroring the entry's
    // relative path. Throws std::filesystem::filesystem_error when the
    // target folder cannot be made.
    static size_t SplitFile(const BinFileEntry& entry, const std::string& output_dir, const PartitionMap& map,
                            bool gzip, bool schema_dirs, SubdirMode mode);
};

} // namespace zur::data
