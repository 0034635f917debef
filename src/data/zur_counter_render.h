#pragma once

// The values of one counter group in a counters block, as a JSON object
// (name to value) and as printed tables. Values are read at the values area
// plus each counter's offset. Any thread; the GUID setting is read once.

#include <stdio.h>

#include "common/zur_export.h"
#include "common/zur_json_value.h"
#include "data/zur_counter_info.h"

ZUR_BEGIN_DECLS

ZUR_EXPORT json_value_t* zur_counter_set_values_jsonify(const zur_counter_group_t* group, const void* values);
ZUR_EXPORT json_value_t* zur_counter_group_values_jsonify(const zur_counter_group_t* group,
                                                          const void* values);
ZUR_EXPORT void zur_print_counter_value(FILE* stream, const zur_counter_info_t* counter, int width,
                                        const void* value);
ZUR_EXPORT void zur_print_counter_group_values(const zur_counter_group_t* group, const void* values,
                                               FILE* stream);

ZUR_END_DECLS
