// Stand-in body of the IPC manager until local IPC is built: no manager can
// be made, so the collector runs without local producers. Weak so that
// tests can put a fake in its place.

#include "context/zur_ipc_provider_manager.h"

__attribute__((weak)) zur_ipc_provider_manager_t* zur_ipc_provider_manager_create(zur_context_t*, const char*,
                                                                                  struct ev_loop*)
{
    return nullptr;
}

__attribute__((weak)) void zur_ipc_provider_manager_destroy(zur_ipc_provider_manager_t*) {}

__attribute__((weak)) void zur_ipc_provider_manager_resend_schemas(zur_ipc_provider_manager_t*) {}
