#pragma once

// The telemetry transfer receiver of the fabric library, as far as its
// users need it until its own issue lands: the singleton with the record
// callbacks (the first registration for a kind wins), and the idle-mode
// schema cache over a schema manager. There is no worker thread yet; the
// callbacks are called by whoever plays it (tests).
//
// Threads: every operation may be called from any thread.

#include <cstdint>
#include <mutex>
#include <map>

#include "counters/zur_api.h"

namespace dt {

enum receiver_msg_type_t : uint32_t {
    MSG_TYPE_PORT_COUNTERS = 1,
    MSG_TYPE_SWITCH_DATA = 2,
    MSG_TYPE_CABLE_INFO = 3,
    MSG_TYPE_PCI_INFO = 4,
    MSG_TYPE_PPCC_DATA = 5,
    MSG_TYPE_CORRID_DATA = 6,
};

// node GUID, port, schema id (16 bytes), timestamp, buffer size, buffer.
using ReceiverCallback = bool (*)(uint64_t, uint16_t, const uint8_t*, uint64_t, uint32_t, const void*);

// The transport set: owns the schema manager that knows every schema
// received. The manager is made on first use and lives with the process.
struct DTReceivers {
    std::mutex mutex;
    zur_api_schema_manager_t* schema_manager = nullptr;
};

// Whether ZUR_API_IDLE_DT_RECEIVER_MODE reads as a non-zero integer; read
// at each call. A text that is not a whole number is not idle.
bool IdleReceiverMode();

class Receiver {
public:
    static Receiver& getInstance();
    // A second registration for a kind keeps the first callback.
    void registerDataCallbackFunction(receiver_msg_type_t kind, ReceiverCallback callback);
    void registerSchemaCallbackFunction(receiver_msg_type_t kind, ReceiverCallback callback);
    // The callback registered for the kind, or null.
    ReceiverCallback getDataCallback(receiver_msg_type_t kind) const;
    ReceiverCallback getSchemaCallback(receiver_msg_type_t kind) const;
    DTReceivers* getReceivers() { return &receivers_; }

private:
    mutable std::mutex mutex_;
    std::map<uint32_t, ReceiverCallback> data_callbacks_;
    std::map<uint32_t, ReceiverCallback> schema_callbacks_;
    DTReceivers receivers_;
};

} // namespace dt

// In idle mode, caches the schema (validated and written to the schema
// folder "<ZUR_DATA_ROOT>/schema"); true when it was stored. False when idle
// mode is off, it is already cached, it is refused or an argument is missing.
bool zur_dt_receiver_add_schema(dt::DTReceivers* receivers, const uint8_t* schema_id, const void* schema,
                                uint32_t size);
// True only in idle mode for an id the schema manager knows as a counters or
// events schema.
bool zur_dt_receiver_is_schema_cached(dt::DTReceivers* receivers, const uint8_t* schema_id);
// The receiver's schema manager, or null (logged) when it cannot be made.
zur_api_schema_manager_t* distributed_telemetry_get_schema_manager(void);
