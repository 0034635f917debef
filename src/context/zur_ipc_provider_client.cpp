// The producer's side of local IPC: a ring of pages in shared memory, the
// schema object, and synchronous request/reply exchanges with the manager.
// One thread drives a client at a time; it holds no lock.

#include "counters/zur_ipc_provider_client.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <time.h>
#include <unistd.h>

#include "common/zur_ipc_access.h"
#include "common/zur_json.h"
#include "common/zur_log.h"
#include "common/zur_proc_stats.h"
#include "common/zur_timestamp.h"
#include "context/zur_ipc_message.h"
#include "data/zur_data_serializer.h"
#include "data/zur_page_manager.h"
#include "data/zur_schema_json.h"

namespace {

constexpr uint64_t kHeaderSize = ZUR_DATA_PAGE_HEADER_SIZE;
constexpr uint64_t kSchemaBlockRoom = 256;
constexpr int kPageWaitQueries = 10001;

} // namespace

struct zur_ipc_provider_config {
    uint32_t page_size = 0;
    uint32_t block_size = 0;
    int32_t num_pages = 0;
    char client_socket[ZUR_IPC_SOCKET_PATH_SIZE] = {};
    char manager_socket[ZUR_IPC_SOCKET_PATH_SIZE] = {};
    timeval recv_timeout{};
    int32_t attach_attempts = 1;
    uint64_t attach_delay_usec = 0;
    std::string shm_name = "ipc_mem_name";
    zur_source_t source{};
};

struct zur_ipc_provider_client {
    pid_t pid = 0;
    zur_ipc_provider_config_t* config = nullptr;
    ipc_ud_socket_t socket{};
    zur_page_manager_t* local = nullptr;
    uint64_t remote_pm = 0;
    int32_t page_index = 0;
    zur_type_system_t* type_system = nullptr;
    zur_data_page_t* current_page = nullptr;
    char schema_name[ZUR_IPC_SOCKET_PATH_SIZE] = {};
    int32_t schema_size = 0;
    void* schema = nullptr;
    struct {
        uint64_t send_rcv_time = 0, tries = 0, bytes = 0, errors = 0;
        uint64_t first_send = 0, last_receive = 0, first_handover = 0, last_handover = 0;
        uint64_t trans_time = 0, attach_start = 0, detach_start = 0, detach_duration = 0, attach_duration = 0;
        bool measuring = false;
    } stats;
    bool attached = false;
    uint64_t next_request_id = 0;
    uint64_t manager_creation_ts = 0;
    zur_ipc_command_callback_t callback = nullptr;
    void* user_data = nullptr;
    bool command_pending = false;
    // Direct writing: the current page has its schema block.
    bool schema_block_written = false;
    // The current page holds data not handed over yet. A prepared page
    // counts its reserved schema room as filled, yet holds nothing to send.
    bool holds_data = false;
    // When a refused attach was last reported (timestamp, 0 never).
    uint64_t refusal_logged_at = 0;
};

namespace {

using Client = zur_ipc_provider_client_t;

void HandlePath(char* field, const char* path)
{
    field[0] = '\0';
    if (!path) return;
    if (std::strlen(path) > ZUR_IPC_SOCKET_PATH_SIZE) {
        zur_log_error("socket path '%s' too long.  Must be limited to length %d", path,
                      ZUR_IPC_SOCKET_PATH_SIZE);
        return;
    }
    // 108 characters fit the field but not its terminator: addresses keep 107.
    std::strncpy(field, path, ZUR_IPC_SOCKET_PATH_SIZE - 1);
}

bool CountersInUse(const zur_type_system_t* ts)
{
    return ts && ts->counters_schema && ts->counters_schema->num_groups > 0;
}

// The uid a reply must come from: root, or the owner of the manager socket.
bool TrustedSender(const Client* c, uid_t uid)
{
    if (uid == 0) return true;
    struct stat st {};
    return stat(c->config->manager_socket, &st) == 0 && st.st_uid == uid;
}

// One datagram of 320 bytes from a trusted sender; false on a socket error
// or time-out.
bool ReceiveReply(Client* c, zur_ipc_message_t* reply, bool* skip)
{
    *skip = false;
    iovec vector{reply, sizeof(*reply)};
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(ucred))] = {};
    msghdr header{};
    header.msg_iov = &vector;
    header.msg_iovlen = 1;
    header.msg_control = control;
    header.msg_controllen = sizeof(control);
    const ssize_t n = recvmsg(c->socket.fd, &header, MSG_TRUNC);
    if (n < 0) {
        zur_log_error("[ipc_client] recvfrom() failed");
        return false;
    }
    if (c->stats.measuring) {
        c->stats.last_receive = zur_read_cycle_counter();
    }
    bool trusted = false;
    for (cmsghdr* m = CMSG_FIRSTHDR(&header); m; m = CMSG_NXTHDR(&header, m)) {
        if (m->cmsg_level == SOL_SOCKET && m->cmsg_type == SCM_CREDENTIALS &&
            m->cmsg_len >= CMSG_LEN(sizeof(ucred))) {
            ucred credentials;
            std::memcpy(&credentials, CMSG_DATA(m), sizeof(credentials));
            trusted = TrustedSender(c, credentials.uid);
        }
    }
    if (!trusted) {
        zur_log_warning("[ipc_client] dropping a datagram that does not come from the collector");
        *skip = true;
        return true;
    }
    if (n != ZUR_IPC_MESSAGE_SIZE) {
        zur_log_error("ud client received %d, expected %d bytes. Skipping message", static_cast<int>(n),
                      ZUR_IPC_MESSAGE_SIZE);
        return false;
    }
    return true;
}

bool PrepareSchema(Client* c, uint8_t schema_index)
{
    const char* op = "zur_ipc_provider_client_create";
    zur_type_system_t* ts = c->type_system;
    json_value_t* json = nullptr;
    if (!ts) {
        zur_log_debug("[%s] Can't JSONify schema", op);
        return true;
    }
    if (CountersInUse(ts)) {
        json = zur_counters_schema_jsonify(ts->counters_schema);
    } else {
        // The index counts event schemas from 0; slot 0 is the built-in one.
        if (schema_index >= ts->num_schemas || !ts->schemas[schema_index + 1]) {
            zur_log_error("[%s] Cannot find schema with index %d", op, schema_index);
            return false;
        }
        json = zur_schema_jsonify(ts->schemas[schema_index + 1]);
    }
    if (!json) {
        zur_log_debug("[%s] Can't JSONify schema", op);
        return true;
    }
    zur::json::WriteOptions options;
    char* text = zur::json::SerializeToCString(json->document, options);
    json_value_free(json);
    if (!text) {
        zur_log_error("[%s] Failed to serialize schema to JSON string", op);
        return false;
    }
    zur_log_debug("%s", text);
    const size_t length = std::strlen(text);
    std::snprintf(c->schema_name, sizeof(c->schema_name), "%s_schema_%s", c->config->shm_name.c_str(),
                  c->config->source.id);
    void* mapped = nullptr;
    if (zur_allocate_shared_mem(c->schema_name, length, &mapped, nullptr) != 0 || !mapped) {
        zur_log_error("Failed to allocate shared memory of size %d for schema", static_cast<int>(length));
        zur_log_error("[%s] Failed to prepare schema shared object ", op);
        free(text);
        return false;
    }
    std::memcpy(mapped, text, length);
    free(text);
    c->schema = mapped;
    c->schema_size = static_cast<int32_t>(length);
    return true;
}

bool PreparePages(Client* c)
{
    const char* op = "zur_ipc_provider_client_create";
    zur_page_allocation_t allocation{};
    allocation.kind = ZUR_PAGE_ALLOCATION_SHARED;
    std::memcpy(allocation.name, c->config->shm_name.c_str(),
                std::min<size_t>(c->config->shm_name.size(), 59));
    const int32_t pages = c->config->num_pages;
    c->local = pages > 0 && pages < 256
                   ? zur_create_page_manager(static_cast<uint8_t>(pages), c->config->block_size,
                                             c->config->page_size, &allocation)
                   : nullptr;
    if (!c->local) {
        zur_log_error("[%s] Failed to create page manager: num_pages=%d block_size=%u page_size=%lu", op,
                      pages, c->config->block_size, static_cast<unsigned long>(c->config->page_size));
        return false;
    }
    zur_page_manager_set_data_source(c->local, &c->config->source);
    zur_log_info("[%s] Local page manager created: local=%p  page_idx=%d", op, static_cast<void*>(c->local),
                 c->page_index);
    if (c->type_system &&
        !zur_page_manager_set_type_system(c->local, c->type_system, ZUR_PAGE_MANAGER_BIND_STAGED)) {
        zur_log_error("[%s] Failed to bind type system to page manager", op);
        zur_destroy_page_manager(c->local);
        c->local = nullptr;
        return false;
    }
    return true;
}

bool Exchange(Client* c, zur_ipc_message_t* request, zur_ipc_message_t* reply)
{
    request->header.request_id = c->next_request_id++;
    const uint32_t expected = zur_ipc_reply_by_request(zur_ipc_message_type_word(request));
    uint64_t sent_at = 0;
    if (c->stats.measuring) {
        sent_at = zur_read_cycle_counter();
        if (!c->stats.first_send) c->stats.first_send = sent_at;
        ++c->stats.tries;
    }
    sockaddr_un target{};
    target.sun_family = AF_UNIX;
    std::memcpy(target.sun_path, c->config->manager_socket,
                strnlen(c->config->manager_socket, sizeof(target.sun_path) - 1));
    const ssize_t n = sendto(c->socket.fd, request, sizeof(*request), 0,
                             reinterpret_cast<const sockaddr*>(&target), sizeof(target));
    auto socket_failure = [&] {
        if (c->stats.measuring) ++c->stats.errors;
        c->attached = false;
        return false;
    };
    if (n < 0) {
        zur_log_error("[ipc_client] sendto() failed");
        return socket_failure();
    }
    if (n != static_cast<ssize_t>(sizeof(*request))) {
        zur_log_error("sendto() sent %d instead of %d bytes", static_cast<int>(n), ZUR_IPC_MESSAGE_SIZE);
        return socket_failure();
    }
    for (;;) {
        std::memset(reply, 0, sizeof(*reply));
        bool skip = false;
        if (!ReceiveReply(c, reply, &skip)) return socket_failure();
        if (c->stats.measuring) c->stats.send_rcv_time += c->stats.last_receive - sent_at;
        if (skip) continue;
        zur_log_debug("received reply on request_id = %lu. Current request_id is %lu",
                      static_cast<unsigned long>(reply->header.request_id),
                      static_cast<unsigned long>(request->header.request_id));
        if (reply->header.request_id < request->header.request_id) continue; // late reply
        if (reply->header.request_id > request->header.request_id) {
            zur_log_error("received reply to the request_id %lu that is greater than latest request %lu!",
                          static_cast<unsigned long>(reply->header.request_id),
                          static_cast<unsigned long>(request->header.request_id));
            return false;
        }
        break;
    }
    if (zur_ipc_message_type_word(reply) != expected) {
        zur_log_debug("Wrong IPC reply type: received %d, expected %d. Dumping message headers:",
                      static_cast<int>(zur_ipc_message_type_word(reply)), static_cast<int>(expected));
        zur_ipc_print_msg_header(request, "Request");
        zur_ipc_print_msg_header(reply, "Reply");
        return false;
    }
    if (reply->u.trailer.ts_offset_valid & 1u) {
        const int64_t offset = reply->u.trailer.ts_offset_usec;
        if (zur_timestamp_ipc_apply_offset(offset, true))
            zur_log_info("[ipc] clock-sync via IPC: adopted collector offset=%ld us (owner=ipc)",
                         static_cast<long>(offset));
    }
    if ((reply->header.flags & ZUR_IPC_FLAG_COMMAND_PENDING) && c->callback) c->command_pending = true;
    return true;
}

void Header(Client* c, zur_ipc_message_t* m, uint32_t type)
{
    std::memset(m, 0, sizeof(*m));
    m->header.mtype = static_cast<uint16_t>(type);
    m->header.pid = c->pid;
    m->header.timestamp = zur_take_timestamp();
}

// A refused producer goes on writing pages that reach no collector, so the
// refusal is written whatever the log level; at most once per 10 s, since
// every re-attach asks again.
void ReportRefusal(Client* c, int8_t status)
{
    constexpr uint64_t kEveryUsec = 10000000;
    const uint64_t now = zur_take_timestamp();
    if (c->refusal_logged_at && now - c->refusal_logged_at < kEveryUsec) return;
    c->refusal_logged_at = now;
    const char* name = zur_ipc_status_name(status);
    char text[320];
    std::snprintf(
        text, sizeof(text),
        "[ipc_client] The collector at %s refused to attach this producer (status %d, %s); its data "
        "reaches no collector",
        c->config->manager_socket, status, name ? name : "UNKNOWN_IPS_STATUS");
    if (ZUR_LOG_LEVEL_NOW() == -1) __zur_init_logger_default();
    zur_log_func_t log = zur_get_log_func();
    if (log)
        log(ZUR_LOG_LEVEL_ERROR, "%s", text);
    else
        _zur_log(ZUR_LOG_LEVEL_ERROR, "%s", text);
}

bool AttachOnce(Client* c)
{
    const char* op = "request_remote_pm_impl";
    zur_ipc_message_t request, reply;
    Header(c, &request, ZUR_IPC_MESSAGE_CLIENT_ATTACH);
    zur_ipc_attach_request_t& a = request.u.attach;
    a.page_size = c->config->page_size;
    a.block_size = c->config->block_size;
    a.num_pages = c->config->num_pages;
    std::memcpy(a.ipc_so_name_prefix, c->config->shm_name.c_str(),
                std::min<size_t>(c->config->shm_name.size(), 59));
    a.schema_size = c->schema_size;
    std::memcpy(a.schema_shared_mem_name, c->schema_name, sizeof(a.schema_shared_mem_name) - 1);
    std::memcpy(a.data_source_id, c->config->source.id, sizeof(a.data_source_id) - 1);
    std::memcpy(a.data_source_tag, c->config->source.tag, sizeof(a.data_source_tag) - 1);
    a.prev_remote_pm = c->remote_pm;
    a.prev_manager_creation_ts = c->manager_creation_ts;
    if (!Exchange(c, &request, &reply)) {
        zur_log_error("ZUR_IPC_MESSAGE_CLIENT_ATTACH failed");
        return false;
    }
    if (reply.header.ipc_status != ZUR_IPC_OK) {
        zur_log_error("ZUR_IPC_MESSAGE_CLIENT_ATTACH failed");
        ReportRefusal(c, reply.header.ipc_status);
        return false;
    }
    const zur_ipc_attach_reply_t& r = reply.u.attach_reply;
    if (r.manager_creation_ts == c->manager_creation_ts) {
        zur_log_debug("[%s] Reattached to the same IPC manager that started on ts = %lu", op,
                      static_cast<unsigned long>(r.manager_creation_ts));
    } else {
        zur_log_debug("[%s] Attaching to a new IPC manager, started on ts = %lu", op,
                      static_cast<unsigned long>(r.manager_creation_ts));
        c->manager_creation_ts = r.manager_creation_ts;
    }
    zur_log_info("[%s] Got reply from IPC manager. Remote page manager = %p\n", op,
                 reinterpret_cast<void*>(r.remote_pm));
    if (r.remote_pm == c->remote_pm)
        zur_log_info("[%s] IPC manager returned previous page manager during reattach", op);
    c->remote_pm = r.remote_pm;
    const int32_t index = static_cast<int32_t>(r.page_idx);
    c->page_index = index;
    if (index == -1) {
        zur_log_warning("[%s] attach procedure returned page_index -1. No page is available to use!", op);
        c->current_page = nullptr;
        return true;
    }
    if (index < -1 || index >= c->local->num_pages) {
        zur_log_error("[%s] Received corrupted page_index %i on attach. Number of pages is %d", op, index,
                      static_cast<int>(c->local->num_pages));
        return false;
    }
    c->current_page = c->local->pages[index];
    c->schema_block_written = false;
    return true;
}

void SleepUsec(uint64_t usec)
{
    timespec t{static_cast<time_t>(usec / 1000000), static_cast<long>((usec % 1000000) * 1000)};
    while (nanosleep(&t, &t) != 0 && errno == EINTR) {
    }
}

bool GetPage(Client* c)
{
    const char* op = "zur_ipc_provider_client_get_page";
    zur_log_debug("[%s]------------------------", op);
    zur_log_debug("[%s] Page manager = %p, page_index = %d (ts=%lu)", op,
                  reinterpret_cast<void*>(c->remote_pm), c->page_index,
                  static_cast<unsigned long>(zur_take_timestamp()));
    zur_ipc_message_t request, reply;
    Header(c, &request, ZUR_IPC_MESSAGE_GET_PAGE);
    request.u.page.remote_pm = c->remote_pm;
    if (Exchange(c, &request, &reply) && reply.header.ipc_status == ZUR_IPC_OK) {
        c->page_index = static_cast<int32_t>(reply.u.page_reply.page_idx);
        return true;
    }
    zur_log_error("ZUR_IPC_MESSAGE_GET_PAGE failed");
    return false;
}

bool SetupNextPage(Client* c)
{
    const char* op = "zur_ipc_provider_client_setup_next_page";
    if (c->page_index == -1) {
        zur_log_debug("%s", "wait_for_new_page");
        int tries = 0;
        while (c->page_index == -1) {
            if (tries >= kPageWaitQueries) {
                zur_log_error("zur_ipc_provider_client_get_page() timed out");
                zur_log_error("%s: Failed waiting for new page.", op);
                return false;
            }
            if (!GetPage(c)) zur_log_debug("zur_ipc_provider_client_get_page() failed");
            ++tries;
            if (c->page_index != -1) break;
            SleepUsec(100000);
            zur_log_info("zur_ipc_provider_client_get_page() try %d", tries);
        }
        zur_log_error("%s: Waited for new page... %d ", op, c->page_index);
    }
    if (c->page_index < 0 || c->page_index >= c->local->num_pages) return false;
    if (c->type_system &&
        !zur_page_manager_set_type_system(c->local, c->type_system, ZUR_PAGE_MANAGER_BIND_STAGED)) {
        zur_log_error("%s: Failed to bind type system; retaining previous page state", op);
        return false;
    }
    const bool counters = CountersInUse(c->type_system);
    zur_page_manager_set_counters_hint(c->local, counters);
    c->current_page = c->local->pages[c->page_index];
    zur_data_page_update_first_timestamp(c->current_page);
    c->current_page->filled_bytes = kHeaderSize + (!counters && c->schema_size > 0 ? kSchemaBlockRoom : 0);
    c->schema_block_written = false;
    c->holds_data = false;
    return true;
}

// Copies a filled page into a shared one: the header fields the consumers
// read and the filled blocks, never past either page. The shared page keeps
// its version, flags, size, lock word and allocation record. Gives the
// block bytes copied.
uint64_t CopyPage(zur_data_page_t* shared, const zur_data_page_t* page, uint64_t size, uint64_t* blocks)
{
    // The block size comes from the page itself (never 0 there); 0 would be
    // the whole block area, as the data writer reads it.
    const uint64_t block = page->block_size ? page->block_size : size - kHeaderSize;
    const uint64_t filled = page->filled_bytes < kHeaderSize ? kHeaderSize : page->filled_bytes;
    *blocks = (filled - kHeaderSize + block - 1) / block;
    uint64_t bytes = *blocks * block;
    const uint64_t room = std::min<uint64_t>(size, page->page_size) - kHeaderSize;
    if (bytes > room) bytes = room;
    if (shared == page) return bytes;
    std::memcpy(shared->schema_id, page->schema_id, sizeof(shared->schema_id));
    std::memcpy(shared->source_id, page->source_id, sizeof(shared->source_id));
    std::memcpy(shared->source_tag, page->source_tag, sizeof(shared->source_tag));
    shared->filled_bytes = std::min<uint64_t>(filled, kHeaderSize + bytes);
    shared->block_size = page->block_size;
    shared->first_timestamp = page->first_timestamp;
    shared->last_timestamp = page->last_timestamp;
    std::memcpy(reinterpret_cast<uint8_t*>(shared) + 216, reinterpret_cast<const uint8_t*>(page) + 216,
                kHeaderSize - 216);
    std::memcpy(reinterpret_cast<uint8_t*>(shared) + kHeaderSize,
                reinterpret_cast<const uint8_t*>(page) + kHeaderSize, bytes);
    return bytes;
}

bool SendOnce(Client* c, zur_ipc_message_t* reply)
{
    zur_ipc_message_t request;
    Header(c, &request, ZUR_IPC_MESSAGE_SEND_PAGE);
    request.u.page.remote_pm = c->remote_pm;
    request.u.page.page_idx = c->page_index;
    return Exchange(c, &request, reply);
}

// Without `next_page` (the last hand-over of a detach) the client takes
// the index it is given and waits for no free page.
bool SendPage(Client* c, bool next_page = true)
{
    const char* op = "zur_ipc_provider_client_send_page";
    zur_log_debug("[%s]------------------------", op);
    zur_log_debug("[%s] Sending  %d bytes to IPC manager. Page manager = %p, page_index = %d (ts=%lu)", op,
                  c->current_page ? static_cast<int>(c->current_page->filled_bytes) : 0,
                  reinterpret_cast<void*>(c->remote_pm), c->page_index,
                  static_cast<unsigned long>(zur_take_timestamp()));
    zur_ipc_message_t reply;
    if (!SendOnce(c, &reply)) {
        zur_log_info("[%s] Cannot send page (send_receive unsuccessful)", op);
        c->attached = false;
        return false;
    }
    if (reply.header.ipc_status == ZUR_IPC_WRONG_CLIENT) {
        zur_log_info("IPC manager replied with status %d.  Will try to recconect", reply.header.ipc_status);
        c->attached = false;
        // The filled page must survive the re-attach: it is sent again.
        zur_data_page_t* filled = c->current_page;
        if (!zur_ipc_provider_client_reattach_if_needed(c)) {
            zur_log_info("[%s] Cannot reattach to collector", op);
            return false;
        }
        zur_log_info("[%s] Send data after reconnection", op);
        if (filled && c->current_page && c->current_page != filled) {
            // The new manager names another page: carry the data over, so the
            // same records are sent once more.
            uint64_t blocks = 0;
            CopyPage(c->current_page, filled, c->local->page_size, &blocks);
        }
        if (!SendOnce(c, &reply)) {
            zur_log_info("[%s] Cannot send page after reconnection", op);
            return false;
        }
    }
    if (reply.header.ipc_status == ZUR_IPC_ERROR) {
        zur_log_error("ZUR IPC manager replied with error status");
        return false;
    }
    zur_log_debug("[%s] Received next page_index = %d\n", op, static_cast<int>(reply.u.page_reply.page_idx));
    c->current_page = nullptr;
    c->holds_data = false;
    c->page_index = static_cast<int32_t>(reply.u.page_reply.page_idx);
    if (next_page && !SetupNextPage(c)) return false;
    if (c->command_pending) zur_ipc_provider_client_drain_command(c);
    return true;
}

} // namespace

ZUR_EXTERN_C zur_ipc_provider_config_t* zur_ipc_provider_client_create_config(
    const char* manager_socket, const char* client_socket, const char* shm_name, uint32_t page_size,
    uint32_t block_size, int32_t num_pages, uint64_t recv_timeout_usec, int32_t attach_attempts,
    uint64_t attach_delay_usec, const char* source_id, const char* source_tag)
{
    auto* config = new (std::nothrow) zur_ipc_provider_config();
    if (!config) {
        zur_log_error("[%s] Failed to allocate ipc_provider config", "zur_ipc_provider_client_create_config");
        return nullptr;
    }
    config->page_size = page_size;
    config->block_size = block_size;
    config->num_pages = num_pages;
    HandlePath(config->manager_socket, manager_socket);
    HandlePath(config->client_socket, client_socket);
    config->recv_timeout.tv_sec = static_cast<time_t>(recv_timeout_usec / 1000000);
    config->recv_timeout.tv_usec = static_cast<suseconds_t>(recv_timeout_usec % 1000000);
    config->attach_attempts = attach_attempts < 1 ? 1 : attach_attempts;
    config->attach_delay_usec = attach_delay_usec;
    if (shm_name && *shm_name) config->shm_name = shm_name;
    if (source_id) std::strncpy(config->source.id, source_id, sizeof(config->source.id) - 1);
    if (source_tag) std::strncpy(config->source.tag, source_tag, sizeof(config->source.tag) - 1);
    return config;
}

ZUR_EXTERN_C zur_ipc_provider_config_t* zur_ipc_provider_client_get_def_config(const char* manager_socket,
                                                                               const char* client_socket,
                                                                               const char* shm_name)
{
    return zur_ipc_provider_client_create_config(manager_socket, client_socket, shm_name, 1048576, 0, 2,
                                                 3000000, 1, 0, "", "");
}

ZUR_EXTERN_C zur_ipc_provider_client_t* zur_ipc_provider_client_create(zur_ipc_provider_config_t* config,
                                                                       zur_type_system_t* type_system,
                                                                       uint8_t schema_index)
{
    const char* op = "zur_ipc_provider_client_create";
    if (!config) return nullptr;
    auto* c = new (std::nothrow) zur_ipc_provider_client();
    if (!c) {
        zur_log_error("[%s] Failed to allocate zur_ipc_provider_client_t", op);
        delete config;
        return nullptr;
    }
    c->pid = getpid();
    // The socket and the objects made here follow the IPC access setting.
    const zur::common::IpcAccess access = zur::common::CurrentIpcAccess();
    zur_set_shared_mem_access(access.object_mode(), access.grouped ? static_cast<int64_t>(access.group) : -1);
    c->config = config;
    c->socket.fd = -1;
    std::memcpy(c->socket.path, config->client_socket, sizeof(c->socket.path));
    if (!ipc_ud_socket_initialize(&c->socket, nullptr)) {
        zur_log_error("[%s] ipc_ud_socket_initialize failed", op);
        zur_destroy_ipc_provider_client(c);
        return nullptr;
    }
    if (setsockopt(c->socket.fd, SOL_SOCKET, SO_RCVTIMEO, &config->recv_timeout,
                   sizeof(config->recv_timeout)) != 0)
        zur_log_error("Error setting ipc socket timeout");
    // Replies are taken only from the collector's user, told by the kernel.
    const int on = 1;
    if (setsockopt(c->socket.fd, SOL_SOCKET, SO_PASSCRED, &on, sizeof(on)) != 0) {
        zur_log_error("[%s] cannot enable SO_PASSCRED: %s", op, strerror(errno));
        zur_destroy_ipc_provider_client(c);
        return nullptr;
    }
    c->type_system = type_system;
    if (!PrepareSchema(c, schema_index) || !PreparePages(c)) {
        zur_log_error("[%s] Failed to allocate shared data", op);
        zur_destroy_ipc_provider_client(c);
        return nullptr;
    }
    zur_timestamp_offset_claim(ZUR_TIMESTAMP_OFFSET_OWNER_IPC);
    return c;
}

ZUR_EXTERN_C void zur_destroy_ipc_provider_client(zur_ipc_provider_client_t* c)
{
    if (!c) return;
    zur_log_info("[%s] Stopping ipc_provider_client", "zur_destroy_ipc_provider_client");
    zur_timestamp_offset_release(ZUR_TIMESTAMP_OFFSET_OWNER_IPC);
    if (c->schema && c->schema_size > 0)
        zur_free_shared_mem(c->schema, static_cast<size_t>(c->schema_size), c->schema_name);
    zur_destroy_page_manager(c->local);
    ipc_ud_socket_destroy(&c->socket);
    delete c->config;
    delete c;
}

ZUR_EXTERN_C bool zur_ipc_provider_client_reattach_if_needed(zur_ipc_provider_client_t* c)
{
    const char* op = "zur_ipc_provider_client_reattach_if_needed";
    if (!c) return false;
    if (c->attached) return true;
    const int32_t tries = c->config->attach_attempts;
    if (tries < 1) return false;
    for (int32_t i = 0; i < tries; ++i) {
        if (AttachOnce(c)) {
            zur_log_info("[%s] Client reattached on try %d of %d", op, i, tries);
            c->attached = true;
            return true;
        }
        zur_log_info("[%s] Cannot reattach on try %d of %d", op, i + 1, tries);
        zur_log_info("[%s] Next try in %lu usec", op,
                     static_cast<unsigned long>(c->config->attach_delay_usec));
        if (i + 1 < tries && c->config->attach_delay_usec) SleepUsec(c->config->attach_delay_usec);
    }
    return false;
}

ZUR_EXTERN_C bool zur_ipc_provider_client_attach(zur_ipc_provider_client_t* c)
{
    const char* op = "zur_ipc_provider_client_attach";
    if (!c) return false;
    zur_log_info("[%s]------------------------", op);
    zur_log_info("[%s] IPC client is attaching.", op);
    c->stats.attach_start = zur_read_cycle_counter();
    const bool attached = zur_ipc_provider_client_reattach_if_needed(c);
    c->stats.attach_duration = zur_read_cycle_counter() - c->stats.attach_start;
    if (attached) {
        zur_log_info("[%s] Got reply from IPC manager. Remote page manager = %p\n", op,
                     reinterpret_cast<void*>(c->remote_pm));
    } else {
        zur_log_warning("[%s] Could not attach IPC client on the startup.  Will try to reconnect later", op);
    }
    return attached;
}

ZUR_EXTERN_C bool zur_ipc_provider_client_send_data_page(zur_ipc_provider_client_t** handle,
                                                         const zur_data_page_t* page)
{
    const char* op = "zur_ipc_provider_client_send_data_page";
    zur_ipc_provider_client_t* c = handle ? *handle : nullptr;
    if (!c || !page) return false;
    if (!c->attached) {
        zur_log_debug("[%s] Cannot send data page because client is not connected", op);
        return false;
    }
    const uint64_t start = zur_read_cycle_counter();
    if (!c->stats.first_handover) c->stats.first_handover = start;
    if (!c->current_page && !SetupNextPage(c)) {
        zur_log_warning("IPC client cannot get next data page. Will not send the data on this iteration.");
        return false;
    }
    zur_data_page_t* shared = c->current_page;
    uint64_t blocks = 0;
    const uint64_t bytes = CopyPage(shared, page, c->local->page_size, &blocks);
    c->holds_data = true;
    zur_log_debug("[%s] source id='%s', source tag='%s'", op, shared->source_id, shared->source_tag);
    zur_log_debug("[%s] filled_bytes = %d, block_size = %d, filled_blocks = %d ", op,
                  static_cast<int>(shared->filled_bytes), static_cast<int>(shared->block_size),
                  static_cast<int>(blocks));
    c->stats.measuring = true;
    zur_data_page_update_last_timestamp(shared);
    const bool sent = SendPage(c);
    c->stats.measuring = false;
    zur_log_debug("[%s] IPC data page is sent", op);
    c->stats.last_handover = zur_read_cycle_counter();
    c->stats.trans_time += c->stats.last_handover - start;
    if (!sent) return false;
    c->stats.bytes += bytes;
    if (c->page_index < 0) {
        zur_log_error("[%s]after send: current_page=%d", op, c->page_index);
        return false;
    }
    return true;
}

namespace {

// Starts a page written directly: no room kept for a handed-over schema
// block; ours comes first, unless the type system holds counters.
void StartDirectPage(Client* c)
{
    c->current_page->filled_bytes = kHeaderSize;
    if (!CountersInUse(c->type_system) && c->local->schema_block) {
        c->local->schema_block->timestamp = zur_take_timestamp();
        zur_page_manager_serialize_schema_block(c->local->schema_block, c->current_page);
    }
    c->schema_block_written = true;
}

uint64_t RecordSize(const zur_type_system_t* ts, uint8_t type_index)
{
    if (!ts || ts->num_schemas < 1 || !ts->schemas[1]) return 0;
    const zur_schema_t* schema = ts->schemas[1];
    if (type_index >= schema->num_types || !schema->types[type_index]) return 0;
    return schema->types[type_index]->size;
}

} // namespace

ZUR_EXTERN_C bool zur_ipc_provider_client_write_event_impl(zur_ipc_provider_client_t* c, const void* events,
                                                           uint8_t type_index, int32_t count, bool flush,
                                                           const zur_source_t* source)
{
    const char* op = "zur_ipc_provider_client_write_event_impl";
    if (!c || c->page_index < 0 || !c->current_page) {
        zur_log_error("Cannot write data - no page available");
        return false;
    }
    if (!c->schema_block_written) StartDirectPage(c);
    if (source && flush) {
        std::memcpy(c->current_page->source_id, source->id, sizeof(c->current_page->source_id));
        std::memcpy(c->current_page->source_tag, source->tag, sizeof(c->current_page->source_tag));
    }
    if (count < 1) return true;
    const uint64_t size = RecordSize(c->type_system, type_index);
    if (!events || size == 0) {
        zur_log_error("Failed to serialize requested data");
        return false;
    }
    const uint8_t* input = static_cast<const uint8_t*>(events);
    uint32_t remaining = static_cast<uint32_t>(count);
    for (;;) {
        if (!c->schema_block_written) StartDirectPage(c);
        zur_data_page_t* page = c->current_page;
        const uint64_t start = page->filled_bytes;
        // One event header each pass, as many records as fit (at most 255).
        const uint32_t asked = std::min<uint32_t>(remaining, ZUR_MAX_EVENTS_PER_HEADER);
        zur_log_debug("[%s] num_remaining before %d", op, static_cast<int>(remaining));
        zur_data_serializer_t serializer{};
        zur_data_serializer_reset(&serializer, c->type_system, page);
        const uint32_t written = zur_data_serializer_write_events(&serializer, 0, type_index, input, asked);
        zur_log_debug("[%s] num_written %d", op, static_cast<int>(written));
        // Nothing fits into a page that holds no records yet: it never will.
        if (written == 0 && start == (c->local->schema_block && !CountersInUse(c->type_system)
                                          ? kHeaderSize + c->local->schema_block->block_size
                                          : kHeaderSize)) {
            zur_log_error("Failed to serialize requested data");
            return false;
        }
        zur_data_page_consume_free_space(page, serializer.used);
        if (written > 0) c->holds_data = true;
        remaining -= written;
        input += uint64_t(written) * size;
        const bool page_full = written < asked;
        if (remaining > 0 && !page_full) continue;
        if (remaining == 0 && !flush) return true;
        zur_data_page_update_last_timestamp(page);
        if (!SendPage(c)) {
            zur_log_error("[%s] Something went wrong on send-reply.", op);
            c->current_page = nullptr;
            return false;
        }
        if (c->page_index < 0) {
            zur_log_error("[%s] Received page_idx=%d", op, c->page_index);
            return false;
        }
        if (remaining == 0) return true;
    }
}

ZUR_EXTERN_C bool zur_ipc_provider_client_write_event(zur_ipc_provider_client_t* client, const void* events,
                                                      uint8_t type_index, int32_t count)
{
    return zur_ipc_provider_client_write_event_impl(client, events, type_index, count, false, nullptr);
}

ZUR_EXTERN_C bool zur_ipc_provider_client_set_command_callback(zur_ipc_provider_client_t* c,
                                                               zur_ipc_command_callback_t callback,
                                                               void* user_data)
{
    if (!c) return false;
    c->callback = callback;
    c->user_data = user_data;
    return true;
}

ZUR_EXTERN_C void zur_ipc_provider_client_drain_command(zur_ipc_provider_client_t* c)
{
    if (!c || !c->command_pending || !c->callback) return;
    c->command_pending = false;
    zur_ipc_message_t request, reply;
    Header(c, &request, ZUR_IPC_MESSAGE_GET_COMMAND);
    request.u.page.remote_pm = c->remote_pm;
    if (!Exchange(c, &request, &reply)) {
        zur_log_debug("[IPC client] command drain: GET_COMMAND send/receive failed");
        return;
    }
    const int32_t length = reply.u.command.length;
    if (reply.header.ipc_status != ZUR_IPC_OK || length <= 0) {
        zur_log_debug("[IPC client] command drain: GET_COMMAND reply status=%d len=%d",
                      reply.header.ipc_status, length);
        return;
    }
    const uint64_t id = reply.u.command.command_id;
    char name[sizeof(reply.u.command.shm_name)] = {};
    std::memcpy(name, reply.u.command.shm_name, sizeof(name) - 1);
    void* mapped = nullptr;
    if (zur_open_shared_mem(name, static_cast<uint64_t>(length), &mapped) != 0 || !mapped) {
        zur_log_error("[%s] failed to open command shm '%s'", "zur_ipc_provider_client_drain_command", name);
        return;
    }
    // The text ends within the object, whatever it holds.
    std::string command(static_cast<const char*>(mapped), strnlen(static_cast<const char*>(mapped), length));
    char output[4096];
    size_t output_length = 0;
    int32_t status = 0;
    const bool produced =
        c->callback(command.c_str(), output, sizeof(output), &output_length, &status, c->user_data);
    zur_free_shared_mem(mapped, static_cast<size_t>(length), name);
    zur_log_info("[IPC client] command id=%lu callback done status=%d got=%s out_len=%zu",
                 static_cast<unsigned long>(id), status, produced ? "yes" : "no", output_length);
    Header(c, &request, ZUR_IPC_MESSAGE_COMMAND_RESULT);
    request.u.result.remote_pm = c->remote_pm;
    request.u.result.command_id = id;
    request.u.result.result_status = status;
    if (produced && output_length >= 1 && output_length <= 4095) {
        char result_name[sizeof(request.u.result.shm_name)];
        std::snprintf(result_name, sizeof(result_name), "zur_ipc_res_%d_%lu", c->pid,
                      static_cast<unsigned long>(id));
        void* object = nullptr;
        if (zur_allocate_shared_mem(result_name, output_length + 1, &object, nullptr) == 0 && object) {
            std::memcpy(object, output, output_length);
            static_cast<char*>(object)[output_length] = '\0';
            munmap(object, output_length + 1);
            std::memcpy(request.u.result.shm_name, result_name, std::strlen(result_name) + 1);
            request.u.result.length = static_cast<int32_t>(output_length + 1);
        }
    }
    constexpr int kAttempts = 3;
    for (int attempt = 1; attempt <= kAttempts; ++attempt) {
        zur_ipc_message_t answer;
        if (Exchange(c, &request, &answer)) return;
        zur_log_warning("[IPC client] COMMAND_RESULT delivery failed for id=%lu (attempt %d/%d)",
                        static_cast<unsigned long>(id), attempt, kAttempts);
    }
    zur_log_error("[IPC client] COMMAND_RESULT delivery failed for id=%lu after %d attempts",
                  static_cast<unsigned long>(id), kAttempts);
}

ZUR_EXTERN_C void zur_ipc_provider_client_poll_commands(zur_ipc_provider_client_t* c)
{
    if (!c || !c->callback) return;
    zur_ipc_message_t request, reply;
    Header(c, &request, ZUR_IPC_MESSAGE_PING);
    request.u.page.remote_pm = c->remote_pm;
    if (Exchange(c, &request, &reply)) zur_ipc_provider_client_drain_command(c);
}

ZUR_EXTERN_C void zur_ipc_provider_client_dump_stats(zur_ipc_provider_client_t* c)
{
    if (!c) return;
    const auto& s = c->stats;
    const uint64_t n = s.tries - s.errors;
    const uint64_t rtt = zur_convert_cycles_to_usec(s.send_rcv_time);
    const uint64_t trans = zur_convert_cycles_to_usec(s.trans_time);
    zur_log_info("IPC CLIENT STATS:");
    zur_log_info("\t ctx->remote_pm_addr        = %p", reinterpret_cast<void*>(c->remote_pm));
    zur_log_info("\t attach duration            = %lu usec",
                 static_cast<unsigned long>(zur_convert_cycles_to_usec(s.attach_duration)));
    zur_log_info("\t detach duration            = %lu usec",
                 static_cast<unsigned long>(zur_convert_cycles_to_usec(s.detach_duration)));
    zur_log_info(" ");
    zur_log_info("\t overall_send_rcv_time      = %lu usec", static_cast<unsigned long>(rtt));
    zur_log_info("\t average_rtt                = %lu usec", static_cast<unsigned long>(n ? rtt / n : 0));
    zur_log_info(" ");
    zur_log_info("\t overall_trans_time         = %lu usec", static_cast<unsigned long>(trans));
    zur_log_info("\t average_trans_time         = %lu usec", static_cast<unsigned long>(n ? trans / n : 0));
    zur_log_info(" ");
    zur_log_info("\t data_send_recv_tries_count = %lu", static_cast<unsigned long>(s.tries));
    zur_log_info("\t data_send_recv_errors      = %lu", static_cast<unsigned long>(s.errors));
    zur_log_info("\t delivered data bytes       = %lu", static_cast<unsigned long>(s.bytes));
    zur_log_info(" ");
    zur_log_info("\t ipc communication lifespan = %lu usec",
                 static_cast<unsigned long>(zur_convert_cycles_to_usec(s.last_handover - s.first_handover)));
    zur_log_info("\t ipc client lifespan        = %lu usec",
                 static_cast<unsigned long>(zur_convert_cycles_to_usec(s.detach_start - s.attach_start)));
    zur_log_info(" ");
}

ZUR_EXTERN_C bool zur_ipc_provider_client_detach(zur_ipc_provider_client_t* c)
{
    const char* op = "zur_ipc_provider_client_detach";
    if (!c) return false;
    zur_log_info("[%s]------------------------", op);
    zur_log_info("[%s] IPC client is detaching. Page manager = %p, page_index = %d (ts=%lu)", op,
                 reinterpret_cast<void*>(c->remote_pm), c->page_index,
                 static_cast<unsigned long>(zur_take_timestamp()));
    c->stats.detach_start = zur_read_cycle_counter();
    // Only data goes: a page prepared after a hand-over counts its reserved
    // schema room, and would reach the consumers as a block of stale bytes.
    if (c->attached && c->current_page && c->holds_data && c->current_page->filled_bytes > kHeaderSize) {
        zur_data_page_update_last_timestamp(c->current_page);
        zur_log_debug("[%s] Dumping the data before detachment. filled_bytes=%zu (page header is %zu)", op,
                      static_cast<size_t>(c->current_page->filled_bytes), static_cast<size_t>(kHeaderSize));
        // The client goes: it needs no next page, so a peer that holds the
        // others cannot keep it waiting.
        if (SendPage(c, false))
            zur_log_debug("[%s] data was sent before the detachment", op);
        else
            zur_log_error("[%s] failed to force write data page before detach", op);
    }
    if (c->attached) {
        zur_ipc_message_t request, reply;
        Header(c, &request, ZUR_IPC_MESSAGE_CLIENT_DETACH);
        request.u.detach.remote_pm = c->remote_pm;
        request.u.detach.trans_time_cycles = c->stats.trans_time;
        request.u.detach.send_recv_tries = c->stats.tries;
        request.u.detach.send_recv_errors = c->stats.errors;
        request.u.detach.data_bytes = c->stats.bytes;
        if (!Exchange(c, &request, &reply) || reply.header.ipc_status != ZUR_IPC_OK) {
            zur_log_error("ZUR_IPC_MESSAGE_CLIENT_DETACH failed");
            return false;
        }
    }
    c->stats.detach_duration = zur_read_cycle_counter() - c->stats.detach_start;
    zur_ipc_provider_client_dump_stats(c);
    zur_destroy_ipc_provider_client(c);
    return true;
}
