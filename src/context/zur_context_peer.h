#pragma once

// The context's side of the peer link: the communicator and its handlers,
// the commands of the aggregator and the command worker.

#include "common/zur_export.h"
#include "common/zur_options.h"
#include "context/zur_context.h"
#include "transport/zur_message.h"

ZUR_BEGIN_DECLS

// Handler of GET_DATA_SCHEMA: the status of sending the schema.
ZUR_EXPORT int zur_context_on_get_data_schema(const zur_message_t* message, void* context);
// Handler of COMMAND: the status of the immediate answer, 0 when queued.
ZUR_EXPORT int zur_context_on_command(const zur_message_t* message, void* context);
// Handler of communicator event 0: the aggregator released a page.
ZUR_EXPORT void zur_context_on_comm_event(const void* event, void* context);
// Applies a configuration command given as text, answering nobody.
ZUR_EXPORT void zur_dispatch_command_from_string(zur_context_t* context, const char* text);
// The command worker thread's body.
ZUR_EXPORT void zur_context_cmd_worker_main(zur_context_t* context);

ZUR_END_DECLS

#ifdef __cplusplus
namespace zur::context {

// Creation step 10: the communicator with its clock synchronisation and
// handlers. False when any of it fails.
bool SetUpCommunicator(zur_context_t* context, const zur_options_t* options);
// Creation step 33: queue, wake-up and worker thread.
bool StartCommandWorker(zur_context_t* context);
// Destruction step 2: wakes and joins the worker, releasing a call it waits
// for on the loop, and frees what is still queued. Idempotent.
void StopCommandWorker(zur_context_t* context);
// The loop has ended: calls posted to it run on their own thread from now.
void ReleaseLoopCalls(zur_context_t* context);

} // namespace zur::context
#endif
