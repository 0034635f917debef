#pragma once

// Plain-function interface of the core services: the per-context catalog
// of named services ("http" the HTTP API, "config" the configuration
// manager). The catalog does not own what it holds; every call may come
// from any thread.

#include <stdbool.h>
#include <stdint.h>

#include "common/zur_export.h"

#ifdef __cplusplus
namespace zur {
class CoreServicesCatalog;
}
typedef zur::CoreServicesCatalog zur_core_services_t;
#else
typedef struct zur_core_services zur_core_services_t;
#endif

ZUR_BEGIN_DECLS

// A new empty catalog, or null.
ZUR_EXPORT zur_core_services_t* zur_create_core_services(void);
// Null is accepted; frees the catalog, not the services.
ZUR_EXPORT void zur_destroy_core_services(zur_core_services_t* catalog);
// False when a non-null service holds the name.
ZUR_EXPORT bool zur_core_services_register_service(zur_core_services_t* catalog, void* service,
                                                   const char* name);
// True also when the name was absent.
ZUR_EXPORT bool zur_core_services_unregister_service(zur_core_services_t* catalog, const char* name);
// The pointer registered under the name, or null.
ZUR_EXPORT void* zur_core_services_discover(zur_core_services_t* catalog, const char* name);
ZUR_EXPORT bool zur_core_services_register_http_service(zur_core_services_t* catalog, const char* host,
                                                        uint16_t port);
ZUR_EXPORT bool zur_core_services_unregister_http_service(zur_core_services_t* catalog);
ZUR_EXPORT bool zur_core_services_register_config_service(zur_core_services_t* catalog);
ZUR_EXPORT bool zur_core_services_unregister_config_service(zur_core_services_t* catalog);

ZUR_END_DECLS
