#pragma once

// The telemetry transfer receiver of the fabric library (placeholder until
// its issue lands: the singleton exists, registrations are kept and never
// called back).

#include <cstdint>
#include <functional>
#include <map>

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

class Receiver {
public:
    static Receiver& getInstance();
    // A second registration for a kind keeps the first callback.
    void registerDataCallbackFunction(receiver_msg_type_t kind, ReceiverCallback callback);
    void registerSchemaCallbackFunction(receiver_msg_type_t kind, ReceiverCallback callback);

private:
    std::map<uint32_t, ReceiverCallback> data_callbacks_;
    std::map<uint32_t, ReceiverCallback> schema_callbacks_;
};

} // namespace dt
