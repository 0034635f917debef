// The IPC command channel: commands submitted from HTTP threads, routed to
// one client on the loop, fetched and answered through shared-memory
// objects, and their results kept for the waiting or polling caller; and the
// snapshot of the attached clients.

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <optional>

#include "common/zur_json.h"
#include "common/zur_ipc_access.h"
#include "common/zur_log.h"
#include "common/zur_timestamp.h"
#include "context/zur_ipc_manager_state.h"

namespace {

using zur::context::ipc::ClientInfo;
using zur::context::ipc::QueuedCommand;
using zur::context::ipc::ResultEntry;
using Manager = zur_ipc_provider_manager_t;

constexpr size_t kMaxCommand = 4095;
constexpr size_t kMaxEntries = 1024;
constexpr uint64_t kEntryLifeUsec = 60000000;
constexpr int32_t kMaxWaitMs = 30000;
constexpr auto kListWait = std::chrono::seconds(5);

// Under results_lock.
void DropExpired(Manager* m, uint64_t now)
{
    m->results.erase(std::remove_if(m->results.begin(), m->results.end(),
                                    [now](const ResultEntry& e) { return now - e.created > kEntryLifeUsec; }),
                     m->results.end());
}

ResultEntry* FindEntry(Manager* m, uint64_t id)
{
    for (ResultEntry& e : m->results)
        if (e.id == id) return &e;
    return nullptr;
}

void Complete(Manager* m, uint64_t id, int32_t status, const std::string* text)
{
    std::lock_guard<std::mutex> lock(m->results_lock);
    if (ResultEntry* e = FindEntry(m, id)) {
        e->has_text = text != nullptr;
        e->text = text ? *text : std::string();
        e->status = status;
        e->done = true;
        m->results_cond.notify_all();
    }
}

void HandOut(ResultEntry& e, int32_t* status, char** result)
{
    if (status) *status = e.status;
    if (result) *result = e.has_text ? strdup(e.text.c_str()) : nullptr;
}

void Route(Manager* m, QueuedCommand command)
{
    ClientInfo* first = nullptr;
    int matches = 0;
    for (ClientInfo* client : m->clients) {
        const bool tag = command.tag.empty() || strncmp(command.tag.c_str(), client->source.tag, 16) == 0;
        const bool pid = command.pid <= 0 || command.pid == client->pid;
        if (!tag || !pid) continue;
        if (!first) first = client;
        ++matches;
    }
    if (matches > 1)
        zur_log_warning(
            "[IPC] command target tag='%s' pid=%d matched %d clients; using first. Pass target_pid to "
            "disambiguate.",
            command.tag.c_str(), command.pid, matches);
    if (!first) {
        zur_log_warning("[IPC] command id=%lu tag='%s' pid=%d -> no matching client",
                        static_cast<unsigned long>(command.id), command.tag.c_str(), command.pid);
        Complete(m, command.id, ZUR_IPC_RESULT_NO_MATCHING_CLIENT, nullptr);
        return;
    }
    if (first->command_pending || first->in_flight_id != 0) {
        zur_log_warning("[IPC] command id=%lu tag='%s' pid=%d -> client pid=%d busy",
                        static_cast<unsigned long>(command.id), command.tag.c_str(), command.pid, first->pid);
        Complete(m, command.id, ZUR_IPC_RESULT_BUSY, nullptr);
        return;
    }
    first->pending_command = std::move(command.text);
    first->pending_id = command.id;
    first->command_pending = true;
    zur_log_info("[IPC] command id=%lu queued for client pid=%d tag='%s'",
                 static_cast<unsigned long>(command.id), first->pid, first->source.tag);
}

void OnCommandWakeup(struct ev_loop*, ev_async* watcher, int)
{
    auto* m = static_cast<Manager*>(watcher->data);
    for (;;) {
        QueuedCommand command;
        {
            std::lock_guard<std::mutex> lock(m->cmd_queue_lock);
            if (m->cmd_queue.empty()) return;
            command = std::move(m->cmd_queue.front());
            m->cmd_queue.pop_front();
        }
        Route(m, std::move(command));
    }
}

void OnListWakeup(struct ev_loop*, ev_async* watcher, int)
{
    auto* m = static_cast<Manager*>(watcher->data);
    std::lock_guard<std::mutex> lock(m->list_lock);
    if (!m->list_in_progress || m->list_done) return;
    if (m->list_abandoned) {
        m->list_done = true;
        m->list_in_progress = false;
        m->list_cond.notify_all();
        return;
    }
    const uint64_t now = zur_take_timestamp();
    m->list_total = static_cast<int64_t>(m->clients.size());
    const size_t n = std::min(m->list_capacity, m->clients.size());
    for (size_t i = 0; i < n; ++i) {
        const ClientInfo* c = m->clients[i];
        zur_ipc_client_snapshot_t& s = m->list_out[i];
        std::memset(&s, 0, sizeof(s));
        s.pid = c->pid;
        std::memcpy(s.source_id, c->source.id, sizeof(s.source_id) - 1);
        std::memcpy(s.source_tag, c->source.tag, sizeof(s.source_tag) - 1);
        s.last_seen_usec = c->last_seen;
        s.idle_ms = c->last_seen > now ? 0 : (now - c->last_seen) / 1000;
        s.command_state = c->command_pending ? 1 : c->in_flight_id ? 2 : 0;
    }
    m->list_done = true;
    m->list_cond.notify_all();
}

// A fresh object of `size` bytes holding `text`; a stale one of the same
// name (ours, from an earlier run) is removed first.
bool WriteCommandObject(const char* name, const std::string& text)
{
    shm_unlink(name);
    const int fd = shm_open(name, O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) return false;
    // The producer may run as another user (of the IPC group).
    zur::common::ApplyIpcAccess(fd, zur::common::CurrentIpcAccess(), name);
    const size_t size = text.size() + 1;
    bool ok = ftruncate(fd, static_cast<off_t>(size)) == 0;
    void* map = ok ? mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0) : MAP_FAILED;
    close(fd);
    if (map == MAP_FAILED) {
        shm_unlink(name);
        return false;
    }
    std::memcpy(map, text.c_str(), size);
    munmap(map, size);
    return true;
}

} // namespace

namespace zur::context::ipc {

void StartCommandChannel(Manager* m)
{
    if (!m->loop) return;
    ev_async_init(&m->cmd_wakeup, OnCommandWakeup);
    m->cmd_wakeup.data = m;
    ev_async_start(m->loop, &m->cmd_wakeup);
    ev_async_init(&m->list_wakeup, OnListWakeup);
    m->list_wakeup.data = m;
    ev_async_start(m->loop, &m->list_wakeup);
    m->wakeups_started = true;
}

void StopCommandChannel(Manager* m)
{
    if (!m->wakeups_started) return;
    ev_async_stop(m->loop, &m->cmd_wakeup);
    ev_async_stop(m->loop, &m->list_wakeup);
    m->wakeups_started = false;
}

bool OnGetCommand(Manager*, const zur_ipc_message_t*, zur_ipc_message_t* reply, ClientInfo* client)
{
    reply->header.mtype = ZUR_IPC_MESSAGE_GET_COMMAND_REPLY;
    reply->header.ipc_status = ZUR_IPC_ERROR;
    reply->u.command.length = 0;
    if (!client || !client->command_pending) return false;
    client->last_seen = zur_take_timestamp();
    char name[sizeof(reply->u.command.shm_name)];
    std::snprintf(name, sizeof(name), "zur_ipc_cmd_%d_%lu", client->pid,
                  static_cast<unsigned long>(client->pending_id));
    if (!WriteCommandObject(name, client->pending_command)) {
        zur_log_error("[IPC] [%s] failed to allocate command shm '%s'", "on_get_command", name);
        return false;
    }
    const int32_t length = static_cast<int32_t>(client->pending_command.size() + 1);
    reply->header.ipc_status = ZUR_IPC_OK;
    reply->u.command.command_id = client->pending_id;
    reply->u.command.length = length;
    std::memcpy(reply->u.command.shm_name, name, std::strlen(name) + 1);
    zur_log_info("[IPC] command id=%lu fetched by client pid=%d (len=%d)",
                 static_cast<unsigned long>(client->pending_id), client->pid, length);
    client->in_flight_id = client->pending_id;
    client->pending_id = 0;
    client->pending_command.clear();
    client->pending_command.shrink_to_fit();
    client->command_pending = false;
    return true;
}

bool OnCommandResult(Manager* m, const zur_ipc_message_t* request, zur_ipc_message_t* reply,
                     ClientInfo* client)
{
    const char* op = "on_command_result";
    reply->header.mtype = ZUR_IPC_MESSAGE_COMMAND_RESULT_REPLY;
    const zur_ipc_command_result_t& r = request->u.result;
    if (!client || client->in_flight_id == 0 || client->in_flight_id != r.command_id) {
        zur_log_warning("[IPC] [%s] rejected COMMAND_RESULT id=%lu from client pid=%d (in_flight=%lu)", op,
                        static_cast<unsigned long>(r.command_id), request->header.pid,
                        static_cast<unsigned long>(client ? client->in_flight_id : 0));
        reply->header.ipc_status = ZUR_IPC_ERROR;
        return false;
    }
    // Only the object this client was told to write; any other name is left
    // untouched.
    char expected[sizeof(r.shm_name)];
    std::snprintf(expected, sizeof(expected), "zur_ipc_res_%d_%lu", client->pid,
                  static_cast<unsigned long>(r.command_id));
    char name[sizeof(r.shm_name)] = {};
    std::memcpy(name, r.shm_name, sizeof(name) - 1);
    if (r.length > 0 && std::strcmp(name, expected) != 0) {
        zur_log_warning(
            "[IPC] [%s] rejected COMMAND_RESULT id=%lu from client pid=%d: object '%s' is not '%s'", op,
            static_cast<unsigned long>(r.command_id), client->pid, name, expected);
        reply->header.ipc_status = ZUR_IPC_ERROR;
        return false;
    }
    client->last_seen = zur_take_timestamp();
    reply->header.ipc_status = ZUR_IPC_OK;
    std::optional<std::string> text;
    if (r.length > 0 && r.length <= 4096) {
        const int fd = shm_open(name, O_RDONLY | O_CLOEXEC, 0);
        struct stat st {};
        if (fd >= 0 && fstat(fd, &st) == 0 && st.st_size >= r.length) {
            void* map = mmap(nullptr, static_cast<size_t>(r.length), PROT_READ, MAP_SHARED, fd, 0);
            if (map != MAP_FAILED) {
                const char* bytes = static_cast<const char*>(map);
                text.emplace(bytes, strnlen(bytes, static_cast<size_t>(r.length)));
                munmap(map, static_cast<size_t>(r.length));
            }
        }
        if (fd >= 0) close(fd);
        shm_unlink(name);
    }
    Complete(m, r.command_id, r.result_status, text ? &*text : nullptr);
    client->in_flight_id = 0;
    zur_log_info("[IPC] command id=%lu result from client pid=%d status=%d has_body=%s",
                 static_cast<unsigned long>(r.command_id), client->pid, r.result_status,
                 r.length > 0 ? "yes" : "no");
    return true;
}

} // namespace zur::context::ipc

ZUR_EXTERN_C uint64_t zur_ipc_provider_manager_submit_command(zur_ipc_provider_manager_t* m,
                                                              const char* target_tag, int32_t target_pid,
                                                              const char* command)
{
    const char* op = "zur_ipc_provider_manager_submit_command";
    if (!m || !command || !m->loop || !m->wakeups_started) return 0;
    const size_t length = std::strlen(command);
    if (length > kMaxCommand) {
        zur_log_error("[IPC] [%s] command JSON too large (%zu bytes, max %d)", op, length + 1,
                      static_cast<int>(kMaxCommand + 1));
        return 0;
    }
    uint64_t id = 0;
    try {
        {
            std::lock_guard<std::mutex> lock(m->results_lock);
            id = ++m->last_command_id;
            const uint64_t now = zur_take_timestamp();
            DropExpired(m, now);
            if (m->results.size() >= kMaxEntries) {
                zur_log_error("[IPC] [%s] result store is full (%d entries)", "results_seed_locked",
                              static_cast<int>(kMaxEntries));
                return 0;
            }
            ResultEntry entry;
            entry.id = id;
            entry.created = now;
            m->results.push_back(std::move(entry));
        }
        QueuedCommand queued;
        queued.id = id;
        if (target_tag) queued.tag.assign(target_tag, strnlen(target_tag, 15));
        queued.pid = target_pid;
        queued.text = command;
        {
            std::lock_guard<std::mutex> lock(m->cmd_queue_lock);
            m->cmd_queue.push_back(std::move(queued));
        }
    } catch (const std::bad_alloc&) {
        zur_log_error("[IPC] [%s] cannot allocate result entry", op);
        std::lock_guard<std::mutex> lock(m->results_lock);
        m->results.erase(std::remove_if(m->results.begin(), m->results.end(),
                                        [id](const ResultEntry& e) { return e.id == id; }),
                         m->results.end());
        return 0;
    }
    ev_async_send(m->loop, &m->cmd_wakeup);
    return id;
}

ZUR_EXTERN_C bool zur_ipc_provider_manager_wait_result(zur_ipc_provider_manager_t* m, uint64_t id,
                                                       int32_t wait_ms, int32_t* status, char** result)
{
    if (!m) return false;
    wait_ms = std::clamp(wait_ms, 0, kMaxWaitMs);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(wait_ms);
    std::unique_lock<std::mutex> lock(m->results_lock);
    for (;;) {
        ResultEntry* e = FindEntry(m, id);
        if (!e) return false;
        if (e->done) {
            HandOut(*e, status, result);
            m->results.erase(m->results.begin() + (e - m->results.data()));
            return true;
        }
        if (m->results_cond.wait_until(lock, deadline) == std::cv_status::timeout) {
            e = FindEntry(m, id);
            if (!e || !e->done) return false;
        }
    }
}

ZUR_EXTERN_C bool zur_ipc_provider_manager_take_result(zur_ipc_provider_manager_t* m, uint64_t id,
                                                       bool* pending, int32_t* status, char** result)
{
    if (!m) return false;
    if (pending) *pending = false;
    std::lock_guard<std::mutex> lock(m->results_lock);
    DropExpired(m, zur_take_timestamp());
    ResultEntry* e = FindEntry(m, id);
    if (!e) return false;
    if (!e->done) {
        if (pending) *pending = true;
        return true;
    }
    HandOut(*e, status, result);
    m->results.erase(m->results.begin() + (e - m->results.data()));
    return true;
}

ZUR_EXTERN_C int32_t zur_ipc_provider_manager_list_clients(zur_ipc_provider_manager_t* m,
                                                           zur_ipc_client_snapshot_t* clients,
                                                           size_t capacity)
{
    if (!m || !m->loop || !m->wakeups_started || (capacity > 0 && !clients)) return -1;
    const auto deadline = std::chrono::steady_clock::now() + kListWait;
    std::unique_lock<std::mutex> lock(m->list_lock);
    if (!m->list_cond.wait_until(lock, deadline, [m] { return !m->list_in_progress; })) return -1;
    m->list_out = clients;
    m->list_capacity = capacity;
    m->list_total = 0;
    m->list_done = false;
    m->list_abandoned = false;
    m->list_in_progress = true;
    ev_async_send(m->loop, &m->list_wakeup);
    if (!m->list_cond.wait_until(lock, deadline, [m] { return m->list_done; })) {
        // The loop clears the request when it sees it; nothing is written.
        m->list_abandoned = true;
        return -1;
    }
    m->list_in_progress = false;
    const int64_t total = m->list_total;
    m->list_out = nullptr;
    m->list_cond.notify_all();
    return total > INT32_MAX ? -1 : static_cast<int32_t>(total);
}

void ipc_command_result_to_json(zur::json::Document& object, int32_t status, const char* result)
{
    if (status == ZUR_IPC_RESULT_NO_MATCHING_CLIENT) {
        object["status"] = "no_matching_client";
        return;
    }
    if (status == ZUR_IPC_RESULT_BUSY) {
        object["status"] = "busy";
        return;
    }
    object["status"] = "completed";
    object["result_status"] = static_cast<double>(status);
    if (!result) return;
    std::optional<zur::json::Document> parsed = zur::json::TryParse(result);
    if (parsed)
        object["result"] = std::move(*parsed);
    else
        object["result"] = result;
}
