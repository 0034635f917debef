#pragma once

#include "common/zur_export.h"

ZUR_BEGIN_DECLS

// Names the calling thread (at most 15 characters, longer names are cut
// with a warning). Failures only log.
ZUR_EXPORT void zur_set_thread_name(const char* format, ...) __attribute__((format(printf, 1, 2)));

ZUR_END_DECLS
