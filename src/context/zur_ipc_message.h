#pragma once

// Local IPC datagrams between producer processes (clients) and the
// collector's IPC manager: exactly 320 bytes each, a 32-byte header and a
// type-dependent payload, in host byte order. Only clients send requests;
// the manager answers each with one reply carrying the offset trailer.

#include <ev.h>
#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#include "common/zur_export.h"

ZUR_BEGIN_DECLS

#define ZUR_IPC_MESSAGE_SIZE 320
#define ZUR_IPC_MANAGER_SOCKET_NAME "zur_ipc_mngr_sock"
#define ZUR_IPC_SOCKET_PATH_SIZE 108

typedef enum zur_ipc_message_type {
    ZUR_IPC_MESSAGE_UNDEFINED = 0,
    ZUR_IPC_MESSAGE_PING = 10000,
    ZUR_IPC_MESSAGE_PONG = 10001,
    ZUR_IPC_MESSAGE_CLIENT_ATTACH = 10002,
    ZUR_IPC_MESSAGE_CLIENT_ATTACH_REPLY = 10003,
    ZUR_IPC_MESSAGE_SEND_PAGE = 10004,
    ZUR_IPC_MESSAGE_SEND_PAGE_REPLY = 10005,
    ZUR_IPC_MESSAGE_GET_PAGE = 10006,
    ZUR_IPC_MESSAGE_GET_PAGE_REPLY = 10007,
    ZUR_IPC_MESSAGE_UNKNOWN_REQUEST = 10008,
    ZUR_IPC_MESSAGE_CLIENT_DETACH = 10009,
    ZUR_IPC_MESSAGE_CLIENT_DETACH_REPLY = 10010,
    ZUR_IPC_MESSAGE_GET_COMMAND = 10011,
    ZUR_IPC_MESSAGE_GET_COMMAND_REPLY = 10012,
    ZUR_IPC_MESSAGE_COMMAND_RESULT = 10013,
    ZUR_IPC_MESSAGE_COMMAND_RESULT_REPLY = 10014,
} zur_ipc_message_type_t;

typedef enum zur_ipc_status {
    ZUR_IPC_OK = 0,
    ZUR_IPC_ERROR = -1,
    ZUR_IPC_WRONG_CLIENT = -2,
    ZUR_IPC_YRN_SCHEMA_ERROR = -3,
    ZUR_IPC_YRN_ERROR = -4,
} zur_ipc_status_t;

#define ZUR_IPC_FLAG_COMMAND_PENDING 1u

typedef struct zur_ipc_message_header {
    uint16_t mtype;
    uint16_t reserved; // zero; the type is read as one 32-bit word with it
    uint32_t flags;
    int32_t pid;
    int8_t ipc_status;
    uint8_t reserved2[3];
    uint64_t timestamp;
    uint64_t request_id;
} zur_ipc_message_header_t;

typedef struct zur_ipc_attach_request {
    int64_t page_size;
    uint32_t block_size;
    int32_t num_pages;
    char ipc_so_name_prefix[60];
    int32_t schema_size;
    char schema_shared_mem_name[108];
    char data_source_id[64];
    char data_source_tag[16];
    uint32_t reserved;
    uint64_t prev_remote_pm;
    uint64_t prev_manager_creation_ts;
} zur_ipc_attach_request_t;

typedef struct zur_ipc_attach_reply {
    uint64_t remote_pm;
    int64_t page_idx;
    uint64_t manager_creation_ts;
} zur_ipc_attach_reply_t;

// PING, GET_PAGE and GET_COMMAND; SEND_PAGE adds the page just filled.
typedef struct zur_ipc_page_request {
    uint64_t remote_pm;
    int64_t page_idx;
} zur_ipc_page_request_t;

// GET_PAGE_REPLY and SEND_PAGE_REPLY: the page to write next, -1 for none.
typedef struct zur_ipc_page_reply {
    int64_t page_idx;
} zur_ipc_page_reply_t;

typedef struct zur_ipc_detach_request {
    uint64_t remote_pm;
    uint64_t trans_time_cycles;
    uint64_t send_recv_tries;
    uint64_t send_recv_errors;
    uint64_t data_bytes;
} zur_ipc_detach_request_t;

typedef struct zur_ipc_get_command_reply {
    uint64_t command_id;
    int32_t length; // text bytes with the terminating zero; 0 for none
    char shm_name[108];
} zur_ipc_get_command_reply_t;

typedef struct zur_ipc_command_result {
    uint64_t remote_pm;
    uint64_t command_id;
    int32_t result_status;
    int32_t length;
    char shm_name[108];
} zur_ipc_command_result_t;

// Every reply of the manager: the collector's timestamp offset.
typedef struct zur_ipc_reply_trailer {
    uint8_t unused[276];
    uint32_t ts_offset_valid;
    int64_t ts_offset_usec;
} zur_ipc_reply_trailer_t;

typedef struct zur_ipc_message {
    zur_ipc_message_header_t header;
    union {
        zur_ipc_attach_request_t attach;
        zur_ipc_attach_reply_t attach_reply;
        zur_ipc_page_request_t page;
        zur_ipc_page_reply_t page_reply;
        zur_ipc_detach_request_t detach;
        zur_ipc_get_command_reply_t command;
        zur_ipc_command_result_t result;
        zur_ipc_reply_trailer_t trailer;
        uint8_t raw[ZUR_IPC_MESSAGE_SIZE - sizeof(zur_ipc_message_header_t)];
    } u;
} zur_ipc_message_t;

// The type and the reserved bytes after it as one word: a message whose
// reserved bytes are set matches no type.
static inline uint32_t zur_ipc_message_type_word(const zur_ipc_message_t* message)
{
    return (uint32_t)message->header.mtype | ((uint32_t)message->header.reserved << 16);
}

// One unix datagram socket and its read watcher (first member, so the
// callback finds the record from the watcher). The owner zero-fills it and
// sets path, callback and user data before ipc_ud_socket_initialize.
typedef struct ipc_ud_socket {
    ev_io read_watcher;
    int32_t fd;
    char path[ZUR_IPC_SOCKET_PATH_SIZE];
    void (*callback)(struct ev_loop* loop, ev_io* watcher, int events);
    void* user_data;
    // The file bound by this record (st_dev, st_ino), so that destruction
    // removes only that one and not a socket bound at the path since.
    uint64_t bound_dev;
    uint64_t bound_ino;
} ipc_ud_socket_t;

// A new datagram socket bound to the path (cut to 107 characters), or -1.
// A socket left at the path by a process that is gone is removed first; a
// socket that answers (a live process's) and anything else there are
// refused. The socket is made readable and writable for the IPC's users.
ZUR_EXPORT int ipc_ud_socket_create(const char* path);
// True when a datagram socket bound at the path answers a connect: a live
// process serves it.
ZUR_EXPORT bool ipc_ud_socket_in_use(const char* path);
// Makes checking a socket path, removing a dead socket there and binding
// one step between processes: an exclusive lock on the file "<path>.lock"
// (the socket's mode, never removed). The lock's descriptor, or -1 with one
// warning naming the file when it cannot be had (not openable, a link,
// another user's, held for 5 s); the caller then goes on without it.
ZUR_EXPORT int ipc_ud_socket_lock(const char* path);
// Releases a lock of ipc_ud_socket_lock; -1 does nothing.
ZUR_EXPORT void ipc_ud_socket_unlock(int lock_fd);
// With a loop, also starts the read watcher (on that loop's thread).
ZUR_EXPORT bool ipc_ud_socket_initialize(ipc_ud_socket_t* socket, struct ev_loop* loop);
ZUR_EXPORT void ipc_ud_socket_destroy(ipc_ud_socket_t* socket);
ZUR_EXPORT void* ipc_ud_socket_get_user_data_from_socket_watcher(ev_io* watcher);

// The reply type of a request type, or 0 (logged).
ZUR_EXPORT uint32_t zur_ipc_reply_by_request(uint32_t request_type);
// 0 with the name of the type, or -1 with "ZUR_IPC_MESSAGE_UNDEFINED".
ZUR_EXPORT int zur_ipc_message_type_name(uint32_t type, const char** name);
// The name of a status, or null.
ZUR_EXPORT const char* zur_ipc_status_name(int status);
ZUR_EXPORT void zur_ipc_print_msg_header(const zur_ipc_message_t* message, const char* title);

ZUR_END_DECLS

#ifdef __cplusplus
static_assert(sizeof(zur_ipc_message_header_t) == 32, "IPC header");
static_assert(sizeof(zur_ipc_message_t) == ZUR_IPC_MESSAGE_SIZE, "IPC datagram");
static_assert(offsetof(zur_ipc_message_t, u.attach.block_size) == 40, "attach");
static_assert(offsetof(zur_ipc_message_t, u.attach.schema_size) == 108, "attach");
static_assert(offsetof(zur_ipc_message_t, u.attach.data_source_id) == 220, "attach");
static_assert(offsetof(zur_ipc_message_t, u.attach.prev_remote_pm) == 304, "attach");
static_assert(offsetof(zur_ipc_message_t, u.attach.prev_manager_creation_ts) == 312, "attach");
static_assert(offsetof(zur_ipc_message_t, u.command.shm_name) == 44, "get command reply");
static_assert(offsetof(zur_ipc_message_t, u.result.shm_name) == 56, "command result");
static_assert(offsetof(zur_ipc_message_t, u.trailer.ts_offset_valid) == 308, "trailer");
static_assert(offsetof(zur_ipc_message_t, u.trailer.ts_offset_usec) == 312, "trailer");
#endif
