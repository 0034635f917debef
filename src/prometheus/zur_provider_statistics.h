#pragma once

// The providers' statistics the exporter's management commands print. The
// plug-in manager defines them.

#include "common/zur_export.h"

ZUR_BEGIN_DECLS

// Statistics of the process-wide manager ("{}" without one), and the status
// text of one provider; both in a buffer of the calling thread, valid until
// its next call.
ZUR_EXPORT const char* zur_get_provider_stats_json(void);
ZUR_EXPORT const char* zur_get_single_provider_status(const char* name);

ZUR_END_DECLS
