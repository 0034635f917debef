/*
 * Keeps the receiver's callback tables and, in idle mode, a disk-backed cache of schemas that
 * arrive from senders. Callbacks sit in two maps, data and schema, guarded by the receiver's own
 * mutex. The two C entry points first check the idle setting, then lock the receivers' mutex and
 * get the schema manager through one helper, which may create it on the spot. Exceptions derived
 * from std::exception are logged there and become false.
 */
#include <cerrno>
#include <cstdlib>
#include <exception>
#include <string>

#include "common/zur_env.h"
#include "common/zur_log.h"
#include "data/zur_schema.h"
#include "data/zur_schema_manager_api.h"
#include "fabprobe/dt_receiver/fabprobe_dt_receiver.h"

namespace dt {
namespace {

// The first registration wins: emplace leaves an existing entry alone, and a null callback is
// ignored. Only the low byte of the kind is the key, so 0x101 and 0x001 would share one entry;
// Find masks in the same way.
void Register(std::map<uint32_t, ReceiverCallback>& callbacks, receiver_msg_type_t kind,
              ReceiverCallback callback, const char* method)
{
    if (!callback) return;
    if (callbacks.emplace(kind & 0xffu, callback).second)
        zur_log_debug("[DT] [%s] registered %s", method, msgTypeToString(kind));
}

ReceiverCallback Find(const std::map<uint32_t, ReceiverCallback>& callbacks, receiver_msg_type_t kind)
{
    auto it = callbacks.find(kind & 0xffu);
    return it == callbacks.end() ? nullptr : it->second;
}

// Under the receivers' mutex: the receiver's own instance makes its
// manager on first use.
zur_api_schema_manager_t* ManagerLocked(DTReceivers& receivers)
{
    // Without lazy_manager a missing manager stays null, and the callers must handle that. A
    // failed creation is not remembered, so the next call tries again.
    if (receivers.schema_manager || !receivers.lazy_manager) return receivers.schema_manager;
    receivers.schema_manager = CreateCacheManager(false);
    return receivers.schema_manager;
}

// Whether the manager has the id as a counters or events schema.
bool Knows(zur_api_schema_manager_t* manager, const uint8_t* schema_id)
{
    // Two characters for each byte of the id, plus the terminating zero.
    char text[2 * ZUR_SCHEMA_ID_SIZE + 1];
    zur_schema_id_to_schema_string(schema_id, text);
    return zur_schema_manager_get_events_schema(manager, text) ||
           zur_schema_manager_get_counters_schema(manager, text);
}

} // namespace

// The flag silences only the success line; a failed creation is logged either way and gives null.
// Without ZUR_DATA_ROOT the cache directory is relative to the working directory.
zur_api_schema_manager_t* CreateCacheManager(bool log)
{
    zur_api_schema_manager_t* manager = zur_schema_manager_create();
    if (!manager) {
        zur_log_warning("[DT receiver] IDLE mode: Failed to create schema manager");
        return nullptr;
    }
    const char* root = zur_getenv_plain("ZUR_DATA_ROOT");
    const std::string dir = root ? std::string(root) + "/dt_cache" : std::string("data/schema/dt_cache");
    zur_schema_manager_set_schema_dir(manager, dir.c_str());
    if (log)
        zur_log_info("[DT receiver] IDLE mode: Schema manager initialized with cache dir: %s", dir.c_str());
    return manager;
}

// The whole text must be a decimal number: "1" and "-1" turn the mode on, while "0", "1x", an
// empty text or a value out of range for long leave it off.
bool IdleReceiverMode()
{
    const char* text = zur_getenv("ZUR_API_IDLE_DT_RECEIVER_MODE");
    if (!text || !*text) return false;
    char* end = nullptr;
    // strtol sets errno on overflow but does not clear it, so an old value would look like a
    // failure.
    errno = 0;
    const long value = strtol(text, &end, 10);
    if (errno != 0 || end == text || *end != '\0') return false;
    return value != 0;
}

void Receiver::registerDataCallbackFunction(receiver_msg_type_t kind, ReceiverCallback callback)
{
    std::lock_guard<std::mutex> lock(mutex_);
    Register(data_callbacks_, kind, callback, "registerDataCallbackFunction");
}

void Receiver::registerSchemaCallbackFunction(receiver_msg_type_t kind, ReceiverCallback callback)
{
    std::lock_guard<std::mutex> lock(mutex_);
    Register(schema_callbacks_, kind, callback, "registerSchemaCallbackFunction");
}

// Returns a copy taken under the lock, so the caller invokes the callback with the mutex free.
// Null when nothing is registered for the kind.
ReceiverCallback Receiver::getDataCallback(receiver_msg_type_t kind) const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return Find(data_callbacks_, kind);
}

ReceiverCallback Receiver::getSchemaCallback(receiver_msg_type_t kind) const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return Find(schema_callbacks_, kind);
}

} // namespace dt

// False covers bad arguments, a receiver not in idle mode and a failed save alike; only the log
// tells them apart.
bool zur_dt_receiver_add_schema(dt::DTReceivers* receivers, const uint8_t* schema_id, const void* schema,
                                uint32_t size)
{
    static const char* const kName = "zur_dt_receiver_add_schema";
    if (!receivers || !schema_id || !schema || size == 0) return false;
    if (!dt::IdleReceiverMode()) {
        zur_log_debug("[DT receiver] [%s] Not in IDLE mode, ignoring schema", kName);
        return false;
    }
    char text[2 * ZUR_SCHEMA_ID_SIZE + 1];
    zur_schema_id_to_schema_string(schema_id, text);
    try {
        // Held from the manager lookup to the end of the save, so two threads cannot both create a
        // manager, and a cache query does not run in the middle of a save.
        std::lock_guard<std::mutex> lock(receivers->mutex);
        zur_api_schema_manager_t* manager = dt::ManagerLocked(*receivers);
        if (!manager) {
            zur_log_error("[DT receiver] [%s] Schema manager not available", kName);
            return false;
        }
        // The manager refuses a text that does not hash to the id, so a
        // sender cannot choose the file another schema lands in.
        const bool saved =
            internal_zur_api_save_schema_to_cache(manager, schema_id, static_cast<const char*>(schema), size);
        if (saved)
            zur_log_debug("[DT receiver] [%s] Schema %s saved and loaded into cache", kName, text);
        else
            zur_log_error("[DT receiver] [%s] Failed to save schema %s to cache", kName, text);
        return saved;
    } catch (const std::exception& e) {
        zur_log_error("[DT receiver] [%s] Error adding schema to cache: %s", kName, e.what());
        zur_log_error("[DT receiver] [%s] Schema text (%zu bytes):\n%.*s\n", kName, size_t(size), int(size),
                      static_cast<const char*>(schema));
        return false;
    }
}

// False means only that the schema is not known to be cached: it is also the answer outside idle
// mode, without a manager and after an exception. A query may itself create the manager.
bool zur_dt_receiver_is_schema_cached(dt::DTReceivers* receivers, const uint8_t* schema_id)
{
    if (!receivers || !schema_id || !dt::IdleReceiverMode()) return false;
    try {
        std::lock_guard<std::mutex> lock(receivers->mutex);
        zur_api_schema_manager_t* manager = dt::ManagerLocked(*receivers);
        return manager && dt::Knows(manager, schema_id);
    } catch (const std::exception& e) {
        zur_log_error("[DT receiver] [%s] Error checking schema cache: %s",
                      "zur_dt_receiver_is_schema_cached", e.what());
        return false;
    }
}
