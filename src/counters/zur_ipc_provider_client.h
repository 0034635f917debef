#pragma once

// Plain-function interface of the local IPC client through which a
// producer process attaches to a running collector and hands it pages. A
// client is used by one thread at a time.

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#include "common/zur_export.h"
#include "data/zur_data_page.h"
#include "data/zur_type_system.h"

ZUR_BEGIN_DECLS

typedef struct zur_ipc_provider_config zur_ipc_provider_config_t;
typedef struct zur_ipc_provider_client zur_ipc_provider_client_t;

// Runs one collector command: (command bytes, output buffer, its size
// 4096, out output length, out status, user data); true when it produced a
// result.
typedef bool (*zur_ipc_command_callback_t)(const char* command, char* output, size_t output_size,
                                           size_t* output_length, int32_t* status, void* user_data);

ZUR_EXPORT zur_ipc_provider_config_t* zur_ipc_provider_client_create_config(
    const char* manager_socket, const char* client_socket, const char* shm_name, uint32_t page_size,
    uint32_t block_size, int32_t num_pages, uint64_t recv_timeout_usec, int32_t attach_attempts,
    uint64_t attach_delay_usec, const char* source_id, const char* source_tag);
// Page size 1048576, block size 0, 2 pages, time-out 3 s, 1 try, no delay.
ZUR_EXPORT zur_ipc_provider_config_t* zur_ipc_provider_client_get_def_config(const char* manager_socket,
                                                                             const char* client_socket,
                                                                             const char* shm_name);
// Takes the configuration over (also on failure).
ZUR_EXPORT zur_ipc_provider_client_t* zur_ipc_provider_client_create(zur_ipc_provider_config_t* config,
                                                                     zur_type_system_t* type_system,
                                                                     uint8_t schema_index);
ZUR_EXPORT void zur_destroy_ipc_provider_client(zur_ipc_provider_client_t* client);
ZUR_EXPORT bool zur_ipc_provider_client_attach(zur_ipc_provider_client_t* client);
ZUR_EXPORT bool zur_ipc_provider_client_reattach_if_needed(zur_ipc_provider_client_t* client);
ZUR_EXPORT bool zur_ipc_provider_client_send_data_page(zur_ipc_provider_client_t** client,
                                                       const zur_data_page_t* page);
ZUR_EXPORT bool zur_ipc_provider_client_set_command_callback(zur_ipc_provider_client_t* client,
                                                             zur_ipc_command_callback_t callback,
                                                             void* user_data);
// Asks the collector for a queued command and runs one.
ZUR_EXPORT void zur_ipc_provider_client_poll_commands(zur_ipc_provider_client_t* client);
// Fetches, runs and answers one announced command.
ZUR_EXPORT void zur_ipc_provider_client_drain_command(zur_ipc_provider_client_t* client);
ZUR_EXPORT void zur_ipc_provider_client_dump_stats(zur_ipc_provider_client_t* client);
// Writes `count` records of `type_index` of the type system's first schema
// straight into the shared page, handing it over whenever it is full (and,
// with `flush`, at the end); `source` (may be null) is copied into the page
// header with `flush`. False when the records cannot be written or handed
// over.
ZUR_EXPORT bool zur_ipc_provider_client_write_event(zur_ipc_provider_client_t* client, const void* events,
                                                    uint8_t type_index, int32_t count);
ZUR_EXPORT bool zur_ipc_provider_client_write_event_impl(zur_ipc_provider_client_t* client,
                                                         const void* events, uint8_t type_index,
                                                         int32_t count, bool flush,
                                                         const zur_source_t* source);
// Tells the collector the client leaves and destroys the client (true), or
// keeps it when the collector did not confirm (false).
ZUR_EXPORT bool zur_ipc_provider_client_detach(zur_ipc_provider_client_t* client);

ZUR_END_DECLS
