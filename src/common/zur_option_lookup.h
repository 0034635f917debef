#pragma once

// Name matching, enable lists and single-option lookup.
//
// Results that are texts in malloc memory are freed by the caller; lists
// are zur_string_array_t (freed with zur_free_string_array). Nothing here
// keeps state; every function may be called from any thread.

#include <stdbool.h>
#include <stdint.h>

#include "common/zur_dict.h"
#include "common/zur_export.h"
#include "common/zur_options.h"
#include "common/zur_string_array.h"

ZUR_BEGIN_DECLS

// True when name matches at least one pattern in the mode
// (ZUR_NAME_MATCHING_*). A null list holds no patterns.
ZUR_EXPORT bool zur_match_patterns(const char* name, const zur_string_array_t* patterns, int mode);

// The mode's name, or null for a value not in the table.
ZUR_EXPORT const char* zur_name_matching_string(int mode);
// The mode whose name equals text exactly, or -1.
ZUR_EXPORT int zur_name_matching_from_string(const char* text);

// Provider name of "lib<name>_provider.so" (an "events_" prefix dropped)
// in a new text at *name.
ZUR_EXPORT bool extract_provider_name_from_file_path(const char* path, char** name);

ZUR_EXPORT bool zur_plugin_is_enabled(const char* name, const zur_string_array_t* enable_list,
                                      const zur_string_array_t* disable_list);
ZUR_EXPORT bool zur_plugin_file_is_enabled(const char* file_name, const zur_string_array_t* enable_list,
                                           const zur_string_array_t* disable_list);
ZUR_EXPORT bool zur_plugin_file_is_enabled_exact(const char* file_name, const zur_string_array_t* enable_list,
                                                 const zur_string_array_t* disable_list);
// options may be null.
ZUR_EXPORT bool zur_comp_is_enabled(const char* component_name, const zur_options_t* options);
ZUR_EXPORT bool zur_plugin_file_component_is_enabled(const char* file_name, const zur_string_array_t* list);
ZUR_EXPORT bool zur_plugin_file_component_is_enabled_exact(const char* file_name,
                                                           const zur_string_array_t* list);

// Names kept by include, less those matching exclude, plus the mandatory
// names; sorted, each once. Null for a null names list or on failure.
ZUR_EXPORT zur_string_array_t* zur_match_counter_names(const zur_string_array_t* names,
                                                       const zur_string_array_t* include,
                                                       const zur_string_array_t* exclude,
                                                       const zur_string_array_t* mandatory, int mode);

// prefix + option with '-' as '_' and the rest upper-cased; new text.
ZUR_EXPORT char* zur_option_name_to_environment_key(const char* option, const char* prefix);
ZUR_EXPORT char* zur_option_to_env_name(const char* option);

// Dictionary first (a value found there wins even when it does not
// convert), then the environment, then the default. The text lookup and the
// uint64 lookup read only "ZUR_<KEY>"; the int lookup also the bare key.
// The text result is not a copy: it points into the dictionary or the
// environment, or is the default.
ZUR_EXPORT const char* zur_get_configuration_option_string(const zur_custom_options* dict, const char* option,
                                                           const char* default_value);
ZUR_EXPORT int zur_get_configuration_option_int(const zur_custom_options* dict, const char* option,
                                                int default_value);
ZUR_EXPORT uint64_t zur_get_configuration_option_uint64(const zur_custom_options* dict, const char* option,
                                                        uint64_t default_value);

ZUR_END_DECLS

#ifdef __cplusplus
#include <string>

namespace zur::detail {
// Strict boolean text: "1", "true", "True", "T" / "0", "false", "False",
// "F"; anything else throws boost::bad_lexical_cast.
ZUR_EXPORT bool string_to_bool(const std::string& text);
} // namespace zur::detail
#endif
