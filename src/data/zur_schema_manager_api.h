#pragma once

// Plain functions over zur::SchemaManager (zur_schema_manager.h): managers
// the caller creates and destroys, and one process-wide instance made on
// first use and serialised by a global mutex. The global mutex is always
// taken before an instance's own lock.
//
// Schema ids cross as text of exactly 32 hex digits. A text that does not
// parse makes the lookups throw std::invalid_argument "Invalid schema ID
// string" to the (C++) caller; a null result means the manager has no
// schema of that kind for the id. Returned schemas are read-only and stay
// valid while their manager lives (the process-wide one is never
// destroyed).

#include <stdbool.h>

#include "common/zur_export.h"
#include "data/zur_counters_schema.h"
#include "data/zur_schema.h"

#ifdef __cplusplus
namespace zur {
class SchemaManager;
}
typedef zur::SchemaManager zur_schema_manager_t;
#else
typedef struct zur_schema_manager zur_schema_manager_t;
#endif

ZUR_BEGIN_DECLS

// Null (logged) when the manager cannot be built.
ZUR_EXPORT zur_schema_manager_t* zur_schema_manager_create(void);
// Null is ignored. No other thread may still use the manager.
ZUR_EXPORT void zur_schema_manager_destroy(zur_schema_manager_t* manager);
ZUR_EXPORT void zur_schema_manager_set_schema_dir(zur_schema_manager_t* manager, const char* dir);
ZUR_EXPORT zur_counters_schema_t* zur_schema_manager_get_counters_schema(zur_schema_manager_t* manager,
                                                                         const char* id);
ZUR_EXPORT zur_schema_t* zur_schema_manager_get_events_schema(zur_schema_manager_t* manager, const char* id);
ZUR_EXPORT zur_schema_t* zur_schema_manager_get_builtin_schema(zur_schema_manager_t* manager);

// Locks the global mutex and returns the process-wide instance, creating it
// on first use; null when it cannot be created. The mutex stays held either
// way: every call is paired with zur_release_global_schema_manager on the
// same thread.
ZUR_EXPORT zur_schema_manager_t* zur_get_global_schema_manager(void);
ZUR_EXPORT void zur_release_global_schema_manager(void);

// Lookups in the process-wide instance; each sets its schema folder to
// `dir` first (cached schemas stay whatever the folder).
ZUR_EXPORT zur_counters_schema_t* zur_global_schema_manager_get_counters_schema(const char* id,
                                                                                const char* dir);
ZUR_EXPORT zur_schema_t* zur_global_schema_manager_get_events_schema(const char* id, const char* dir);

ZUR_END_DECLS
