// Stand-in body of the NIC clock interface until it is built: no endpoint
// is registered. Weak so that tests can put a fake in its place.

#include "context/zur_clock_api.h"

__attribute__((weak)) bool zur_clock_api_initialize(zur_core_services_t*, const zur_options_t*)
{
    return false;
}
