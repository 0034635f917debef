// The plug-in manager's pages handed to the peer link. It lives with the
// communicator so the plug-in manager itself does not depend on transports.

#include "common/zur_log.h"
#include "counters/zur_plugin_manager.h"
#include "counters/zur_plugin_manager_state.h"
#include "transport/zur_communicator.h"

ZUR_EXTERN_C bool zur_plugin_manager_register_data_pages(zur_plugin_manager_t* manager,
                                                         struct zur_communicator* communicator)
{
    if (!manager || !communicator) return false;
    for (uint8_t i = 0; i < manager->num_contexts; ++i) {
        zur_plugin_context_t* context = manager->contexts[i];
        if (!context || !context->initialized || !context->page_managers || !context->sources) continue;
        for (uint16_t s = 0; s < context->sources->count; ++s) {
            zur_page_manager_t* pages = context->page_managers[s];
            if (!pages) continue;
            for (uint8_t p = 0; p < pages->num_pages; ++p) {
                if (!zur_communicator_register_data_page(communicator, pages->pages[p])) {
                    zur_log_error("[plugins] communicator failed to register page %p, plugin %s",
                                  static_cast<void*>(pages->pages[p]),
                                  context->plugin && context->plugin->name ? context->plugin->name : "");
                    return false;
                }
            }
        }
    }
    return true;
}
