#pragma once

// Events the transports raise to their owner (the communicator), and the one
// callback through which they do.

#include "common/zur_export.h"

ZUR_BEGIN_DECLS

enum zur_comm_event {
    ZUR_COMM_EVENT_UNDEFINED = 0,
    ZUR_COMM_EVENT_TCP_CONNECTION_FAILED = 1,
    ZUR_COMM_EVENT_TCP_CONNECTION_ESTABLISHED = 2,
    ZUR_COMM_EVENT_TCP_CONNECTION_LOST = 3,
    ZUR_COMM_EVENT_TCP_MESSAGE_RECEIVED = 4,
    ZUR_COMM_EVENT_TCP_MESSAGE_SENT = 5,
    ZUR_COMM_EVENT_UCX_ENDPOINT_CREATED = 500,
    ZUR_COMM_EVENT_UCX_ENDPOINT_CREATION_FAILED = 501,
    ZUR_COMM_EVENT_UCX_ENDPOINT_CLOSED = 502,
    ZUR_COMM_EVENT_UCX_ENDPOINT_CLOSE_FAILED = 503,
    ZUR_COMM_EVENT_UCX_MESSAGE_SENT = 504,
    ZUR_COMM_EVENT_UCX_MESSAGE_SEND_FAILED = 505,
    ZUR_COMM_EVENT_UCX_MESSAGE_RECEIVED = 506,
    ZUR_COMM_EVENT_UCX_MESSAGE_RECEIVE_FAILED = 507,
    ZUR_COMM_EVENT_UCX_OPERATION_FAILED = 508,
    ZUR_COMM_SERVICE_RECORD_DETECTED = 509,
};

// Called on the thread that raises the event; returns the owner's status.
typedef int (*zur_comm_event_cb_t)(void* owner, int event, void* data);

// Name of an event, or null for a number without one.
ZUR_EXPORT const char* zur_comm_event_to_string(int event);

ZUR_END_DECLS
