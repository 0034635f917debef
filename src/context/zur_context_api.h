#pragma once

// Life of the collector context: the collector program creates it from its
// options record, runs it with zur_context_start (the calling thread becomes
// the loop thread) and destroys it on the same thread.

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#include "common/zur_export.h"
#include "common/zur_options.h"
#include "context/zur_context.h"
#include "data/zur_data_page.h"

ZUR_BEGIN_DECLS

// The context, or null; *exit_requested becomes true when the context was
// built only to write the schema. The options stay the caller's and must
// outlive the context.
ZUR_EXPORT zur_context_t* zur_create_context(zur_options_t* options, bool* exit_requested);
// Runs the loop until a job or the program breaks it.
ZUR_EXPORT void zur_context_start(zur_context_t* context);
ZUR_EXPORT void zur_context_stop(zur_context_t* context);
// Accepts a partly built context and null.
ZUR_EXPORT void zur_destroy_context(zur_context_t* context);

// The periodic collection job; false stops the loop.
ZUR_EXPORT bool zur_context_collection_tick(void* context);
ZUR_EXPORT void zur_context_switch_cpu(zur_context_t* context);
// Final feed of one kept page to the data writer (user data: the context).
ZUR_EXPORT bool zur_context_feed_data_writer(void* context, zur_data_page_t* page);

ZUR_END_DECLS
