#pragma once

// Plain-function handle over zur::SchemaWriter (zur_schema_writer.h) for
// the collector context, local producers and the provider data API. A
// handle is used by one thread at a time.

#include <stdbool.h>

#include "common/zur_export.h"
#include "common/zur_json_value.h"

#ifdef __cplusplus
namespace zur {
class SchemaWriter;
}
typedef zur::SchemaWriter zur_schema_writer_t;
#else
typedef struct zur_schema_writer zur_schema_writer_t;
#endif

ZUR_BEGIN_DECLS

// A new writer: failures of the plain path logged, no schema path, data
// root "."; null when it cannot be made. Freed by zur_destroy_schema_writer.
ZUR_EXPORT zur_schema_writer_t* zur_create_schema_writer(void);

// Copy the folder text; false for a null writer or text.
ZUR_EXPORT bool zur_schema_writer_set_schema_path(zur_schema_writer_t* writer, const char* path);
ZUR_EXPORT bool zur_schema_writer_set_data_root(zur_schema_writer_t* writer, const char* root);

// Writes the schema files of a type system, counters schema or event schema
// (the value stays the caller's). True when every file was written; false
// when the document is not a schema document or a file could not be
// written.
ZUR_EXPORT bool zur_schema_writer_on_schema(zur_schema_writer_t* writer, const json_value_t* value);

// Null is ignored.
ZUR_EXPORT void zur_destroy_schema_writer(zur_schema_writer_t* writer);

ZUR_END_DECLS
