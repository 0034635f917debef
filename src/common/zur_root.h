#pragma once

// The installation root: where plug-ins and folders are found without
// configuration ("/lib/providers", "/lib/exporters", "metadata" below it).

#include "common/zur_export.h"

ZUR_BEGIN_DECLS

// The root followed by `sub_path` (appended as is when it starts with '/',
// behind a '/' otherwise; null or "" gives the root alone), in malloc
// memory for the caller to free; null only when memory runs out.
// The root is `ZUR_ROOT` without trailing '/' when that leaves something,
// else the folder of the file holding this code less a final "/lib" or
// "/bin", else ".". Computed on every call; any thread may call it.
ZUR_EXPORT char* zur_get_zur_root_path(const char* sub_path);

ZUR_END_DECLS
