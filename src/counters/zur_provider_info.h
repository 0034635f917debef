#pragma once

// Small records that describe providers: the status record the plug-in
// manager keeps per provider, the run-status texts, the event provider's
// statistics record, and the description of an event provider as JSON or
// printed lines. No state of their own; any thread may call them on
// records it owns.

#include <stdint.h>
#include <stdio.h>

#include "common/zur_export.h"
#include "common/zur_json_value.h"
#include "data/zur_provider.h"

ZUR_BEGIN_DECLS

// Run statuses of a provider.
enum {
    ZUR_PROVIDER_CREATED = 0,
    ZUR_PROVIDER_INITIALIZED = 1,
    ZUR_PROVIDER_RUNNING = 2,
    ZUR_PROVIDER_STOPPED = 3,
    ZUR_PROVIDER_FAILED = 4,
    ZUR_PROVIDER_NOT_FOUND = 5,
};

// A provider's status: run status and an owned message (null for none).
typedef struct zur_provider_info {
    int32_t status;
    char* status_message;
} zur_provider_info_t;

// Zero-filled record, or null.
ZUR_EXPORT zur_provider_info_t* zur_provider_info_create(void);
// Frees the message and the record; null is accepted.
ZUR_EXPORT void zur_provider_info_destroy(zur_provider_info_t* info);
// Stores the status and a copy of message; a null message clears the old
// one. When the copy cannot be made the old message stays.
ZUR_EXPORT void zur_provider_info_set_status(zur_provider_info_t* info, int32_t status, const char* message);

// "created" ... "not found"; "unknown" for any other value. Static text.
ZUR_EXPORT const char* zur_provider_run_status_to_string(int32_t status);

// Zero-filled statistics record of an event provider, or null.
ZUR_EXPORT zur_event_provider_status_t* zur_event_provider_status_create(void);
// Frees its status text and the record; null is accepted.
ZUR_EXPORT void zur_event_provider_status_destroy(zur_event_provider_status_t* status);

// New object {"name", "description", "version"} for json_value_free, or
// null.
ZUR_EXPORT json_value_t* zur_event_provider_jsonify_info(const zur_event_provider_t* provider);
// Three lines "%-20s : %s\n" (Provider, Description, Version), flushed.
ZUR_EXPORT void zur_event_provider_print_info(const zur_event_provider_t* provider, FILE* stream);

ZUR_END_DECLS
