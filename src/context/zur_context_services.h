#pragma once

// Services of the collector context that the plug-in manager, the loader,
// the plug-in runners and the IPC manager call: the shutdown flag, the
// consumer feed, page registration, schema publication and the metadata
// file. This build has no peer link, so everything that would go to the
// aggregator reports the standalone answer.
//
// Threads: the shutdown flag may be read and set from any thread; the feed,
// page registration and schema sending come from the event-loop thread and
// from runner threads and are serialised by the context's feed mutex.

#include <stdbool.h>

#include "common/zur_export.h"
#include "context/zur_context.h"
#include "counters/zur_collector_services.h"
#include "data/zur_data_page.h"
#include "data/zur_page_manager.h"
#include "data/zur_type_system.h"
#include "metadata/zur_metadata_storage.h"

ZUR_BEGIN_DECLS

// Sets the process-wide shutdown flag that zur_is_shutdown_requested reads.
ZUR_EXPORT void zur_request_shutdown(void);

// The consumer feed passed to the plug-in manager (user data: the
// context); true when every consumer took the page.
ZUR_EXPORT bool zur_context_feed_consumers(void* context, zur_data_page_t* page);
// Data files of sources that went quiet, under the feed mutex like every
// other call of the data writer: the files past their time limit, or the
// file of one source whose producer detached. Nothing without a writer.
ZUR_EXPORT void zur_context_close_expired_data_files(zur_context_t* context);
ZUR_EXPORT void zur_context_close_source_data_file(zur_context_t* context, const char* source_id,
                                                   const char* source_tag);
// The push callback stored in the plug-in manager.
ZUR_EXPORT bool zur_context_force_push_data_cb(const char* provider_name, void* context);
// True unless an argument is missing.
ZUR_EXPORT bool zur_context_unregister_data_pages(zur_context_t* context, zur_page_manager_t* manager);
// Saves the metadata file and sends it to the aggregator; nothing without a
// peer link.
ZUR_EXPORT void zur_context_push_metadata_json(zur_context_t* context);
// Writes "<metadata folder>/<host>.metadata.json" from the metadata
// storage; nothing without a storage, a folder or content.
ZUR_EXPORT void zur_context_save_metadata_file(zur_context_t* context);
// The storage, or null for no context.
ZUR_EXPORT zur_metadata_storage_t* zur_context_get_metadata_storage(zur_context_t* context);
// Destroys the current storage when it differs from the new one, then
// keeps the new one. The program may call it from its zur_app_set_context
// hook, before creation reaches the metadata step.
ZUR_EXPORT void zur_context_set_metadata_storage(zur_context_t* context, zur_metadata_storage_t* storage);
// The text stored last ("" before); valid until the next store.
ZUR_EXPORT const char* zur_context_get_counters_schema_id(zur_context_t* context);

ZUR_END_DECLS
