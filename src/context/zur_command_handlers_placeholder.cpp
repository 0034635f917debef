// Stand-in body of the HTTP management handlers until they are built: none
// is installed. Weak so that tests can put a fake in its place.

#include "context/zur_command_handlers.h"

__attribute__((weak)) bool zur_command_initialize_core_services(zur_plugin_manager_t*, zur_core_services_t*)
{
    return false;
}
