/*
 * Builds, decodes, edits and serializes the schema that lays out counters in one block of values.
 * A schema starts empty in zur_create_counters_schema or is filled from JSON by
 * CountersSchemaFromJson, where the loading functions all end. Functions that add groups or
 * counters first check the frozen flag, then refresh schema->size and drop the cached id. Offsets
 * are assigned in a separate pass, zur_counters_schema_update_counter_offsets, which decoding runs
 * for itself. JSON output, printing and the id calculation all start from JsonifyCountersSchema,
 * so what it writes decides the id.
 */
#include "data/zur_counters_schema.h"

#include <errno.h>
#include <stdlib.h>
#include <string.h>

#include <string>

#include "common/zur_convert.h"
#include "common/zur_json.h"
#include "common/zur_log.h"
#include "common/zur_md5.h"
#include "data/zur_counter_info_json.h"
#include "data/zur_schema.h"
#include "data/zur_schema_json.h"

namespace {

// Written into the JSON produced here and compared with the version found in JSON being decoded.
constexpr const char kVersion[] = "1.5.0";
// The shape decoding expects: a version string and an array of counter groups.
const char kTemplate[] = "{\"version\" : \"\", \"counter_groups\" : []}";

bool RefuseFrozen(const zur_counters_schema_t* schema, const char* operation)
{
    // True means the caller must stop and change nothing; the refusal has already been logged
    // under the name of the operation.
    if (!schema->frozen) return false;
    zur_log_error("[%s] refusing to mutate frozen counters schema", operation);
    return true;
}

uint32_t ValueSize(const zur_counter_info_t* counter)
{
    if (counter->data_type == ZUR_DATA_TYPE_UINT128 || counter->data_type == ZUR_DATA_TYPE_INT128) return 16;
    if (counter->data_type == ZUR_DATA_TYPE_STRING) return counter->length;
    // A length of 0 on a fixed 64-bit type means the usual 8 bytes. Any other length is taken at
    // its word, which is where this can differ from SummedSize.
    return counter->length ? counter->length : 8;
}

// Value size as the size sum counts it (8 for every fixed 64-bit type).
uint32_t SummedSize(const zur_counter_info_t* counter)
{
    if (counter->data_type == ZUR_DATA_TYPE_UINT128 || counter->data_type == ZUR_DATA_TYPE_INT128) return 16;
    if (counter->data_type == ZUR_DATA_TYPE_STRING) return counter->length;
    return 8;
}

// Offsets advance by a 64-bit counter's length while the values size counts
// 8 for it; a decoded length other than 0 or 8 would put values outside the
// block.
bool LengthsAgree(const zur_counters_schema_t* schema)
{
    // Kept in 64 bits so that the sum cannot wrap before it is compared with the 32-bit limit.
    uint64_t total = 0;
    for (uint32_t g = 0; g < schema->num_groups; ++g) {
        const zur_counter_group_t* group = schema->groups[g];
        for (uint32_t c = 0; c < group->num_counters; ++c) {
            const zur_counter_info_t* counter = group->counters[c];
            // For a 64-bit counter, length 0 gives 8 on both sides and passes, while length 4
            // gives 4 against 8 and is refused. Strings and 128-bit types agree by construction.
            if (ValueSize(counter) != SummedSize(counter)) {
                zur_log_error("counter '%s' has length %u; a 64-bit value takes 8 bytes",
                              counter->name ? counter->name : "", counter->length);
                return false;
            }
            total += ValueSize(counter);
        }
    }
    // Offsets and the schema size are 32-bit. Two strings of 3,000,000,000 bytes add up to
    // 6,000,000,000, above the limit of 4,294,967,295, and the schema is refused.
    if (total > UINT32_MAX) {
        zur_log_error("counters of %lu bytes do not fit a counters block", static_cast<unsigned long>(total));
        return false;
    }
    return true;
}

bool IsMember(const zur_counters_schema_t* schema, const zur_counter_group_t* group)
{
    for (uint32_t i = 0; i < schema->num_groups; ++i) {
        // Compares pointers, so a different group with equal contents is not a member.
        if (schema->groups[i] == group) return true;
    }
    return false;
}

} // namespace

namespace zur::data {

std::optional<Json> JsonifyCountersSchema(const zur_counters_schema_t& schema)
{
    Json object = Json::object();
    object["title"] = "Telvane performance counters collector";
    object["version"] = kVersion;
    Json groups = Json::array();
    for (uint32_t i = 0; i < schema.num_groups; ++i) {
        // A null group is treated like one that fails to convert: the whole schema then has no
        // JSON, rather than JSON with a group left out.
        std::optional<Json> group =
            schema.groups[i] ? JsonifyCounterGroup(*schema.groups[i]) : std::optional<Json>();
        if (!group) {
            zur_log_error("Failed to JSONify counter group #%d", static_cast<int>(i));
            return std::nullopt;
        }
        groups.push_back(std::move(*group));
    }
    object["counter_groups"] = std::move(groups);
    return object;
}

zur_counters_schema_t* CountersSchemaFromJson(const Json& value, zur_provider_counter_set_t* counter_set)
{
    // Parsed once, on the first call, and shared by later ones.
    static const Json kPattern = zur::json::Parse(kTemplate);
    // Must come before the reads below, which take the version as a string and counter_groups as
    // an array without testing them again.
    if (!zur::json::MatchesTemplate(value, kPattern)) {
        zur_log_warning("JSON does not match schema '%s'", kTemplate);
        return nullptr;
    }
    const std::string version = value["version"].get<std::string>();
    if (!zur_version_strings_are_compatible(version.c_str(), kVersion)) {
        zur_log_error("Version '%s' of parsing schema is incompatible with current schema version '%s'",
                      version.c_str(), kVersion);
    }
    zur_counters_schema_t* schema = zur_create_counters_schema();
    if (!schema) {
        zur_log_error("Failed to allocate schema object: %s", strerror(errno));
        return nullptr;
    }
    const Json& groups = value["counter_groups"];
    if (!groups.empty()) {
        // Sized for every group in the JSON, though filtering may leave slots at the end unused.
        // With no groups in the JSON the array stays null, which the destroy function accepts.
        schema->groups = static_cast<zur_counter_group_t**>(calloc(groups.size(), sizeof(void*)));
        if (!schema->groups) {
            zur_log_error("Failed to allocate counter groups array: %s", strerror(errno));
            zur_destroy_counters_schema(schema);
            return nullptr;
        }
    }
    for (size_t i = 0; i < groups.size(); ++i) {
        zur_counter_group_t* group = CounterGroupFromJson(groups[i], counter_set);
        if (!group) {
            zur_log_error("Failed to decode counter group from JSON");
            zur_destroy_counters_schema(schema);
            return nullptr;
        }
        // Only a filtered decode drops empty groups; without a counter set, a group that has no
        // counters is kept.
        if (counter_set && group->num_counters == 0) {
            zur_log_debug("No counters found in the counter group after filtering by counter set");
            zur_free_counter_group(group);
            continue;
        }
        // num_groups counts only the groups stored so far, so kept groups stay packed from slot 0
        // and destroying the schema after a later failure frees exactly those. If 2 of 5 groups
        // are dropped, slots 0 to 2 are in use.
        schema->groups[schema->num_groups++] = group;
    }
    // The lengths are checked first, because the offset pass trusts each counter's length and
    // would cap an offset that outgrew 32 bits. The size comes last, once the counters are known
    // to be acceptable.
    if (!LengthsAgree(schema) || !zur_counters_schema_update_counter_offsets(schema)) {
        zur_log_error("Failed to compute counter offsets while decoding counters schema");
        zur_destroy_counters_schema(schema);
        return nullptr;
    }
    schema->size = zur_counters_schema_size_of_counters(schema);
    return schema;
}

} // namespace zur::data

using zur::data::Json;

zur_counters_schema_t* zur_create_counters_schema(void)
{
    // Zeroed memory is a valid empty schema: no groups, no provider name, not frozen and no valid
    // cached id. The caller releases it with zur_destroy_counters_schema.
    return static_cast<zur_counters_schema_t*>(calloc(1, sizeof(zur_counters_schema_t)));
}

void zur_destroy_counters_schema(zur_counters_schema_t* schema)
{
    // The schema owns its groups, the array that holds them and the provider name, so none of
    // these may be used after this call. Null is accepted and does nothing.
    if (!schema) return;
    for (uint32_t i = 0; i < schema->num_groups; ++i)
        zur_destroy_counter_group(schema->groups[i]);
    free(schema->groups);
    free(schema->provider_name);
    free(schema);
}

bool zur_counters_schema_set_provider_name(zur_counters_schema_t* schema, const char* name)
{
    if (!schema) return false;
    if (RefuseFrozen(schema, __func__)) return false;
    // A null or empty name clears the stored one, after which
    // zur_counters_schema_resolve_provider_name goes by the groups.
    if (!name || !name[0]) {
        free(schema->provider_name);
        schema->provider_name = nullptr;
        return true;
    }
    // Copied before the old name is freed, so a failed copy leaves the old name in place, and
    // passing the schema's own current name works. The cached id is left alone because
    // JsonifyCountersSchema does not write this field.
    char* copy = strdup(name);
    if (!copy) {
        zur_log_error("zur_counters_schema_set_provider_name: failed to duplicate '%s'", name);
        return false;
    }
    free(schema->provider_name);
    schema->provider_name = copy;
    return true;
}

const char* zur_counters_schema_resolve_provider_name(const zur_counters_schema_t* schema)
{
    // The result points into the schema, into one of its groups or at a constant, so the caller
    // must not free it and must not keep it past a change to its holder.
    if (!schema) return "counters";
    if (schema->provider_name && schema->provider_name[0]) return schema->provider_name;
    const char* common = nullptr;
    for (uint32_t i = 0; i < schema->num_groups; ++i) {
        const zur_counter_group_t* group = schema->groups[i];
        const char* name = group ? group->provider_name : nullptr;
        // Groups have to be unanimous. Two groups both named "a" give "a"; "a" with "b", or "a"
        // with an unnamed group, gives "counters", and so does a schema without groups.
        if (!name || !name[0]) return "counters";
        if (common && strcmp(common, name) != 0) return "counters";
        common = name;
    }
    return common ? common : "counters";
}

void zur_counters_schema_invalidate_cached_id(zur_counters_schema_t* schema)
{
    if (!schema) return;
    // Clears the bytes as well as the flag, so no old id is left to be read. Code that changes
    // what the schema's JSON contains has to call this.
    memset(schema->schema_id, 0, sizeof(schema->schema_id));
    schema->schema_id_valid = false;
}

uint32_t zur_counters_schema_size_of_counters(const zur_counters_schema_t* schema)
{
    if (!schema) return 0;
    // Adds up one set of values per group; num_counter_sets is logged but not multiplied in. A
    // UINT64, a UINT128 and a 32-byte string come to 8 + 16 + 32 = 56.
    uint64_t size = 0;
    for (uint32_t g = 0; g < schema->num_groups; ++g) {
        const zur_counter_group_t* group = schema->groups[g];
        if (!group) continue;
        zur_log_debug("%s group %s has %d counter sets", __func__, group->name ? group->name : "",
                      static_cast<int>(group->num_counter_sets));
        for (uint32_t c = 0; c < group->num_counters; ++c) {
            if (group->counters[c]) size += SummedSize(group->counters[c]);
        }
    }
    // A sum too large for 32 bits is capped at UINT32_MAX instead of wrapping to a small number.
    const uint32_t result = size > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(size);
    zur_log_debug("%s returning %d d", __func__, static_cast<int>(result));
    return result;
}

bool zur_counters_schema_append_group(zur_counters_schema_t* schema, zur_counter_group_t* group)
{
    // On success the schema takes ownership of the group and will destroy it. On false the group
    // stays with the caller, which is why zur_counters_schema_add_counter frees it there. Counter
    // offsets are not assigned here.
    if (!schema || !group) return false;
    if (RefuseFrozen(schema, __func__)) return false;
    // A group listed twice would be destroyed twice along with the schema and would have its
    // counters counted twice.
    if (IsMember(schema, group)) {
        zur_log_error("Counter group is already present in this schema; refusing duplicate append");
        return false;
    }
    const uint32_t count = schema->num_groups + 1;
    // The result goes into a local first: when realloc fails the old array is still valid, and the
    // schema keeps it with its count unchanged.
    auto* groups = static_cast<zur_counter_group_t**>(realloc(schema->groups, count * sizeof(void*)));
    if (!groups) {
        zur_log_error("Failed allocating memory for %d's group: %s", static_cast<int>(count),
                      strerror(errno));
        return false;
    }
    groups[schema->num_groups] = group;
    schema->groups = groups;
    schema->num_groups = count;
    schema->size = zur_counters_schema_size_of_counters(schema);
    zur_counters_schema_invalidate_cached_id(schema);
    return true;
}

size_t zur_counters_schema_number_of_counters(const zur_counters_schema_t* schema)
{
    if (!schema) return 0;
    size_t total = 0;
    for (uint32_t g = 0; g < schema->num_groups; ++g) {
        const zur_counter_group_t* group = schema->groups[g];
        // Meant for schemas with one set per group. Any other set count gives 0 for the whole
        // schema, the same result as for null or for a schema without counters;
        // zur_counters_schema_total_number_of_counters handles several sets.
        if (group->num_counter_sets != 1) {
            zur_log_error("[%s] num_counter_sets should be 1, not %d", __func__,
                          static_cast<int>(group->num_counter_sets));
            return 0;
        }
        total += group->num_counters;
    }
    return total;
}

size_t zur_counters_schema_total_number_of_counters(const zur_counters_schema_t* schema)
{
    if (!schema) return 0;
    size_t total = 0;
    for (uint32_t g = 0; g < schema->num_groups; ++g) {
        // Counts each counter once per set: 4 sets of 3 counters and 1 set of 5 give 12 + 5 = 17.
        // The cast comes before the multiplication so that it is done in size_t.
        total += static_cast<size_t>(schema->groups[g]->num_counter_sets) * schema->groups[g]->num_counters;
    }
    return total;
}

json_value_t* zur_counters_schema_jsonify(const zur_counters_schema_t* schema)
{
    if (!schema) return nullptr;
    // Exceptions from building the document end here and become null, the same result as for a
    // group that cannot be converted.
    try {
        std::optional<Json> json = zur::data::JsonifyCountersSchema(*schema);
        return json ? zur::json::NewValue(std::move(*json)) : nullptr;
    } catch (...) {
        zur_log_error("[%s] json_value_init_object() failed", __func__);
        return nullptr;
    }
}

char* zur_counters_schema_serialize(const zur_counters_schema_t* schema)
{
    if (!schema) return nullptr;
    try {
        std::optional<Json> json = zur::data::JsonifyCountersSchema(*schema);
        if (!json) {
            zur_log_error("Failed to JSONify counters schemaector schema");
            return nullptr;
        }
        // The caller owns the returned text and releases it with json_free_serialized_string, as
        // zur_counters_schema_print does.
        char* text = zur::json::SerializeToCString(*json, zur::json::WriteOptions{});
        if (!text) zur_log_error("Failed to serialize JSON counters schemaector schema");
        return text;
    } catch (...) {
        zur_log_error("Failed to serialize JSON counters schemaector schema");
        return nullptr;
    }
}

void zur_counters_schema_print(const zur_counters_schema_t* schema, FILE* stream)
{
    if (!stream) return;
    char* text = zur_counters_schema_serialize(schema);
    // Covers a null schema too, since serializing one gives null; nothing is written in either
    // case.
    if (!text) return;
    fprintf(stream, "%s\n", text);
    fflush(stream);
    json_free_serialized_string(text);
}

bool zur_counters_schema_update_counter_offsets(zur_counters_schema_t* schema)
{
    if (!schema) return false;
    if (RefuseFrozen(schema, __func__)) return false;
    for (uint32_t g = 0; g < schema->num_groups; ++g) {
        const zur_counter_group_t* group = schema->groups[g];
        for (uint32_t c = 0; c < group->num_counters; ++c) {
            const zur_counter_info_t* counter = group->counters[c];
            // Checked over the whole schema before any offset is written, so a refusal leaves the
            // existing offsets as they were. A string of length 0 would take no room and share its
            // offset with the counter after it.
            if (counter->data_type == ZUR_DATA_TYPE_STRING && counter->length == 0) {
                zur_log_error("[%s] Fail: received 0 length string counter %s", __func__,
                              counter->name ? counter->name : "");
                return false;
            }
        }
    }
    // Offsets run on across groups without restarting and without padding. A UINT64, a UINT128, a
    // 5-byte string and another UINT64 get 0, 8, 24 and 29, so readers cannot count on alignment.
    uint64_t sum = 0;
    bool changed = false;
    for (uint32_t g = 0; g < schema->num_groups; ++g) {
        zur_counter_group_t* group = schema->groups[g];
        for (uint32_t c = 0; c < group->num_counters; ++c) {
            zur_counter_info_t* counter = group->counters[c];
            const uint32_t offset = sum > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(sum);
            if (counter->offset != offset) {
                counter->offset = offset;
                changed = true;
            }
            sum += ValueSize(counter);
            zur_log_debug("[schema] Set up counter %s  size=%d  offset=%d",
                          counter->name ? counter->name : "", static_cast<int>(ValueSize(counter)),
                          static_cast<int>(counter->offset));
        }
    }
    // A second run over unchanged counters finds each offset already right and keeps the cached
    // id.
    if (changed) zur_counters_schema_invalidate_cached_id(schema);
    return true;
}

zur_counters_schema_t* zur_counters_schema_from_json_filtered_by_cset(const json_value_t* value,
                                                                      zur_provider_counter_set_t* counter_set)
{
    if (!value) return nullptr;
    try {
        // A null counter_set means no filtering, which zur_counters_schema_from_json relies on.
        // Exceptions raised while decoding come back as null.
        return zur::data::CountersSchemaFromJson(value->document, counter_set);
    } catch (...) {
        return nullptr;
    }
}

zur_counters_schema_t* zur_counters_schema_from_json(const json_value_t* value)
{
    return zur_counters_schema_from_json_filtered_by_cset(value, nullptr);
}

zur_counters_schema_t* zur_counters_schema_deserialize(const char* text)
{
    if (!text) return nullptr;
    try {
        // Text that does not parse is reported here, apart from JSON that parses but is not a
        // schema, which CountersSchemaFromJson reports.
        std::optional<Json> value = zur::json::TryParse(text);
        if (!value) {
            zur_log_error("Failed parsing counters schema JSON from string");
            return nullptr;
        }
        return zur::data::CountersSchemaFromJson(*value, nullptr);
    } catch (...) {
        return nullptr;
    }
}

zur_counters_schema_t* zur_counters_schema_load_filtered_by_cset(const char* path,
                                                                 zur_provider_counter_set_t* counter_set)
{
    if (!path) return nullptr;
    try {
        std::string error;
        std::optional<Json> value = zur::json::TryParseFile(path, &error);
        if (!value) {
            zur_log_error("Failed reading counters schema JSON from file '%s': %s", path,
                          errno ? strerror(errno) : error.c_str());
            return nullptr;
        }
        // The parsed document is local and goes away on return, while the schema belongs to the
        // caller, who destroys it.
        zur_counters_schema_t* schema = zur::data::CountersSchemaFromJson(*value, counter_set);
        if (!schema) zur_log_error("Failed to parse JSON into counters schema for file '%s'.", path);
        return schema;
    } catch (...) {
        return nullptr;
    }
}

zur_counters_schema_t* zur_counters_schema_load(const char* path)
{
    return zur_counters_schema_load_filtered_by_cset(path, nullptr);
}

zur_counters_schema_t* zur_counters_load_schema_from_dir(const uint8_t* id, const char* folder)
{
    // An unset id names no schema, so it is refused before a path is built from it.
    if (!id || zur_schema_id_is_unset(id) || !folder) return nullptr;
    char text[ZUR_SCHEMA_ID_STRING_SIZE];
    zur_schema_id_to_schema_string(id, text);
    char* path = nullptr;
    // The file name is built from the text form of the id, as schema_ followed by that text and
    // .json. asprintf allocates the path, which is freed below whether or not loading succeeds.
    if (asprintf(&path, "%s/schema_%s.json", folder, text) < 0) {
        zur_log_error("asprintf failed");
        return nullptr;
    }
    zur_log_debug("opening counters schema: %s\n", path);
    zur_counters_schema_t* schema = zur_counters_schema_load(path);
    if (!schema) zur_log_debug("Failed to load counters schema from file: %s", path);
    free(path);
    return schema;
}

zur_counter_info_t* zur_counters_schema_get_counter_by_name(const zur_counters_schema_t* schema,
                                                            const char* name)
{
    if (!schema || !name) return nullptr;
    for (uint32_t g = 0; g < schema->num_groups; ++g) {
        const zur_counter_group_t* group = schema->groups[g];
        for (uint32_t c = 0; c < group->num_counters; ++c) {
            zur_counter_info_t* counter = group->counters[c];
            // The first match in group order wins, so a name repeated in a later group is not
            // reached. The counter returned still belongs to the schema and must not be freed.
            if (counter && counter->name && strcmp(counter->name, name) == 0) return counter;
        }
    }
    return nullptr;
}

bool zur_counters_schema_add_counter(zur_counters_schema_t* schema, const zur_counter_info_t* counters,
                                     size_t count, const char* group_name)
{
    if (!schema || !counters || count == 0) return false;
    if (RefuseFrozen(schema, __func__)) return false;
    // group_name matters only here, when the schema has no group yet. Otherwise the counters go
    // into the first group, whatever it is called.
    if (schema->num_groups == 0) {
        zur_counter_group_t* group = zur_create_counter_group_no_provider(group_name, "");
        if (!group) {
            zur_log_error("Failed to create default counter group");
            return false;
        }
        if (!zur_counters_schema_append_group(schema, group)) {
            zur_log_error("Failed to append default counter group to schema");
            // The append did not take ownership, so the new group has to be released here.
            zur_free_counter_group(group);
            return false;
        }
    }
    zur_counter_group_t* group = schema->groups[0];
    for (size_t i = 0; i < count; ++i) {
        if (!zur_add_counter_to_group(group, &counters[i])) {
            zur_log_error("Failed to add counter %zu to group", i);
            return false;
        }
    }
    // Refreshed once after the loop, since both depend on the full set of counters. Offsets are
    // not assigned here; zur_counters_schema_update_counter_offsets does that.
    schema->size = zur_counters_schema_size_of_counters(schema);
    zur_counters_schema_invalidate_cached_id(schema);
    return true;
}

bool zur_counters_schema_add_counter_to_group(zur_counters_schema_t* schema, zur_counter_group_t* group,
                                              const zur_counter_info_t* counter)
{
    if (!schema || !group || !counter) return false;
    if (RefuseFrozen(schema, "zur_counters_schema_add_counter_to_group")) return false;
    // The size and cached id refreshed below are those of this schema. If the group belonged to
    // another one, that schema would be left with an outdated size and id.
    if (!IsMember(schema, group)) {
        zur_log_error("[%s] group is not a member of this counters schema; refusing", __func__);
        return false;
    }
    if (!zur_add_counter_to_group(group, counter)) return false;
    schema->size = zur_counters_schema_size_of_counters(schema);
    zur_counters_schema_invalidate_cached_id(schema);
    return true;
}

bool zur_calc_counters_schema_id(uint8_t* out_id, const zur_counters_schema_t* schema)
{
    if (!out_id || !schema) return false;
    try {
        // The id is computed from the JSON form, so two schemas with the same JSON get the same
        // id. It goes only to out_id; the cached schema_id and its flag are not touched.
        std::optional<Json> json = zur::data::JsonifyCountersSchema(*schema);
        return json && zur::data::JsonSchemaId(*json, out_id);
    } catch (...) {
        return false;
    }
}
