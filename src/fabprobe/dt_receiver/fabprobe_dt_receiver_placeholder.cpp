/*
 * Keeps one process-wide receiver, built on the first call, and its two callback maps, where
 * emplace leaves an entry already present unchanged.
 */
#include "fabprobe/dt_receiver/fabprobe_dt_receiver.h"

namespace dt {

Receiver& Receiver::getInstance()
{
    static Receiver receiver;
    return receiver;
}

void Receiver::registerDataCallbackFunction(receiver_msg_type_t kind, ReceiverCallback callback)
{
    data_callbacks_.emplace(kind, callback);
}

void Receiver::registerSchemaCallbackFunction(receiver_msg_type_t kind, ReceiverCallback callback)
{
    schema_callbacks_.emplace(kind, callback);
}

} // namespace dt
