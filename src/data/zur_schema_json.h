#pragma once

// JSON form of field definitions, type definitions, event schemas, counters
// schemas and type systems, and which text a schema id is the MD5 of. The
// canonical text (pretty, '/' always escaped) is the only text hashed into
// ids; no switch of the output serializers changes it.
//
// JSON values returned are owned by the caller (json_value_free); texts are
// released with json_free_serialized_string. Decoders never change a type
// system on failure. Any thread, on objects no other thread changes.

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#include "common/zur_export.h"
#include "common/zur_json_value.h"
#include "data/zur_counter_info.h"
#include "data/zur_counters_schema.h"
#include "data/zur_schema.h"
#include "data/zur_type_system.h"

ZUR_BEGIN_DECLS

typedef struct zur_provider_field_set zur_provider_field_set_t;

// Field and type definitions.
ZUR_EXPORT json_value_t* zur_type_field_definition_jsonify(const zur_type_field_definition_t* field);
ZUR_EXPORT zur_type_field_definition_t* zur_type_field_definition_from_json(const json_value_t* value);
ZUR_EXPORT json_value_t* zur_type_definition_jsonify(const zur_type_definition_t* type);
ZUR_EXPORT zur_type_definition_t* zur_type_definition_from_json(const json_value_t* value);
ZUR_EXPORT zur_type_definition_t*
zur_type_definition_from_json_filtered_by_fset(const json_value_t* value, zur_provider_field_set_t* fset,
                                               int* out_skipped);
ZUR_EXPORT char* zur_type_definition_serialize(const zur_type_definition_t* type, bool pretty);

// Event schemas.
ZUR_EXPORT json_value_t* zur_schema_jsonify(const zur_schema_t* schema);
ZUR_EXPORT zur_schema_t* zur_schema_from_json(const json_value_t* value);
ZUR_EXPORT zur_schema_t* zur_schema_from_json_filtered_by_fset(const json_value_t* value,
                                                               zur_provider_field_set_t* fset,
                                                               int* out_skipped);
ZUR_EXPORT bool zur_schema_extract_id(const zur_schema_t* schema, uint8_t* out_id);

// Type systems.
ZUR_EXPORT json_value_t* zur_type_system_jsonify(const zur_type_system_t* type_system);
ZUR_EXPORT char* zur_type_system_serialize(const zur_type_system_t* type_system, bool pretty);
ZUR_EXPORT zur_type_system_t* zur_type_system_from_json(const json_value_t* value);
ZUR_EXPORT zur_type_system_t* zur_type_system_deserialize(const char* text);
ZUR_EXPORT bool zur_type_system_get_json_schema_id(uint8_t* out_id, const json_value_t* value);
ZUR_EXPORT bool zur_get_schema_id_from_pretty_json_string(const char* text, uint8_t* out_id);
ZUR_EXPORT int zur_type_system_add_schema_from_serialized_json(zur_type_system_t* type_system,
                                                               const char* text, uint8_t* out_index);
ZUR_EXPORT int zur_type_system_add_schema_from_authored_json(zur_type_system_t* type_system, const char* text,
                                                             uint8_t* out_index);
ZUR_EXPORT zur_schema_t* zur_type_system_load_schema(zur_type_system_t* type_system, const char* path);
ZUR_EXPORT zur_schema_t* zur_type_system_load_schema_filtered_by_fset(zur_type_system_t* type_system,
                                                                      const char* path,
                                                                      zur_provider_field_set_t* fset,
                                                                      int* out_loaded);

// Counters schemas.
ZUR_EXPORT bool zur_calc_counters_schema_id(uint8_t* out_id, const zur_counters_schema_t* schema);
ZUR_EXPORT json_value_t* zur_counters_schema_jsonify(const zur_counters_schema_t* schema);
ZUR_EXPORT zur_counters_schema_t* zur_counters_schema_from_json(const json_value_t* value);
ZUR_EXPORT zur_counters_schema_t*
zur_counters_schema_from_json_filtered_by_cset(const json_value_t* value,
                                               zur_provider_counter_set_t* counter_set);

// One event record as JSON.
ZUR_EXPORT json_value_t* zur_type_definition_jsonify_data(const zur_type_definition_t* type,
                                                          const void* record);
ZUR_EXPORT json_value_t* zur_type_field_definition_jsonify_data(const zur_type_field_definition_t* field,
                                                                const void* bytes);
ZUR_EXPORT json_value_t* zur_type_field_definition_jsonify_scalar(const zur_type_field_definition_t* field,
                                                                  const void* bytes);
ZUR_EXPORT json_value_t* zur_type_field_definition_jsonify_array(const zur_type_field_definition_t* field,
                                                                 const void* bytes);
ZUR_EXPORT json_value_t* zur_builtin_type_jsonify_with_field_name(uint32_t type_id, const void* value,
                                                                  const char* field_name);
ZUR_EXPORT json_value_t* zur_builtin_type_jsonify(uint32_t type_id, const void* value);

ZUR_END_DECLS

#ifdef __cplusplus
#include <optional>
#include <string>

#include "common/zur_json_document.h"

// The class layer under the plain functions above. Encoders give an empty
// optional where the plain function gives null; decoders return owned
// records (release them with the plain destroy functions) or null.
namespace zur::data {

using Json = zur::json::Document;

std::optional<Json> JsonifyField(const zur_type_field_definition_t& field);
std::optional<Json> JsonifyType(const zur_type_definition_t& type);
std::optional<Json> JsonifySchema(const zur_schema_t& schema);
std::optional<Json> JsonifyTypeSystem(const zur_type_system_t& type_system);
std::optional<Json> JsonifyCountersSchema(const zur_counters_schema_t& schema);

zur_type_field_definition_t* FieldFromJson(const Json& value);
zur_type_definition_t* TypeFromJson(const Json& value, zur_provider_field_set_t* fset, int* out_skipped);
zur_schema_t* SchemaFromJson(const Json& value, zur_provider_field_set_t* fset, int* out_skipped);
zur_type_system_t* TypeSystemFromJson(const Json& value);
zur_counters_schema_t* CountersSchemaFromJson(const Json& value, zur_provider_counter_set_t* counter_set);

// MD5 of the canonical text of `value`.
bool JsonSchemaId(const Json& value, uint8_t* out_id);

// The setting ZUR_CONVERT_GUID_TO_HEX_STRING, read once (default on).
bool ConvertGuidToHexString();

} // namespace zur::data
#endif
