#pragma once

// Plain-function interface of the ad-hoc collection runner that the
// collector context owns: it is made from the core services and the custom
// options, woken periodically on the event loop, and destroyed with the
// context (after the HTTP API, whose handlers refer to it).

#include <stdbool.h>
#include <stdint.h>

#include "common/zur_dict.h"
#include "common/zur_export.h"
#include "context/zur_core_services.h"

ZUR_BEGIN_DECLS

typedef struct zur_ad_hoc_runner_context zur_ad_hoc_runner_context_t;
typedef struct zur_plugin_runner_context zur_plugin_runner_context_t;

typedef enum zur_ad_hoc_runner_collection_state {
    ZUR_AD_HOC_COLLECTION_INITIALIZED = 1,
    ZUR_AD_HOC_COLLECTION_STARTED = 2,
    ZUR_AD_HOC_COLLECTION_ENDED = 3,
} zur_ad_hoc_runner_collection_state_t;

// A state report of a collection thread; data_dir names the collection by
// its last component.
typedef struct zur_ad_hoc_runner_collection_notification {
    zur_ad_hoc_runner_collection_state_t state;
    const char* data_dir;
} zur_ad_hoc_runner_collection_notification_t;

// The runner with its HTTP API registered, or null when ad-hoc collections
// are not available.
ZUR_EXPORT zur_ad_hoc_runner_context_t* zur_initialize_ad_hoc_runner(zur_core_services_t* catalog,
                                                                     const zur_custom_options* options);
// The runner without the HTTP API, or null.
ZUR_EXPORT zur_ad_hoc_runner_context_t* zur_ad_hoc_runner_context_create(zur_core_services_t* catalog,
                                                                         const zur_custom_options* options);
// Wakes the runner for its periodic check (event-loop thread).
ZUR_EXPORT void zur_ad_hoc_runner_context_wakeup_thunk(zur_ad_hoc_runner_context_t* runner);
// Null is accepted.
ZUR_EXPORT void zur_ad_hoc_runner_context_destroy(zur_ad_hoc_runner_context_t* runner);
ZUR_EXPORT void
zur_ad_hoc_runner_context_notify(zur_ad_hoc_runner_context_t* runner,
                                 const zur_ad_hoc_runner_collection_notification_t* notification);
ZUR_EXPORT bool zur_ad_hoc_runner_context_inject_transient_provider_options(
    zur_ad_hoc_runner_context_t* runner, uint64_t collection_id, zur_plugin_runner_context_t* plugin,
    bool required);

ZUR_END_DECLS
