/*
 * Manages the schemas that describe a provider's data: the built-in types, the event schemas and
 * one counters schema. Slot 0 of `schemas` holds the built-in schema and event schema i sits in
 * slot i + 1, while num_schemas and the indexes passed in and out count event schemas alone. Event
 * schemas are added first, then their ids are computed, either directly or through a stage and a
 * commit step. Once the counters schema is frozen, adding, removing and recomputing ids are
 * refused. Lookups then find a schema by its id and resolve a type from an event header.
 */
#include "data/zur_type_system.h"

#include <stdlib.h>
#include <string.h>

#include "common/zur_log.h"
#include "data/zur_schema_json.h"

namespace {

struct BuiltinType {
    uint32_t id;
    const char* name;
    size_t size;
};

// The loops over this table stop at the row with id 0, so new rows go before it, and 0 is free to
// mean "no such type". Sizes are fixed here and not taken from the compiler: "long" is 8 bytes on
// every platform. Rows are in id order without gaps, so in an empty schema the type with id n is
// registered at index n - 1.
constexpr BuiltinType kBuiltinTypes[] = {
    {1, "bool", 1},
    {2, "char", 1},
    {3, "short", 2},
    {4, "int", 4},
    {5, "long", 8},
    {6, "long long", 8},
    {7, "unsigned char", 1},
    {8, "unsigned short", 2},
    {9, "unsigned int", 4},
    {10, "unsigned long", 8},
    {11, "unsigned long long", 8},
    {12, "float", 4},
    {13, "double", 8},
    {14, "int8_t", 1},
    {15, "int16_t", 2},
    {16, "int32_t", 4},
    {17, "int64_t", 8},
    {18, "uint8_t", 1},
    {19, "uint16_t", 2},
    {20, "uint32_t", 4},
    {21, "uint64_t", 8},
    {22, "timestamp", 8},
    {23, "uint128", 16},
    {24, "int128", 16},
    {0, nullptr, 0},
};

// Version 1.5.0 packed: major in bits 0-7, minor in 8-15.
constexpr uint32_t kBuiltinSchemaVersion = 1u | (5u << 8);

// The frozen flag of the counters schema stands for the whole type system. Without a counters
// schema nothing counts as published.
bool Published(const zur_type_system_t* type_system)
{
    return type_system->counters_schema && type_system->counters_schema->frozen;
}

// Returns a definition the caller owns, or null when memory runs out, with nothing left allocated.
// The name is duplicated so that it can be freed with the definition; the table's own string must
// not be.
zur_type_definition_t* NewBuiltinDefinition(const BuiltinType& builtin)
{
    auto* type = static_cast<zur_type_definition_t*>(calloc(1, sizeof(zur_type_definition_t)));
    if (!type) return nullptr;
    type->name = strdup(builtin.name);
    if (!type->name) {
        free(type);
        return nullptr;
    }
    type->builtin_type = builtin.id;
    type->size = builtin.size;
    return type;
}

// Sets the binary id and its text form together. zur_type_system_find_schema compares the text and
// the other lookups the digest, so changing one alone would make them disagree.
void StoreId(zur_schema_t* schema, const uint8_t* id)
{
    memcpy(schema->md5_digest, id, ZUR_SCHEMA_ID_SIZE);
    zur_schema_id_to_schema_string(schema->md5_digest, schema->schema_id_str);
}

} // namespace

const char* zur_builtin_type_name(uint32_t id)
{
    for (const BuiltinType* t = kBuiltinTypes; t->id; ++t) {
        if (t->id == id) return t->name;
    }
    return nullptr;
}

size_t zur_builtin_type_size(uint32_t id)
{
    for (const BuiltinType* t = kBuiltinTypes; t->id; ++t) {
        if (t->id == id) return t->size;
    }
    return 0;
}

// Exact, case-sensitive match. "int" gives 4, while an unknown or null name gives 0, which no row
// uses as its id.
uint32_t zur_builtin_type_from_name(const char* name)
{
    if (!name) return 0;
    for (const BuiltinType* t = kBuiltinTypes; t->id; ++t) {
        if (strcmp(t->name, name) == 0) return t->id;
    }
    return 0;
}

// Fills `defs` with new definitions the caller must destroy and returns how many were made. A
// capacity of 10 gives the first ten rows and returns 10; a short array is no error. On failure
// the definitions made so far are destroyed and their entries cleared, so -1 leaves the caller
// nothing to free.
int zur_builtin_type_get_type_defs(zur_type_definition_t** defs, uint8_t capacity)
{
    if (!defs) return -1;
    int made = 0;
    for (const BuiltinType* t = kBuiltinTypes; t->id && made < capacity; ++t) {
        zur_type_definition_t* type = NewBuiltinDefinition(*t);
        if (!type) {
            for (int i = 0; i < made; ++i) {
                zur_destroy_type_definition(defs[i]);
                defs[i] = nullptr;
            }
            return -1;
        }
        defs[made++] = type;
    }
    return made;
}

// On failure the types added so far stay in the built-in schema, counted in num_types;
// zur_create_type_system then destroys the whole type system.
bool zur_builtin_type_register_types(zur_type_system_t* type_system)
{
    if (!type_system || !type_system->schemas[0]) return false;
    zur_schema_t* builtin = type_system->schemas[0];
    for (const BuiltinType* t = kBuiltinTypes; t->id; ++t) {
        if (builtin->num_types >= ZUR_MAX_TYPES) return false;
        zur_type_definition_t* type = NewBuiltinDefinition(*t);
        if (!type) return false;
        builtin->types[builtin->num_types++] = type;
    }
    return true;
}

void zur_builtin_type_print_info(FILE* stream)
{
    if (!stream) return;
    fprintf(stream, " %2s %-25s  %-8s\n", "Id", "Name", "Size");
    for (const BuiltinType* t = kBuiltinTypes; t->id; ++t) {
        fprintf(stream, " %2d %-25s  %-8zu\n", static_cast<int>(t->id), t->name, t->size);
    }
}

// The zeroed allocation matters for the error paths: num_schemas is 0, so the destroy call visits
// slot 0 alone and finds either the built-in schema or null there.
zur_type_system_t* zur_create_type_system(void)
{
    auto* type_system = static_cast<zur_type_system_t*>(calloc(1, sizeof(zur_type_system_t)));
    if (!type_system) return nullptr;
    type_system->schemas[0] = zur_create_schema("<built-in>", kBuiltinSchemaVersion);
    if (!type_system->schemas[0] || !zur_builtin_type_register_types(type_system)) {
        zur_log_error("Failed to register built-in types");
        zur_destroy_type_system(type_system);
        return nullptr;
    }
    type_system->counters_schema = zur_create_counters_schema();
    if (!type_system->counters_schema) {
        zur_log_error("Failed to create counters schema object");
        zur_destroy_type_system(type_system);
        return nullptr;
    }
    return type_system;
}

void zur_destroy_type_system(zur_type_system_t* type_system)
{
    if (!type_system) return;
    // The bound is inclusive because num_schemas leaves out the built-in schema: with two event
    // schemas, slots 0, 1 and 2 are destroyed.
    for (unsigned i = 0; i <= type_system->num_schemas; ++i)
        zur_destroy_schema(type_system->schemas[i]);
    zur_destroy_counters_schema(type_system->counters_schema);
    free(type_system);
}

// Creates an event schema that the type system owns; the returned pointer is for filling it in and
// must not be destroyed by the caller. out_schema_index receives the event index, so the first
// schema added reports 0 although it sits in slot 1.
zur_schema_t* zur_type_system_add_schema(zur_type_system_t* type_system, const char* provider_name,
                                         uint32_t provider_version, uint8_t* out_schema_index)
{
    if (!type_system) return nullptr;
    if (Published(type_system)) {
        zur_log_error("[%s] refusing to mutate a published type system", __func__);
        return nullptr;
    }
    if (type_system->num_schemas >= ZUR_MAX_EVENT_SCHEMAS) return nullptr;
    zur_schema_t* schema = zur_create_schema(provider_name, provider_version);
    if (!schema) return nullptr;
    // Links the new schema to the built-in one, the same link
    // zur_type_system_adjust_type_references sets for schemas made elsewhere.
    schema->next = type_system->schemas[0];
    uint8_t id[ZUR_SCHEMA_ID_SIZE] = {};
    // A schema without types has no JSON form yet and keeps the zero id.
    if (schema->num_types > 0 && zur_schema_extract_id(schema, id)) StoreId(schema, id);
    const uint8_t index = type_system->num_schemas;
    type_system->schemas[index + 1] = schema;
    type_system->num_schemas++;
    if (out_schema_index) *out_schema_index = index;
    return schema;
}

// Destroys the schema, so pointers to it or its types end here. With two event schemas it clears
// slot 2, which is event index 1; the built-in schema in slot 0 can't be removed this way.
void zur_type_system_remove_last_schema(zur_type_system_t* type_system)
{
    if (!type_system) return;
    if (Published(type_system)) {
        zur_log_error("[%s] refusing to mutate a published type system", __func__);
        return;
    }
    if (type_system->num_schemas == 0) return;
    zur_destroy_schema(type_system->schemas[type_system->num_schemas]);
    type_system->schemas[type_system->num_schemas] = nullptr;
    type_system->num_schemas--;
}

// Stores the given pointers themselves, without copying, so zur_destroy_type_system later destroys
// these schemas. Each has its type references adjusted before it is stored. out_index ends up with
// the event index of the last one: adding three to an empty system leaves 2 there. With a count of
// 0 it is not written.
int zur_type_system_clone_schemas(zur_type_system_t* type_system, size_t count, zur_schema_t** schemas,
                                  uint8_t* out_index)
{
    if (!type_system || (count && !schemas)) return -1;
    if (Published(type_system)) {
        zur_log_error("[%s] refusing to clone into a published type system", __func__);
        return -1;
    }
    for (size_t i = 0; i < count; ++i) {
        if (type_system->num_schemas >= ZUR_MAX_EVENT_SCHEMAS ||
            !zur_type_system_adjust_type_references(type_system, schemas[i])) {
            zur_log_error("Cannot add schema to type system");
            return -1;
        }
        const uint8_t index = type_system->num_schemas;
        type_system->schemas[index + 1] = schemas[i];
        type_system->num_schemas++;
        if (out_index) *out_index = index;
    }
    return 0;
}

bool zur_type_system_set_provider_name(zur_type_system_t* type_system, const char* name)
{
    if (!type_system || !type_system->counters_schema) {
        zur_log_error("zur_type_system_set_provider_name: NULL ts/counters_schema");
        return false;
    }
    return zur_counters_schema_set_provider_name(type_system->counters_schema, name);
}

// Gives the stored id if it is marked valid and is not unset, else computes one. The type system
// is const here, so a computed id is not kept and the next call computes it again.
bool zur_type_system_read_counters_schema_id(const zur_type_system_t* type_system, uint8_t* out_id)
{
    if (!type_system || !type_system->counters_schema || !out_id) return false;
    const zur_counters_schema_t* counters = type_system->counters_schema;
    if (counters->schema_id_valid && !zur_schema_id_is_unset(counters->schema_id)) {
        memcpy(out_id, counters->schema_id, ZUR_SCHEMA_ID_SIZE);
        return true;
    }
    return zur_calc_counters_schema_id(out_id, counters);
}

// Like the read call, but stores a computed id so that later reads take the quick path. Without a
// counters schema it returns true and leaves out_id as it was, so the caller should initialise it.
bool zur_type_system_fill_counter_schema_id(zur_type_system_t* type_system, uint8_t* out_id)
{
    if (!type_system || !out_id) return false;
    zur_counters_schema_t* counters = type_system->counters_schema;
    if (!counters) return true;
    // Taken before the read so that an id which is already stored isn't written back over itself.
    const bool stored = counters->schema_id_valid && !zur_schema_id_is_unset(counters->schema_id);
    if (!zur_type_system_read_counters_schema_id(type_system, out_id)) return false;
    if (!stored) {
        memcpy(counters->schema_id, out_id, ZUR_SCHEMA_ID_SIZE);
        counters->schema_id_valid = true;
    }
    return true;
}

// The hint is an event index and is merely tried first. A wrong or out-of-range hint costs a full
// scan but doesn't change whether the id is found. The schema returned still belongs to the type
// system.
zur_schema_t* zur_type_system_find_event_schema_by_id(const zur_type_system_t* type_system,
                                                      uint32_t schema_index_hint, const uint8_t* id)
{
    if (!type_system || !id) return nullptr;
    if (schema_index_hint < type_system->num_schemas) {
        zur_schema_t* schema = type_system->schemas[schema_index_hint + 1];
        if (schema && memcmp(schema->md5_digest, id, ZUR_SCHEMA_ID_SIZE) == 0) return schema;
    }
    for (unsigned i = 0; i < type_system->num_schemas; ++i) {
        zur_schema_t* schema = type_system->schemas[i + 1];
        if (schema && memcmp(schema->md5_digest, id, ZUR_SCHEMA_ID_SIZE) == 0) return schema;
    }
    return nullptr;
}

// Looks for the text form of an id among the event schemas; the built-in schema is not searched.
// out_index is written on a match only.
bool zur_type_system_find_schema(const zur_type_system_t* type_system, const char* id_text,
                                 uint8_t* out_index)
{
    if (!type_system || !id_text) return false;
    for (unsigned i = 0; i < type_system->num_schemas; ++i) {
        const zur_schema_t* schema = type_system->schemas[i + 1];
        if (schema && strcmp(schema->schema_id_str, id_text) == 0) {
            zur_log_debug("Schema already exists %s", id_text);
            if (out_index) *out_index = static_cast<uint8_t>(i);
            return true;
        }
    }
    return false;
}

// Event schemas are tried before the counters schema. The first event schema with this id settles
// the answer, even when its name is empty and the result is null.
const char* zur_type_system_exporter_provider_name(const zur_type_system_t* type_system, const uint8_t* id)
{
    if (!type_system || !id) return nullptr;
    for (unsigned i = 0; i < type_system->num_schemas; ++i) {
        const zur_schema_t* schema = type_system->schemas[i + 1];
        if (schema && memcmp(schema->md5_digest, id, ZUR_SCHEMA_ID_SIZE) == 0) {
            return schema->name && schema->name[0] ? schema->name : nullptr;
        }
    }
    uint8_t counters_id[ZUR_SCHEMA_ID_SIZE];
    if (type_system->counters_schema && zur_type_system_read_counters_schema_id(type_system, counters_id) &&
        memcmp(counters_id, id, ZUR_SCHEMA_ID_SIZE) == 0) {
        return zur_counters_schema_resolve_provider_name(type_system->counters_schema);
    }
    return nullptr;
}

// The visitor goes on by returning true and stops the walk by returning false. The result is true
// in both cases, as soon as one named group was visited. False means the id doesn't match, an
// argument is missing or no group has a name.
bool zur_type_system_exporter_visit_group_names(const zur_type_system_t* type_system,
                                                const uint8_t* counters_schema_id,
                                                zur_group_name_visitor_t visitor, void* context)
{
    if (!type_system || !type_system->counters_schema || !visitor || !counters_schema_id) return false;
    uint8_t id[ZUR_SCHEMA_ID_SIZE];
    if (!zur_type_system_read_counters_schema_id(type_system, id) ||
        memcmp(id, counters_schema_id, ZUR_SCHEMA_ID_SIZE) != 0) {
        return false;
    }
    const zur_counters_schema_t* counters = type_system->counters_schema;
    if (counters->num_groups == 0) return false;
    bool answer = false;
    for (uint32_t i = 0; i < counters->num_groups; ++i) {
        const zur_counter_group_t* group = counters->groups[i];
        if (!group || !group->name || !group->name[0]) continue;
        // The index passed on is the position in `groups`, with unnamed groups counted: if group 0
        // has no name, the first call gets 1.
        answer = visitor(group->name, context, i);
        if (!answer) return true;
    }
    return answer;
}

// Finds the type of an event in two steps, schema and then type. With a block, the header's schema
// index refers to the block's own id list, whose order may differ from ours, so the id is looked
// up. Without one, the index is taken directly as an event index.
const zur_type_definition_t* zur_type_system_exporter_get_type_definition(
    const zur_type_system_t* type_system, const zur_schema_block_t* block, const zur_event_header_t* header)
{
    if (!type_system || !header) return nullptr;
    const uint8_t schema_index = header->schema_index;
    const zur_schema_t* schema = nullptr;
    if (block) {
        // These checks come before schema_ids is indexed: the count has to fit the array and the
        // header's index has to lie below the count.
        if (block->num_schema_ids > ZUR_SCHEMA_BLOCK_MAX_IDS || block->block_size < ZUR_SCHEMA_BLOCK_SIZE ||
            schema_index >= block->num_schema_ids) {
            return nullptr;
        }
        schema = zur_type_system_find_event_schema_by_id(type_system, schema_index,
                                                         block->schema_ids[schema_index]);
    } else {
        if (schema_index >= type_system->num_schemas) return nullptr;
        schema = type_system->schemas[schema_index + 1];
    }
    if (!schema) return nullptr;
    const uint16_t type_index = header->type_index;
    // type_index comes from the event header, so it is checked against this schema before it is
    // used as an array index.
    if (type_index >= schema->num_types) return nullptr;
    return schema->types[type_index];
}

// Looks at event schemas only, so the built-in types don't count. The maximum is kept in 64 bits
// and capped at UINT32_MAX at the end; a plain cast could turn a huge size into a small one.
uint32_t zur_type_system_get_max_event_type_size(const zur_type_system_t* type_system)
{
    if (!type_system) return 0;
    uint64_t largest = 0;
    for (unsigned i = 0; i < type_system->num_schemas; ++i) {
        const zur_schema_t* schema = type_system->schemas[i + 1];
        if (!schema) continue;
        for (unsigned t = 0; t < schema->num_types; ++t) {
            if (schema->types[t] && schema->types[t]->size > largest) largest = schema->types[t]->size;
        }
    }
    return largest > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(largest);
}

// The counters side is the size of all counters together, not of the largest one. With a largest
// event of 48 bytes and 4000 bytes of counters the result is 4000.
uint32_t zur_type_system_max_type_size(const zur_type_system_t* type_system)
{
    if (!type_system) return 0;
    const uint32_t events = zur_type_system_get_max_event_type_size(type_system);
    const uint32_t counters =
        type_system->counters_schema ? zur_counters_schema_size_of_counters(type_system->counters_schema) : 0;
    return events > counters ? events : counters;
}

// Recomputes the ids from the current types. Adding a schema gives it the zero id while it has no
// types, so this has to run after they are filled in. A schema without types, or one whose id
// can't be computed, keeps the id it had.
void zur_type_system_update_md5_hashes(zur_type_system_t* type_system)
{
    if (!type_system) return;
    if (Published(type_system)) {
        zur_log_error("[%s] refusing to mutate a published type system", __func__);
        return;
    }
    for (unsigned i = 0; i < type_system->num_schemas; ++i) {
        zur_schema_t* schema = type_system->schemas[i + 1];
        uint8_t id[ZUR_SCHEMA_ID_SIZE] = {};
        if (schema && schema->num_types > 0 && zur_schema_extract_id(schema, id)) StoreId(schema, id);
    }
}

// Collects the event schema ids in `staged` without touching the schemas, so a failure halfway
// leaves the type system as it was. The stored mode reuses an id that is set and computes the
// rest; the compute mode works each one out anew. Entry i belongs to event schema i, in slot i +
// 1.
bool zur_type_system_stage_event_ids(zur_type_system_t* type_system, int mode,
                                     zur_staged_schema_ids_t* staged)
{
    if (!type_system || !staged) return false;
    staged->count = type_system->num_schemas;
    for (unsigned i = 0; i < type_system->num_schemas; ++i) {
        const zur_schema_t* schema = type_system->schemas[i + 1];
        if (!schema || schema->num_types == 0) {
            // The zero id marks an entry with nothing to store; the commit step passes over it.
            memset(staged->ids[i], 0, ZUR_SCHEMA_ID_SIZE);
            continue;
        }
        if (mode == ZUR_STAGE_IDS_STORED && !zur_schema_id_is_unset(schema->md5_digest)) {
            memcpy(staged->ids[i], schema->md5_digest, ZUR_SCHEMA_ID_SIZE);
        } else if (mode == ZUR_STAGE_IDS_COMPUTE || mode == ZUR_STAGE_IDS_STORED) {
            if (!zur_schema_extract_id(schema, staged->ids[i])) return false;
        }
    }
    return true;
}

// Second half of the staging: nothing here computes an id. Entries are matched by position, so no
// schema may be added or removed between the two steps; the count check catches a changed number
// but not a replaced schema.
void zur_type_system_commit_event_ids(zur_type_system_t* type_system, const zur_staged_schema_ids_t* staged)
{
    if (!type_system || !staged) return;
    if (staged->count != type_system->num_schemas) {
        zur_log_error(
            "[%s] refusing to commit a staged vector whose cardinality does not match the type system",
            __func__);
        return;
    }
    for (unsigned i = 0; i < type_system->num_schemas; ++i) {
        zur_schema_t* schema = type_system->schemas[i + 1];
        if (schema && !zur_schema_id_is_unset(staged->ids[i])) StoreId(schema, staged->ids[i]);
    }
}

// Prepares a schema for use in this type system. The link to the built-in schema is set before the
// fields are adjusted. A frozen schema is refused because both steps write to it. It stops at the
// first type that fails, and the types before it stay adjusted.
bool zur_type_system_adjust_type_references(zur_type_system_t* type_system, zur_schema_t* schema)
{
    if (!type_system || !schema) return false;
    if (schema->frozen) {
        zur_log_error("[%s] refusing to adjust references of frozen schema '%s'", __func__,
                      schema->name ? schema->name : "<undefined>");
        return false;
    }
    schema->next = type_system->schemas[0];
    for (unsigned i = 0; i < schema->num_types; ++i) {
        if (!zur_schema_adjust_field_type_references(schema, schema->types[i])) return false;
    }
    return true;
}
