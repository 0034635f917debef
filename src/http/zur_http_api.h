#pragma once

// The plain-function interface of the HTTP API service. The handle is the
// service behind an untyped pointer. Handler objects are
// yrn::http::HTTPRequestHandlerInterface objects made with `new`; the
// service owns them once registered.

#include <stdbool.h>
#include <stddef.h>

#include "common/zur_export.h"

ZUR_BEGIN_DECLS

// A started service on `address` ("http://host:port" or "unix:///path"), or
// null (logged).
ZUR_EXPORT void* zur_create_http_api(const char* address);
ZUR_EXPORT void* zur_create_http_api_with_threads(const char* address, size_t threads);
// Stops and frees the service; false (and not freed) when stopping failed.
ZUR_EXPORT bool zur_destroy_http_api(void* handle);
ZUR_EXPORT bool zur_http_api_register_owned_handler(void* handle, void* handler);

ZUR_END_DECLS

#ifdef __cplusplus
// C++ linkage, as callers bind to it.
ZUR_EXPORT bool zur_http_api_unregister_owned_handler(void* handle, void* handler);
#endif
