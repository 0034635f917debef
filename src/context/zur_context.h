#pragma once

// The collector context handle. Its body belongs to the collector context;
// this header declares only what the services built so far reach through
// it.

#include "common/zur_export.h"
#include "counters/zur_action.h"

typedef struct zur_context zur_context_t;

#ifdef __cplusplus
namespace zur::context {

class RuntimeConfiguration;

// The context's runtime configuration file; null for a null context. The
// object lives as long as the context.
RuntimeConfiguration* RuntimeConfigurationOf(zur_context_t* context);

// The holder of the loop on which the context's on/off actions live
// (zur_action_manager_init); null for a null context.
zur_action_manager_t* ActionManagerOf(zur_context_t* context);

} // namespace zur::context
#endif
