#pragma once

// Plain functions over the InfluxDB line serializer.

#include "common/zur_export.h"
#include "data/zur_schema.h"

ZUR_BEGIN_DECLS

// The fields of one record as InfluxDB field text, in new[] memory released
// with zur_type_definition_stringify_data_free; null for a null type.
ZUR_EXPORT char* zur_type_definition_stringify_data(const zur_type_definition_t* type, const void* record);
ZUR_EXPORT void zur_type_definition_stringify_data_free(char* text);

ZUR_END_DECLS
