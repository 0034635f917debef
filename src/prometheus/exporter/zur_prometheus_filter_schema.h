#pragma once

// The type-definition lookups that the page intake hands to the page
// filter and to the dictionary reader: the producer's type system when
// there is one, else the schema manager by the schema id that the page's
// schemas block names. Read only what the caller passes; any thread.

#include "data/zur_exporter_schema_manager.h"
#include "prometheus/zur_pt_exporter.h"

namespace zur::prometheus {

// Null when the block or the header names nothing the context knows.
// Throws std::invalid_argument "Invalid schema ID string" for an id that
// does not read back from its text.
ZUR_EXPORT const zur_type_definition_t*
FilterTypeDefinition(const void* context, const zur_schema_block_t* block, const zur_event_header_t* header);

// The lookup over the context; every other field zero. Usable while the
// context lives.
ZUR_EXPORT zur_exporter_schema_manager_t MakeFilterSchemaLookup(const PrometheusFilterSchemaCtx* context);

// As FilterTypeDefinition over a schema_ctx_t, logging at error level
// what it cannot resolve.
ZUR_EXPORT const zur_type_definition_t* DictionaryTypeDefinition(const void* context,
                                                                 const zur_schema_block_t* block,
                                                                 const zur_event_header_t* header);
ZUR_EXPORT zur_exporter_schema_manager_t MakeDictionarySchemaLookup(const schema_ctx_t* context);

} // namespace zur::prometheus
