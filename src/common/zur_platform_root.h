#pragma once

// Test seam for the fixed platform paths (/proc, /sys, /dev): a prefix put
// before every such path, so tests can point the readers at a fixture tree.
// Not a user setting. Any thread may call; set it before the readers run.

#include "common/zur_export.h"

ZUR_BEGIN_DECLS

// Null or "" restores the real root. A trailing '/' is dropped.
ZUR_EXPORT void zur_platform_set_root(const char* root);

ZUR_END_DECLS
