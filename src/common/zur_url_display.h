#pragma once

// The form of a source or URL that log lines and dumps may show: user
// information becomes "****" and the value of every "token" query member
// is masked. Texts that are not URLs (plain paths) come back unchanged.

#ifdef __cplusplus
#include <string>

#include "common/zur_export.h"

ZUR_EXPORT std::string zur_url_display_form(const std::string& source);
#endif
