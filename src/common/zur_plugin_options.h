#pragma once

// Typed option lookup of the class-based code: the options dictionary
// first, then the environment under a caller-chosen prefix, then the
// caller's default. Stateless; any thread may call it on a dictionary no
// other thread changes.

#include <string>

#include "common/zur_dict.h"
#include "common/zur_export.h"

namespace zur::plugin {

// A value found in the dictionary is final, even when it does not convert.
// Otherwise the key prefix + NAME_IN_UPPER_CASE (with '-' as '_') is read
// with zur_getenv, which also honours the bare key. A text that is not
// wholly a value of T gives the default; nothing is logged. Instantiated
// for bool, std::string, unsigned int, int, float, unsigned long and long.
template <typename T>
ZUR_EXPORT T get_configuration_option(const zur_custom_options* dict, const char* name,
                                      const T& default_value, const std::string& prefix);

// The text as T by the lookup's rules; false when it does not convert.
template <typename T> ZUR_EXPORT bool convert_option_text(const std::string& text, T& out);

} // namespace zur::plugin

namespace zur::string {
// Removes blanks, tabs, line feeds, carriage returns, form feeds and
// vertical tabs at both ends, in place.
ZUR_EXPORT void trim(std::string& text);
} // namespace zur::string
