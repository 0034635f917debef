/*
 * Converts types, schemas and type systems to JSON and back, and renders raw records as JSON by
 * walking their type definitions. Decoding works from the inside out: fields into types, types
 * into a schema, schemas into a type system, with field offsets checked once a schema's types are
 * known and type pointers set after that. An optional field set can drop types and fields on the
 * way, and a skipped flag tells such a result from an error. Schema ids are MD5 digests of either
 * canonical JSON or the exact input text. The functions inside the namespace may throw; the
 * exported ones at the end check their arguments and turn failures into null, false or -1.
 */
#include "data/zur_schema_json.h"

#include <errno.h>
#include <math.h>
#include <stdlib.h>
#include <string.h>

#include <string>

#include "common/zur_convert.h"
#include "common/zur_env.h"
#include "common/zur_json.h"
#include "common/zur_log.h"
#include "common/zur_md5.h"
#include "data/zur_provider_sets.h"

namespace zur::data {

namespace {

using zur::json::Document;

// Written into the schema JSON and hashed with it, so raising it changes the id computed for each
// schema. Event schemas being read are checked against it for compatibility.
constexpr const char kSchemaVersion[] = "1.5.0";
// The lowest envelope version TypeSystemFromJson accepts; it sets no upper limit.
constexpr const char kMinTypeSystemVersion[] = "1.4.0";
// The largest value that num_fields, a uint16_t, can hold.
constexpr size_t kMaxFields = 65535;
// A type nested deeper than this in a record is taken as a reference cycle.
constexpr int kMaxRecordNesting = 64;

// The expected shape of a field definition. array_length is absent because it is optional, and
// FieldFromJson looks it up separately.
const char kFieldTemplate[] =
    "{\"field_name\" : \"\", \"description\" : \"\", \"type_size\" : 0, \"offset\" : 0, "
    "\"type_name\" : \"\", \"counting_mode\" : \"\", \"index\" : 0}";
// Tried when the first form does not match, so definitions without an index still load, with index
// 0.
const char kFieldTemplateNoIndex[] = "{\"field_name\" : \"\", \"description\" : \"\", \"type_size\" : 0, "
                                     "\"offset\" : 0, \"type_name\" : \"\", \"counting_mode\" : \"\"}";
const char kTypeTemplate[] = "{\"name\" : \"\", \"size\" : 0, \"fields\" : []}";
const char kSchemaTemplate[] =
    "{\"zur_version\" : \"\", \"provider_name\" : \"\", \"provider_version\" : \"\", \"types\" : []}";

// Picks the parsed form by the address of the array, not by its text, so callers must pass one of
// the four constants. Anything else would get the schema template.
const Document& Template(const char* text)
{
    // Parsed once; the templates are constants.
    static const Document field = zur::json::Parse(kFieldTemplate);
    static const Document field_no_index = zur::json::Parse(kFieldTemplateNoIndex);
    static const Document type = zur::json::Parse(kTypeTemplate);
    static const Document schema = zur::json::Parse(kSchemaTemplate);
    if (text == kFieldTemplate) return field;
    if (text == kFieldTemplateNoIndex) return field_no_index;
    if (text == kTypeTemplate) return type;
    return schema;
}

// A double holds integers exactly up to 2^53; larger sizes or offsets are rounded.
double Number(uint64_t value)
{
    return static_cast<double>(value);
}

// JSON numbers are doubles; out-of-range values clamp so that the bounds
// checks refuse them.
uint64_t ToU64(const Document& value)
{
    if (!value.is_number()) return 0;
    const double d = value.get<double>();
    // Written as a negation so that NaN is caught too. A negative size thus becomes 0, which
    // TypeFromJson then refuses.
    if (!(d > 0)) return 0;
    // The literal is 2^64. Converting a double of that size or more to uint64_t would be
    // undefined.
    if (d >= 18446744073709551616.0) return UINT64_MAX;
    return static_cast<uint64_t>(d);
}

int64_t ToI64(const Document& value)
{
    if (!value.is_number()) return 0;
    const double d = value.get<double>();
    if (isnan(d)) return 0;
    // As a double this literal rounds up to 2^63, the first value that no longer fits, hence the
    // comparison with equality.
    if (d >= 9223372036854775807.0) return INT64_MAX;
    if (d <= -9223372036854775808.0) return INT64_MIN;
    return static_cast<int64_t>(d);
}

// A missing member and one that is not a string both read as empty text, so callers need no check
// of their own.
std::string Text(const Document& object, const char* key)
{
    const Document* member = zur::json::Member(object, key);
    return member && member->is_string() ? member->get<std::string>() : std::string();
}

char* CopyText(const std::string& text)
{
    return strdup(text.c_str());
}

// Hashes the bytes as given, so a different space or line break gives a different id.
bool Md5OfText(const std::string& text, uint8_t* out_id)
{
    if (!out_id) return false;
    zur_MD5(text.data(), text.size(), out_id);
    return true;
}

// The size a field's type name resolves to in `schema` (its own types
// first, then the built-in types), as finalizing would resolve it; 0 when
// unknown. `self` is set when the name resolves to `type` itself.
uint64_t ResolvedSize(const zur_schema_t* schema, const zur_type_definition_t* type, const char* name,
                      bool* self)
{
    *self = false;
    // Own types come first, in the same order in which zur_schema_find_type_definition searches,
    // so the check measures the type that will later be used.
    if (schema) {
        for (unsigned i = 0; i < schema->num_types; ++i) {
            const zur_type_definition_t* t = schema->types[i];
            if (t && t->name && strcmp(t->name, name) == 0) {
                *self = t == type;
                // The size the document declares for that type, not a sum over its fields.
                return t->size;
            }
        }
    }
    return zur_builtin_type_size(zur_builtin_type_from_name(name));
}

// Offsets and sizes come from outside: every field must lie inside the
// record, or readers of the record would read past it.
bool FieldsFitType(const zur_schema_t* schema, const zur_type_definition_t* type)
{
    for (uint16_t i = 0; i < type->num_fields; ++i) {
        const zur_type_field_definition_t* field = type->fields[i];
        bool self = false;
        uint64_t element = ResolvedSize(schema, type, field->type_name, &self);
        // The bounds check alone would miss this: a type holding itself at offset 0 fits exactly
        // into its own size, yet rendering it would recurse.
        if (self) {
            zur_log_error("type '%s' field '%s' refers to its own type", type->name, field->field_name);
            return false;
        }
        // Takes the larger of the real and the declared size, because array elements are spaced by
        // type_size but read by their resolved type. An 8-byte type declared as 4 bytes with
        // array_length 3 is checked as 24 bytes.
        if (field->type_size > element) element = field->type_size;
        const uint64_t count = field->array_length > 1 ? field->array_length : 1;
        uint64_t bytes = 0;
        uint64_t end = 0;
        // Sums that wrap must be refused: an offset clamped to UINT64_MAX plus 8 bytes would come
        // out as 7 and seem to fit.
        if (__builtin_mul_overflow(element, count, &bytes) ||
            __builtin_add_overflow(field->offset, bytes, &end) || end > type->size) {
            zur_log_error("type '%s' field '%s' at offset %lu with %lu bytes passes the type size %lu",
                          type->name, field->field_name, static_cast<unsigned long>(field->offset),
                          static_cast<unsigned long>(bytes), static_cast<unsigned long>(type->size));
            return false;
        }
    }
    return true;
}

// Makes a type with capacity empty slots and num_fields at 0; the caller appends and counts. The
// size is taken from the document and is not derived from the fields.
zur_type_definition_t* NewType(const std::string& name, uint64_t size, size_t capacity)
{
    auto* type = static_cast<zur_type_definition_t*>(calloc(1, sizeof(zur_type_definition_t)));
    if (!type) return nullptr;
    type->name = CopyText(name);
    type->fields = static_cast<zur_type_field_definition_t**>(calloc(capacity ? capacity : 1, sizeof(void*)));
    if (!type->name || !type->fields) {
        zur_destroy_type_definition(type);
        return nullptr;
    }
    type->size = size;
    return type;
}

} // namespace

// The variable is read on the first call and kept, so later changes to the environment have no
// effect in this process. It is on by default.
bool ConvertGuidToHexString()
{
    static const bool on = zur_getenv_bool("ZUR_CONVERT_GUID_TO_HEX_STRING", true);
    return on;
}

// Hashes the canonical text of the value, so the spacing of the text it was parsed from does not
// matter.
bool JsonSchemaId(const Json& value, uint8_t* out_id)
{
    try {
        return Md5OfText(zur::json::CanonicalText(value), out_id);
    } catch (const std::exception& e) {
        zur_log_error("[ts] failed to compute schema id: %s", e.what());
        return false;
    }
}

// Gives nothing when counting_mode is outside the enum, which in turn fails the type and schema
// around it. The keys and values written here feed the schema id.
std::optional<Json> JsonifyField(const zur_type_field_definition_t& field)
{
    const char* mode = zur_value_type_string(field.counting_mode);
    if (!mode) return std::nullopt;
    Json object = Json::object();
    object["field_name"] = field.field_name ? field.field_name : "";
    object["description"] = field.description ? field.description : "";
    object["type_name"] = field.type_name ? field.type_name : "";
    object["counting_mode"] = mode;
    // Written only for real arrays; FieldFromJson reads a missing key as 1. Adding it for scalars
    // would change the ids of existing schemas.
    if (field.array_length >= 2) object["array_length"] = Number(field.array_length);
    object["offset"] = Number(field.offset);
    object["type_size"] = Number(field.type_size);
    object["index"] = static_cast<double>(field.index);
    return object;
}

// One field that cannot be converted fails the whole type, so a partial type is not mistaken for a
// complete one.
std::optional<Json> JsonifyType(const zur_type_definition_t& type)
{
    Json object = Json::object();
    object["name"] = type.name ? type.name : "";
    object["size"] = Number(type.size);
    Json fields = Json::array();
    for (uint16_t i = 0; i < type.num_fields; ++i) {
        if (!type.fields[i]) return std::nullopt;
        std::optional<Json> field = JsonifyField(*type.fields[i]);
        if (!field) return std::nullopt;
        fields.push_back(std::move(*field));
    }
    object["fields"] = std::move(fields);
    return object;
}

// This object is what zur_schema_extract_id hashes, so each key added, dropped or renamed here
// changes the ids. A schema without types or without a name has no JSON form.
std::optional<Json> JsonifySchema(const zur_schema_t& schema)
{
    if (schema.num_types == 0 || !schema.name) return std::nullopt;
    Json object = Json::object();
    object["title"] = "Telvane schema";
    object["zur_version"] = kSchemaVersion;
    object["provider_name"] = schema.name;
    object["provider_version"] = zur_version_to_string(schema.version);
    Json types = Json::array();
    for (unsigned i = 0; i < schema.num_types; ++i) {
        if (!schema.types[i]) return std::nullopt;
        std::optional<Json> type = JsonifyType(*schema.types[i]);
        if (!type) return std::nullopt;
        (*type)["type_index"] = static_cast<double>(i);
        types.push_back(std::move(*type));
    }
    object["types"] = std::move(types);
    return object;
}

// Needs a counters schema that can be serialized. Event schemas that have no JSON form, such as
// empty ones, are left out without failing the call.
std::optional<Json> JsonifyTypeSystem(const zur_type_system_t& type_system)
{
    Json object = Json::object();
    object["name"] = "Telvane type system";
    object["version"] = kSchemaVersion;
    const zur_counters_schema_t* counters = type_system.counters_schema;
    if (counters && counters->provider_name && counters->provider_name[0]) {
        object["provider_name"] = counters->provider_name;
    }
    std::optional<Json> counters_json = counters ? JsonifyCountersSchema(*counters) : std::nullopt;
    if (!counters_json) {
        zur_log_error("[ts] failed to serialize counters schema");
        return std::nullopt;
    }
    object["counters_schema"] = std::move(*counters_json);
    Json schemas = Json::array();
    for (unsigned i = 0; i < type_system.num_schemas; ++i) {
        // Event schemas start at slot 1; slot 0 holds the schema they are linked to for lookups.
        const zur_schema_t* schema = type_system.schemas[i + 1];
        if (!schema) continue;
        std::optional<Json> json = JsonifySchema(*schema);
        if (json) schemas.push_back(std::move(*json));
    }
    object["schemas"] = std::move(schemas);
    return object;
}

// Offset, size and type name are taken as the document states them. type_definition stays null,
// and the caller must run FieldsFitType before the field is used to read a record.
zur_type_field_definition_t* FieldFromJson(const Json& value)
{
    const bool with_index = zur::json::MatchesTemplate(value, Template(kFieldTemplate));
    if (!with_index && !zur::json::MatchesTemplate(value, Template(kFieldTemplateNoIndex))) {
        zur_log_warning("Field definition JSON does not match schema with or without 'index'.");
        return nullptr;
    }
    auto* field = static_cast<zur_type_field_definition_t*>(calloc(1, sizeof(zur_type_field_definition_t)));
    if (!field) {
        zur_log_error("Failed to allocate field definition: %s", strerror(errno));
        return nullptr;
    }
    const Document* length = zur::json::Member(value, "array_length");
    const uint64_t array_length = length ? ToU64(*length) : 0;
    // A missing, zero or non-numeric length means a scalar.
    field->array_length = array_length == 0 ? 1 : static_cast<uint16_t>(array_length);
    // An unknown mode is stored as -1 and does not fail the decoding, but JsonifyField later
    // refuses such a field.
    field->counting_mode = zur_value_type_from_string(Text(value, "counting_mode").c_str());
    field->field_name = CopyText(Text(value, "field_name"));
    field->description = CopyText(Text(value, "description"));
    field->type_name = CopyText(Text(value, "type_name"));
    field->type_size = ToU64(value["type_size"]);
    field->offset = ToU64(value["offset"]);
    field->index = with_index ? static_cast<int16_t>(ToI64(value["index"])) : 0;
    // Checked once after the three copies, since the destroy call copes with whichever of them are
    // null.
    if (!field->field_name || !field->description || !field->type_name) {
        zur_log_error("Failed to allocate field definition: %s", strerror(errno));
        zur_destroy_type_field_definition(field);
        return nullptr;
    }
    return field;
}

// A null result has two meanings: with *out_skipped at 1 the type was left out, with 0 it was bad.
// SchemaFromJson goes on after the first and gives up after the second.
zur_type_definition_t* TypeFromJson(const Json& value, zur_provider_field_set_t* fset, int* out_skipped)
{
    if (out_skipped) *out_skipped = 0;
    if (!zur::json::MatchesTemplate(value, Template(kTypeTemplate))) {
        zur_log_warning("Type definition JSON does not match schema '%s'", kTypeTemplate);
        return nullptr;
    }
    const std::string name = Text(value, "name");
    // Asked before size and fields are looked at, so an unwanted type with bad contents does not
    // fail the schema.
    if (fset && !zur_provider_field_set_is_type_of_interest(fset, name.c_str())) {
        zur_log_debug("Skipping type definition '%s' as it is not required by the provided field set",
                      name.c_str());
        if (out_skipped) *out_skipped = 1;
        return nullptr;
    }
    const uint64_t size = ToU64(value["size"]);
    // ToU64 turns negative and NaN sizes into 0 as well, so they are refused here too.
    if (size == 0) return nullptr;
    const Document& fields = value["fields"];
    // Without a field set the raw count decides. With one, the fields that remain are counted in
    // the loop, so a longer list may still load.
    if (!fset && fields.size() > kMaxFields) {
        zur_log_error("type '%s' exceeds the maximum of %d fields", name.c_str(),
                      static_cast<int>(kMaxFields));
        return nullptr;
    }
    // Capped at the number of fields the loop can keep, so appending cannot run past the array.
    const size_t capacity = fields.size() < kMaxFields ? fields.size() : kMaxFields;
    zur_type_definition_t* type = NewType(name, size, capacity);
    if (!type) return nullptr;
    for (const Document& element : fields) {
        zur_type_field_definition_t* field = FieldFromJson(element);
        if (!field) {
            zur_destroy_type_definition(type);
            return nullptr;
        }
        if (fset) {
            bool included = false;
            if (!zur_provider_field_set_should_include_field(fset, name.c_str(), field->field_name,
                                                             &included)) {
                zur_log_error("fset query failed for field '%s.%s'", name.c_str(), field->field_name);
                // A question that cannot be answered leaves the field out and does not fail the
                // type.
                included = false;
            }
            if (!included) {
                zur_log_debug("Skipping field '%s.%s' as it is not required by the provided field set",
                              name.c_str(), field->field_name);
                zur_destroy_type_field_definition(field);
                continue;
            }
            if (type->num_fields >= kMaxFields) {
                zur_log_error("type '%s' exceeds the maximum of %d fields", name.c_str(),
                              static_cast<int>(kMaxFields));
                zur_destroy_type_field_definition(field);
                zur_destroy_type_definition(type);
                return nullptr;
            }
        }
        // The type owns the field from here on; until then each exit has to destroy it separately.
        type->fields[type->num_fields++] = field;
    }
    // Set ahead of the check below, so a type left without fields counts as skipped. This also
    // covers an empty fields array when no field set is given.
    if (out_skipped) *out_skipped = 1;
    if (type->num_fields == 0) {
        zur_log_debug("Skipping type definition '%s' as it has no fields after filtering by field set",
                      name.c_str());
        zur_destroy_type_definition(type);
        return nullptr;
    }
    if (out_skipped) *out_skipped = 0;
    return type;
}

// Returns a schema with neither id nor resolved type pointers; the callers supply what they need.
// Null with *out_skipped at 1 means that the field set left nothing over.
zur_schema_t* SchemaFromJson(const Json& value, zur_provider_field_set_t* fset, int* out_skipped)
{
    if (out_skipped) *out_skipped = 0;
    if (!zur::json::MatchesTemplate(value, Template(kSchemaTemplate))) {
        zur_log_info("Not an event schema");
        return nullptr;
    }
    const std::string version = Text(value, "zur_version");
    if (!zur_version_strings_are_compatible(version.c_str(), kSchemaVersion)) {
        zur_log_error("Schema version %s is incompatible with current version %s", version.c_str(),
                      kSchemaVersion);
        return nullptr;
    }
    const std::string name = Text(value, "provider_name");
    zur_schema_t* schema =
        zur_create_schema(name.c_str(), zur_version_from_string(Text(value, "provider_version").c_str()));
    if (!schema) {
        zur_log_error("Failed to initialize '%s' schema: %s", name.c_str(), strerror(errno));
        return nullptr;
    }
    const Document& types = value["types"];
    // As with fields, the raw count is the limit only without a field set; otherwise the kept
    // types are counted in the loop.
    if (!fset && types.size() > ZUR_MAX_TYPES) {
        zur_log_error("[ts] schema '%s' exceeds the maximum of %d types", name.c_str(), ZUR_MAX_TYPES);
        zur_destroy_schema(schema);
        return nullptr;
    }
    for (size_t i = 0; i < types.size(); ++i) {
        int skipped = 0;
        zur_type_definition_t* type = TypeFromJson(types[i], fset, &skipped);
        if (!type) {
            if (skipped) continue;
            zur_log_error("Failed to deserialize type #%zu from JSON array", i);
            zur_destroy_schema(schema);
            return nullptr;
        }
        // Reached only with a field set. The new type is not in the schema yet, so it needs its
        // own destroy call.
        if (schema->num_types >= ZUR_MAX_TYPES) {
            zur_log_error("[ts] schema '%s' exceeds the maximum of %d types", name.c_str(), ZUR_MAX_TYPES);
            zur_destroy_type_definition(type);
            zur_destroy_schema(schema);
            return nullptr;
        }
        schema->types[schema->num_types++] = type;
    }
    // Runs after the loop because a field may name a type that comes later in the array.
    for (unsigned i = 0; i < schema->num_types; ++i) {
        if (!FieldsFitType(schema, schema->types[i])) {
            zur_log_error("Failed to deserialize type #%u from JSON array", i);
            zur_destroy_schema(schema);
            return nullptr;
        }
    }
    // Matters only for the case below: a schema emptied by the field set is skipped, while one
    // that had no types to begin with is returned when there is no field set.
    if (out_skipped) *out_skipped = 1;
    if (fset && schema->num_types == 0) {
        zur_log_debug("No types found in the schema after filtering by field set");
        zur_destroy_schema(schema);
        return nullptr;
    }
    if (out_skipped) *out_skipped = 0;
    return schema;
}

// Accepts two layouts: an envelope with counters_schema, schemas or both, and a bare counters
// schema with counter_groups at the top level. Both need a version. The mixed forms are refused
// because it would be unclear which groups apply.
zur_type_system_t* TypeSystemFromJson(const Json& d)
{
    if (!d.is_object()) {
        zur_log_error("[ts] Failed to deserialize: schema is not a JSON object");
        return nullptr;
    }
    const Document* version = zur::json::Member(d, "version");
    if (!version || !version->is_string()) {
        zur_log_error("[ts] Failed to deserialize: missing Telvane schema version");
        return nullptr;
    }
    const std::string version_text = version->get<std::string>();
    // Compared as packed numbers, so 1.10.0 is not sorted before 1.4.0 as it would be as text.
    if (zur_version_compare(zur_version_from_string(version_text.c_str()),
                            zur_version_from_string(kMinTypeSystemVersion)) < 0) {
        zur_log_error(
            "[ts] Failed to deserialize: schema version %s is incompatible with the deserializer, the "
            "minimal supported schema version is %s",
            version_text.c_str(), kMinTypeSystemVersion);
        return nullptr;
    }
    zur_type_system_t* ts = zur_create_type_system();
    if (!ts) {
        zur_log_error("[ts] Failed to deserialize: unable to create type system object");
        return nullptr;
    }
    // The exit for errors after ts exists: it frees ts with all it has taken over. A null message
    // means the caller has logged already.
    auto fail = [ts](const char* message) -> zur_type_system_t* {
        if (message) zur_log_error("%s", message);
        zur_destroy_type_system(ts);
        return nullptr;
    };
    const Document* counters = zur::json::Member(d, "counters_schema");
    const Document* schemas = zur::json::Member(d, "schemas");
    const Document* groups = zur::json::Member(d, "counter_groups");
    if (counters) {
        zur_counters_schema_t* decoded = CountersSchemaFromJson(*counters, nullptr);
        if (!decoded) return fail("[ts] Failed to deserialize: unable to decode counters schema");
        // The type system owns its counters schema, so the old one is released before the pointer
        // is replaced.
        zur_destroy_counters_schema(ts->counters_schema);
        ts->counters_schema = decoded;
    }
    if (schemas) {
        if (!schemas->is_array())
            return fail("[ts] Failed to deserialize: 'schemas' is present but not an array");
        if (groups)
            return fail("[ts] Failed to deserialize: top-level 'counter_groups' mixed with envelope keys");
        if (schemas->size() > ZUR_MAX_EVENT_SCHEMAS) {
            zur_log_error("[ts] Failed to deserialize: number of schemas %zu exceeds limit %d",
                          schemas->size(), ZUR_MAX_EVENT_SCHEMAS);
            return fail(nullptr);
        }
        for (const Document& element : *schemas) {
            zur_schema_t* schema = SchemaFromJson(element, nullptr, nullptr);
            if (!schema) return fail("[ts] Failed to deserialize: unable to decode type schema");
            // Hashes the element as it stands in the document, not the decoded schema, so keys the
            // decoder ignores still count towards the id.
            if (!JsonSchemaId(element, schema->md5_digest)) {
                zur_log_error("[ts] Failed to deserialize: unable to fill schema '%s' md5 digest",
                              schema->name);
                // Not yet stored in ts, so fail would not free it. After the assignment below,
                // fail does.
                zur_destroy_schema(schema);
                return fail(nullptr);
            }
            zur_schema_id_to_schema_string(schema->md5_digest, schema->schema_id_str);
            // Stored before the references are adjusted, which leaves the cleanup of a failed
            // adjustment to the type system.
            ts->schemas[ts->num_schemas + 1] = schema;
            ts->num_schemas++;
            if (!zur_type_system_adjust_type_references(ts, schema)) {
                zur_log_error("[ts] Failed to deserialize: unable to adjust type fields of schema %s",
                              schema->name);
                return fail(nullptr);
            }
        }
    } else if (groups && counters) {
        return fail("[ts] Failed to deserialize: top-level 'counter_groups' mixed with envelope keys");
    }
    uint8_t id[ZUR_SCHEMA_ID_SIZE] = {};
    bool have_id = false;
    if (schemas || counters) {
        const Document* provider = zur::json::Member(d, "provider_name");
        if (provider && provider->is_string()) {
            const std::string name = provider->get<std::string>();
            // An empty provider name is treated as absent and is not stored.
            if (!name.empty() && !zur_type_system_set_provider_name(ts, name.c_str())) {
                zur_log_error("[ts] Failed to deserialize: unable to store provider name '%s'", name.c_str());
                return fail(nullptr);
            }
        } else if (provider) {
            zur_log_warning(
                "[ts] envelope 'provider_name' is present but not a string; ignoring (attribution "
                "falls back to per-group/\"counters\")");
        }
        // Uses the counters JSON as supplied if there is one, otherwise an id computed from the
        // counters schema that ts already had.
        have_id =
            counters ? JsonSchemaId(*counters, id) : zur_calc_counters_schema_id(id, ts->counters_schema);
    } else {
        if (!groups || !groups->is_array()) {
            return fail("[schema writer] schema was not recognized as either type system or counters schema");
        }
        // In the bare layout the whole document is the counters schema, and the whole document is
        // hashed below.
        zur_counters_schema_t* decoded = CountersSchemaFromJson(d, nullptr);
        if (!decoded) return fail("[ts] Failed to deserialize: unable to decode JSON as counters schema");
        zur_destroy_counters_schema(ts->counters_schema);
        ts->counters_schema = decoded;
        have_id = JsonSchemaId(d, id);
    }
    if (!have_id) return fail("[ts] Failed to deserialize: unable to populate counters schema id");
    // Done last, so schema_id_valid is set on the counters schema that ts finally keeps.
    memcpy(ts->counters_schema->schema_id, id, ZUR_SCHEMA_ID_SIZE);
    ts->counters_schema->schema_id_valid = true;
    return ts;
}

namespace {

// kSerialized hashes the input text byte for byte, so reformatting gives a new id. kAuthored
// hashes the canonical JSON built from the decoded schema, so formatting does not matter.
enum class IdPolicy { kSerialized, kAuthored };

// Adds an event schema or replaces the counters schema, depending on what the text decodes to.
// Returns 0 or -1. *out_index is the event schema's zero-based position, which is one less than
// its slot.
int AddSchemaFromJson(zur_type_system_t* ts, const char* text, uint8_t* out_index, IdPolicy policy)
{
    static const char kName[] = "add_schema_from_json_with_id_policy";
    if (!ts || !text) return -1;
    // The frozen flag of the counters schema stands for the whole type system.
    if (ts->counters_schema && ts->counters_schema->frozen) {
        zur_log_error("[%s] refusing to mutate a published type system", kName);
        return -1;
    }
    if (ts->num_schemas >= ZUR_MAX_EVENT_SCHEMAS) return -1;
    std::optional<Document> value = zur::json::TryParse(text);
    if (!value) {
        zur_log_error("Failed to read schemas as JSON");
        return -1;
    }
    // The kind of document is not known in advance, so both decoders run and one of them is
    // expected to fail. If both succeed, the counters schema wins.
    zur_schema_t* schema = SchemaFromJson(*value, nullptr, nullptr);
    zur_counters_schema_t* counters = CountersSchemaFromJson(*value, nullptr);
    if (!schema && !counters) {
        zur_log_error("Failed to convert schema from JSON to internal memory representation");
        return -1;
    }
    if (counters) {
        // schema may be null here, which the destroy function accepts.
        zur_destroy_schema(schema);
        zur_log_debug("FOUND COUNTERS SCHEMA");
        // Its id follows the policy as an event schema's does: readers that
        // publish the type system take it over.
        const bool have_id = policy == IdPolicy::kSerialized
                                 ? Md5OfText(text, counters->schema_id)
                                 : zur_calc_counters_schema_id(counters->schema_id, counters);
        if (!have_id) {
            zur_log_error("Failed to compute canonical schema id");
            zur_destroy_counters_schema(counters);
            return -1;
        }
        counters->schema_id_valid = true;
        zur_destroy_counters_schema(ts->counters_schema);
        ts->counters_schema = counters;
        // One past the highest event index, so callers can tell that the text was a counters
        // schema.
        if (out_index) *out_index = ZUR_MAX_EVENT_SCHEMAS;
        return 0;
    }
    uint8_t id[ZUR_SCHEMA_ID_SIZE];
    if (policy == IdPolicy::kSerialized) {
        Md5OfText(text, id);
    } else if (!zur_schema_extract_id(schema, id)) {
        zur_log_error("Failed to compute canonical schema id");
        zur_destroy_schema(schema);
        return -1;
    }
    // A schema with the same id is not added twice. The call still succeeds and reports the
    // position of the one already there.
    zur_schema_t* existing = zur_type_system_find_event_schema_by_id(ts, 0, id);
    if (existing) {
        zur_log_debug("Schema already exists");
        for (unsigned i = 0; i < ts->num_schemas; ++i) {
            if (ts->schemas[i + 1] == existing && out_index) *out_index = static_cast<uint8_t>(i);
        }
        zur_destroy_schema(schema);
        return 0;
    }
    zur_log_debug("FOUND EVENTS SCHEMA");
    memcpy(schema->md5_digest, id, ZUR_SCHEMA_ID_SIZE);
    zur_schema_id_to_schema_string(id, schema->schema_id_str);
    // Name lookups that start at this schema then continue in slot 0.
    schema->next = ts->schemas[0];
    const uint8_t index = ts->num_schemas;
    ts->schemas[index + 1] = schema;
    ts->num_schemas++;
    if (!zur_type_system_adjust_type_references(ts, schema)) {
        zur_log_error("Failed to resolve type references for schema '%s'", schema->name ? schema->name : "");
        // Takes the schema out of the type system before destroying it, or the slot would keep a
        // pointer to freed memory.
        ts->schemas[index + 1] = nullptr;
        ts->num_schemas--;
        zur_destroy_schema(schema);
        return -1;
    }
    if (out_index) *out_index = index;
    return 0;
}

// Nothing in means null out, so a definition that cannot be converted and a failed serialization
// look the same to the caller.
char* SerializeText(const std::optional<Json>& value, bool pretty)
{
    if (!value) return nullptr;
    zur::json::WriteOptions options;
    options.pretty = pretty;
    return zur::json::SerializeToCString(*value, options);
}

json_value_t* Wrap(std::optional<Json> value)
{
    if (!value) return nullptr;
    try {
        return zur::json::NewValue(std::move(*value));
    } catch (...) {
        return nullptr;
    }
}

// Reads the little-endian bytes of one value, at most 8 and never more
// than `available`, zero-extended.
uint64_t LoadWord(const uint8_t* bytes, size_t size)
{
    uint64_t word = 0;
    // With size 2 the bytes 34 12 give 0x1234; the bytes not copied stay zero. memcpy is used
    // because packed fields need not be aligned.
    memcpy(&word, bytes, size < 8 ? size : 8);
    return word;
}

// Matches the two spellings exactly, so a name containing Guid in mixed case does not count.
bool HasGuidName(const char* name)
{
    return name && (strstr(name, "guid") || strstr(name, "GUID"));
}

std::string HexWord(uint64_t value)
{
    char text[24];
    // Padded to a fixed width: 255 becomes 0x00000000000000ff, which with its terminator takes 19
    // of the 24 bytes.
    snprintf(text, sizeof(text), "0x%016lx", static_cast<unsigned long>(value));
    return text;
}

// Reads one built-in value from p, which must hold as many bytes as the type is wide. Type ids of
// the same width and signedness share a case. An id not listed gives nothing, and that fails the
// record around it.
std::optional<Json> BuiltinValue(uint32_t type_id, const uint8_t* p, const char* field_name)
{
    const bool guid = HasGuidName(field_name);
    switch (type_id) {
    case 1:
    case 7:
    case 18: return Json(static_cast<double>(p[0]));
    // Signed, so the byte 0xff reads as -1 here and as 255 in the case above.
    case 2:
    case 14: return Json(static_cast<double>(static_cast<int8_t>(p[0])));
    case 3:
    case 15: {
        int16_t v;
        // Copied, not dereferenced, because fields are packed and may lie at odd addresses.
        memcpy(&v, p, 2);
        return Json(static_cast<double>(v));
    }
    case 8:
    case 19: {
        uint16_t v;
        memcpy(&v, p, 2);
        return Json(static_cast<double>(v));
    }
    case 4:
    case 16: {
        int32_t v;
        memcpy(&v, p, 4);
        return Json(static_cast<double>(v));
    }
    case 9:
    case 20: {
        uint32_t v;
        memcpy(&v, p, 4);
        return Json(static_cast<double>(v));
    }
    case 12: {
        float v;
        memcpy(&v, p, 4);
        return Json(static_cast<double>(v));
    }
    case 13: {
        double v;
        memcpy(&v, p, 8);
        return Json(v);
    }
    // Kept apart from the next group because its value stays a number whatever the field is
    // called.
    case 22: return Json(static_cast<double>(LoadWord(p, 8)));
    case 10:
    case 11:
    case 21:
    case 17: {
        const uint64_t v = LoadWord(p, 8);
        // Text keeps all 64 bits, while a JSON number would round values above 2^53.
        if (guid) return Json(HexWord(v));
        // Of the four ids in this group only 17 is signed.
        if (type_id == 17) return Json(static_cast<double>(static_cast<int64_t>(v)));
        return Json(static_cast<double>(v));
    }
    case 5:
    case 6: return Json(static_cast<double>(static_cast<int64_t>(LoadWord(p, 8))));
    case 23:
    case 24: {
        static const char kDigits[] = "0123456789abcdef";
        std::string text = "0x";
        // Prints 16 bytes in memory order and does not treat them as one little-endian number.
        for (int i = 0; i < 16; ++i) {
            text += kDigits[p[i] >> 4];
            text += kDigits[p[i] & 0xf];
        }
        return Json(std::move(text));
    }
    default: return std::nullopt;
    }
}

// Declared ahead because ElementValue and RecordValue call each other for nested types.
std::optional<Json> RecordValue(const zur_type_definition_t& type, const uint8_t* record, int depth);

// Converts one element and ignores array_length. It gives nothing until type_definition has been
// resolved.
std::optional<Json> ElementValue(const zur_type_field_definition_t& field, const uint8_t* p, int depth)
{
    const zur_type_definition_t* type = field.type_definition;
    if (!type) return std::nullopt;
    if (type->builtin_type) return BuiltinValue(type->builtin_type, p, field.field_name);
    // The only place where depth grows, so it counts nested records, not arrays.
    return RecordValue(*type, p, depth + 1);
}

std::optional<Json> ArrayValue(const zur_type_field_definition_t& field, const uint8_t* p, int depth)
{
    const zur_type_definition_t* type = field.type_definition;
    if (!type) return std::nullopt;
    if (type->builtin_type == ZUR_BUILTIN_CHAR || type->builtin_type == ZUR_BUILTIN_UNSIGNED_CHAR) {
        // Stops at the first zero byte or at the end of the array, since text that fills the array
        // has no terminator. A char[8] holding abc and zeros gives abc.
        const size_t length = strnlen(reinterpret_cast<const char*>(p), field.array_length);
        return Json(std::string(reinterpret_cast<const char*>(p), length));
    }
    Json array = Json::array();
    for (uint16_t i = 0; i < field.array_length; ++i) {
        // Elements are spaced by the declared type_size: element 2 of a 4-byte type is read at p +
        // 8.
        std::optional<Json> element = ElementValue(field, p + i * field.type_size, depth);
        if (!element) return std::nullopt;
        array.push_back(std::move(*element));
    }
    return array;
}

// A length of 1 gives the bare value, not an array with one element. p points at the field itself,
// with its offset already added.
std::optional<Json> FieldValue(const zur_type_field_definition_t& field, const uint8_t* p, int depth)
{
    if (field.array_length == 1) return ElementValue(field, p, depth);
    if (field.array_length == 0) return Json::array();
    std::optional<Json> value = ArrayValue(field, p, depth);
    if (!value && field.type_definition &&
        (field.type_definition->builtin_type == ZUR_BUILTIN_CHAR ||
         field.type_definition->builtin_type == ZUR_BUILTIN_UNSIGNED_CHAR)) {
        zur_log_error("Failed to serialize field %s of type %s[%u] as string", field.field_name,
                      field.type_name, static_cast<unsigned>(field.array_length));
    }
    return value;
}

// Reads each field at its offset from record, which must hold type.size bytes. One field without a
// value fails the whole object.
std::optional<Json> RecordValue(const zur_type_definition_t& type, const uint8_t* record, int depth)
{
    // Checks such as FieldsFitType catch a type that holds itself, but not a cycle through several
    // types; this limit ends the recursion for those.
    if (depth > kMaxRecordNesting) return std::nullopt;
    Json object = Json::object();
    for (uint16_t i = 0; i < type.num_fields; ++i) {
        const zur_type_field_definition_t* field = type.fields[i];
        if (!field) return std::nullopt;
        const uint8_t* p = record + field->offset;
        // Comes before the conversion by type, so a matching field becomes one hex string whatever
        // its type or array length.
        if (ConvertGuidToHexString() && zur_string_contains_guid(field->field_name)) {
            // Never more than the field's own bytes.
            const uint64_t bytes = field->type_size * (field->array_length ? field->array_length : 1);
            // Uses at most 8 bytes: a 4-byte field is read in full, a 16-byte field gives its
            // first 8.
            char* hex = zur_get_hex_string_from_uint64(LoadWord(p, bytes));
            if (hex) {
                object[field->field_name] = hex;
                free(hex);
                continue;
            }
            // Not fatal: the field falls through to the ordinary conversion below.
            zur_log_error("Failed to convert field %s to a hex string", field->field_name);
        }
        std::optional<Json> value = FieldValue(*field, p, depth);
        if (!value) return std::nullopt;
        object[field->field_name] = std::move(*value);
    }
    return object;
}

} // namespace
} // namespace zur::data

using zur::data::Json;

json_value_t* zur_type_field_definition_jsonify(const zur_type_field_definition_t* field)
{
    if (!field) return nullptr;
    try {
        return zur::data::Wrap(zur::data::JsonifyField(*field));
    } catch (...) {
        return nullptr;
    }
}

zur_type_field_definition_t* zur_type_field_definition_from_json(const json_value_t* value)
{
    if (!value) return nullptr;
    try {
        return zur::data::FieldFromJson(value->document);
    } catch (...) {
        return nullptr;
    }
}

json_value_t* zur_type_definition_jsonify(const zur_type_definition_t* type)
{
    if (!type) return nullptr;
    try {
        return zur::data::Wrap(zur::data::JsonifyType(*type));
    } catch (...) {
        return nullptr;
    }
}

zur_type_definition_t* zur_type_definition_from_json(const json_value_t* value)
{
    return zur_type_definition_from_json_filtered_by_fset(value, nullptr, nullptr);
}

zur_type_definition_t* zur_type_definition_from_json_filtered_by_fset(const json_value_t* value,
                                                                      zur_provider_field_set_t* fset,
                                                                      int* out_skipped)
{
    // Set before the null check, so the caller can read it after any early return.
    if (out_skipped) *out_skipped = 0;
    if (!value) return nullptr;
    try {
        zur_type_definition_t* type = zur::data::TypeFromJson(value->document, fset, out_skipped);
        // Alone, a type's field types resolve against the built-in types only.
        if (type && !zur::data::FieldsFitType(nullptr, type)) {
            zur_destroy_type_definition(type);
            return nullptr;
        }
        return type;
    } catch (...) {
        return nullptr;
    }
}

// The text is released with json_free_serialized_string, as the header states for
// zur_schema_serialize_type_definition, which passes this result on.
char* zur_type_definition_serialize(const zur_type_definition_t* type, bool pretty)
{
    if (!type) return nullptr;
    try {
        return zur::data::SerializeText(zur::data::JsonifyType(*type), pretty);
    } catch (...) {
        return nullptr;
    }
}

char* zur_schema_serialize_type_definition(const zur_schema_t* schema, const char* type_name, bool pretty)
{
    // The lookup follows next, so types of a linked built-in schema can be serialized through the
    // event schema too.
    const zur_type_definition_t* type = zur_schema_find_type_definition(schema, type_name);
    return type ? zur_type_definition_serialize(type, pretty) : nullptr;
}

json_value_t* zur_schema_jsonify(const zur_schema_t* schema)
{
    if (!schema) return nullptr;
    try {
        return zur::data::Wrap(zur::data::JsonifySchema(*schema));
    } catch (...) {
        return nullptr;
    }
}

zur_schema_t* zur_schema_from_json(const json_value_t* value)
{
    return zur_schema_from_json_filtered_by_fset(value, nullptr, nullptr);
}

// The caller owns the result, which still lacks its id and its type pointers; zur_schema_finalize
// adds both.
zur_schema_t* zur_schema_from_json_filtered_by_fset(const json_value_t* value, zur_provider_field_set_t* fset,
                                                    int* out_skipped)
{
    if (out_skipped) *out_skipped = 0;
    if (!value) return nullptr;
    try {
        return zur::data::SchemaFromJson(value->document, fset, out_skipped);
    } catch (...) {
        return nullptr;
    }
}

// Computes the id from the current content and leaves the schema itself unchanged, unless out_id
// points into it, as in zur_schema_finalize.
bool zur_schema_extract_id(const zur_schema_t* schema, uint8_t* out_id)
{
    if (!schema || !out_id) return false;
    try {
        std::optional<Json> json = zur::data::JsonifySchema(*schema);
        return json && zur::data::JsonSchemaId(*json, out_id);
    } catch (...) {
        return false;
    }
}

// Loads a schema that does not belong to a type system, so it is finalized here and the caller
// destroys it. A file with an empty types array decodes but then fails to finalize, as there is
// nothing to hash.
zur_schema_t* zur_schema_load_from_file(const char* path, zur_schema_t* builtin_schema)
{
    if (!path) return nullptr;
    try {
        std::optional<Json> value = zur::json::TryParseFile(path);
        if (!value) {
            zur_log_error("Failed reading schema JSON from file '%s'", path);
            return nullptr;
        }
        zur_schema_t* schema = zur::data::SchemaFromJson(*value, nullptr, nullptr);
        if (schema && !zur_schema_finalize(schema, builtin_schema)) {
            zur_destroy_schema(schema);
            return nullptr;
        }
        return schema;
    } catch (...) {
        return nullptr;
    }
}

json_value_t* zur_type_system_jsonify(const zur_type_system_t* type_system)
{
    if (!type_system) return nullptr;
    try {
        return zur::data::Wrap(zur::data::JsonifyTypeSystem(*type_system));
    } catch (...) {
        return nullptr;
    }
}

char* zur_type_system_serialize(const zur_type_system_t* type_system, bool pretty)
{
    if (!type_system) return nullptr;
    try {
        return zur::data::SerializeText(zur::data::JsonifyTypeSystem(*type_system), pretty);
    } catch (...) {
        return nullptr;
    }
}

zur_type_system_t* zur_type_system_from_json(const json_value_t* value)
{
    if (!value) return nullptr;
    try {
        return zur::data::TypeSystemFromJson(value->document);
    } catch (...) {
        return nullptr;
    }
}

zur_type_system_t* zur_type_system_deserialize(const char* text)
{
    if (!text) return nullptr;
    try {
        std::optional<Json> value = zur::json::TryParse(text);
        if (!value) {
            zur_log_error("Failed parsing schema JSON string");
            return nullptr;
        }
        return zur::data::TypeSystemFromJson(*value);
    } catch (...) {
        return nullptr;
    }
}

bool zur_type_system_get_json_schema_id(uint8_t* out_id, const json_value_t* value)
{
    return value && zur::data::JsonSchemaId(value->document, out_id);
}

// Hashes the text exactly as zur_type_system_add_schema_from_serialized_json does, so both give
// the same id for the same string.
bool zur_get_schema_id_from_pretty_json_string(const char* text, uint8_t* out_id)
{
    if (!text || !out_id) return false;
    zur_MD5(text, strlen(text), out_id);
    return true;
}

// For text whose exact bytes define the id; reformatted text would be added as a separate schema.
int zur_type_system_add_schema_from_serialized_json(zur_type_system_t* type_system, const char* text,
                                                    uint8_t* out_index)
{
    try {
        return zur::data::AddSchemaFromJson(type_system, text, out_index, zur::data::IdPolicy::kSerialized);
    } catch (...) {
        return -1;
    }
}

// For hand-written text: two files that differ only in layout give the same id and are stored
// once.
int zur_type_system_add_schema_from_authored_json(zur_type_system_t* type_system, const char* text,
                                                  uint8_t* out_index)
{
    try {
        return zur::data::AddSchemaFromJson(type_system, text, out_index, zur::data::IdPolicy::kAuthored);
    } catch (...) {
        return -1;
    }
}

zur_schema_t* zur_type_system_load_schema(zur_type_system_t* type_system, const char* path)
{
    return zur_type_system_load_schema_filtered_by_fset(type_system, path, nullptr, nullptr);
}

// Tells three results apart: a schema means it was added, null with *out_loaded at 1 means the
// field set left nothing of it, and null with 0 means an error. The type system owns the returned
// schema, so the caller must not destroy it.
zur_schema_t* zur_type_system_load_schema_filtered_by_fset(zur_type_system_t* type_system, const char* path,
                                                           zur_provider_field_set_t* fset, int* out_loaded)
{
    if (out_loaded) *out_loaded = 0;
    if (!type_system || !path) return nullptr;
    if (type_system->counters_schema && type_system->counters_schema->frozen) {
        zur_log_error("[%s] refusing to mutate a published type system", __func__);
        return nullptr;
    }
    if (type_system->num_schemas >= ZUR_MAX_EVENT_SCHEMAS) {
        zur_log_error("Failed to load schema: schema limit exceeded '%u'",
                      static_cast<unsigned>(type_system->num_schemas));
        return nullptr;
    }
    try {
        std::optional<Json> value = zur::json::TryParseFile(path);
        if (!value) {
            zur_log_error("Failed reading schema JSON from file '%s'", path);
            return nullptr;
        }
        int skipped = 0;
        zur_schema_t* schema = zur::data::SchemaFromJson(*value, fset, &skipped);
        if (!schema) {
            if (out_loaded) *out_loaded = skipped;
            return nullptr;
        }
        // Done before the schema is stored, so on failure it can be destroyed without touching the
        // type system's slots.
        if (!zur_type_system_adjust_type_references(type_system, schema)) {
            zur_log_error("Failed to adjust type fields within schema %s", schema->name ? schema->name : "");
            zur_destroy_schema(schema);
            return nullptr;
        }
        type_system->schemas[type_system->num_schemas + 1] = schema;
        type_system->num_schemas++;
        if (out_loaded) *out_loaded = 1;
        return schema;
    } catch (...) {
        return nullptr;
    }
}

// No length is passed, so the caller must make sure that record holds at least the type's size.
// The field types must be resolved first.
json_value_t* zur_type_definition_jsonify_data(const zur_type_definition_t* type, const void* record)
{
    if (!type || !record) return nullptr;
    try {
        return zur::data::Wrap(zur::data::RecordValue(*type, static_cast<const uint8_t*>(record), 0));
    } catch (...) {
        return nullptr;
    }
}

// bytes points at the field's own data, so its offset is not added. The hex conversion that
// RecordValue applies by name is not used here; only the name test in BuiltinValue is.
json_value_t* zur_type_field_definition_jsonify_data(const zur_type_field_definition_t* field,
                                                     const void* bytes)
{
    if (!field || !bytes) return nullptr;
    try {
        return zur::data::Wrap(zur::data::FieldValue(*field, static_cast<const uint8_t*>(bytes), 0));
    } catch (...) {
        return nullptr;
    }
}

// Converts the first element even if the field is an array.
json_value_t* zur_type_field_definition_jsonify_scalar(const zur_type_field_definition_t* field,
                                                       const void* bytes)
{
    if (!field || !bytes) return nullptr;
    try {
        return zur::data::Wrap(zur::data::ElementValue(*field, static_cast<const uint8_t*>(bytes), 0));
    } catch (...) {
        return nullptr;
    }
}

// Gives an array even for a length of 1, where zur_type_field_definition_jsonify_data gives the
// bare value. Character fields still become one string.
json_value_t* zur_type_field_definition_jsonify_array(const zur_type_field_definition_t* field,
                                                      const void* bytes)
{
    if (!field || !bytes) return nullptr;
    try {
        return zur::data::Wrap(zur::data::ArrayValue(*field, static_cast<const uint8_t*>(bytes), 0));
    } catch (...) {
        return nullptr;
    }
}

// field_name does not appear in the result; it only decides whether certain 64-bit values are
// written as hex text.
json_value_t* zur_builtin_type_jsonify_with_field_name(uint32_t type_id, const void* value,
                                                       const char* field_name)
{
    if (!value) return nullptr;
    try {
        return zur::data::Wrap(
            zur::data::BuiltinValue(type_id, static_cast<const uint8_t*>(value), field_name));
    } catch (...) {
        return nullptr;
    }
}

// Without a name these 64-bit values come out as plain numbers.
json_value_t* zur_builtin_type_jsonify(uint32_t type_id, const void* value)
{
    return zur_builtin_type_jsonify_with_field_name(type_id, value, nullptr);
}
