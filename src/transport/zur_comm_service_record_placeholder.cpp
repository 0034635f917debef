// Stand-in bodies of service-record mode until it is built: the
// communicator never enters the mode, so an answer of the aggregator to a
// CLIENT_CONNECT is unexpected.

#include "common/zur_log.h"
#include "transport/zur_comm_service_record.h"

__attribute__((weak)) bool sr_connect_async(void*)
{
    return true;
}

__attribute__((weak)) void sr_connection_try_next_sr(void*)
{
    zur_log_error("[comm] Unable to try next service record: no connection data");
}

__attribute__((weak)) int on_message_client_connect_accepted(const zur_message_t*, void*)
{
    zur_log_error("[comm] Unexpected message received");
    return 0;
}

__attribute__((weak)) int on_message_client_connect_rejected(const zur_message_t*, void*)
{
    zur_log_error("[comm] Unexpected message received");
    return 0;
}
