#include "context/zur_ipc_message.h"

#include <cerrno>
#include <chrono>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <thread>
#include <unistd.h>

#include "common/zur_ipc_access.h"
#include "common/zur_log.h"

namespace {

struct TypeEntry {
    uint32_t type;
    const char* name;
    uint32_t reply;
};

constexpr TypeEntry kTypes[] = {
    {ZUR_IPC_MESSAGE_UNDEFINED, "ZUR_IPC_MESSAGE_UNDEFINED", 0},
    {ZUR_IPC_MESSAGE_PING, "ZUR_IPC_MESSAGE_PING", ZUR_IPC_MESSAGE_PONG},
    {ZUR_IPC_MESSAGE_PONG, "ZUR_IPC_MESSAGE_PONG", 0},
    {ZUR_IPC_MESSAGE_CLIENT_ATTACH, "ZUR_IPC_MESSAGE_CLIENT_ATTACH", ZUR_IPC_MESSAGE_CLIENT_ATTACH_REPLY},
    {ZUR_IPC_MESSAGE_CLIENT_ATTACH_REPLY, "ZUR_IPC_MESSAGE_CLIENT_ATTACH_REPLY", 0},
    {ZUR_IPC_MESSAGE_SEND_PAGE, "ZUR_IPC_MESSAGE_SEND_PAGE", ZUR_IPC_MESSAGE_SEND_PAGE_REPLY},
    {ZUR_IPC_MESSAGE_SEND_PAGE_REPLY, "ZUR_IPC_MESSAGE_SEND_PAGE_REPLY", 0},
    {ZUR_IPC_MESSAGE_GET_PAGE, "ZUR_IPC_MESSAGE_GET_PAGE", ZUR_IPC_MESSAGE_GET_PAGE_REPLY},
    {ZUR_IPC_MESSAGE_GET_PAGE_REPLY, "ZUR_IPC_MESSAGE_GET_PAGE_REPLY", 0},
    {ZUR_IPC_MESSAGE_UNKNOWN_REQUEST, "ZUR_IPC_MESSAGE_UNKNOWN_REQUEST", 0},
    {ZUR_IPC_MESSAGE_CLIENT_DETACH, "ZUR_IPC_MESSAGE_CLIENT_DETACH", ZUR_IPC_MESSAGE_CLIENT_DETACH_REPLY},
    {ZUR_IPC_MESSAGE_CLIENT_DETACH_REPLY, "ZUR_IPC_MESSAGE_CLIENT_DETACH_REPLY", 0},
    {ZUR_IPC_MESSAGE_GET_COMMAND, "ZUR_IPC_MESSAGE_GET_COMMAND", ZUR_IPC_MESSAGE_GET_COMMAND_REPLY},
    {ZUR_IPC_MESSAGE_GET_COMMAND_REPLY, "ZUR_IPC_MESSAGE_GET_COMMAND_REPLY", 0},
    {ZUR_IPC_MESSAGE_COMMAND_RESULT, "ZUR_IPC_MESSAGE_COMMAND_RESULT", ZUR_IPC_MESSAGE_COMMAND_RESULT_REPLY},
    {ZUR_IPC_MESSAGE_COMMAND_RESULT_REPLY, "ZUR_IPC_MESSAGE_COMMAND_RESULT_REPLY", 0},
};

const TypeEntry* FindType(uint32_t type)
{
    for (const TypeEntry& entry : kTypes)
        if (entry.type == type) return &entry;
    return nullptr;
}

} // namespace

ZUR_EXTERN_C uint32_t zur_ipc_reply_by_request(uint32_t request_type)
{
    const TypeEntry* entry = FindType(request_type);
    if (!entry || entry->reply == 0) {
        zur_log_error("Unknown IPC request!");
        return 0;
    }
    return entry->reply;
}

ZUR_EXTERN_C int zur_ipc_message_type_name(uint32_t type, const char** name)
{
    const TypeEntry* entry = FindType(type);
    if (!entry) {
        if (name) *name = "ZUR_IPC_MESSAGE_UNDEFINED";
        zur_log_error("Unknown IPC request!");
        return -1;
    }
    if (name) *name = entry->name;
    return 0;
}

ZUR_EXTERN_C const char* zur_ipc_status_name(int status)
{
    switch (status) {
    case ZUR_IPC_OK: return "ZUR_IPC_OK";
    case ZUR_IPC_ERROR: return "ZUR_IPC_ERROR";
    case ZUR_IPC_WRONG_CLIENT: return "ZUR_IPC_WRONG_CLIENT";
    case ZUR_IPC_YRN_SCHEMA_ERROR: return "ZUR_IPC_YRN_SCHEMA_ERROR";
    case ZUR_IPC_YRN_ERROR: return "ZUR_IPC_YRN_ERROR";
    default: return nullptr;
    }
}

ZUR_EXTERN_C void zur_ipc_print_msg_header(const zur_ipc_message_t* message, const char* title)
{
    if (!message) return;
    const char* type = nullptr;
    if (zur_ipc_message_type_name(zur_ipc_message_type_word(message), &type) != 0)
        type = "UNKNOWN_IPC_MSG_TYPE";
    const int status = message->header.ipc_status;
    const char* status_name = zur_ipc_status_name(status);
    if (!status_name) {
        status_name = "UNKNOWN_IPS_STATUS";
        zur_log_error("Unknown IPC status %d!", status);
    }
    const zur_ipc_message_header_t& h = message->header;
    zur_log_debug("%s message header:", title ? title : "");
    zur_log_debug("\t mtype      = %s", type);
    zur_log_debug("\t flags.command_pending = %u", h.flags & ZUR_IPC_FLAG_COMMAND_PENDING);
    zur_log_debug("\t flags.unused          = %u", h.flags >> 1);
    zur_log_debug("\t pid        = %d", h.pid);
    zur_log_debug("\t ipc_status = %s", status_name);
    zur_log_debug("\t timestamp  = %lu", static_cast<unsigned long>(h.timestamp));
    zur_log_debug("\t request_id = %lu", static_cast<unsigned long>(h.request_id));
}

ZUR_EXTERN_C bool ipc_ud_socket_in_use(const char* path)
{
    if (!path) return false;
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, path, sizeof(address.sun_path) - 1);
    const int probe = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (probe < 0) return false;
    // Nobody bound at the path refuses the connect; anything but that (or
    // no file at all) is taken as a live owner, never to be replaced.
    const int result = connect(probe, reinterpret_cast<const sockaddr*>(&address), sizeof(address));
    const int error = errno;
    close(probe);
    return result == 0 || (error != ECONNREFUSED && error != ENOENT);
}

ZUR_EXTERN_C int ipc_ud_socket_lock(const char* path)
{
    if (!path) return -1;
    // Beside the socket as it is bound (the address cuts the path).
    const std::string lock_path = std::string(path).substr(0, sizeof(sockaddr_un::sun_path) - 1) + ".lock";
    const zur::common::IpcAccess access = zur::common::CurrentIpcAccess();
    // Never followed: a link planted in the shared folder must not make us
    // create or lock a file elsewhere.
    int fd =
        open(lock_path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, access.object_mode());
    if (fd >= 0)
        zur::common::ApplyIpcAccess(fd, access, lock_path.c_str());
    else if (errno == EEXIST)
        fd = open(lock_path.c_str(), O_RDWR | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        zur_log_warning("[IPC] Cannot use the lock file '%s': %s; taking over the socket without it",
                        lock_path.c_str(), strerror(errno));
        return -1;
    }
    // Another user's file could be held by that user to keep us out for good.
    struct stat st {};
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != geteuid()) {
        zur_log_warning("[IPC] Cannot use the lock file '%s': not a file of this user; taking over the "
                        "socket without it",
                        lock_path.c_str());
        close(fd);
        return -1;
    }
    // The holder only checks, unlinks and binds; a holder that keeps it
    // longer (stopped, or not a collector) does not stop this start.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (flock(fd, LOCK_EX | LOCK_NB) != 0) {
        const int error = errno;
        if ((error != EWOULDBLOCK && error != EINTR) || std::chrono::steady_clock::now() >= deadline) {
            zur_log_warning("[IPC] Cannot use the lock file '%s': %s; taking over the socket without it",
                            lock_path.c_str(), error == EWOULDBLOCK ? "held for 5 s" : strerror(error));
            close(fd);
            return -1;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return fd;
}

ZUR_EXTERN_C void ipc_ud_socket_unlock(int lock_fd)
{
    // The file stays: removing it would let two starters lock two files.
    if (lock_fd >= 0) close(lock_fd);
}

ZUR_EXTERN_C int ipc_ud_socket_create(const char* path)
{
    if (!path) return -1;
    const int fd = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        zur_log_error("Failed to create unix sock");
        return -1;
    }
    zur_log_debug("Creating Unix Domain socket: %s,  socket=%d", path, fd);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, path, sizeof(address.sun_path) - 1);
    // Only a socket left behind (a crashed process) is removed: in a shared
    // folder the path may name another user's file.
    struct stat st {};
    if (lstat(address.sun_path, &st) == 0) {
        if (!S_ISSOCK(st.st_mode)) {
            zur_log_error("[IPC] '%s' exists and is not a socket; refusing to remove it", address.sun_path);
            close(fd);
            return -1;
        }
        if (ipc_ud_socket_in_use(address.sun_path)) {
            zur_log_error("[IPC] '%s' is the socket of a running process; refusing to take it over",
                          address.sun_path);
            close(fd);
            return -1;
        }
        if (unlink(address.sun_path) != 0) {
            zur_log_error("Failed to unlink unix sock path '%s'. errno = %d", address.sun_path, errno);
            close(fd);
            return -1;
        }
    }
    if (bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0) {
        zur_log_error("Failed to bind unix sock '%s'. errno = %d", address.sun_path, errno);
        close(fd);
        return -1;
    }
    // Producers of every local user (or of the IPC group) reach the
    // socket; the folder's sticky bit keeps them from replacing it.
    zur::common::ApplyIpcAccessToPath(address.sun_path, zur::common::CurrentIpcAccess());
    return fd;
}

ZUR_EXTERN_C bool ipc_ud_socket_initialize(ipc_ud_socket_t* socket, struct ev_loop* loop)
{
    if (!socket) return false;
    socket->fd = -1;
    socket->fd = ipc_ud_socket_create(socket->path);
    if (socket->fd < 0) {
        zur_log_error("%s %d failed to create unix domain socket, path=%s", "ipc_ud_socket_initialize",
                      __LINE__, socket->path);
        return false;
    }
    struct stat st {};
    socket->bound_dev = socket->bound_ino = 0;
    if (lstat(socket->path, &st) == 0) {
        socket->bound_dev = static_cast<uint64_t>(st.st_dev);
        socket->bound_ino = static_cast<uint64_t>(st.st_ino);
    }
    zur_log_debug("%s %d created unix domain socket: %d, path=%s", "ipc_ud_socket_initialize", __LINE__,
                  socket->fd, socket->path);
    if (loop) {
        zur_log_debug("%s %d calling ev_io_start().  socket=%d callback=%p", "ipc_ud_socket_initialize",
                      __LINE__, socket->fd, reinterpret_cast<void*>(socket->callback));
        ev_io_init(&socket->read_watcher, socket->callback, socket->fd, EV_READ);
        ev_io_start(loop, &socket->read_watcher);
    }
    return true;
}

ZUR_EXTERN_C void ipc_ud_socket_destroy(ipc_ud_socket_t* socket)
{
    if (!socket) return;
    if (socket->fd >= 0) {
        // The path is removed only while it is still the file bound here:
        // another process may have bound its own socket there since.
        struct stat st {};
        if (lstat(socket->path, &st) == 0 && static_cast<uint64_t>(st.st_dev) == socket->bound_dev &&
            static_cast<uint64_t>(st.st_ino) == socket->bound_ino)
            unlink(socket->path);
        close(socket->fd);
    }
    socket->fd = -1;
}

ZUR_EXTERN_C void* ipc_ud_socket_get_user_data_from_socket_watcher(ev_io* watcher)
{
    if (!watcher) {
        zur_log_warning("[%s] watcher was not defined, returning NULL",
                        "ipc_ud_socket_get_user_data_from_socket_watcher");
        return nullptr;
    }
    return reinterpret_cast<ipc_ud_socket_t*>(watcher)->user_data;
}
