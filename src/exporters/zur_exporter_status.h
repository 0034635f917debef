#pragma once

// JSON status of the instances of the registered exporter manager, found
// by name in the running process by the exporter's management routes.
// Each result lives in a buffer of the calling thread, valid until that
// thread calls the same function again.

#include <stdint.h>

#include "common/zur_export.h"

ZUR_BEGIN_DECLS

typedef uint32_t zur_exporter_run_state_t;

#define ZUR_EXPORTER_STATE_CREATED 1u
#define ZUR_EXPORTER_STATE_STARTED 2u
#define ZUR_EXPORTER_STATE_ACTIVE 3u
#define ZUR_EXPORTER_STATE_IDLE 4u
#define ZUR_EXPORTER_STATE_STOPPED 5u
#define ZUR_EXPORTER_STATE_ERROR 6u

ZUR_EXPORT const char* zur_get_exporter_stats_json(void);
ZUR_EXPORT const char* zur_get_single_exporter_status(const char* name);
ZUR_EXPORT const char* zur_exporter_run_state_to_string(zur_exporter_run_state_t state);

ZUR_END_DECLS
