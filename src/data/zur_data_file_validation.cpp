/*
 * Checks a data file at several levels before its contents are used, and counts the records inside
 * it. The validators cover the name, the size on disk, the header, block reads and the bounds of
 * fields and arrays. For counting, packed pages are uncompressed one after another and their bytes
 * walked block by block: schema blocks load types into the shared type system, and event and
 * counters blocks use it to find their own length and to add to a Counts map. Schemas must
 * therefore come before the events that use them, and a counters schema must be loaded beforehand,
 * since the walk does not load one.
 */
#include "data/zur_data_file_validation.h"

#include <errno.h>
#include <string.h>
#include <sys/stat.h>

#include <exception>
#include <limits>
#include <vector>

#include "common/zur_json.h"
#include "common/zur_log.h"
#include "data/zur_counter_info.h"
#include "data/zur_packed_page.h"
#include "data/zur_schema_id.h"
#include "data/zur_schema_json.h"
#include "data/zur_schema_manager.h"

namespace zur::data_file {

namespace {

// Composite types nest by reference; a hostile schema could nest deeply (or
// in a loop), so counting stops descending here.
constexpr int kMaxTypeDepth = 64;

// An all-zero id stands for an unused slot, which load_type_system passes over without an error.
bool isAllZero(const uint8_t* id)
{
    for (size_t i = 0; i < ZUR_SCHEMA_ID_SIZE; ++i)
        if (id[i] != 0) return false;
    return true;
}

// A range test, so it depends on the numeric order of the builtin ids. A builtin outside the range
// adds nothing to the counts and logs nothing.
bool isCountedBuiltin(uint32_t id)
{
    return id >= ZUR_BUILTIN_SHORT && id <= ZUR_BUILTIN_UINT64;
}

// Builds the dotted key: prefix "ev" and name "x" give "ev.x", while an empty prefix gives plain
// "x" with no leading dot.
std::string joinKey(const std::string& prefix, const char* name)
{
    if (prefix.empty()) return name;
    std::string key;
    key.reserve(prefix.size() + 1 + strlen(name));
    key.append(prefix).append(1, '.').append(name);
    return key;
}

// Declared ahead because the three functions are mutually recursive: a type walks its fields, and
// a field of composite type walks that type again.
void countType(const zur_type_definition_t* type, const std::string& prefix, Counts& counts, uint64_t times,
               int depth);

// Adds times to the key of one field, or descends when the field is a composite. It does not look
// at array_length; choosing between scalar and array is the caller's job.
void countScalar(const zur_type_field_definition_t* field, const std::string& prefix, Counts& counts,
                 uint64_t times, int depth)
{
    if (!field || !field->field_name) return;
    const std::string key = joinKey(prefix, field->field_name);
    const zur_type_definition_t* type = field->type_definition;
    if (!type) return;
    // A builtin_type of 0 marks a composite. The depth grows here and in countArray, which is what
    // lets countType end a chain of types that refers back to itself.
    if (type->builtin_type == 0) {
        countType(type, key, counts, times, depth + 1);
        return;
    }
    if (isCountedBuiltin(type->builtin_type)) counts[key] += times;
}

// Gives each element its own index in the key. Elements of composite type continue from "ev.v.0",
// so a member x becomes "ev.v.0.x". Builtin elements go through countScalar, which appends the
// field name once more: field v of length 2 in "ev" yields "ev.v.0.v" and "ev.v.1.v". Changing
// either form changes the keys that readers of Counts see.
void countArray(const zur_type_field_definition_t* field, const std::string& prefix, Counts& counts,
                uint64_t times, int depth)
{
    if (!field || !field->field_name) return;
    const std::string base = joinKey(prefix, field->field_name);
    const zur_type_definition_t* type = field->type_definition;
    if (!type) return;
    for (uint32_t i = 0; i < field->array_length; ++i) {
        const std::string element = base + "." + std::to_string(i);
        if (type->builtin_type == 0)
            countType(type, element, counts, times, depth + 1);
        else
            countScalar(field, element, counts, times, depth);
    }
}

void countType(const zur_type_definition_t* type, const std::string& prefix, Counts& counts, uint64_t times,
               int depth)
{
    // The depth starts at 0 and the test is strict, so levels 0 to 64 are walked and level 65 is
    // dropped without a log line.
    if (!type || depth > kMaxTypeDepth) return;
    // An oversized field count is taken as a sign of a damaged definition: the whole type is
    // skipped, not just the excess fields, and the caller is not told.
    if (type->num_fields > kMaxFieldsPerType) {
        zur_log_warning(
            "[zur data file counting] Type %s has suspicious field count %u (max reasonable: 1000)",
            type->name ? type->name : "", static_cast<unsigned>(type->num_fields));
        return;
    }
    if (!type->fields) return;
    for (uint16_t i = 0; i < type->num_fields; ++i) {
        const zur_type_field_definition_t* field = type->fields[i];
        if (!field) continue;
        // Lengths 0 and 1 both count as a plain field, with no index in the key: length 1 gives
        // "ev.v", and indexes appear from length 2 on.
        if (field->array_length <= 1)
            countScalar(field, prefix, counts, times, depth);
        else
            countArray(field, prefix, counts, times, depth);
    }
}

// Copies the bytes because p may be unaligned inside a block. The value is taken in host byte
// order, which matches the little-endian file format on a little-endian host.
uint16_t readU16(const uint8_t* p)
{
    uint16_t v;
    memcpy(&v, p, sizeof(v));
    return v;
}

uint32_t readU32(const uint8_t* p)
{
    uint32_t v;
    memcpy(&v, p, sizeof(v));
    return v;
}

} // namespace

// Checks the text of the name and does not touch the file system. An empty name, one over the
// length limit or one holding ".." is refused, and the last applies anywhere in the name, so
// "a..b" fails too.
bool validate_filename(const std::string& name)
{
    if (name.empty()) {
        zur_log_error("[zur data file validation] Cannot load data file: filename is empty");
        return false;
    }
    if (name.find("..") != std::string::npos) {
        zur_log_error("[zur data file validation] Filename contains path traversal sequences: %s",
                      name.c_str());
        return false;
    }
    if (name.size() > kMaxFilenameLength) {
        zur_log_error("[zur data file validation] Filename too long (%zu characters, max 1024)", name.size());
        return false;
    }
    for (const char c : name) {
        // Without the unsigned cast, a UTF-8 byte such as 0xC3 would be negative where char is
        // signed and would be refused as a control character. Tab, line feed and carriage return
        // are let through.
        const unsigned char b = static_cast<unsigned char>(c);
        if (b < 0x20 && b != 0x09 && b != 0x0A && b != 0x0D) {
            zur_log_error("[zur data file validation] Filename contains invalid control characters");
            return false;
        }
    }
    return true;
}

// Looks at the size on disk, which for a compressed file is the compressed size; the bytes that
// come out of decompression are limited separately in safe_read_data_block. Both size limits are
// inclusive.
bool validate_file_properties(const std::string& path)
{
    struct stat st;
    if (::stat(path.c_str(), &st) != 0) {
        // An absent file is logged at debug level, other stat failures as errors. The caller gets
        // false either way and must look elsewhere to tell them apart.
        if (errno == ENOENT || errno == ENOTDIR) {
            zur_log_debug("[zur data file validation] Data file does not exist: %s", path.c_str());
        } else {
            zur_log_error("[zur data file validation] Failed to get file size for %s: %s", path.c_str(),
                          strerror(errno));
        }
        return false;
    }
    const uint64_t size = static_cast<uint64_t>(st.st_size);
    if (size > kMaxFileSize) {
        zur_log_error("[zur data file validation] File size %lu bytes exceeds maximum allowed size %lu bytes",
                      static_cast<unsigned long>(size), static_cast<unsigned long>(kMaxFileSize));
        return false;
    }
    if (size < kMinFileSize) {
        zur_log_error(
            "[zur data file validation] File size %lu bytes is smaller than minimum header size %zu "
            "bytes",
            static_cast<unsigned long>(size), static_cast<size_t>(kMinFileSize));
        return false;
    }
    return true;
}

// Adds a block size check to the basic header check. The null test comes first and covers both
// conditions, so a null header is reported like a bad one.
bool validate_file_header(const zur_data_file_header_t* header, const std::string& path)
{
    if (!header || !zur_data_file_header_is_valid(header)) {
        zur_log_error("[zur data file validation] Invalid header in file: %s", path.c_str());
        return false;
    }
    const uint32_t block_size = header->block_size;
    if (block_size < kMinBlockSize || block_size > kMaxBlockSize) {
        zur_log_error("[zur data file validation] Block size %u must be in range between %u and %u bytes",
                      block_size, kMinBlockSize, kMaxBlockSize);
        return false;
    }
    const bool power_of_two = (block_size & (block_size - 1)) == 0;
    // Alignment is advisory: within the allowed range, 3072 passes quietly as 3 * 1024, while 1500
    // logs a warning and is still accepted.
    if (block_size > 1024 && !power_of_two && block_size % 1024 != 0)
        zur_log_warning("[zur data file validation] Block size %u is not aligned to 1024 bytes", block_size);
    return true;
}

// Reads one block and has three outcomes. True with bytes_read 0 means the end of the file, true
// with 4 or more means data, which may be shorter than block_size, and false means a failure. The
// caller has to test bytes_read to end its loop, and must keep total_bytes_read between calls,
// because it carries the running limit for the file.
bool safe_read_data_block(gzFile stream, uint8_t* buffer, uint32_t block_size, size_t& bytes_read,
                          size_t& total_bytes_read, const std::string& path)
{
    bytes_read = 0;
    // gzread reports its count as an int, so a larger request could not be told apart from an
    // error.
    if (block_size > kMaxGzreadSize) {
        zur_log_error("[zur data file validation] Block size %u exceeds gzread limit %d", block_size,
                      std::numeric_limits<int>::max());
        return false;
    }
    if (!stream || !buffer) return false;
    const int count = gzread(stream, buffer, block_size);
    if (count < 0) {
        int code = 0;
        const char* message = gzerror(stream, &code);
        zur_log_error("[zur data file validation] gzread error for file %s: %s (code: %d)", path.c_str(),
                      message ? message : "unknown", code);
        return false;
    }
    const size_t n = static_cast<size_t>(count);
    // Zero bytes count as the end only when zlib agrees. A block_size of 0 also reads nothing, but
    // without reaching the end it falls through to the short-read failure below.
    if (n == 0 && gzeof(stream)) return true;
    // Subtracting from the limit avoids overflow in the sum, and testing n first keeps the
    // subtraction from wrapping. With a limit of 100, n = 30 and 80 already read, 80 > 70 refuses
    // the block.
    if (n > kMaxTotalRead || total_bytes_read > kMaxTotalRead - n) {
        zur_log_error("[zur data file validation] Total bytes read would exceed limit: %zu + %zu > %zu",
                      total_bytes_read, n, kMaxTotalRead);
        return false;
    }
    total_bytes_read += n;
    bytes_read = n;
    // A block starts with a 4-byte type marker, so fewer bytes cannot be classified. The totals
    // above have already been updated when this fails.
    if (n < 4) {
        zur_log_error("[zur data file validation] No data block header read from the file %s", path.c_str());
        return false;
    }
    return true;
}

// The length test must come first, as the type lookup needs the 4-byte marker at the start of the
// block.
bool validate_data_block_header(const void* block, size_t length)
{
    if (!block || length < 4) return false;
    return zur_data_block_get_type(block) != ZUR_UNKNOWN_BLOCK;
}

// Checks one field against a buffer. The offset argument is the position in that buffer, worked
// out by the caller; field->offset is a separate value and is merely held to its own limit. The
// field_path serves the log messages.
bool validate_field_bounds(const zur_type_field_definition_t* field, size_t buffer_size, uint64_t offset,
                           const std::string& field_path)
{
    const size_t name_length = field && field->field_name ? strlen(field->field_name) : 0;
    if (!field || !field->field_name || !field->type_definition || name_length < 1 ||
        name_length > kMaxFieldNameLength || field->offset > kMaxFieldOffset) {
        zur_log_error("[zur data file validation] Invalid field definition for field %s", field_path.c_str());
        return false;
    }
    if (offset >= buffer_size) {
        zur_log_error("[zur data file validation] Field %s calculated offset %lu exceeds buffer size %zu",
                      field_path.c_str(), static_cast<unsigned long>(offset), buffer_size);
        return false;
    }
    const zur_type_definition_t* type = field->type_definition;
    // For a composite just the start is checked here; its members need their own calls. A builtin
    // without a known size passes as well.
    if (type->builtin_type == 0) return true;
    const size_t size = zur_builtin_type_size(type->builtin_type);
    if (size == 0) return true;
    if (size > kMaxBuiltinTypeSize) {
        zur_log_error("[zur data file validation] Field %s has invalid type size %zu", field_path.c_str(),
                      size);
        return false;
    }
    // The earlier offset test keeps this subtraction from wrapping. With a buffer of 16, offset 12
    // and size 8, 4 bytes remain and the field is refused.
    if (buffer_size - offset < size) {
        zur_log_error(
            "[zur data file validation] Field %s at offset %lu (size %zu) exceeds buffer boundary %zu",
            field_path.c_str(), static_cast<unsigned long>(offset), size, buffer_size);
        return false;
    }
    // A declared size below the builtin's own is tolerated with a warning, since the bounds were
    // checked with the larger builtin size.
    if (field->type_size != 0 && field->type_size < size)
        zur_log_warning(
            "[zur data file validation] Field %s type_size %lu is smaller than builtin type size %zu",
            field_path.c_str(), static_cast<unsigned long>(field->type_size), size);
    return true;
}

// Checks the whole extent of an array. A null field, a length of 0, an unresolved type or a
// builtin of unknown size passes, so this adds to validate_field_bounds and does not replace it.
bool validate_array_bounds(const zur_type_field_definition_t* field, size_t buffer_size, uint64_t offset,
                           const std::string& field_path)
{
    if (!field || field->array_length == 0) return true;
    const zur_type_definition_t* type = field->type_definition;
    size_t element_size = 0;
    if (type && type->builtin_type == 0) {
        if (field->type_size == 0) {
            zur_log_error("[zur data file validation] Array field %s has zero type_size for struct elements",
                          field_path.c_str());
            return false;
        }
        // An oversized value is cut to one above the limit, so it fits size_t and still fails the
        // test below. The log then shows the cut value, not the declared one.
        element_size = field->type_size > kMaxArrayBytes ? kMaxArrayBytes + 1 : field->type_size;
    } else {
        element_size = type ? zur_builtin_type_size(type->builtin_type) : 0;
        if (element_size == 0) return true;
    }
    const size_t length = field->array_length;
    if (element_size > kMaxArrayBytes || length * element_size > kMaxArrayBytes) {
        zur_log_error("[zur data file validation] Array field %s has invalid parameters: length=%u, "
                      "element_size=%zu",
                      field_path.c_str(), static_cast<unsigned>(length), element_size);
        return false;
    }
    const size_t total = length * element_size;
    // Four elements of 24 bytes take 96; at offset 40 in a buffer of 128 just 88 remain, so the
    // array is refused. Testing the offset first keeps the subtraction from wrapping.
    if (offset > buffer_size || buffer_size - offset < total) {
        zur_log_error("[zur data file validation] Array field %s total size %zu at offset %lu exceeds buffer "
                      "size %zu",
                      field_path.c_str(), total, static_cast<unsigned long>(offset), buffer_size);
        return false;
    }
    return true;
}

// Turns directory "d" into "d/schema_<id>.json", with the id as text. A null id gives an empty
// string, which load_type_system treats as a failure.
std::string get_schema_file_path(const std::string& schema_dir, const uint8_t* schema_id)
{
    if (!schema_id) return {};
    return schema_dir + "/schema_" + zur::data::SchemaId(schema_id).str() + ".json";
}

// Loads event schemas first, then the optional counters schema, and stops at the first failure.
// Event schemas added before that point are not rolled back. The schema_ids argument is a flat
// array of count ids, ZUR_SCHEMA_ID_SIZE bytes apart, and may be null.
bool load_type_system(zur_type_system_t* type_system, const std::string& schema_dir,
                      const uint8_t* schema_ids, uint8_t count, const uint8_t* counters_schema_id)
{
    // No directory counts as success, so a caller can go on without schemas. This comes before the
    // null test, so a null type_system also gives true here.
    if (schema_dir.empty()) {
        zur_log_warning("[zur data file schema] Schema path is not provided. Cannot load schemas.");
        return true;
    }
    if (!type_system) return false;
    for (uint8_t i = 0; schema_ids && i < count; ++i) {
        const uint8_t* id = schema_ids + static_cast<size_t>(i) * ZUR_SCHEMA_ID_SIZE;
        if (isAllZero(id)) continue;
        const std::string path = get_schema_file_path(schema_dir, id);
        if (path.empty()) {
            zur_log_error("[zur data file schema] Failed to build schema file name from the schema id");
            return false;
        }
        if (!zur_type_system_load_schema(type_system, path.c_str())) {
            zur_log_error("[zur data file schema] Failed to load schema from file: %s", path.c_str());
            return false;
        }
    }
    // With no counters id given, a counters schema already in the type system stays in place. The
    // block walk relies on this when it passes null.
    if (!counters_schema_id || isAllZero(counters_schema_id)) return true;

    const std::string path = get_schema_file_path(schema_dir, counters_schema_id);
    if (path.empty()) {
        zur_log_error("[zur data file schema] Failed to build schema file name from the counters schema id");
        return false;
    }
    std::string error;
    std::optional<zur::json::Document> value = zur::json::TryParseFile(path, &error);
    if (!value) {
        zur_log_error("[zur data file schema] Failed reading counters schema JSON from file '%s': %s",
                      path.c_str(), error.c_str());
        return false;
    }
    // The id is recomputed from the file's contents, so a file that merely carries the right name
    // is not accepted.
    uint8_t computed[ZUR_SCHEMA_ID_SIZE];
    if (!zur::data::JsonSchemaId(*value, computed)) {
        zur_log_error("[zur data file schema] Failed to compute the id of counters schema file '%s'",
                      path.c_str());
        return false;
    }
    // Producers whose serializers leave '/' unescaped name the file and the
    // header after that form's MD5: either form is the schema's own.
    const zur::data::SchemaId expected(counters_schema_id);
    if (!(zur::data::SchemaId(computed) == expected) && !zur::SchemaManager::matchingForm(*value, expected)) {
        zur_log_error("[zur data file schema] Counters schema file '%s' does not match the header "
                      "counters_schema_id; refusing",
                      path.c_str());
        return false;
    }
    zur_counters_schema_t* schema = nullptr;
    // A parse that throws is turned into a null schema, so both kinds of failure leave through the
    // same logged exit.
    try {
        schema = zur::data::CountersSchemaFromJson(*value, nullptr);
    } catch (const std::exception&) {
        schema = nullptr;
    }
    if (!schema) {
        zur_log_error("[zur data file schema] Failed to load counters schema from file: %s", path.c_str());
        return false;
    }
    // The old schema is destroyed only now, after the new one has been read, matched and parsed; a
    // failure above leaves the previous one usable. The type system owns the new pointer from here
    // on.
    zur_destroy_counters_schema(type_system->counters_schema);
    type_system->counters_schema = schema;
    // Stores the id from the header, not the computed one, as the two differ when the match was
    // made through the other form.
    memcpy(schema->schema_id, counters_schema_id, ZUR_SCHEMA_ID_SIZE);
    schema->schema_id_valid = false;
    return true;
}

// Entry point for a whole type, with the depth starting at 0. The times argument is the number of
// events that share the layout, so one walk covers them all.
void count_event_type(const zur_type_definition_t* type, const std::string& prefix, Counts& counts,
                      uint64_t times)
{
    countType(type, prefix, counts, times, 0);
}

void count_event_field_scalar(const zur_type_field_definition_t* field, const std::string& prefix,
                              Counts& counts, uint64_t times)
{
    countScalar(field, prefix, counts, times, 0);
}

// Goes straight to the array form, so a field of length 1 gets an index in its key here, unlike
// the same field reached through its type.
void count_event_field_array(const zur_type_field_definition_t* field, const std::string& prefix,
                             Counts& counts, uint64_t times)
{
    countArray(field, prefix, counts, times, 0);
}

// Counts one event block and returns the bytes it occupies, or 0 on failure. The size checks come
// before the counting, so a block refused by them leaves counts untouched.
size_t count_event_block(const void* block, size_t available, const zur_type_system_t* type_system,
                         Counts& counts)
{
    if (!block || !type_system) {
        zur_log_error("[zur data file counting] Invalid parameters: event_header=%p, ts=%p", block,
                      static_cast<const void*>(type_system));
        return 0;
    }
    constexpr size_t kHeader = sizeof(zur_event_header_t);
    if (available < kHeader) {
        zur_log_error("[zur data file counting] Insufficient data: available=%zu, required=%zu", available,
                      kHeader);
        return 0;
    }
    zur_event_header_t header;
    // The block can sit at an odd address in the stream, so the header is copied out before its
    // fields are read.
    memcpy(&header, block, kHeader);
    // Just the low byte selects the type: 0x0102 picks type 2.
    const unsigned type_index = header.type_index & 0xFFu;
    // The index is shifted by one: schema_index 0 selects schemas[1]. The highest accepted index,
    // num_schemas - 1, reads schemas[num_schemas], so the array must have num_schemas + 1 slots.
    const zur_schema_t* schema = header.schema_index < type_system->num_schemas
                                     ? type_system->schemas[header.schema_index + 1]
                                     : nullptr;
    const zur_type_definition_t* type =
        schema && type_index < schema->num_types ? schema->types[type_index] : nullptr;
    if (!type) {
        zur_log_error("[zur data file counting] Type definition %u:%u not found",
                      static_cast<unsigned>(header.schema_index), type_index);
        return 0;
    }
    if (type->size == 0) {
        zur_log_error("[zur data file counting] Type %s has zero size", type->name ? type->name : "");
        return 0;
    }
    // A block without events is valid and consumes its header alone. Leaving here also keeps the
    // division below from dividing by zero.
    if (header.num_events == 0) return kHeader;
    const size_t max = std::numeric_limits<size_t>::max();
    if (type->size > max / header.num_events) {
        zur_log_error("[zur data file counting] Event size overflow: num_events=%u, td->size=%zu",
                      static_cast<unsigned>(header.num_events), static_cast<size_t>(type->size));
        return 0;
    }
    const size_t events_size = static_cast<size_t>(type->size) * header.num_events;
    if (events_size > max - kHeader) {
        zur_log_error("[zur data file counting] Block size overflow: events_size=%zu, header_size=%zu",
                      events_size, kHeader);
        return 0;
    }
    // Ten events of 32 bytes need the header plus 320 bytes. An incomplete block is refused whole,
    // not counted in part.
    const size_t required = kHeader + events_size;
    if (available < required) {
        zur_log_error("[zur data file counting] Insufficient data: available=%zu, required=%zu", available,
                      required);
        return 0;
    }
    count_event_type(type, type->name ? type->name : "", counts, header.num_events);
    return required;
}

// Counts one counters block and returns its length, which comes from the loaded counters schema
// alone. Without that schema the length is unknown and the result is 0. Each numeric counter adds
// 1 under its bare name, with no group prefix, so equal names in different groups share one entry,
// as do unnamed counters under "".
size_t count_counters_block(const void* block, size_t available, const zur_type_system_t* type_system,
                            Counts& counts)
{
    if (!block || !type_system || !type_system->counters_schema) return 0;
    const zur_counters_schema_t* schema = type_system->counters_schema;
    const size_t data_size = zur_counters_schema_size_of_counters(schema);
    if (data_size > std::numeric_limits<size_t>::max() - ZUR_COUNTERS_DATA_HEADER_SIZE) {
        zur_log_error("[zur data file counting] Counters block size calculation overflow: offset=%zu, "
                      "data_size=%zu",
                      static_cast<size_t>(ZUR_COUNTERS_DATA_HEADER_SIZE), data_size);
        return 0;
    }
    const size_t required = ZUR_COUNTERS_DATA_HEADER_SIZE + data_size;
    if (available < required) {
        zur_log_error(
            "[zur data file counting] Insufficient counters block data: available=%zu, required=%zu",
            available, required);
        return 0;
    }
    for (uint32_t g = 0; g < schema->num_groups; ++g) {
        const zur_counter_group_t* group = schema->groups[g];
        if (!group) continue;
        for (uint32_t c = 0; c < group->num_counters; ++c) {
            const zur_counter_info_t* counter = group->counters[c];
            if (!counter) continue;
            switch (counter->data_type) {
            case ZUR_DATA_TYPE_UINT64:
            case ZUR_DATA_TYPE_FP64:
            case ZUR_DATA_TYPE_BIT64:
            case ZUR_DATA_TYPE_INT64: counts[counter->name ? counter->name : ""] += 1; break;
            // String counters are left out on purpose and quietly; an unlisted data type also adds
            // nothing but logs a warning.
            case ZUR_DATA_TYPE_STRING: break;
            default:
                zur_log_warning("[zur data file counting] Unknown counter data type %d for counter %s",
                                counter->data_type, counter->name ? counter->name : "");
                break;
            }
        }
    }
    return required;
}

// Walks the blocks from begin to end, moving by the length that each one reports. A block whose
// length cannot be known ends the walk, while a failed event block is stepped over. Counts
// gathered before a stop are kept.
bool count_block_stream(const uint8_t* begin, const uint8_t* end, zur_type_system_t* type_system,
                        const std::string& schema_dir, Counts& counts)
{
    size_t counted = 0;
    size_t failed = 0;
    size_t skipped = 0;
    if (!begin || !end || end < begin) return false;
    const size_t length = static_cast<size_t>(end - begin);
    size_t position = 0;
    while (position < length) {
        const size_t left = length - position;
        if (left < 4) {
            zur_log_warning("[zur data file counting] Truncated block header at position %zu", position);
            ++skipped;
            break;
        }
        const uint8_t* block = begin + position;
        const zur_data_block_type_t type = zur_data_block_get_type(block);
        size_t advance = 0;
        bool stop = false;
        try {
            switch (type) {
            case ZUR_SCHEMAS_BLOCK: {
                // The length field is read only when a full schema block is there; the next test
                // repeats the condition and reports the truncation.
                const size_t block_size = left >= ZUR_SCHEMA_BLOCK_SIZE ? readU16(block + 4) : 0;
                if (left < ZUR_SCHEMA_BLOCK_SIZE || left < block_size) {
                    zur_log_warning("[zur data file counting] Truncated schema block at position %zu",
                                    position);
                    ++skipped;
                    stop = true;
                    break;
                }
                // The low byte of the count may claim more ids than the 14 a
                // block holds; such a block is malformed and loads nothing.
                const uint8_t ids = static_cast<uint8_t>(readU16(block + 6) & 0xFFu);
                // A load failure is not fatal. The block still counts as handled, and later events
                // whose type is absent fail on their own. The null argument leaves the counters
                // schema alone.
                if (ids > ZUR_SCHEMA_BLOCK_MAX_IDS ||
                    !load_type_system(type_system, schema_dir, block + 16, ids, nullptr)) {
                    zur_log_warning("[zur data file counting] Could not load schema block at position %zu",
                                    position);
                }
                ++counted;
                advance = block_size;
                break;
            }
            case ZUR_COUNTERS_BLOCK:
                advance = count_counters_block(block, left, type_system, counts);
                if (advance == 0) {
                    zur_log_warning("[zur data file counting] Could not count counters block at position %zu",
                                    position);
                    ++failed;
                    // With no length to move by, the start of the next block cannot be found, so
                    // the walk has to end.
                    stop = true;
                } else {
                    ++counted;
                }
                break;
            case ZUR_EVENTS_BLOCK:
                advance = count_event_block(block, left, type_system, counts);
                if (advance == 0) {
                    zur_log_warning("[zur data file counting] Could not count event block at position %zu",
                                    position);
                    ++failed;
                    // Steps over the header alone and looks for a block there. If fewer bytes than
                    // a header remain, the advance > left test below ends the walk.
                    advance = sizeof(zur_event_header_t);
                } else {
                    ++counted;
                }
                break;
            case ZUR_CNTX_BLOCK:
                ++counted;
                // This block is counted and also closes the walk: bytes after it are not examined.
                stop = true;
                break;
            default:
                zur_log_debug("[zur data file counting] Skipping unknown block type %d at position %zu",
                              static_cast<int>(type), position);
                ++skipped;
                stop = true;
                break;
            }
        } catch (const std::exception& e) {
            zur_log_error("[zur data file counting] Exception counting block type %d at position %zu: %s",
                          static_cast<int>(type), position, e.what());
            ++failed;
            // Moves past the 4-byte marker so that the same block cannot throw forever. At least 4
            // bytes remain at this point, so position stays within length.
            position += 4;
            continue;
        }
        // Must come before the zero test: the stopping cases leave advance at 0 and would
        // otherwise be logged a second time as an error.
        if (stop) break;
        // A schema block can state a length of 0; without this exit the loop would stay at the
        // same position.
        if (advance == 0) {
            zur_log_error(
                "[zur data file counting] Failed to count block of type %d at position %zu, no bytes "
                "consumed",
                static_cast<int>(type), position);
            break;
        }
        if (advance > left) {
            zur_log_error("[zur data file counting] Block type %d consumed %zu bytes but only %zu available",
                          static_cast<int>(type), advance, left);
            break;
        }
        position += advance;
    }
    // One handled block is enough for success, whatever failed later. With none handled, the
    // result is true only if nothing failed or was skipped, as for an empty range.
    return counted > 0 || (failed == 0 && skipped == 0);
}

// Walks packed pages laid end to end, unpacking each into its own buffer. Bytes that do not form a
// complete page end the walk with true, so a buffer holding no page at all also succeeds; false is
// kept for a null buffer, a page that cannot be unpacked or a stream that cannot be counted.
// Counts from earlier pages stay in place then.
bool count_zurp_blocks(const uint8_t* buffer, size_t length, zur_type_system_t* type_system,
                       const std::string& schema_dir, Counts& counts)
{
    if (!buffer) return false;
    size_t position = 0;
    while (position < length) {
        const size_t left = length - position;
        const uint8_t* block = buffer + position;
        if (left < 4 || zur_data_block_get_type(block) != ZUR_PAGE_BLOCK) break;
        // The payload size occupies bytes 6 to 9, so 10 bytes must be present before it is read.
        if (left < 10) break;
        const size_t header_size = block[4];
        const size_t payload_size = readU32(block + 6);
        // The 8 covers the 4-byte marker in front and the 4-byte "zurp" behind. A header of 20 and
        // a payload of 100 give 128, with the end marker at 124.
        const size_t page_size = header_size + payload_size + 8;
        // The size test must run first, since it keeps the comparison inside the buffer.
        if (page_size > left || memcmp(block + 4 + header_size + payload_size, "zurp", 4) != 0) break;
        // The packed page starts after the marker, hence block + 4 and a length shorter by 4,
        // which still includes the end marker.
        const uint64_t size = zur_zurp_uncompressed_data_size(block + 4, page_size - 4);
        std::vector<uint8_t> data;
        try {
            // The size comes from the page itself and may be huge in a damaged file, so a failed
            // allocation is caught and reported instead of leaving this function as an exception.
            data.assign(static_cast<size_t>(size), 0);
        } catch (const std::exception& e) {
            zur_log_error("[zur data file counting] Failed to allocate uncompressed buffer of size %zu: %s",
                          static_cast<size_t>(size), e.what());
            return false;
        }
        if (!zur_zurp_uncompress(block + 4, page_size - 4, data.data(), data.size())) {
            zur_log_error("[zur data file counting] Failed to uncompress ZURP block");
            return false;
        }
        if (!count_block_stream(data.data(), data.data() + data.size(), type_system, schema_dir, counts))
            return false;
        position += page_size;
    }
    return true;
}

} // namespace zur::data_file
