// The transfer receiver as the plug-ins' frame reaches it: the CSV plug-in
// takes only the frame's parameters, so none of these is ever called.

#include <cstdlib>

#include "fabprobe/dt_receiver/fabprobe_dt_receiver.h"
#include "fabprobe/export_api/fabprobe_life_cycle.h"

namespace dt {

Receiver& Receiver::getInstance()
{
    std::abort();
}
void Receiver::registerDataCallbackFunction(receiver_msg_type_t, ReceiverCallback)
{
    std::abort();
}
void Receiver::registerSchemaCallbackFunction(receiver_msg_type_t, ReceiverCallback)
{
    std::abort();
}
bool IdleReceiverMode()
{
    std::abort();
}

} // namespace dt

bool zur_dt_receiver_add_schema(dt::DTReceivers*, const uint8_t*, const void*, uint32_t)
{
    std::abort();
}
bool zur_dt_receiver_is_schema_cached(dt::DTReceivers*, const uint8_t*)
{
    std::abort();
}
zur_api_schema_manager_t* distributed_telemetry_get_schema_manager(void)
{
    std::abort();
}
zur_api_params_t* clone_event_params(const zur_api_params_t*, char*, zur_api_params_t*)
{
    std::abort();
}
