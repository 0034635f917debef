#include "data/zur_schema_manager_api.h"

#include <exception>
#include <mutex>
#include <stdexcept>
#include <string>

#include "common/zur_log.h"
#include "data/zur_schema_manager.h"

namespace {

std::mutex g_global_mutex;
zur::SchemaManager* g_global_manager = nullptr; // never destroyed

zur::data::SchemaId parseId(const char* text)
{
    if (!text) throw std::invalid_argument("Invalid schema ID string");
    return zur::data::SchemaId(std::string(text));
}

// Releases the global mutex on every way out of a global lookup.
class GlobalRelease {
public:
    GlobalRelease() = default;
    ~GlobalRelease() { zur_release_global_schema_manager(); }
    GlobalRelease(const GlobalRelease&) = delete;
    GlobalRelease& operator=(const GlobalRelease&) = delete;
};

template <typename Lookup>
auto globalLookup(const char* function, const char* id, const char* dir, Lookup lookup)
{
    zur_schema_manager_t* manager = zur_get_global_schema_manager();
    GlobalRelease release;
    using Result = decltype(lookup(*manager, zur::data::SchemaId()));
    if (!manager) {
        zur_log_error("[global_schema_manager] Cannot get schema_manager");
        return Result{nullptr};
    }
    zur_schema_manager_set_schema_dir(manager, dir);
    const zur::data::SchemaId parsed = parseId(id); // invalid_argument reaches the caller
    try {
        return lookup(*manager, parsed);
    } catch (const std::exception& e) {
        zur_log_error("[global_schema_manager] [%s] %s", function, e.what());
        return Result{nullptr};
    }
}

} // namespace

zur_schema_manager_t* zur_schema_manager_create(void)
{
    try {
        return new zur::SchemaManager();
    } catch (const std::exception& e) {
        zur_log_error("[schema_manager] Failed to create: %s", e.what());
        return nullptr;
    }
}

void zur_schema_manager_destroy(zur_schema_manager_t* manager)
{
    delete manager;
}

void zur_schema_manager_set_schema_dir(zur_schema_manager_t* manager, const char* dir)
{
    if (!manager || !dir) {
        zur_log_error("[schema_manager] [%s] missing manager or folder", __func__);
        return;
    }
    try {
        manager->setSchemaDir(dir);
    } catch (const std::exception& e) {
        zur_log_error("[schema_manager] [%s] %s", __func__, e.what());
    }
}

zur_counters_schema_t* zur_schema_manager_get_counters_schema(zur_schema_manager_t* manager, const char* id)
{
    const zur::data::SchemaId parsed = parseId(id);
    if (!manager) return nullptr;
    try {
        return manager->getCountersSchema(parsed);
    } catch (const std::exception& e) {
        zur_log_error("[schema_manager] [%s] %s", __func__, e.what());
        return nullptr;
    }
}

zur_schema_t* zur_schema_manager_get_events_schema(zur_schema_manager_t* manager, const char* id)
{
    const zur::data::SchemaId parsed = parseId(id);
    if (!manager) return nullptr;
    try {
        return manager->getEventsSchema(parsed);
    } catch (const std::exception& e) {
        zur_log_error("[schema_manager] [%s] %s", __func__, e.what());
        return nullptr;
    }
}

zur_schema_t* zur_schema_manager_get_builtin_schema(zur_schema_manager_t* manager)
{
    return manager ? manager->getBuiltinSchema() : nullptr;
}

zur_schema_manager_t* zur_get_global_schema_manager(void)
{
    g_global_mutex.lock();
    if (!g_global_manager) g_global_manager = zur_schema_manager_create();
    return g_global_manager;
}

void zur_release_global_schema_manager(void)
{
    g_global_mutex.unlock();
}

zur_counters_schema_t* zur_global_schema_manager_get_counters_schema(const char* id, const char* dir)
{
    return globalLookup(__func__, id, dir, [](zur::SchemaManager& m, const zur::data::SchemaId& i) {
        return m.getCountersSchema(i);
    });
}

zur_schema_t* zur_global_schema_manager_get_events_schema(const char* id, const char* dir)
{
    return globalLookup(__func__, id, dir, [](zur::SchemaManager& m, const zur::data::SchemaId& i) {
        return m.getEventsSchema(i);
    });
}
