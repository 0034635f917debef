#pragma once

// Configuration commands: the "zur" section of a command applies to the
// context itself, on the loop thread (or before the loop runs).

#include "common/zur_command_json.h"
#include "common/zur_export.h"
#include "context/zur_context.h"

ZUR_BEGIN_DECLS

// Applies the request's "zur" section and answers into the response's
// "zur" section; a request without one changes nothing.
ZUR_EXPORT void handle_zur_message(zur_context_t* context, const command_request_t* request,
                                   command_response_t* response);

ZUR_END_DECLS

#ifdef __cplusplus
namespace zur::context {
// Applies the saved runtime configuration file, when there is one, as a
// configuration command. Called after the periodic jobs started, so saved
// periods change the running jobs.
void ReplayRuntimeConfiguration(zur_context_t* context);
} // namespace zur::context
#endif
