#pragma once

// Services for code that fills pages on a thread of its own and hands them
// to the collector: the collector context, a page manager, a wait for the
// aggregator link and the registration of pages and schema with it.
// Exported so that provider plug-ins that push their own data can use them.
//
// Threads: any thread; the context operations take the context's locks.

#include <atomic>
#include <cstdint>
#include <string>

#include "common/zur_export.h"
#include "counters/zur_collector_services.h"
#include "data/zur_page_manager.h"
#include "data/zur_type_system.h"

namespace zur::push_based_telemetry {

// The result of the process's zur_app_get_context, looked up by name on
// every call; null when no image exports it.
ZUR_EXPORT zur_context_t* getZurContext();

// A manager of two heap pages whose allocation name is `name` (at most 59
// characters kept); null on failure. The caller owns it.
ZUR_EXPORT zur_page_manager_t* getPageManager(uint32_t block_size, uint32_t page_size, const char* name);

// Blocks in 1-second sleeps until the context is connected to the
// aggregator or `running` drops; the caller tests the link again.
ZUR_EXPORT void waitForYrnConnection(std::atomic<bool>& running, zur_context_t* context);

// Sends the type system's schema, then registers the pages; on failure
// `error` says which step failed.
ZUR_EXPORT bool registerDataPages(zur_context_t* context, zur_type_system_t* type_system,
                                  zur_page_manager_t* manager, const std::string& name, std::string& error);

} // namespace zur::push_based_telemetry
