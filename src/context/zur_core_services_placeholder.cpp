// Stand-in body of the core services until the catalog itself is built: no
// catalog can be made, so the context runs without the HTTP API and the
// configuration manager. The definitions are weak so that tests can put
// fakes in their place.

#include "context/zur_core_services.h"

#define ZUR_CORE_SERVICES_PLACEHOLDER __attribute__((weak))

ZUR_CORE_SERVICES_PLACEHOLDER zur_core_services_t* zur_create_core_services(void)
{
    return nullptr;
}

ZUR_CORE_SERVICES_PLACEHOLDER void zur_destroy_core_services(zur_core_services_t*) {}

ZUR_CORE_SERVICES_PLACEHOLDER void* zur_core_services_discover(zur_core_services_t*, const char*)
{
    return nullptr;
}

ZUR_CORE_SERVICES_PLACEHOLDER bool zur_core_services_register_http_service(zur_core_services_t*, const char*,
                                                                           uint16_t)
{
    return false;
}

ZUR_CORE_SERVICES_PLACEHOLDER bool zur_core_services_unregister_http_service(zur_core_services_t*)
{
    return false;
}

ZUR_CORE_SERVICES_PLACEHOLDER bool zur_core_services_register_config_service(zur_core_services_t*)
{
    return false;
}

ZUR_CORE_SERVICES_PLACEHOLDER bool zur_core_services_unregister_config_service(zur_core_services_t*)
{
    return false;
}
