#pragma once

// The ad-hoc HTTP API: seven endpoints under "/ad-hoc-collection" on the
// collector's HTTP API service. Each handler serves one request at a time
// (its own mutex) and refers to the ad-hoc runner context, which outlives
// the HTTP API.

#include "common/zur_export.h"
#include "context/zur_ad_hoc_runner.h"

ZUR_BEGIN_DECLS

// Registers the handlers on the "http" service; false when there is none
// or a registration fails.
ZUR_EXPORT bool zur_ad_hoc_api_initialize_core_services(zur_ad_hoc_runner_context_t* context);

ZUR_END_DECLS
