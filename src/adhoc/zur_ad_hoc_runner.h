#pragma once

// Plain-function interface of the ad-hoc collection runner that the
// collector context owns: it is made from the core services and the custom
// options, woken periodically on the event loop, and destroyed with the
// context.

#include "common/zur_dict.h"
#include "common/zur_export.h"
#include "context/zur_core_services.h"

ZUR_BEGIN_DECLS

typedef struct zur_ad_hoc_runner_context zur_ad_hoc_runner_context_t;

// The runner, or null when ad-hoc collections are not available.
ZUR_EXPORT zur_ad_hoc_runner_context_t* zur_initialize_ad_hoc_runner(zur_core_services_t* catalog,
                                                                     const zur_custom_options* options);
// Wakes the runner for its periodic check.
ZUR_EXPORT void zur_ad_hoc_runner_context_wakeup_thunk(zur_ad_hoc_runner_context_t* runner);
// Null is accepted.
ZUR_EXPORT void zur_ad_hoc_runner_context_destroy(zur_ad_hoc_runner_context_t* runner);

ZUR_END_DECLS
