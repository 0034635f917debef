#pragma once

// Checks of data files before a reader trusts them (name, size on disk,
// header, chunks read, field bounds), loading the schemas a header names,
// and counting how many values per counter or event field a body holds.
//
// Everything here reads bytes from files: every function checks the bytes
// it is given and reports by its result (false or 0) after logging why,
// never by reading past the end. Stateless; any thread, on a type system
// no other thread uses.

#include <zlib.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <unordered_map>

#include "common/zur_export.h"
#include "data/zur_data_file_header.h"
#include "data/zur_schema.h"
#include "data/zur_type_system.h"

namespace zur::data_file {

// Counter name or dotted event field path to the number of values seen.
using Counts = std::unordered_map<std::string, uint64_t>;

inline constexpr size_t kMaxFilenameLength = 1024;
inline constexpr uint64_t kMinFileSize = ZUR_DATA_FILE_HEADER_SIZE;
inline constexpr uint64_t kMaxFileSize = 536870912;
inline constexpr uint32_t kMinBlockSize = 16;
inline constexpr uint32_t kMaxBlockSize = 33554432;
inline constexpr uint64_t kMaxGzreadSize = 2147483647;
inline constexpr size_t kMaxTotalRead = 268435456;
inline constexpr size_t kMaxFieldNameLength = 256;
inline constexpr uint64_t kMaxFieldOffset = 65536;
inline constexpr size_t kMaxBuiltinTypeSize = 64;
inline constexpr size_t kMaxArrayBytes = 1048576;
inline constexpr uint32_t kMaxFieldsPerType = 1000;

ZUR_EXPORT bool validate_filename(const std::string& name);
ZUR_EXPORT bool validate_file_properties(const std::string& path);
ZUR_EXPORT bool validate_file_header(const zur_data_file_header_t* header, const std::string& path);
// Reads one chunk of at most `block_size` bytes into `buffer` (which holds
// at least that many); `total_bytes_read` accumulates over the file.
ZUR_EXPORT bool safe_read_data_block(gzFile stream, uint8_t* buffer, uint32_t block_size, size_t& bytes_read,
                                     size_t& total_bytes_read, const std::string& path);
ZUR_EXPORT bool validate_data_block_header(const void* block, size_t length);
ZUR_EXPORT bool validate_field_bounds(const zur_type_field_definition_t* field, size_t buffer_size,
                                      uint64_t offset, const std::string& field_path);
ZUR_EXPORT bool validate_array_bounds(const zur_type_field_definition_t* field, size_t buffer_size,
                                      uint64_t offset, const std::string& field_path);

ZUR_EXPORT std::string get_schema_file_path(const std::string& schema_dir, const uint8_t* schema_id);
// `schema_ids` holds `count` ids of 16 bytes back to back; all-zero ids are
// passed over. The counters schema is loaded only when `counters_schema_id`
// is given and set, and only when its file's content hashes to it.
ZUR_EXPORT bool load_type_system(zur_type_system_t* type_system, const std::string& schema_dir,
                                 const uint8_t* schema_ids, uint8_t count, const uint8_t* counters_schema_id);

// Counting. `times` multiplies every count (a block of N events of one type
// counts the type N times).
ZUR_EXPORT void count_event_type(const zur_type_definition_t* type, const std::string& prefix, Counts& counts,
                                 uint64_t times = 1);
ZUR_EXPORT void count_event_field_scalar(const zur_type_field_definition_t* field, const std::string& prefix,
                                         Counts& counts, uint64_t times = 1);
ZUR_EXPORT void count_event_field_array(const zur_type_field_definition_t* field, const std::string& prefix,
                                        Counts& counts, uint64_t times = 1);
// Bytes the block occupies, 0 when it cannot be counted.
ZUR_EXPORT size_t count_event_block(const void* block, size_t available, const zur_type_system_t* type_system,
                                    Counts& counts);
ZUR_EXPORT size_t count_counters_block(const void* block, size_t available,
                                       const zur_type_system_t* type_system, Counts& counts);
// Walks the blocks in [begin, end); schemas blocks met on the way load
// their event schemas into the type system.
ZUR_EXPORT bool count_block_stream(const uint8_t* begin, const uint8_t* end, zur_type_system_t* type_system,
                                   const std::string& schema_dir, Counts& counts);
// Walks packed pages laid back to back, counting the blocks of each.
ZUR_EXPORT bool count_zurp_blocks(const uint8_t* buffer, size_t length, zur_type_system_t* type_system,
                                  const std::string& schema_dir, Counts& counts);

} // namespace zur::data_file
