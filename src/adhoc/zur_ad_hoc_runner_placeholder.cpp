// Stand-in body of the ad-hoc collection runner until ad-hoc collections
// are built: no runner is made, so the context runs without them.

#include "adhoc/zur_ad_hoc_runner.h"

zur_ad_hoc_runner_context_t* zur_initialize_ad_hoc_runner(zur_core_services_t*, const zur_custom_options*)
{
    return nullptr;
}

void zur_ad_hoc_runner_context_wakeup_thunk(zur_ad_hoc_runner_context_t*) {}

void zur_ad_hoc_runner_context_destroy(zur_ad_hoc_runner_context_t*) {}
