#pragma once

// The field-set and counter-set questions providers and the schema
// decoders ask. Handles are made once per file and only read afterwards;
// destruction must not overlap with questions on the same handle.

#include <stdbool.h>

#include "common/zur_export.h"

ZUR_BEGIN_DECLS

typedef struct zur_provider_field_set zur_provider_field_set_t;
typedef struct zur_provider_counter_set zur_provider_counter_set_t;

ZUR_EXPORT zur_provider_field_set_t* zur_provider_field_set_create_from_file(const char* fset_filename);
ZUR_EXPORT void zur_provider_field_set_destroy(zur_provider_field_set_t* field_set);
// True when the field set wants a field of the type; true for a null handle.
ZUR_EXPORT bool zur_provider_field_set_is_type_of_interest(zur_provider_field_set_t* field_set,
                                                           const char* type_name);
// False when the question cannot be answered; else the answer in *included.
ZUR_EXPORT bool zur_provider_field_set_should_include_field(zur_provider_field_set_t* field_set,
                                                            const char* type_name, const char* field_name,
                                                            bool* included);
ZUR_EXPORT char* zur_provider_field_set_get_name(zur_provider_field_set_t* field_set);
ZUR_EXPORT void zur_provider_field_set_print_configuration(zur_provider_field_set_t* field_set);

ZUR_EXPORT zur_provider_counter_set_t* zur_provider_counter_set_create(const char* cset_filename);
ZUR_EXPORT bool zur_provider_counter_set_should_include_counter(zur_provider_counter_set_t* counter_set,
                                                                const char* counter_name);
ZUR_EXPORT void zur_provider_counter_set_destroy(zur_provider_counter_set_t* counter_set);

ZUR_END_DECLS
