/*
 * Builds event schemas in memory, writes their ids into the 256-byte schemas block, and converts
 * ids between 16 bytes and hex text. A type must be added after the types its fields name, because
 * fields are resolved as they are added and the packed offsets follow from the resolved sizes.
 * Successful additions and index changes clear the stored id, since it is derived from the
 * content. zur_schema_finalize then links the built-in schema, resolves the field types again and
 * stores a fresh id computed by the JSON layer. The block functions read event schemas from slot 1
 * of the type system on, and either recompute the ids or copy stored or staged ones.
 */
#include "data/zur_schema.h"

#include <stdlib.h>
#include <string.h>

#include <string>

#include "common/zur_log.h"
#include "data/zur_magic.h"
#include "data/zur_schema_json.h"
#include "data/zur_type_system.h"

namespace {

// Indexed by zur_value_type_t, so the order must match the enum. These words also go into the
// schema JSON, so changing one changes the ids computed from it.
constexpr const char* kValueTypeNames[] = {"ABSOLUTE", "RUNNING_SUM", "DELTA"};

// Gives log calls a printable name. A schema created with a null name keeps a null name field.
const char* SchemaName(const zur_schema_t* schema)
{
    return schema && schema->name ? schema->name : "<undefined>";
}

// The id is a digest of the content, so whatever changes the content must call this. An all-zero
// digest counts as unset, and zur_schema_block_fill_staged refuses it for a schema that has types.
void ClearId(zur_schema_t* schema)
{
    memset(schema->md5_digest, 0, sizeof(schema->md5_digest));
    memset(schema->schema_id_str, 0, sizeof(schema->schema_id_str));
}

// Null text becomes an empty string, so a null result can only mean that memory ran out. NewField
// relies on that.
char* CopyText(const char* text)
{
    return strdup(text ? text : "");
}

// Copies the borrowed texts, so the caller's info may go away afterwards. Offset, type_size and
// type_definition stay zero here; zur_schema_add_type fills them in.
zur_type_field_definition_t* NewField(const zur_type_field_info_t& info)
{
    // Zeroed memory keeps texts not yet copied at null, so the destroy call below also works on a
    // partly built field.
    auto* field = static_cast<zur_type_field_definition_t*>(calloc(1, sizeof(zur_type_field_definition_t)));
    if (!field) return nullptr;
    field->field_name = CopyText(info.field_name);
    field->description = CopyText(info.description);
    field->type_name = CopyText(info.type_name);
    if (!field->field_name || !field->description || !field->type_name) {
        zur_destroy_type_field_definition(field);
        return nullptr;
    }
    field->counting_mode = info.counting_mode;
    field->array_length = info.array_length;
    return field;
}

// The field names of a type must be unique.
bool HasDuplicateField(const zur_type_field_info_t* fields, size_t count, size_t* repeated)
{
    // Compares each name with those before it and reports the later of the two: for a, b, a the
    // repeated index is 2. Null names compare as empty, so two nameless fields are duplicates as
    // well.
    for (size_t i = 1; i < count; ++i) {
        for (size_t j = 0; j < i; ++j) {
            if (strcmp(fields[i].field_name ? fields[i].field_name : "",
                       fields[j].field_name ? fields[j].field_name : "") == 0) {
                *repeated = i;
                return true;
            }
        }
    }
    return false;
}

} // namespace

// Null for a value outside the enum. JsonifyField takes that null as a reason to refuse the field.
const char* zur_value_type_string(int value)
{
    if (value < 0 || value > 2) return nullptr;
    return kValueTypeNames[value];
}

// Returns -1 for null or unknown text, a value that zur_value_type_string maps back to null.
int zur_value_type_from_string(const char* text)
{
    if (!text) return -1;
    for (int i = 0; i < 3; ++i) {
        if (strcmp(text, kValueTypeNames[i]) == 0) return i;
    }
    // An accepted second spelling. It is written back as RUNNING_SUM, so the text does not survive
    // a round trip.
    if (strcmp(text, "ABSOLUTE_MONOTONIC") == 0) return ZUR_VALUE_RUNNING_SUM;
    return -1;
}

// The new schema is empty, unlinked and not frozen. A null name is accepted here, but
// JsonifySchema refuses a nameless schema, so such a schema gets no id.
zur_schema_t* zur_create_schema(const char* name, uint32_t version)
{
    auto* schema = static_cast<zur_schema_t*>(calloc(1, sizeof(zur_schema_t)));
    if (!schema) return nullptr;
    if (name) {
        schema->name = strdup(name);
        if (!schema->name) {
            free(schema);
            return nullptr;
        }
    }
    schema->version = version;
    zur_log_debug("clearing md5_digest of schema: %p", static_cast<void*>(schema));
    ClearId(schema);
    return schema;
}

// type_definition is left alone because it points at a type owned by a schema.
void zur_destroy_type_field_definition(zur_type_field_definition_t* field)
{
    if (!field) return;
    free(field->field_name);
    free(field->description);
    free(field->type_name);
    free(field);
}

// Walks num_fields entries, so num_fields must count filled slots and not the capacity of the
// array.
void zur_destroy_type_definition(zur_type_definition_t* type)
{
    if (!type) return;
    // The array can be null when its own allocation failed while the type was being built.
    if (type->fields) {
        for (uint16_t i = 0; i < type->num_fields; ++i)
            zur_destroy_type_field_definition(type->fields[i]);
        free(type->fields);
    }
    free(type->name);
    free(type);
}

// Does not follow next: the linked schema is shared and has its own owner.
void zur_destroy_schema(zur_schema_t* schema)
{
    if (!schema) return;
    for (unsigned i = 0; i < schema->num_types; ++i)
        zur_destroy_type_definition(schema->types[i]);
    free(schema->name);
    free(schema);
}

// Searches the schema's own types first and then the next chain, so an own type hides a later one
// with the same name. The result is borrowed from the schema that holds it.
zur_type_definition_t* zur_schema_find_type_definition(const zur_schema_t* schema, const char* type_name)
{
    // Besides protecting strcmp, this makes zur_schema_add_type report a field with a null type
    // name as an unknown type.
    if (!type_name) return nullptr;
    for (const zur_schema_t* s = schema; s; s = s->next) {
        for (unsigned i = 0; i < s->num_types; ++i) {
            zur_type_definition_t* type = s->types[i];
            if (type && type->name && strcmp(type->name, type_name) == 0) return type;
        }
        // A schema linked to itself would otherwise keep the loop from reaching null.
        if (s->next == s) break;
    }
    return nullptr;
}

// Zero stands for an unknown type as well as for a type without bytes.
uint64_t zur_schema_sizeof_type(const zur_schema_t* schema, const char* type_name)
{
    const zur_type_definition_t* type = zur_schema_find_type_definition(schema, type_name);
    return type ? type->size : 0;
}

// Appends a composite type with its fields packed in the given order. The type joins the schema
// only at the very end, so a failed call leaves the schema and its id as they were. A 4-byte
// scalar followed by an array of two 8-byte elements gives offsets 0 and 4 and a size of 20.
int zur_schema_add_type(zur_schema_t* schema, const char* type_name, const zur_type_field_info_t* fields,
                        size_t count, uint8_t* out_type_index)
{
    if (!schema || !type_name || (count && !fields)) return ZUR_SCHEMA_ERR_FIELD;
    if (schema->frozen) {
        zur_log_error("[%s] refusing to mutate frozen schema '%s'", __func__, SchemaName(schema));
        return ZUR_SCHEMA_ERR_FROZEN;
    }
    // The limit of 254 also keeps the count and each type index within uint8_t.
    if (schema->num_types >= ZUR_MAX_TYPES) {
        zur_log_error("[%s] Unable to add new type, reached ZUR_MAX_TYPES. schema->num_types = %d", __func__,
                      schema->num_types);
        return ZUR_SCHEMA_ERR_MAX_TYPES;
    }
    // The search follows next, so once a built-in schema is linked its type names are taken too.
    if (zur_schema_find_type_definition(schema, type_name)) {
        zur_log_error("Schema '%s' already contains type '%s'", SchemaName(schema), type_name);
        return ZUR_SCHEMA_ERR_DUPLICATE;
    }
    // num_fields and the loops over it are 16 bits wide.
    if (count > UINT16_MAX) return ZUR_SCHEMA_ERR_FIELD;
    // Checked before the new type is appended, so a type cannot contain itself and composites must
    // be added from the innermost outwards.
    for (size_t i = 0; i < count; ++i) {
        if (!zur_schema_find_type_definition(schema, fields[i].type_name)) {
            zur_log_error("Unable to register type '%s': type '%s' of the field '%s' is undefined", type_name,
                          fields[i].type_name ? fields[i].type_name : "(null)",
                          fields[i].field_name ? fields[i].field_name : "(null)");
            return ZUR_SCHEMA_ERR_UNKNOWN_TYPE;
        }
    }
    size_t repeated = 0;
    if (HasDuplicateField(fields, count, &repeated)) {
        zur_log_error("[%s] Failed to register new type '%s': field name '%s' occurs more than once.",
                      __func__, type_name, fields[repeated].field_name ? fields[repeated].field_name : "");
        return ZUR_SCHEMA_ERR_DUPLICATE;
    }

    auto* type = static_cast<zur_type_definition_t*>(calloc(1, sizeof(zur_type_definition_t)));
    // strdup runs only if the first allocation worked, and free accepts the null left when it did
    // not.
    if (!type || !(type->name = strdup(type_name))) {
        free(type);
        zur_log_error("[%s] cannot allocate type definition", __func__);
        return ZUR_SCHEMA_ERR_FIELD;
    }
    // At least one slot is requested because calloc may return null for zero elements, which would
    // look like a failure.
    type->fields = static_cast<zur_type_field_definition_t**>(calloc(count ? count : 1, sizeof(void*)));
    if (!type->fields) {
        zur_log_error("[%s] cannot allocate fields for type definition", __func__);
        zur_destroy_type_definition(type);
        return ZUR_SCHEMA_ERR_FIELD;
    }
    for (size_t i = 0; i < count; ++i) {
        zur_type_field_definition_t* field = NewField(fields[i]);
        if (!field) {
            zur_log_error("[%s] cannot get type definition from fields_info[%d]", __func__,
                          static_cast<int>(i));
            zur_destroy_type_definition(type);
            return ZUR_SCHEMA_ERR_FIELD;
        }
        // Must be read before size grows below: the bytes so far are where this field starts.
        field->offset = type->size;
        // From here the type owns the field, so destroying the type on a later error frees it too.
        type->fields[type->num_fields++] = field;
        field->type_definition = zur_schema_find_type_definition(schema, field->type_name);
        if (!field->type_definition) {
            zur_log_error("[%s] cannot find type_definition of type_field_definition '%s', number %d",
                          __func__, field->field_name, static_cast<int>(i));
            zur_destroy_type_definition(type);
            return ZUR_SCHEMA_ERR_FIELD;
        }
        field->type_size = field->type_definition->size;
        // A zero array_length adds no bytes, and the next field then starts at the same offset.
        type->size += field->type_size * field->array_length;
    }
    // Taken before the increment below, so it is the slot the type is about to occupy.
    if (out_type_index) *out_type_index = schema->num_types;
    schema->types[schema->num_types++] = type;
    ClearId(schema);
    return ZUR_SCHEMA_OK;
}

// Replaces the index fields of one type. Positions start at 1 and follow the order of names, not
// of the fields. For a type with fields a and b, the names b, x, a give b 1 and a 2; x matches
// nothing and uses up no number.
int zur_schema_set_field_indexes(zur_schema_t* schema, uint32_t type_index, const char* const* names,
                                 size_t count)
{
    if (!schema) {
        zur_log_error("[%s] Schema pointer is NULL!", __func__);
        return ZUR_SCHEMA_ERR_UNKNOWN_TYPE;
    }
    if (!names) {
        zur_log_error("[%s] Index names array is NULL!", __func__);
        return ZUR_SCHEMA_ERR_UNKNOWN_TYPE;
    }
    if (schema->frozen) {
        zur_log_error("[%s] refusing to mutate frozen schema '%s'", __func__, SchemaName(schema));
        return ZUR_SCHEMA_ERR_FROZEN;
    }
    if (type_index >= schema->num_types || !schema->types[type_index]) {
        zur_log_error("[%s] Invalid type_index: %u (out of range, max: %u)", __func__, type_index,
                      static_cast<unsigned>(schema->num_types) - 1u);
        return ZUR_SCHEMA_ERR_UNKNOWN_TYPE;
    }
    zur_type_definition_t* type = schema->types[type_index];
    // Old positions go first, so a field missing from names ends up as no index field.
    for (uint16_t i = 0; i < type->num_fields; ++i)
        type->fields[i]->index = 0;
    unsigned assigned = 0;
    for (size_t k = 0; k < count; ++k) {
        if (!names[k]) continue;
        for (uint16_t i = 0; i < type->num_fields; ++i) {
            if (strcmp(type->fields[i]->field_name, names[k]) == 0) {
                // Incremented before use because 0 means that the field is not indexed.
                type->fields[i]->index = static_cast<int16_t>(++assigned);
                break;
            }
        }
    }
    // Null, unknown or repeated entries can leave fewer positions than names. That is only logged;
    // the call still succeeds.
    if (assigned < count) {
        zur_log_debug("Mismatch in assigned indices: expected %zu, but assigned %u (%s).", count, assigned,
                      type->name);
    }
    // The index is part of the field's JSON and therefore of the id.
    ClearId(schema);
    return ZUR_SCHEMA_OK;
}

// Lists the names in field order, not by their index values. The strings belong to the type, so
// they must not be used after it is destroyed.
const char** zur_schema_get_indexed_fields(const zur_schema_t* schema, uint32_t type_index, size_t* out_count)
{
    // The file and line numbers in these texts are what log readers match.
    static const char kFile[] = "src/data/schema";
    if (!out_count) {
        zur_log_error("[%s %i] out_count is NULL", kFile, 244);
        return nullptr;
    }
    *out_count = 0;
    if (!schema) {
        zur_log_error("[%s %i] schema is NULL", kFile, 250);
        return nullptr;
    }
    if (type_index >= schema->num_types) {
        zur_log_error("[%s %i] type_index %u out of bounds (max: %u)", kFile, 255, type_index,
                      static_cast<unsigned>(schema->num_types));
        return nullptr;
    }
    const zur_type_definition_t* type = schema->types[type_index];
    if (!type) {
        zur_log_error("[%s %i] schema->types[%u] is NULL", kFile, 265, type_index);
        return nullptr;
    }
    size_t indexed = 0;
    for (uint16_t i = 0; i < type->num_fields; ++i) {
        if (type->fields[i]->index != 0) ++indexed;
    }
    // One slot is allocated even without index fields, so an empty result is a non-null array with
    // count 0 and null is kept for errors.
    auto** names = static_cast<const char**>(malloc((indexed ? indexed : 1) * sizeof(char*)));
    if (!names) {
        zur_log_error("[%s %i] malloc failed for %zu fields", kFile, 272, indexed);
        return nullptr;
    }
    size_t n = 0;
    for (uint16_t i = 0; i < type->num_fields; ++i) {
        if (type->fields[i]->index != 0) names[n++] = type->fields[i]->field_name;
    }
    *out_count = n;
    return names;
}

// Sets the type pointers by name and leaves sizes and offsets untouched. Fields decoded from JSON
// have no pointer until this or its type system counterpart has run. It stops at the first unknown
// name, with earlier fields already rebound.
bool zur_schema_adjust_field_type_references(zur_schema_t* schema, zur_type_definition_t* type)
{
    if (!schema || !type) return false;
    if (schema->frozen) {
        zur_log_error("[%s] refusing to adjust references of frozen schema '%s'", __func__,
                      SchemaName(schema));
        return false;
    }
    for (uint16_t i = 0; i < type->num_fields; ++i) {
        zur_type_field_definition_t* field = type->fields[i];
        field->type_definition = zur_schema_find_type_definition(schema, field->type_name);
        if (!field->type_definition) {
            zur_log_error("Definition of type %s not found within the schema %s", field->type_name,
                          SchemaName(schema));
            return false;
        }
    }
    return true;
}

// Completes a schema that stands outside a type system. A schema without types or name fails here
// because it has no JSON form to hash. builtin_schema is borrowed and must outlive the schema.
bool zur_schema_finalize(zur_schema_t* schema, zur_schema_t* builtin_schema)
{
    if (!schema) return false;
    if (schema->frozen) {
        zur_log_error("[%s] refusing to finalize frozen schema '%s'", __func__, SchemaName(schema));
        return false;
    }
    // Must come before the loop, or fields of built-in types would not be found.
    schema->next = builtin_schema;
    for (unsigned i = 0; i < schema->num_types; ++i) {
        if (!zur_schema_adjust_field_type_references(schema, schema->types[i])) return false;
    }
    if (!zur_schema_extract_id(schema, schema->md5_digest)) {
        zur_log_error("Failed to extract the id of schema %s", SchemaName(schema));
        return false;
    }
    zur_schema_id_to_schema_string(schema->md5_digest, schema->schema_id_str);
    return true;
}

// Appends the built-in types behind those already present, and needs room for the full set before
// it starts.
bool zur_schema_register_builtin_types(zur_schema_t* schema)
{
    if (!schema) return false;
    const unsigned room = ZUR_MAX_TYPES - schema->num_types;
    if (room < ZUR_NUM_BUILTIN_TYPES) return false;
    const int made = zur_builtin_type_get_type_defs(&schema->types[schema->num_types], ZUR_NUM_BUILTIN_TYPES);
    if (made < 0) return false;
    // The count moves only after success, so slots past it are ignored if the call above fails.
    schema->num_types += static_cast<uint8_t>(made);
    ClearId(schema);
    return true;
}

void zur_destroy_schema_block(zur_schema_block_t* block)
{
    free(block);
}

namespace {

// Writes everything except the ids and rejects null arguments or more than 14 schemas for both
// fill functions. Id slots past num_schemas are left as they are; the create functions pass in
// zeroed memory.
bool FillBlockHeader(zur_schema_block_t* block, const zur_type_system_t* type_system)
{
    if (!block || !type_system || type_system->num_schemas > ZUR_SCHEMA_BLOCK_MAX_IDS) return false;
    zur_magic_value_fill(block->magic, 'S');
    block->block_size = ZUR_SCHEMA_BLOCK_SIZE;
    block->num_schema_ids = type_system->num_schemas;
    block->timestamp = 0;
    memset(block->padding, 0, sizeof(block->padding));
    zur_magic_value_fill_lower(block->magic_end, 'S');
    return true;
}

} // namespace

// Recomputes each id from the schema's content and ignores the stored digests. A missing or empty
// schema makes it fail, with earlier slots already written.
bool zur_schema_block_fill(zur_schema_block_t* block, zur_type_system_t* type_system)
{
    if (!FillBlockHeader(block, type_system)) return false;
    for (unsigned i = 0; i < type_system->num_schemas; ++i) {
        if (!zur_schema_extract_id(type_system->schemas[i + 1], block->schema_ids[i])) return false;
    }
    return true;
}

// Copies ids instead of computing them: the staged ones if given, else the stored digests. Unlike
// zur_schema_block_fill, a missing or empty schema gets a zero id and does not fail the call.
bool zur_schema_block_fill_staged(zur_schema_block_t* block, zur_type_system_t* type_system,
                                  const zur_staged_schema_ids_t* staged)
{
    if (!FillBlockHeader(block, type_system)) return false;
    // Staged ids are matched to schemas by position, so the counts must agree.
    if (staged && staged->count != type_system->num_schemas) return false;
    for (unsigned i = 0; i < type_system->num_schemas; ++i) {
        const zur_schema_t* schema = type_system->schemas[i + 1];
        if (!schema || schema->num_types == 0) {
            memset(block->schema_ids[i], 0, ZUR_SCHEMA_ID_SIZE);
            continue;
        }
        const uint8_t* id = staged ? staged->ids[i] : schema->md5_digest;
        // A schema with types but no id was changed or loaded without computing one, and must not
        // reach the block as if it were empty.
        if (zur_schema_id_is_unset(id)) return false;
        memcpy(block->schema_ids[i], id, ZUR_SCHEMA_ID_SIZE);
    }
    return true;
}

zur_schema_block_t* zur_create_schema_block(zur_type_system_t* type_system)
{
    auto* block = static_cast<zur_schema_block_t*>(calloc(1, sizeof(zur_schema_block_t)));
    if (block && !zur_schema_block_fill(block, type_system)) {
        free(block);
        return nullptr;
    }
    return block;
}

zur_schema_block_t* zur_create_schema_block_staged(zur_type_system_t* type_system,
                                                   const zur_staged_schema_ids_t* staged)
{
    auto* block = static_cast<zur_schema_block_t*>(calloc(1, sizeof(zur_schema_block_t)));
    if (block && !zur_schema_block_fill_staged(block, type_system, staged)) {
        free(block);
        return nullptr;
    }
    return block;
}

// The table is written by hand and must change together with zur_schema_block_t and the offset
// assertions in the header.
void zur_schema_block_print_struct_layout(void)
{
    printf("Field                       Offset    Size\n");
    const struct {
        const char* name;
        unsigned long offset, size;
    } rows[] = {{"magic", 0, 4},         {"block_size", 4, 2}, {"num_schema_ids", 6, 2}, {"timestamp", 8, 8},
                {"schema_ids", 16, 224}, {"padding", 240, 12}, {"magic_end", 252, 4}};
    for (const auto& row : rows)
        printf(" %-25s  %-8lu  %-lu\n", row.name, row.offset, row.size);
}

void zur_schema_block_print(FILE* stream, const zur_schema_block_t* block)
{
    if (!stream || !block) return;
    // One byte more than the magic, which has no terminator of its own.
    char magic[5] = {};
    memcpy(magic, block->magic, 4);
    fprintf(stream, "Schemas data block\n");
    fprintf(stream, " %-20s = %4s\n", "magic number", magic);
    fprintf(stream, " %-20s = %u\n", "size", static_cast<unsigned>(block->block_size));
    fprintf(stream, " %-20s = %u\n", "total schema ids", static_cast<unsigned>(block->num_schema_ids));
    // The stored count may come from outside, so it is capped at the 14 slots that exist.
    const unsigned n =
        block->num_schema_ids < ZUR_SCHEMA_BLOCK_MAX_IDS ? block->num_schema_ids : ZUR_SCHEMA_BLOCK_MAX_IDS;
    for (unsigned i = 0; i < n; ++i) {
        char* text = zur_schema_id_string(block->schema_ids[i]);
        if (text) {
            fprintf(stream, " schema id [%d]        = %s\n", static_cast<int>(i), text);
            free(text);
        } else {
            fprintf(stream, "Failed to get schema id string");
        }
    }
}

// Null counts as unset, so callers can pass an optional id directly.
bool zur_schema_id_is_unset(const uint8_t* id)
{
    if (!id) return true;
    for (int i = 0; i < ZUR_SCHEMA_ID_SIZE; ++i) {
        if (id[i] != 0) return false;
    }
    return true;
}

// memmove allows source and destination to be the same or to overlap.
void zur_copy_schema_id(uint8_t* destination, const uint8_t* source)
{
    if (destination && source) memmove(destination, source, ZUR_SCHEMA_ID_SIZE);
}

void zur_reset_schema_id(uint8_t* id)
{
    if (id) memset(id, 0, ZUR_SCHEMA_ID_SIZE);
}

// Both ids must be non-null, unlike in the neighbouring functions. The result has the sign
// convention of memcmp.
int zur_compare_schema_id(const uint8_t* a, const uint8_t* b)
{
    return memcmp(a, b, ZUR_SCHEMA_ID_SIZE);
}

char* zur_schema_id_string(const uint8_t* id)
{
    if (!id) return nullptr;
    auto* text = static_cast<char*>(calloc(1, ZUR_SCHEMA_ID_STRING_SIZE));
    if (text) zur_schema_id_to_schema_string(id, text);
    return text;
}

// Needs a buffer of 33 bytes. The high half of each byte comes first, so 0xa5 becomes a5.
void zur_schema_id_to_schema_string(const uint8_t* id, char* buffer)
{
    static const char kDigits[] = "0123456789abcdef";
    for (int i = 0; i < ZUR_SCHEMA_ID_SIZE; ++i) {
        buffer[2 * i] = kDigits[id[i] >> 4];
        buffer[2 * i + 1] = kDigits[id[i] & 0xf];
    }
    buffer[2 * ZUR_SCHEMA_ID_SIZE] = '\0';
}

// Takes exactly 32 digits in either case, so 7F and 7f both give 127. On a bad digit the bytes
// before it have already been written to out_id.
bool zur_schema_from_id_string(const char* text, uint8_t* out_id)
{
    if (!text || !out_id || strlen(text) != 2 * ZUR_SCHEMA_ID_SIZE) return false;
    auto nibble = [](char c) -> int {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        if (c >= 'A' && c <= 'F') return c - 'A' + 10;
        return -1;
    };
    for (int i = 0; i < ZUR_SCHEMA_ID_SIZE; ++i) {
        const int high = nibble(text[2 * i]);
        const int low = nibble(text[2 * i + 1]);
        if (high < 0 || low < 0) return false;
        out_id[i] = static_cast<uint8_t>(high << 4 | low);
    }
    return true;
}

// Compares with the reserved id that zur_schema_id_set_blob writes; null is not a blob id.
bool zur_schema_id_is_blob(const uint8_t* id)
{
    return id && memcmp(id, ZUR_BLOB_SCHEMA_ID, ZUR_SCHEMA_ID_SIZE) == 0;
}

void zur_schema_id_set_blob(uint8_t* id)
{
    if (id) memcpy(id, ZUR_BLOB_SCHEMA_ID, ZUR_SCHEMA_ID_SIZE);
}
