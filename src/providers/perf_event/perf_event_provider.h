#pragma once

// Entry points of the perf_event provider plug-in (libperfora_provider.so).
// The host loads the file, hands it its logger, builds the provider record
// with construct_counter_provider and, since USE_PLUGIN_RUNNER is exported,
// drives it from one runner thread.
//
// Ownership: the record comes from malloc and is handed to the host; its
// `data` owns the collector from a successful initialize until finalize.

#include <stdbool.h>
#include <stdint.h>

#include "common/zur_export.h"
#include "common/zur_log.h"
#include "common/zur_options.h"
#include "data/zur_provider.h"

ZUR_BEGIN_DECLS

// Only its presence counts.
ZUR_EXPORT extern const int32_t USE_PLUGIN_RUNNER;

// Null when the provider cannot run on this host.
ZUR_EXPORT zur_provider_t* construct_counter_provider(const zur_options_t* options);
// Fills name, description and callbacks; `data` becomes private_data.
ZUR_EXPORT void set_perfora_provider(zur_provider_t* provider, void* private_data);
ZUR_EXPORT bool perfora_provider_initialize(zur_provider_t* provider, const zur_options_t* options);
ZUR_EXPORT void perfora_provider_finalize(zur_provider_t* provider);
ZUR_EXPORT bool zur_register_logger(zur_logger_ctx_t* ctx);

ZUR_END_DECLS
