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

const char* KindName(receiver_msg_type_t kind)
{
    switch (kind) {
    case MSG_TYPE_PORT_COUNTERS: return "MSG_TYPE_PORT_COUNTERS";
    case MSG_TYPE_SWITCH_DATA: return "MSG_TYPE_SWITCH_DATA";
    case MSG_TYPE_CABLE_INFO: return "MSG_TYPE_CABLE_INFO";
    case MSG_TYPE_PCI_INFO: return "MSG_TYPE_PCI_INFO";
    case MSG_TYPE_PPCC_DATA: return "MSG_TYPE_PPCC_DATA";
    case MSG_TYPE_CORRID_DATA: return "MSG_TYPE_CORRID_DATA";
    }
    return "UNKNOWN";
}

void Register(std::map<uint32_t, ReceiverCallback>& callbacks, receiver_msg_type_t kind,
              ReceiverCallback callback, const char* what)
{
    if (!callback) return;
    if (callbacks.emplace(kind, callback).second)
        zur_log_debug("[DT] [%s] registered %s", KindName(kind), what);
}

ReceiverCallback Find(const std::map<uint32_t, ReceiverCallback>& callbacks, receiver_msg_type_t kind)
{
    auto it = callbacks.find(kind);
    return it == callbacks.end() ? nullptr : it->second;
}

// Under the receivers' mutex.
zur_api_schema_manager_t* ManagerLocked(DTReceivers& receivers)
{
    if (receivers.schema_manager) return receivers.schema_manager;
    zur_api_schema_manager_t* manager = zur_schema_manager_create();
    if (!manager) {
        zur_log_error("[DT] failed to create the schema manager of received schemas");
        return nullptr;
    }
    const char* root = zur_getenv("ZUR_DATA_ROOT");
    const std::string dir = std::string(root && *root ? root : "data") + "/schema";
    zur_schema_manager_set_schema_dir(manager, dir.c_str());
    receivers.schema_manager = manager;
    return manager;
}

// Whether the manager has the id as a counters or events schema.
bool Knows(zur_api_schema_manager_t* manager, const uint8_t* schema_id)
{
    char text[2 * ZUR_SCHEMA_ID_SIZE + 1];
    zur_schema_id_to_schema_string(schema_id, text);
    try {
        return zur_schema_manager_get_counters_schema(manager, text) ||
               zur_schema_manager_get_events_schema(manager, text);
    } catch (const std::exception&) {
        return false;
    }
}

} // namespace

bool IdleReceiverMode()
{
    const char* text = zur_getenv("ZUR_API_IDLE_DT_RECEIVER_MODE");
    if (!text || !*text) return false;
    char* end = nullptr;
    errno = 0;
    const long value = strtol(text, &end, 10);
    if (errno != 0 || end == text || *end != '\0') return false;
    return value != 0;
}

Receiver& Receiver::getInstance()
{
    static Receiver receiver;
    return receiver;
}

void Receiver::registerDataCallbackFunction(receiver_msg_type_t kind, ReceiverCallback callback)
{
    std::lock_guard<std::mutex> lock(mutex_);
    Register(data_callbacks_, kind, callback, "data callback");
}

void Receiver::registerSchemaCallbackFunction(receiver_msg_type_t kind, ReceiverCallback callback)
{
    std::lock_guard<std::mutex> lock(mutex_);
    Register(schema_callbacks_, kind, callback, "schema callback");
}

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

bool zur_dt_receiver_add_schema(dt::DTReceivers* receivers, const uint8_t* schema_id, const void* schema,
                                uint32_t size)
{
    if (!receivers || !schema_id || !schema || size == 0 || !dt::IdleReceiverMode()) return false;
    std::lock_guard<std::mutex> lock(receivers->mutex);
    zur_api_schema_manager_t* manager = dt::ManagerLocked(*receivers);
    if (!manager || dt::Knows(manager, schema_id)) return false;
    return internal_zur_api_save_schema_to_cache(manager, schema_id, static_cast<const char*>(schema), size);
}

bool zur_dt_receiver_is_schema_cached(dt::DTReceivers* receivers, const uint8_t* schema_id)
{
    if (!receivers || !schema_id || !dt::IdleReceiverMode()) return false;
    std::lock_guard<std::mutex> lock(receivers->mutex);
    zur_api_schema_manager_t* manager = dt::ManagerLocked(*receivers);
    return manager && dt::Knows(manager, schema_id);
}

zur_api_schema_manager_t* distributed_telemetry_get_schema_manager(void)
{
    dt::DTReceivers* receivers = dt::Receiver::getInstance().getReceivers();
    std::lock_guard<std::mutex> lock(receivers->mutex);
    return dt::ManagerLocked(*receivers);
}
