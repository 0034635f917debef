#pragma once

// The plug-in manager: one plug-in context per event-provider record
// (context 0 is the counters meta-plug-in), driven by the collector
// context on every collection tick so that each enabled provider writes
// into the current page of each of its sources; finished pages go to the
// feed callback.
//
// Ownership: the manager owns its contexts, their page managers and source
// arrays, the meta-plug-in with its counter providers, the library handles
// and the status entries; event-provider records belong to their plug-ins.
// Threads: the tick, more data, force feed and the push path run on the
// collector's event-loop thread; only the status entries are guarded (by
// the process-wide status mutex), for readers on other threads.

#include <stdbool.h>
#include <stdint.h>

#include "common/zur_command_json.h"
#include "common/zur_export.h"
#include "common/zur_options.h"
#include "counters/zur_collector_services.h"
#include "counters/zur_plugin_context.h"
#include "counters/zur_provider_info.h"
#include "data/zur_data_page.h"
#include "data/zur_provider.h"
#include "data/zur_type_system.h"
#include "prometheus/zur_provider_statistics.h"

struct ev_loop;

ZUR_BEGIN_DECLS

typedef struct zur_plugin_manager zur_plugin_manager_t;

// Takes a finished page; true when it was taken (the manager then swaps).
typedef bool (*zur_plugin_feed_cb_t)(void* user_data, zur_data_page_t* page);

// Most plug-in contexts (and library handles) one manager holds.
#define ZUR_PLUGIN_MANAGER_MAX_CONTEXTS 255

ZUR_EXPORT zur_plugin_manager_t* zur_create_plugin_manager(uint64_t counter_buffer_size,
                                                           uint64_t event_buffer_size);
ZUR_EXPORT void zur_destroy_plugin_manager(zur_plugin_manager_t* manager);

// What the creator stores before loading: options (borrowed, may be null),
// the push callback, the owning context and the exit-on-load-error flag.
ZUR_EXPORT void zur_plugin_manager_set_options(zur_plugin_manager_t* manager, zur_options_t* options);
ZUR_EXPORT void zur_plugin_manager_set_push_callback(zur_plugin_manager_t* manager, zur_push_data_cb_t push);
ZUR_EXPORT void zur_plugin_manager_set_context(zur_plugin_manager_t* manager, zur_context_t* context);
ZUR_EXPORT void zur_plugin_manager_set_exit_on_load_error(zur_plugin_manager_t* manager, bool exit_on_error);

ZUR_EXPORT bool zur_plugin_manager_append_provider(zur_plugin_manager_t* manager,
                                                   zur_event_provider_t* plugin);
ZUR_EXPORT zur_plugin_context_t* zur_create_plugin_context(zur_event_provider_t* plugin);
ZUR_EXPORT void zur_destroy_plugin_context(zur_plugin_context_t* context);

ZUR_EXPORT bool zur_plugin_manager_initialize(zur_plugin_manager_t* manager, zur_type_system_t* type_system,
                                              struct ev_loop* loop);
ZUR_EXPORT bool zur_plugin_context_initialize(zur_plugin_context_t* context, zur_type_system_t* type_system,
                                              struct ev_loop* loop, zur_push_data_cb_t push);
ZUR_EXPORT bool zur_plugin_context_finalize(zur_plugin_context_t* context, zur_type_system_t* type_system);
ZUR_EXPORT bool zur_plugin_manager_start(zur_plugin_manager_t* manager);
// Registers every page of every initialised context with the peer link's
// communicator (defined with the communicator, in the transport folder);
// false at the first refusal. The caller holds the context's feed mutex.
struct zur_communicator;
ZUR_EXPORT bool zur_plugin_manager_register_data_pages(zur_plugin_manager_t* manager,
                                                       struct zur_communicator* communicator);

// One collection tick; always true.
ZUR_EXPORT bool zur_plugin_manager_progress(zur_plugin_manager_t* manager, zur_plugin_feed_cb_t feed,
                                            void* user_data);
ZUR_EXPORT bool zur_plugin_manager_progress_single_context(zur_plugin_context_t* context,
                                                           zur_plugin_feed_cb_t feed, void* user_data);
ZUR_EXPORT bool zur_plugin_manager_get_more_data(zur_plugin_manager_t* manager, zur_plugin_feed_cb_t feed,
                                                 void* user_data);
ZUR_EXPORT bool zur_plugin_manager_force_feed(zur_plugin_manager_t* manager, zur_plugin_feed_cb_t feed,
                                              void* user_data);
ZUR_EXPORT bool zur_plugin_context_force_feed(zur_plugin_context_t* context, zur_plugin_feed_cb_t feed,
                                              void* user_data);
ZUR_EXPORT void zur_plugin_manager_kept_data_feed(zur_plugin_manager_t* manager, zur_plugin_feed_cb_t feed,
                                                  void* user_data);
ZUR_EXPORT bool zur_plugin_manager_stop(zur_plugin_manager_t* manager);

// The context whose plug-in name equals `name` exactly, or null.
ZUR_EXPORT zur_plugin_context_t* zur_plugin_manager_find_context(zur_plugin_manager_t* manager,
                                                                 const char* name);

// Status entries (keys: provider names, or file paths of unusable files).
ZUR_EXPORT void zur_plugin_manager_set_provider_status(zur_plugin_manager_t* manager, const char* key,
                                                       int32_t status, const char* message);
// The entry or null; takes no lock.
ZUR_EXPORT const zur_provider_info_t* zur_plugin_manager_get_provider_info(zur_plugin_manager_t* manager,
                                                                           const char* key);

// Configuration commands.
ZUR_EXPORT void zur_plugin_manager_dispatch_command(zur_plugin_manager_t* manager, command_request_t* request,
                                                    command_response_t* response);
ZUR_EXPORT void zur_plugin_manager_configuration_to_json(zur_plugin_manager_t* manager,
                                                         command_response_t* response);
ZUR_EXPORT void zur_plugin_manager_handle_get_counter_set(zur_plugin_manager_t* manager,
                                                          command_response_t* response);

ZUR_END_DECLS
