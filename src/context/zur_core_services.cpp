#include "context/zur_core_services.h"

#include <boost/any.hpp>

#include <map>
#include <mutex>
#include <set>
#include <string>

#include "common/zur_log.h"
#include "context/zur_config_manager.h"
#include "http/zur_http_api.h"

namespace zur {

// Named services of one context. It holds pointers only: whoever registered
// a service destroys it.
class CoreServicesCatalog {
public:
    void RegisterService(const std::string& name, boost::any value)
    {
        std::lock_guard<std::mutex> lock(mutex_);
        services_[name] = std::move(value);
    }
    void UnregisterService(const std::string& name)
    {
        std::lock_guard<std::mutex> lock(mutex_);
        services_.erase(name);
    }
    template <typename T> T FindService(const std::string& name)
    {
        std::lock_guard<std::mutex> lock(mutex_);
        auto it = services_.find(name);
        return it == services_.end() ? T{} : boost::any_cast<T>(it->second);
    }
    std::set<std::string> Services()
    {
        std::lock_guard<std::mutex> lock(mutex_);
        std::set<std::string> names;
        for (const auto& entry : services_)
            names.insert(entry.first);
        return names;
    }

private:
    std::mutex mutex_;
    std::map<std::string, boost::any> services_;
};

} // namespace zur

namespace {

constexpr const char* kHttp = "http";
constexpr const char* kConfig = "config";

} // namespace

ZUR_EXTERN_C zur_core_services_t* zur_create_core_services(void)
{
    try {
        return new zur::CoreServicesCatalog();
    } catch (const std::exception& e) {
        zur_log_error("[zur core services] failed to create core services: %s", e.what());
        return nullptr;
    }
}

ZUR_EXTERN_C void zur_destroy_core_services(zur_core_services_t* catalog)
{
    delete catalog;
}

ZUR_EXTERN_C void* zur_core_services_discover(zur_core_services_t* catalog, const char* name)
{
    if (!catalog || !name) return nullptr;
    try {
        return catalog->FindService<void*>(name);
    } catch (const std::exception& e) {
        zur_log_error("[zur core services] failed to discover core services: %s", e.what());
        return nullptr;
    }
}

ZUR_EXTERN_C bool zur_core_services_register_service(zur_core_services_t* catalog, void* service,
                                                     const char* name)
{
    if (!catalog || !name) return false;
    try {
        if (zur_core_services_discover(catalog, name)) {
            zur_log_error("[zur core services] service '%s' is already registered", name);
            return false;
        }
        catalog->RegisterService(name, boost::any(service));
        return true;
    } catch (const std::exception& e) {
        zur_log_error("[zur core services] failed to register service '%s': %s", name, e.what());
        return false;
    }
}

ZUR_EXTERN_C bool zur_core_services_unregister_service(zur_core_services_t* catalog, const char* name)
{
    if (!catalog || !name) return false;
    try {
        catalog->UnregisterService(name);
        return true;
    } catch (const std::exception& e) {
        zur_log_error("[zur core services] failed to unregister service '%s': %s", name, e.what());
        return false;
    }
}

ZUR_EXTERN_C bool zur_core_services_register_http_service(zur_core_services_t* catalog, const char* host,
                                                          uint16_t port)
{
    if (!catalog || !host) return false;
    std::string address;
    try {
        address = "http://" + std::string(host) + ":" + std::to_string(port);
    } catch (const std::exception& e) {
        zur_log_error("[zur core services] failed to register core service: %s", e.what());
        return false;
    }
    void* api = zur_create_http_api(address.c_str());
    if (!api) return true; // logged by the HTTP API; the collector runs without it
    if (!zur_core_services_register_service(catalog, api, kHttp)) {
        zur_destroy_http_api(api);
        return false;
    }
    return true;
}

ZUR_EXTERN_C bool zur_core_services_unregister_http_service(zur_core_services_t* catalog)
{
    try {
        void* api = zur_core_services_discover(catalog, kHttp);
        if (!api) {
            zur_log_error("[zur core services] cannot find service: %s", kHttp);
            return false;
        }
        if (!zur_core_services_unregister_service(catalog, kHttp)) return true;
        return zur_destroy_http_api(api);
    } catch (const std::exception& e) {
        zur_log_error("[zur core services] failed to unregister core service: %s", e.what());
        return false;
    }
}

ZUR_EXTERN_C bool zur_core_services_register_config_service(zur_core_services_t* catalog)
{
    try {
        zur_config_manager_t* manager = zur_create_config_manager();
        if (!manager) {
            zur_log_error("[zur config service] failed to register '%s' service", kConfig);
            return false;
        }
        if (!zur_core_services_register_service(catalog, manager, kConfig)) {
            zur_destroy_config_manager(manager);
            return false;
        }
        return true;
    } catch (const std::exception& e) {
        zur_log_error("[zur config service] failed to register '%s' service: %s", kConfig, e.what());
        return false;
    }
}

ZUR_EXTERN_C bool zur_core_services_unregister_config_service(zur_core_services_t* catalog)
{
    try {
        auto* manager = static_cast<zur_config_manager_t*>(zur_core_services_discover(catalog, kConfig));
        if (!manager) {
            zur_log_error("[zur config service] cannot find service: '%s'", kConfig);
            return false;
        }
        if (zur_core_services_unregister_service(catalog, kConfig)) zur_destroy_config_manager(manager);
        return true;
    } catch (const std::exception& e) {
        zur_log_error("[zur config service] failed to unregister '%s' service: %s", kConfig, e.what());
        return false;
    }
}
