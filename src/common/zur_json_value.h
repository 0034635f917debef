#pragma once

// The heap JSON value of the plain-function interface. Functions that hand
// a JSON value across the C boundary return a `json_value_t*` the caller
// owns and releases with json_value_free; texts they return are released
// with json_free_serialized_string. C++ code reaches the document inside
// through zur_json.h.

#include "common/zur_export.h"

typedef struct zur_json_value zur_json_value_t;
typedef zur_json_value_t json_value_t;

// One JSON object inside a document, as the command views hold it. Never
// owned through this pointer; it lives as long as its document.
typedef struct zur_json_object zur_json_object_t;

ZUR_BEGIN_DECLS

// Frees a value made by the library; null is ignored.
ZUR_EXPORT void json_value_free(json_value_t* value);

// Frees a text made by the library's serializers; null is ignored.
ZUR_EXPORT void json_free_serialized_string(char* text);

ZUR_END_DECLS
