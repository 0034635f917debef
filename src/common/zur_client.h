#pragma once

// Identity of a collecting process on the wire, status texts, the
// process-wide last error text and the forced exit.

#include <stddef.h>
#include <stdint.h>

#include "common/zur_export.h"

ZUR_BEGIN_DECLS

// Exchanged with peers: field order and widths are fixed.
typedef struct zur_client_id {
    char host_name[64]; // NUL-terminated, zero-filled after the text
    uint16_t port;
} zur_client_id_t;

#ifdef __cplusplus
static_assert(sizeof(zur_client_id_t) == 66, "zur_client_id_t layout");
static_assert(offsetof(zur_client_id_t, host_name) == 0, "zur_client_id_t layout");
static_assert(offsetof(zur_client_id_t, port) == 64, "zur_client_id_t layout");
#endif

enum {
    ZUR_STATUS_OK = 0,
    ZUR_STATUS_NO_MEMORY = 1,
};

// ZUR_HOST_NAME (read under this one name) or the system host name cut at
// its first '.', at most size - 1 characters, always terminated. Returns
// the buffer, or null when the system host name cannot be read.
ZUR_EXPORT char* zur_get_hostname(char* buffer, size_t size);

// A new zero-filled record with the host name and port 0 (free it with
// free), or null.
ZUR_EXPORT zur_client_id_t* zur_client_id_allocate(void);
ZUR_EXPORT void zur_client_id_copy(zur_client_id_t* target, const zur_client_id_t* source);
ZUR_EXPORT void zur_client_id_print(void);
ZUR_EXPORT void zur_client_id_print_struct_layout(void);

// "Ok", "No memory" or "Unknown status"; constant texts.
ZUR_EXPORT const char* zur_status_string(int status);

// The last error, for the start-up thread only (no lock). The text read
// stays valid until the next zur_set_error_message.
ZUR_EXPORT void zur_set_error_message(const char* format, ...) __attribute__((format(printf, 1, 2)));
ZUR_EXPORT const char* zur_get_error_message(void);

// Ends the process at once with SIGKILL, leaving no core file.
ZUR_EXPORT void zur_force_exit(void) __attribute__((noreturn));

ZUR_END_DECLS
