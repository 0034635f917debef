/*
 * Declares the conversions between counter objects and JSON in two layers: plain functions that
 * pass json_value_t, and functions in zur::data that pass zur::json::Document for C++ callers.
 * Counters and groups convert both ways, while components and providers are declared only in the
 * direction of JSON. The counters schema code goes through the C++ layer, one call for each group.
 */
#pragma once

// JSON form of counter descriptions, counter groups, components and
// providers. Values returned are owned by the caller (json_value_free).

#include <stdbool.h>

#include "common/zur_export.h"
#include "common/zur_json_value.h"
#include "data/zur_counter_info.h"

ZUR_BEGIN_DECLS

typedef struct zur_provider_counter_set zur_provider_counter_set_t;

ZUR_EXPORT json_value_t* zur_counter_info_jsonify(const zur_counter_info_t* info);
ZUR_EXPORT zur_counter_info_t* zur_counter_info_from_json(const json_value_t* value);
ZUR_EXPORT json_value_t* zur_counter_group_jsonify(const zur_counter_group_t* group);
ZUR_EXPORT zur_counter_group_t* zur_counter_group_from_json(const json_value_t* value);
ZUR_EXPORT zur_counter_group_t*
zur_counter_group_from_json_filtered_by_cset(const json_value_t* value,
                                             zur_provider_counter_set_t* counter_set);
ZUR_EXPORT json_value_t* zur_jsonify_component_info(const zur_component_t* component, bool with_counters);
ZUR_EXPORT json_value_t* zur_jsonify_provider_info(const zur_provider_t* provider, bool with_components,
                                                   bool with_counters);

ZUR_END_DECLS

#ifdef __cplusplus
#include <optional>

#include "common/zur_json_document.h"

namespace zur::data {

// Empty optional or null where the plain functions give null.
std::optional<zur::json::Document> JsonifyCounterInfo(const zur_counter_info_t& info);
std::optional<zur::json::Document> JsonifyCounterGroup(const zur_counter_group_t& group);
zur_counter_info_t* CounterInfoFromJson(const zur::json::Document& value);
// counter_set may be null, which is how CountersSchemaFromJson decodes without a filter. With a
// filter the result can be a group without counters, which that caller frees and leaves out.
zur_counter_group_t* CounterGroupFromJson(const zur::json::Document& value,
                                          zur_provider_counter_set_t* counter_set);

} // namespace zur::data
#endif
