#pragma once

// The NIC clock interface: the cross-timestamp endpoint on the HTTP API of
// the core services.

#include <stdbool.h>

#include "common/zur_export.h"
#include "common/zur_options.h"
#include "context/zur_core_services.h"

ZUR_BEGIN_DECLS

// True when the endpoint was registered on the HTTP API.
ZUR_EXPORT bool zur_clock_api_initialize(zur_core_services_t* catalog, const zur_options_t* options);

ZUR_END_DECLS
