#pragma once

// The context's string commands: a command text is answered by the first
// registered command whose name starts it, compared case-insensitively.
// Registration happens at context creation; dispatch runs on the loop
// thread or an HTTP thread (the HTTP handler serialises its own calls).

#include <stdbool.h>

#include "common/zur_command_json.h"
#include "common/zur_export.h"
#include "context/zur_context.h"

ZUR_BEGIN_DECLS

typedef void (*zur_string_command_handler_t)(zur_context_t* context, const char* command,
                                             command_response_t* response);

// False when any argument is missing or no command matches.
ZUR_EXPORT bool zur_context_run_string_command(zur_context_t* context, const char* command,
                                               command_response_t* response);

ZUR_END_DECLS

#ifdef __cplusplus
namespace zur::context {
// Appends an entry; a table that cannot grow is logged and left unchanged.
void RegisterStringCommand(zur_context_t* context, const char* name, zur_string_command_handler_t handler);
// The four built-in commands, in their fixed order.
void RegisterBuiltinStringCommands(zur_context_t* context);
} // namespace zur::context
#endif
