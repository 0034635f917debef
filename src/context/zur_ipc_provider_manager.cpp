// The IPC manager: the collector's side of local IPC. Everything here runs
// on the event-loop thread (the socket callback and its handlers); the
// client records and the type-system cache have no lock of their own.

#include "context/zur_ipc_provider_manager.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <optional>
#include <string>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/mman.h>
#include <sys/un.h>
#include <signal.h>
#include <unistd.h>
#include <vector>

#include "common/zur_proc_stats.h"
#include "common/zur_json.h"
#include "common/zur_log.h"
#include "common/zur_md5.h"
#include "common/zur_rate_limit.h"
#include "common/zur_timestamp.h"
#include "context/zur_context_services.h"
#include "context/zur_context_state.h"
#include "context/zur_ipc_manager_state.h"
#include "context/zur_ipc_message.h"
#include "data/zur_page_manager.h"
#include "data/zur_schema_json.h"
#include "transport/zur_message.h"

namespace {

// Serves local clients that share data pages through shared memory and send short messages about
// them over a Unix datagram socket. The socket callback leads to Receive, which reads one message,
// runs the handler for its type and sends back the reply. An attach opens the client's pages and
// schema and creates the record that later requests must match by handle, pid and kernel
// credentials. Records point into a cache of parsed type systems, which owns them. Create, the
// clean-up functions and destroy work on the same lists of clients, page managers and type
// systems.
constexpr uint32_t kMaxSchemaSize = 52428800;
// The count is narrowed to uint8_t when the page manager is created, and the page loops here use a
// uint8_t index. 255 still fits and lets i < num_pages come to an end; 256 would be cut to 0.
constexpr int32_t kMaxPages = 255;
constexpr uint64_t kMaxPageSize = 419430400;
constexpr int32_t kMaxBlockSize = 419430400;
constexpr uint64_t kHeaderSize = ZUR_DATA_PAGE_HEADER_SIZE;

// Accepts a name that can stand as one entry of a folder: "abc" passes, while an empty name, ".",
// "..", "/abc" and "a/b" are refused.
bool IsNameComponent(const char* name, size_t capacity)
{
    const size_t length = strnlen(name, capacity);
    // A length equal to the capacity means no terminator was found. This has to be ruled out
    // before the strcmp calls below, which read up to a terminator.
    if (length == 0 || length == capacity) return false;
    if (std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0) return false;
    return std::memchr(name, '/', length) == nullptr;
}

} // namespace

using zur::context::ipc::ClientInfo;
using zur::context::ipc::Credentials;
using zur::context::ipc::TsEntry;

namespace {

using Manager = zur_ipc_provider_manager_t;

// Clearing the pointer makes a second call harmless to the mapping: the test on schema then fails.
// Schema-less clients have a null schema and pass through the same way.
void UnmapSchema(ClientInfo* info)
{
    if (info->schema && info->schema_size > 0)
        zur_unmap_shared_mem(info->schema, info->schema_size, info->schema_name);
    info->schema = nullptr;
}

// Releases the record and its schema mapping only. The page manager and the cache entry it points
// to belong to others, and the record must already be out of m->clients, or that list keeps a
// dangling pointer.
void FreeClientInfo(ClientInfo* info)
{
    if (!info) return;
    UnmapSchema(info);
    delete info;
}

// The known flag takes part in the comparison, so a record made with kernel credentials is not
// matched by a datagram that came without them, even if the numbers agree.
bool SameSender(const Credentials& a, const Credentials& b)
{
    return a.known == b.known && a.pid == b.pid && a.uid == b.uid;
}

// The handle is the page manager's address as given out in the attach reply. It comes back from
// the client as a plain number, so it is compared with the live records and not dereferenced; the
// pid in the message and the kernel's credentials must agree too.
ClientInfo* FindClient(Manager* m, uint64_t handle, int32_t pid, const Credentials& sender)
{
    if (m->clients.empty()) {
        zur_log_error("[IPC] Cannot find ipc client info by pm_addr = %p", reinterpret_cast<void*>(handle));
        return nullptr;
    }
    for (ClientInfo* info : m->clients)
        if (reinterpret_cast<uint64_t>(info->page_manager) == handle && info->pid == pid &&
            SameSender(info->credentials, sender))
            return info;
    zur_log_error("[IPC] Cannot find the shared schema for pm = %p", reinterpret_cast<void*>(handle));
    return nullptr;
}

// Fills the hole with the last record, so the order of m->clients is not kept and indexes held
// across the call may name another client. The record itself is not freed.
void RemoveClient(Manager* m, ClientInfo* info)
{
    auto it = std::find(m->clients.begin(), m->clients.end(), info);
    if (it == m->clients.end()) return;
    *it = m->clients.back();
    m->clients.pop_back();
}

zur_communicator_t* Communicator(Manager* m)
{
    return m->context ? m->context->communicator : nullptr;
}

// A manager without a context or without a communicator counts as not connected, so a true result
// also proves that m->context is set.
bool Connected(Manager* m)
{
    zur_communicator_t* c = Communicator(m);
    return c && zur_communicator_is_connected(c);
}

// 0 on success.
int ForwardSchema(Manager* m, const char* text)
{
    // Delivers the schema twice, independently: to the local schema writer if data is written
    // locally, then to the peer if one is connected. Any nonzero result makes an attach fail, so
    // conditions that should not stop a client have to return 0.
    zur_context_t* context = m->context;
    if (context && context->data_writer) {
        zur_log_info("[IPC] Saving schema to local data source.");
        std::optional<zur::json::Document> parsed = zur::json::TryParse(text);
        // Text that does not parse skips the local write without an error and still goes on to the
        // peer. A document that parses but cannot be turned into a value, or cannot be written,
        // ends the call with 44.
        if (parsed && context->schema_writer) {
            json_value_t* value = zur::json::NewValue(std::move(*parsed));
            const bool written = value && zur_schema_writer_on_schema(context->schema_writer, value);
            json_value_free(value);
            if (!written) {
                zur_log_error("[IPC] Failed to write schema");
                return 44;
            }
        }
    }
    // Having no connection is a success: the client may attach now, and
    // zur_ipc_provider_manager_resend_schemas can deliver the schema later. Past this test
    // m->context is known to be non-null, which the send below relies on.
    if (!Connected(m)) {
        zur_log_warning("[IPC] Not connected to YRN, so schema cannot be sent.");
        return 0;
    }
    zur_message_t* message = zur_message_data_schema(text);
    if (!message) {
        zur_log_error("[IPC] Failed to allocate data schema message: %s", strerror(ENOMEM));
        return 1;
    }
    int status;
    {
        // The message is built before the lock is taken, so feed_mutex is held for the send alone.
        std::lock_guard<std::mutex> lock(context->feed_mutex);
        status = zur_communicator_send_message(context->communicator, message);
    }
    if (status != 0) zur_log_error("[IPC] zur_ucp_transport_send_message returned status=%d", status);
    return status;
}

// Copies exactly schema_size bytes out of the mapping. The shared object need not end in a
// terminator, while the parser and the message builder take C strings; the copy supplies one and
// no longer changes if the client writes to its memory.
std::string SchemaText(const ClientInfo* info)
{
    return std::string(info->schema, static_cast<size_t>(info->schema_size));
}

// Parses the client's schema into a new type system and wraps it in a cache entry. The caller owns
// the result and has to put it in m->cache or destroy both parts; null means that nothing was
// kept.
TsEntry* BuildTypeSystem(Manager* m, const ClientInfo* info, const uint8_t* key)
{
    (void)m;
    const char* op = "push_new_ts_to_cache";
    zur_type_system_t* ts = zur_create_type_system();
    if (!ts) {
        zur_log_error("[IPC] [%s] Cannot create type system", op);
        return nullptr;
    }
    const std::string text = SchemaText(info);
    uint8_t index = 0;
    if (zur_type_system_add_schema_from_serialized_json(ts, text.c_str(), &index) != 0) {
        zur_log_error("[IPC] zur_type_system_add_schema_from_serialized_json failed");
        zur_destroy_type_system(ts);
        return nullptr;
    }
    // The entry does not hold the type system until the end of the function. A failure in between
    // therefore destroys ts by hand, while the unique_ptr frees just the entry.
    auto entry = std::make_unique<TsEntry>();
    std::memcpy(entry->key, key, sizeof(entry->key));
    zur_counters_schema_t* counters = ts->counters_schema;
    // The parser reports through index what kind of schema it read: the value
    // ZUR_MAX_EVENT_SCHEMAS, one past the event schema slots, stands for the counters schema.
    if (index == ZUR_MAX_EVENT_SCHEMAS) {
        // A counters schema: its own id is the key, taken over as it came.
        std::memcpy(entry->key, counters->schema_id, sizeof(entry->key));
        counters->schema_id_valid = true;
    } else if (!counters->schema_id_valid) {
        // For event schemas the counters id may not be set yet. It is computed before the counters
        // are marked frozen, so that the cached type system carries a valid id.
        if (!zur_calc_counters_schema_id(counters->schema_id, counters)) {
            zur_log_error("[IPC] [%s] Cannot finalize wire type system counters id", op);
            zur_destroy_type_system(ts);
            return nullptr;
        }
        counters->schema_id_valid = true;
    }
    counters->frozen = true;
    // Event schemas are numbered from 1 up to and including num_schemas here, and empty slots are
    // skipped. The entry is shared by later clients with the same schema text, so its schemas are
    // frozen before it is handed out.
    for (uint16_t i = 1; i <= ts->num_schemas; ++i)
        if (ts->schemas[i]) ts->schemas[i]->frozen = true;
    entry->type_system = ts;
    entry->last_use = zur_take_timestamp();
    return entry.release();
}

// Points info at the type system for its schema, parsing the text only when no entry has its key.
// Needs a mapped, non-empty schema; on false info->ts_entry is left as it was.
bool CacheTypeSystem(Manager* m, ClientInfo* info)
{
    uint8_t key[16];
    // The key is taken over the raw bytes, so two schemas that mean the same but differ in one
    // space get separate entries.
    zur_MD5(info->schema, static_cast<size_t>(info->schema_size), key);
    char hex[33];
    // Each step writes two digits and a terminator that the next step overwrites. The last one, i
    // = 15, fills hex[30] to hex[32], which is why 33 bytes are needed.
    for (int i = 0; i < 16; ++i)
        std::snprintf(hex + 2 * i, 3, "%02x", key[i]);
    zur_log_debug("[IPC] Check if schema %s is cached in ts_array_cache with %d schemas", hex,
                  static_cast<int>(m->cache.size()));
    for (size_t i = 0; i < m->cache.size(); ++i) {
        if (std::memcmp(m->cache[i]->key, key, sizeof(key)) == 0) {
            zur_log_debug("[IPC] found cached ts id = %d", static_cast<int>(i));
            // A hit shares the entry with the clients that already use it. There is no reference
            // count: RemoveOldTypeSystems looks through the client records to see whether an entry
            // is in use.
            info->ts_entry = m->cache[i];
            info->ts_entry->last_use = zur_take_timestamp();
            return true;
        }
    }
    TsEntry* entry = BuildTypeSystem(m, info, key);
    if (entry) {
        // push_back may throw when the vector has to grow. Until it succeeds nobody else knows the
        // entry, so its two parts are released here; deleting the entry does not destroy the type
        // system.
        try {
            m->cache.push_back(entry);
        } catch (const std::bad_alloc&) {
            zur_log_error("[IPC] [%s] Cannot realloc type systems array", "push_new_ts_to_cache");
            zur_destroy_type_system(entry->type_system);
            delete entry;
            entry = nullptr;
        }
    }
    if (!entry) {
        zur_log_error("[IPC] [%s] Cannot cache new ts!", "cache_ipc_client_ts");
        return false;
    }
    info->ts_entry = entry;
    return true;
}

// The page index within its manager, -1 for none.
int64_t PageIndex(const zur_page_manager_t* pm, const zur_data_page_t* page)
{
    // A manager with no current page gives a null page and so -1, the same value the replies carry
    // when there is no page to offer.
    if (!pm || !page) return -1;
    for (uint8_t i = 0; i < pm->num_pages; ++i)
        if (pm->pages[i] == page) return i;
    return -1;
}

// The client may rewrite its header at any time: consumers bound their
// reads by it, so it must still describe the mapping.
bool HeaderMatches(const ClientInfo* info, const zur_data_page_t* page)
{
    // The reference is the size the page manager was created with, kept in this process, not the
    // one in the shared header that is being tested.
    const uint64_t size = info->page_manager->page_size;
    const uint64_t page_size = __atomic_load_n(&page->page_size, __ATOMIC_RELAXED);
    // Loaded once into a local, so that both bounds test the same value. With two reads the client
    // could change the field in between, and each bound might pass on a different number.
    const uint64_t filled = __atomic_load_n(&page->filled_bytes, __ATOMIC_RELAXED);
    const uint32_t block = __atomic_load_n(&page->block_size, __ATOMIC_RELAXED);
    return page_size == size && filled >= kHeaderSize && filled <= size && block == info->block_size;
}

void Unregister(Manager* m, zur_page_manager_t* pm)
{
    if (m->context) zur_context_unregister_data_pages(m->context, pm);
}

// Pages with the peer link; true on success.
bool RegisterPages(Manager* m, zur_page_manager_t* pm)
{
    // Without a context or communicator, or in standalone mode, there is no peer to register with,
    // and that counts as success so that the attach goes on.
    if (!m->context || !Communicator(m) || m->context->standalone) return true;
    // The size in the shared header must equal the size this manager was created with, and all
    // pages are checked before the first one is registered.
    for (uint8_t i = 0; i < pm->num_pages; ++i) {
        if (__atomic_load_n(&pm->pages[i]->page_size, __ATOMIC_RELAXED) != pm->page_size) {
            zur_log_error("[IPC] on_create: failed to register page %p, name %s",
                          static_cast<void*>(pm->pages[i]), pm->pages[i]->allocation.name);
            return false;
        }
    }
    // The connection state changes only the log line; the pages are registered either way.
    if (!Connected(m))
        zur_log_debug("[IPC] [%s] YRN not connected. Pages registered locally; will be sent on YRN connect.",
                      "do_register_pages_update_yrn");
    else
        zur_log_info("[IPC] Sending remote pages");
    return zur_context_register_data_pages(m->context, pm, nullptr);
}

// Fills in a refusal. Handle 0 is also what OnClientAttach reads as "no earlier attachment", so a
// client that sends this value back in its next request gets a fresh attach.
void AttachFailed(zur_ipc_message_t* reply, Manager* m, int status)
{
    reply->header.ipc_status = static_cast<int8_t>(status);
    reply->u.attach_reply.remote_pm = 0;
    reply->u.attach_reply.page_idx = -1;
    reply->u.attach_reply.manager_creation_ts = m->creation_ts;
}

// Answers PONG with an OK status even when no client matches. The records are searched here and
// not through FindClient, so a ping from an unknown client does not log an error.
bool OnPing(Manager* m, const zur_ipc_message_t* request, zur_ipc_message_t* reply, const Credentials& sender)
{
    reply->header.mtype = ZUR_IPC_MESSAGE_PONG;
    reply->header.ipc_status = ZUR_IPC_OK;
    const uint64_t handle = request->u.page.remote_pm;
    zur_log_debug("[IPC] [%s], client sent ZUR_API_MESSAGE_PINGpage manager = %p (ts=%lu)\n", "on_ping",
                  reinterpret_cast<void*>(handle), static_cast<unsigned long>(request->header.timestamp));
    if (m->clients.empty()) return true;
    for (ClientInfo* info : m->clients)
        if (reinterpret_cast<uint64_t>(info->page_manager) == handle && info->pid == request->header.pid &&
            SameSender(info->credentials, sender)) {
            // This is what keeps a quiet client from ageing: RemoveAbandonedClients measures from
            // last_seen. The flag tells the client that a command waits for it, to be fetched with
            // a request of its own.
            info->last_seen = zur_take_timestamp();
            if (info->command_pending) reply->header.flags |= ZUR_IPC_FLAG_COMMAND_PENDING;
        }
    return true;
}

// Checks the request, then either finds the client's existing record or builds a new one step by
// step. Refusals still return true, because the request was handled and the reply carries the
// status. Each later step that fails has to undo the earlier ones: the record through drop_info,
// the page manager through destroy_pm.
bool OnClientAttach(Manager* m, const zur_ipc_message_t* request, zur_ipc_message_t* reply,
                    const Credentials& sender)
{
    const char* op = "on_client_attach";
    reply->header.mtype = ZUR_IPC_MESSAGE_CLIENT_ATTACH_REPLY;
    reply->u.attach_reply.manager_creation_ts = m->creation_ts;
    // The request is const, so the terminators are written into a local copy. Everything below
    // reads the copy, since a text filling its whole field would otherwise run on into the next
    // one.
    zur_ipc_attach_request_t a = request->u.attach;
    // Texts from the client end within their fields.
    a.ipc_so_name_prefix[sizeof(a.ipc_so_name_prefix) - 1] = '\0';
    a.schema_shared_mem_name[sizeof(a.schema_shared_mem_name) - 1] = '\0';
    a.data_source_id[sizeof(a.data_source_id) - 1] = '\0';
    a.data_source_tag[sizeof(a.data_source_tag) - 1] = '\0';
    zur_log_info("[IPC]-----------------------");
    zur_log_info(
        "[IPC] [%s] IPC client is attaching with: schema shared memory '%s' and  pm shared memory '%s'", op,
        a.schema_shared_mem_name, a.ipc_so_name_prefix);
    zur_log_debug("[IPC] client attaching with:");
    zur_log_debug("\t page_size = %ld, block_size = %u, num_pages = %d, schema_size = %d",
                  static_cast<long>(a.page_size), a.block_size, a.num_pages, a.schema_size);
    zur_log_debug("\t data_source = '%s' / '%s', prev_remote_pm = %lu, prev_manager_creation_ts = %lu",
                  a.data_source_id, a.data_source_tag, static_cast<unsigned long>(a.prev_remote_pm),
                  static_cast<unsigned long>(a.prev_manager_creation_ts));

    // Made unsigned so that a negative size turns into a huge one and fails the upper limit. The
    // schema size below works alike: -1 becomes 4294967295, far above 52428800.
    const uint64_t page_size = static_cast<uint64_t>(a.page_size);
    if (static_cast<uint32_t>(a.schema_size) > kMaxSchemaSize) {
        zur_log_error("[IPC] Received bad schema_size=%d", a.schema_size);
        AttachFailed(reply, m, ZUR_IPC_ERROR);
        return true;
    }
    if (a.num_pages > kMaxPages || a.num_pages < 1) {
        zur_log_error("[IPC] Received bad num_pages=%d", a.num_pages);
        AttachFailed(reply, m, ZUR_IPC_ERROR);
        return true;
    }
    if (page_size > kMaxPageSize || page_size < kHeaderSize) {
        zur_log_error("[IPC] Received bad page_size=%lu", static_cast<unsigned long>(page_size));
        AttachFailed(reply, m, ZUR_IPC_ERROR);
        return true;
    }
    // Relies on the page size check before it: page_size is at least kHeaderSize, so the
    // subtraction cannot wrap. A block size of 2^31 or more turns negative in the first test but
    // is caught by the second, as no accepted page is that large.
    if (static_cast<int32_t>(a.block_size) > kMaxBlockSize || a.block_size > page_size - kHeaderSize) {
        zur_log_error("[IPC] Received bad block_size=%d", static_cast<int32_t>(a.block_size));
        AttachFailed(reply, m, ZUR_IPC_ERROR);
        return true;
    }
    const bool with_schema = a.schema_size != 0;
    if (!with_schema) zur_log_debug("[IPC] Received schema_size=0. Expecting schema-less page");
    // Names are single POSIX object names: never a path into /dev/shm's
    // parents or another folder.
    if (!IsNameComponent(a.ipc_so_name_prefix, sizeof(a.ipc_so_name_prefix)) ||
        (with_schema && !IsNameComponent(a.schema_shared_mem_name, sizeof(a.schema_shared_mem_name)))) {
        zur_log_error("[IPC] refusing shared memory names '%s' / '%s': not a single name",
                      a.ipc_so_name_prefix, a.schema_shared_mem_name);
        AttachFailed(reply, m, ZUR_IPC_ERROR);
        return true;
    }
    if (with_schema) {
        char path[160];
        const int n = std::snprintf(path, sizeof(path), "/dev/shm/%s", a.schema_shared_mem_name);
        struct stat st {};
        if (n < 0 || static_cast<size_t>(n) >= sizeof(path)) {
            zur_log_error("[IPC] cannot prepare the schema shared memory page full path");
            AttachFailed(reply, m, ZUR_IPC_ERROR);
            return true;
        }
        // Looks at the object through its file before anything is created, so a missing or wrongly
        // sized schema is refused with nothing to undo.
        if (stat(path, &st) != 0) {
            zur_log_error("[IPC] could not open schema shared memory");
            AttachFailed(reply, m, ZUR_IPC_ERROR);
            return true;
        }
        // The sizes must be equal, not just large enough: the hash and the text copy both cover
        // schema_size bytes, and reading a mapping beyond the end of its object raises SIGBUS.
        if (st.st_size != a.schema_size) {
            zur_log_error("[IPC] schema shared memory size less than actual schema size");
            AttachFailed(reply, m, ZUR_IPC_ERROR);
            return true;
        }
    }

    // Re-attach to this manager's own state.
    if (a.prev_manager_creation_ts == m->creation_ts && a.prev_remote_pm != 0) {
        // The creation timestamp tells this manager's handles from those of an earlier one, whose
        // addresses could by chance be in use again. On a match the existing record and page
        // manager are reused; without one, control falls through to a fresh attach.
        for (ClientInfo* info : m->clients) {
            if (reinterpret_cast<uint64_t>(info->page_manager) != a.prev_remote_pm ||
                info->pid != request->header.pid || !SameSender(info->credentials, sender))
                continue;
            zur_data_page_t* page = zur_page_manager_current_page(info->page_manager);
            if (!page) {
                zur_log_error("[IPC] [%s] page manager returned NULL page for existing client", op);
                AttachFailed(reply, m, ZUR_IPC_ERROR);
                return true;
            }
            // A re-attach sends no schema and registers no pages, as the first attach did both. It
            // does add to stats.attached, so that counter can exceed the number of clients seen.
            info->last_seen = zur_take_timestamp();
            ++m->stats.attached;
            reply->header.ipc_status = ZUR_IPC_OK;
            reply->u.attach_reply.remote_pm = a.prev_remote_pm;
            reply->u.attach_reply.page_idx = PageIndex(info->page_manager, page);
            return true;
        }
    }

    zur_page_allocation_t allocation{};
    allocation.kind = ZUR_PAGE_ALLOCATION_SHARED_OPEN;
    std::memcpy(allocation.name, a.ipc_so_name_prefix, strnlen(a.ipc_so_name_prefix, 59));
    zur_page_manager_t* pm =
        zur_create_page_manager(static_cast<uint8_t>(a.num_pages), a.block_size, page_size, &allocation);
    if (!pm) {
        zur_log_error("[IPC] Failed to create page manager: num_pages=%d block_size=%d page_size=%lu",
                      a.num_pages, static_cast<int32_t>(a.block_size), static_cast<unsigned long>(page_size));
        AttachFailed(reply, m, ZUR_IPC_ERROR);
        return true;
    }
    // Undoes the page manager before it has joined m->page_managers. Pass true once RegisterPages
    // has been called, even if it failed, so that pages it did register are withdrawn before their
    // memory goes.
    auto destroy_pm = [&](bool registered) {
        zur_log_debug("[IPC] [%s] Destroying page manager %p due to attach failure", op,
                      static_cast<void*>(pm));
        if (registered) Unregister(m, pm);
        zur_destroy_page_manager(pm);
    };

    auto* info = new (std::nothrow) ClientInfo();
    if (!info) {
        zur_log_error(with_schema ? "[IPC] Cannot create schema shared object '%s'"
                                  : "[IPC] Cannot create schema-less client info",
                      a.schema_shared_mem_name);
        destroy_pm(false);
        AttachFailed(reply, m, ZUR_IPC_ERROR);
        return true;
    }
    info->page_manager = pm;
    info->pid = request->header.pid;
    info->credentials = sender;
    info->schema_size = a.schema_size;
    info->last_seen = zur_take_timestamp();
    // Block size 0 in the request stands for one block filling the page behind its header. With a
    // page size of 65536 the record gets 65536 - kHeaderSize, and HeaderMatches later expects that
    // number in the shared header, not 0.
    info->block_size = a.block_size ? a.block_size : static_cast<uint32_t>(page_size - kHeaderSize);
    std::memcpy(info->source.id, a.data_source_id, sizeof(info->source.id) - 1);
    std::memcpy(info->source.tag, a.data_source_tag, sizeof(info->source.tag) - 1);
    // For failures after the record has joined m->clients. It also unmaps the schema but leaves a
    // cached type system in place, where the next attach with the same schema can find it.
    auto drop_info = [&] {
        RemoveClient(m, info);
        FreeClientInfo(info);
    };

    if (with_schema) {
        std::memcpy(info->schema_name, a.schema_shared_mem_name, strnlen(a.schema_shared_mem_name, 127));
        void* mapped = nullptr;
        if (zur_open_shared_mem(info->schema_name, static_cast<uint64_t>(a.schema_size), &mapped) != 0) {
            zur_log_error("[IPC] Failed to allocate shared memory of size %d for schema", a.schema_size);
            zur_log_error("[IPC] Cannot create schema shared object '%s'", info->schema_name);
            // The record is not in the list yet and has no mapping, so a plain delete is enough
            // here; drop_info is used from the push_back on.
            delete info;
            destroy_pm(false);
            AttachFailed(reply, m, ZUR_IPC_ERROR);
            return true;
        }
        info->schema = static_cast<char*>(mapped);
        m->clients.push_back(info);
        // Comes before the schema is forwarded, so a text that cannot be parsed ends the attach
        // without reaching the local writer or the peer.
        if (!CacheTypeSystem(m, info)) {
            zur_log_error("[IPC] [%s] Failed to cache type system, rolling back client_info", op);
            zur_log_error("[IPC] Cannot create schema shared object '%s'", info->schema_name);
            drop_info();
            destroy_pm(false);
            AttachFailed(reply, m, ZUR_IPC_ERROR);
            return true;
        }
        const std::string text = SchemaText(info);
        // Has a status of its own, so the client can tell a failed schema delivery from a bad
        // request. A missing connection does not end up here, as ForwardSchema returns 0 for it.
        if (ForwardSchema(m, text.c_str()) != 0) {
            zur_log_error("[IPC] Failed to send schema to yrn");
            drop_info();
            destroy_pm(false);
            AttachFailed(reply, m, ZUR_IPC_YRN_SCHEMA_ERROR);
            return true;
        }
        info->ts_entry->last_use = zur_take_timestamp();
        // The page manager uses the type system that the cache owns, so the entry must not be
        // destroyed while this page manager may still need it.
        if (!zur_page_manager_set_type_system(pm, info->ts_entry->type_system, ZUR_PAGE_MANAGER_BIND_PLAIN)) {
            zur_log_error("[IPC] Failed to bind type system to page manager");
            drop_info();
            destroy_pm(false);
            AttachFailed(reply, m, ZUR_IPC_ERROR);
            return true;
        }
    } else {
        m->clients.push_back(info);
        zur_log_debug("[IPC] Added schema-less client info for pm=%p, pid=%d", static_cast<void*>(pm),
                      info->pid);
        zur_log_info("[IPC] Schema-less client attached, no schema sent to YRN");
    }

    // Fetched before the pages are registered, so a manager with no page to offer is given up with
    // nothing to withdraw from the context.
    zur_data_page_t* page = zur_page_manager_current_page(pm);
    if (!page) {
        zur_log_error("[IPC] [%s] page manager returned NULL page after creation", op);
        drop_info();
        destroy_pm(false);
        AttachFailed(reply, m, ZUR_IPC_ERROR);
        return true;
    }
    if (!RegisterPages(m, pm)) {
        zur_log_debug("[IPC] [%s] Cleaning up partially added client_info for pm=%p", op,
                      static_cast<void*>(pm));
        drop_info();
        destroy_pm(true);
        AttachFailed(reply, m, ZUR_IPC_YRN_ERROR);
        return true;
    }
    zur_page_manager_set_data_source(pm, &info->source);
    // Once this succeeds the page manager belongs to the array: detach, clean-up and destroy
    // remove it there and do not call zur_destroy_page_manager themselves. It is therefore the
    // last step that can fail.
    if (!zur_page_managers_array_append(m->page_managers, pm)) {
        zur_log_error("[IPC] [%s] Failed to append page manager to array", op);
        drop_info();
        destroy_pm(true);
        AttachFailed(reply, m, ZUR_IPC_ERROR);
        return true;
    }
    ++m->stats.attached;
    reply->header.ipc_status = ZUR_IPC_OK;
    // The address doubles as the client's handle; FindClient compares later requests with it.
    reply->u.attach_reply.remote_pm = reinterpret_cast<uint64_t>(pm);
    reply->u.attach_reply.page_idx = PageIndex(pm, page);
    zur_log_info("[IPC] [%s] Replying with: page manager %p, page_idx %d\n", op, static_cast<void*>(pm),
                 static_cast<int>(reply->u.attach_reply.page_idx));
    return true;
}

// Notes which sources this client has fed, so that OnClientDetach can close their data files. A
// pair is kept once, and no more than 64 are kept, which bounds both the memory and the linear
// search done for each page.
void RememberSource(ClientInfo* info, const zur_data_page_t* page)
{
    constexpr size_t kMaxSources = 64;
    // The texts sit in shared memory and may fill their fields without a terminator, so the length
    // is limited by the field size.
    std::pair<std::string, std::string> source(
        std::string(page->source_id, strnlen(page->source_id, sizeof(page->source_id))),
        std::string(page->source_tag, strnlen(page->source_tag, sizeof(page->source_tag))));
    auto& seen = info->fed_sources;
    if (seen.size() < kMaxSources && std::find(seen.begin(), seen.end(), source) == seen.end())
        seen.push_back(std::move(source));
}

// Hands the client's current page to the consumers and answers with the index of the page to fill
// next. The index in the request is only logged; which page is read depends on the page manager
// alone.
bool OnSendPage(Manager* m, const zur_ipc_message_t* request, zur_ipc_message_t* reply,
                const Credentials& sender)
{
    const char* op = "on_send_page";
    reply->header.mtype = ZUR_IPC_MESSAGE_SEND_PAGE_REPLY;
    const uint64_t handle = request->u.page.remote_pm;
    ClientInfo* info = FindClient(m, handle, request->header.pid, sender);
    if (!info) {
        zur_log_debug("[IPC] [%s] The request is out-of-date, cannot find page manager '%p'", op,
                      reinterpret_cast<void*>(handle));
        reply->header.ipc_status = ZUR_IPC_WRONG_CLIENT;
        reply->u.page_reply.page_idx = -1;
        zur_ipc_print_msg_header(reply, "Reply on_send_page header:");
        return false;
    }
    zur_log_debug("[IPC] [%s] Received page %d of the page manager '%p' (ts=%lu)", op,
                  static_cast<int>(request->u.page.page_idx), reinterpret_cast<void*>(handle),
                  static_cast<unsigned long>(request->header.timestamp));
    zur_data_page_t* page = zur_page_manager_current_page(info->page_manager);
    if (!page) {
        zur_log_error("[IPC] [%s] page manager returned NULL page", op);
        reply->header.ipc_status = ZUR_IPC_ERROR;
        reply->u.page_reply.page_idx = -1;
        return false;
    }
    const uint64_t now = zur_take_timestamp();
    info->last_seen = now;
    // Schema-less clients have no cache entry, hence the test; for the same reason the consumers
    // below get a null type system for them.
    if (info->ts_entry) info->ts_entry->last_use = now;
    // A header that does not fit costs the client this page, not its attachment: the page is
    // skipped, but the reply is still OK and names a page. The warning goes through a limiter kept
    // in the client's record, so repeated refusals do not fill the log.
    if (!HeaderMatches(info, page)) {
        if (info->header_refusals.Pass(ZUR_LOG_LEVEL_WARNING))
            zur_log_warning(
                "[IPC] [%s] page of pid %d no longer matches its mapping (page size %lu, filled %lu, "
                "block size %u); not fed",
                op, info->pid, static_cast<unsigned long>(page->page_size),
                static_cast<unsigned long>(page->filled_bytes), page->block_size);
    } else {
        zur_log_debug("[IPC] [%s] page->source_tag='%s', page->source_id='%s', page->filled_bytes=%d", op,
                      page->source_tag, page->source_id, static_cast<int>(page->filled_bytes));
        RememberSource(info, page);
        if (!m->context) {
            zur_log_warning("[IPC] [%s] skipped page export as zur context is not defined", op);
        } else if (!zur_context_feed_consumers_impl(m->context, page,
                                                    info->ts_entry ? info->ts_entry->type_system : nullptr)) {
            zur_log_debug("[IPC] [%s] feed_consumers returned false", op);
        }
    }
    // Asked for again after feeding instead of reusing page, so the client is told the page that
    // is current now. If there is none, the index is -1 although the status stays OK.
    zur_data_page_t* next = zur_page_manager_current_page(info->page_manager);
    reply->header.ipc_status = ZUR_IPC_OK;
    if (info->command_pending) reply->header.flags |= ZUR_IPC_FLAG_COMMAND_PENDING;
    reply->u.page_reply.page_idx = PageIndex(info->page_manager, next);
    if (!next) {
        zur_log_error("[IPC] [%s] NO PAGE returned\n", op);
    } else {
        zur_log_debug("[IPC] [%s] Returning page_idx %d\n", op,
                      static_cast<int>(reply->u.page_reply.page_idx));
    }
    return true;
}

// Gives the client its current page without feeding anything. Unlike OnSendPage, having no page is
// reported in the status as ZUR_IPC_ERROR, together with index -1.
bool OnGetPage(Manager* m, const zur_ipc_message_t* request, zur_ipc_message_t* reply,
               const Credentials& sender)
{
    const char* op = "on_get_page";
    const uint64_t handle = request->u.page.remote_pm;
    zur_log_debug("[IPC] [%s] Client asked for a page for the page manager %p (ts=%lu)", op,
                  reinterpret_cast<void*>(handle), static_cast<unsigned long>(request->header.timestamp));
    ClientInfo* info = FindClient(m, handle, request->header.pid, sender);
    if (!info) {
        zur_log_debug("[IPC] [%s] The request is out-of-date, cannot find page manager '%p'", op,
                      reinterpret_cast<void*>(handle));
        // The reply type is set only after a match, so an unmatched client gets the default type
        // from Receive, ZUR_IPC_MESSAGE_UNKNOWN_REQUEST, with the status ZUR_IPC_WRONG_CLIENT.
        reply->header.ipc_status = ZUR_IPC_WRONG_CLIENT;
        return false;
    }
    reply->header.mtype = ZUR_IPC_MESSAGE_GET_PAGE_REPLY;
    const uint64_t now = zur_take_timestamp();
    info->last_seen = now;
    if (info->ts_entry) info->ts_entry->last_use = now;
    zur_data_page_t* page = zur_page_manager_current_page(info->page_manager);
    reply->u.page_reply.page_idx = PageIndex(info->page_manager, page);
    reply->header.ipc_status = page ? ZUR_IPC_OK : ZUR_IPC_ERROR;
    if (info->command_pending) reply->header.flags |= ZUR_IPC_FLAG_COMMAND_PENDING;
    zur_log_debug("[IPC] [%s] Returning page_idx %d\n", op, static_cast<int>(reply->u.page_reply.page_idx));
    return true;
}

// Ends a client's record at its own request. The cached type system stays for later clients, and
// what happens to the pages depends on the connection.
bool OnClientDetach(Manager* m, const zur_ipc_message_t* request, zur_ipc_message_t* reply,
                    const Credentials& sender)
{
    const uint64_t handle = request->u.detach.remote_pm;
    zur_log_info("[IPC] -----------------------");
    zur_log_info("[IPC] [%s] Client is detaching, page manager = %p (ts=%lu)\n", "on_client_detach",
                 reinterpret_cast<void*>(handle), static_cast<unsigned long>(request->header.timestamp));
    reply->header.mtype = ZUR_IPC_MESSAGE_CLIENT_DETACH_REPLY;
    ClientInfo* info = FindClient(m, handle, request->header.pid, sender);
    if (!info) {
        zur_log_error("Cannot free ipc_client_info for pm = %lu", static_cast<unsigned long>(handle));
        reply->header.ipc_status = ZUR_IPC_WRONG_CLIENT;
        return false;
    }
    // The transfer figures are replaced, not added up: they describe the client that detached
    // last, while attached and detached count over the manager's life. The dump further down
    // prints both kinds side by side.
    m->stats.trans_time_cycles = request->u.detach.trans_time_cycles;
    m->stats.send_recv_tries = request->u.detach.send_recv_tries;
    m->stats.send_recv_errors = request->u.detach.send_recv_errors;
    m->stats.data_bytes = request->u.detach.data_bytes;
    // Saved now because the record is deleted before the page manager is dealt with. The source
    // list is part of the record too, so the files are closed before it is freed.
    zur_page_manager_t* pm = info->page_manager;
    // The producer is gone: its data files need not stay open.
    if (m->context)
        for (const auto& [id, tag] : info->fed_sources)
            zur_context_close_source_data_file(m->context, id.c_str(), tag.c_str());
    RemoveClient(m, info);
    FreeClientInfo(info);
    // While the aggregator is connected it may still read the pages: they
    // stay registered and mapped until the manager goes.
    if (!Connected(m)) {
        // Withdrawn from the context first, while the page manager still exists; after the removal
        // from the array pm must not be used.
        Unregister(m, pm);
        zur_page_managers_array_remove(m->page_managers, pm);
    }
    ++m->stats.detached;
    zur_ipc_provider_manager_dump_stats(m);
    reply->header.ipc_status = ZUR_IPC_OK;
    return true;
}

// Finds the client and leaves the rest to the command channel, which gets a null client when none
// matches. The test for an empty list avoids the error that FindClient would log in that case.
bool OnGetCommand(Manager* m, const zur_ipc_message_t* request, zur_ipc_message_t* reply,
                  const Credentials& sender)
{
    ClientInfo* client =
        m->clients.empty() ? nullptr : FindClient(m, request->u.page.remote_pm, request->header.pid, sender);
    return zur::context::ipc::OnGetCommand(m, request, reply, client);
}

bool OnCommandResult(Manager* m, const zur_ipc_message_t* request, zur_ipc_message_t* reply,
                     const Credentials& sender)
{
    // The handle is read from the result part of the message here, where OnGetCommand takes it
    // from the page part.
    ClientInfo* client = m->clients.empty()
                             ? nullptr
                             : FindClient(m, request->u.result.remote_pm, request->header.pid, sender);
    return zur::context::ipc::OnCommandResult(m, request, reply, client);
}

// Handles one datagram. A handler that returns false only causes a log line; its reply is sent all
// the same, so the client learns the status. What a handler changed stays changed even if the
// reply cannot be delivered.
void Receive(Manager* m)
{
    const char* op = "handle_received_ipc_message";
    zur_ipc_message_t request{};
    zur_ipc_message_t reply{};
    sockaddr_un source{};
    iovec vector{&request, sizeof(request)};
    // The CMSG macros read this buffer as cmsghdr structures, so a bare char array has to be
    // aligned for them. It has room for one set of credentials.
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(ucred))] = {};
    msghdr header{};
    header.msg_name = &source;
    header.msg_namelen = sizeof(source);
    header.msg_iov = &vector;
    header.msg_iovlen = 1;
    header.msg_control = control;
    header.msg_controllen = sizeof(control);
    // MSG_TRUNC makes recvmsg return the datagram's real length. One byte too many then shows up
    // in the size check below, where it would otherwise be cut off and pass as a complete message.
    // MSG_DONTWAIT keeps the event loop from blocking if nothing is there.
    const ssize_t n = recvmsg(m->socket.fd, &header, MSG_DONTWAIT | MSG_TRUNC);
    if (n < 0) return;
    Credentials sender;
    for (cmsghdr* c = CMSG_FIRSTHDR(&header); c; c = CMSG_NXTHDR(&header, c)) {
        if (c->cmsg_level == SOL_SOCKET && c->cmsg_type == SCM_CREDENTIALS &&
            c->cmsg_len >= CMSG_LEN(sizeof(ucred))) {
            ucred credentials;
            // Copied out because CMSG_DATA is not guaranteed to be aligned for a ucred. If no such
            // control message arrives, sender.known is not set here.
            std::memcpy(&credentials, CMSG_DATA(c), sizeof(credentials));
            sender.pid = credentials.pid;
            sender.uid = credentials.uid;
            sender.known = true;
        }
    }
    // msg_namelen now holds the address length the kernel returned. With sun_path at offset 2,
    // "/run/a.sock" gives 2 + 11 + 1 = 14 and so 12 path bytes, of which strnlen counts 11. An
    // unbound sender leaves no path bytes and the path is empty.
    const size_t path_capacity =
        header.msg_namelen > offsetof(sockaddr_un, sun_path)
            ? std::min<size_t>(header.msg_namelen - offsetof(sockaddr_un, sun_path), sizeof(source.sun_path))
            : 0;
    const std::string source_path(source.sun_path, strnlen(source.sun_path, path_capacity));
    zur_log_debug("[IPC] [%s] Received message from client socket '%s'", op, source_path.c_str());
    // Both shorter and longer datagrams are dropped before a field is read, and without a reply.
    if (n != ZUR_IPC_MESSAGE_SIZE) {
        zur_log_error("[IPC] udp client received %d, expected %d bytes.  Skipping message",
                      static_cast<int>(n), ZUR_IPC_MESSAGE_SIZE);
        return;
    }
    // The answer for a type that no case below handles: the unknown-request type with an OK
    // status. Handlers overwrite what they need.
    reply.header.mtype = ZUR_IPC_MESSAGE_UNKNOWN_REQUEST;
    reply.header.ipc_status = ZUR_IPC_OK;
    switch (zur_ipc_message_type_word(&request)) {
    case ZUR_IPC_MESSAGE_PING:
        if (!OnPing(m, &request, &reply, sender))
            zur_log_error("[%s] message ZUR_IPC_MESSAGE_PING handling failed\n", op);
        break;
    case ZUR_IPC_MESSAGE_CLIENT_ATTACH:
        if (!OnClientAttach(m, &request, &reply, sender))
            zur_log_error("[IPC] [%s] message ZUR_IPC_MESSAGE_CLIENT_ATTACH handling failed\n", op);
        break;
    case ZUR_IPC_MESSAGE_SEND_PAGE:
        if (!OnSendPage(m, &request, &reply, sender))
            zur_log_error("[IPC] [%s] message ZUR_IPC_MESSAGE_SEND_PAGE handling failed\n", op);
        break;
    case ZUR_IPC_MESSAGE_GET_PAGE:
        if (!OnGetPage(m, &request, &reply, sender))
            zur_log_error("[IPC] [%s] message ZUR_IPC_MESSAGE_GET_PAGE handling failed\n", op);
        break;
    case ZUR_IPC_MESSAGE_CLIENT_DETACH:
        if (!OnClientDetach(m, &request, &reply, sender))
            zur_log_error("[IPC] [%s] message ZUR_IPC_MESSAGE_CLIENT_DETACH handling failed\n", op);
        break;
    case ZUR_IPC_MESSAGE_GET_COMMAND:
        if (!OnGetCommand(m, &request, &reply, sender))
            zur_log_debug("[IPC] [%s] message ZUR_IPC_MESSAGE_GET_COMMAND handling failed\n", op);
        break;
    case ZUR_IPC_MESSAGE_COMMAND_RESULT:
        if (!OnCommandResult(m, &request, &reply, sender))
            zur_log_debug("[IPC] [%s] message ZUR_IPC_MESSAGE_COMMAND_RESULT handling failed\n", op);
        break;
    default: break;
    }
    // The reply goes to the client's socket in our folder, by its last path
    // component.
    const size_t slash = source_path.rfind('/');
    // Only the file name is taken from the sender: "/tmp/x/c1.sock" is answered at
    // "/run/zur/c1.sock" if the manager's folder is "/run/zur". This also works when the client
    // sees the shared folder under a different path.
    const std::string name = slash == std::string::npos ? source_path : source_path.substr(slash + 1);
    // A sender without a bound path cannot be answered, but its request has already been carried
    // out by now.
    if (name.empty()) return;
    // sun_path has 108 bytes and one is kept for the terminator. A folder of 90 characters plus
    // the slash leaves 16 for the name: 90 + 16 + 1 = 107 passes, a name of 17 does not.
    if (m->directory.size() + name.size() + 1 > 107) {
        zur_log_error(
            "[IPC] [%s] cannot sendto() IPC client socket, because size (%d) of its path exceeds sizeof "
            "client_address.sun_path (108).",
            op, static_cast<int>(m->directory.size() + name.size() + 1));
        return;
    }
    sockaddr_un target{};
    target.sun_family = AF_UNIX;
    const std::string path = m->directory + "/" + name;
    std::memcpy(target.sun_path, path.c_str(), path.size() + 1);
    // Covers the family field, the path and its terminator, not the whole structure.
    const socklen_t length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + path.size() + 1);
    zur_log_debug("[IPC] [%s] started sendto() client socket '%s', address_length = %d. msg_len = %d", op,
                  path.c_str(), static_cast<int>(length), ZUR_IPC_MESSAGE_SIZE);
    // Stamped in one place after the handler has run, whatever the request type. The request id is
    // copied back so that the client can pair the reply with its request.
    reply.header.request_id = request.header.request_id;
    reply.header.pid = getpid();
    reply.header.timestamp = zur_take_timestamp();
    reply.u.trailer.ts_offset_valid = 1;
    reply.u.trailer.ts_offset_usec = zur_timestamp_get_offset();
    zur_ipc_print_msg_header(&reply, "Reply message header:");
    // Does not wait: if the client's queue is full, the reply is lost and logged, and the event
    // loop goes on serving the others.
    const ssize_t sent = sendto(m->socket.fd, &reply, sizeof(reply), MSG_DONTWAIT,
                                reinterpret_cast<const sockaddr*>(&target), length);
    if (sent != static_cast<ssize_t>(sizeof(reply))) {
        zur_log_warning("[IPC] [%s] sendto() sent %d instead of %d bytes", op, static_cast<int>(sent),
                        ZUR_IPC_MESSAGE_SIZE);
        zur_log_debug("[IPC] [%s] sendto() returned errno: '%s'", op, strerror(errno));
        zur_log_error("[IPC] [%s] Error handling received message", "on_receive_udp_message_cb");
    }
}

void OnReadable(struct ev_loop*, ev_io* watcher, int)
{
    auto* m = static_cast<Manager*>(ipc_ud_socket_get_user_data_from_socket_watcher(watcher));
    if (!m) {
        zur_log_error("[IPC] [%s] Callback called without context", "on_receive_udp_message_cb");
        return;
    }
    Receive(m);
}

} // namespace

// The C entry point given to the socket as its callback. Tests or other code can call it directly
// with a watcher; the manager is found through the watcher's user data, not through an argument.
ZUR_EXTERN_C void on_receive_udp_message_cb(struct ev_loop* loop, ev_io* watcher, int events)
{
    OnReadable(loop, watcher, events);
}

// Builds the manager and opens its socket. Each failure after the allocation goes through
// zur_ipc_provider_manager_destroy, which therefore has to cope with a half-built manager,
// including a command channel that was never started.
ZUR_EXTERN_C zur_ipc_provider_manager_t*
zur_ipc_provider_manager_create(zur_context_t* context, const char* socket_path, struct ev_loop* loop)
{
    const char* op = "zur_ipc_provider_manager_create";
    if (!socket_path) return nullptr;
    auto* m = new (std::nothrow) zur_ipc_provider_manager();
    if (!m) return nullptr;
    zur_log_info("[IPC] Created ipc_provider_manager: %p.", static_cast<void*>(m));
    m->context = context;
    m->loop = loop;
    // Set before anything can fail: destroy takes a negative descriptor to mean that there is no
    // watcher to stop.
    m->socket.fd = -1;
    const std::string path(socket_path);
    const size_t slash = path.rfind('/');
    // The folder in which clients are answered. "/run/zur/m.sock" gives "/run/zur", a bare
    // "m.sock" gives ".", and "/m.sock" gives an empty text, which still forms "/name" when
    // Receive adds the slash.
    m->directory = slash == std::string::npos ? "." : path.substr(0, slash);
    std::memcpy(m->socket.path, path.c_str(), std::min(path.size(), sizeof(m->socket.path) - 1));
    m->socket.callback = on_receive_udp_message_cb;
    m->socket.user_data = m;
    if (!ipc_ud_socket_initialize(&m->socket, loop)) {
        zur_log_error("[IPC] [%s] ipc_ud_socket_initialize failed", op);
        zur_ipc_provider_manager_destroy(m);
        return nullptr;
    }
    // The kernel's pid and uid of every sender: clients are known by them,
    // not by the pid they write.
    const int on = 1;
    // Needs the descriptor, so it follows the initialisation. A failure ends the creation, since
    // FindClient could not tell senders apart by their kernel identity.
    if (setsockopt(m->socket.fd, SOL_SOCKET, SO_PASSCRED, &on, sizeof(on)) != 0) {
        zur_log_error("[IPC] [%s] cannot enable SO_PASSCRED: %s", op, strerror(errno));
        zur_ipc_provider_manager_destroy(m);
        return nullptr;
    }
    m->page_managers = zur_create_page_managers_array(1);
    if (!m->page_managers) {
        zur_log_error("[IPC] [%s] cannot create page managers array", op);
        zur_ipc_provider_manager_destroy(m);
        return nullptr;
    }
    // Acts as this manager's identity: it goes out in attach replies, and a client that returns it
    // proves that its handle came from this manager. It must not change while the manager lives.
    m->creation_ts = zur_take_timestamp();
    zur::context::ipc::StartCommandChannel(m);
    return m;
}

ZUR_EXTERN_C void zur_ipc_provider_manager_start(zur_ipc_provider_manager_t*)
{
    zur_log_error("[IPC] Starting ipc_provider_manager.");
}

// Tears down from the outside in: first what can bring new work, then the client records, the page
// managers, and the type systems they use. Null is accepted.
ZUR_EXTERN_C void zur_ipc_provider_manager_destroy(zur_ipc_provider_manager_t* m)
{
    if (!m) return;
    zur_log_debug("[IPC] Stopping ipc_provider_manager.");
    zur::context::ipc::StopCommandChannel(m);
    // libev requires a watcher to be stopped before its descriptor is closed, so this comes before
    // the socket is destroyed.
    if (m->loop && m->socket.fd >= 0) ev_io_stop(m->loop, &m->socket.read_watcher);
    ipc_ud_socket_destroy(&m->socket);
    for (ClientInfo* info : m->clients)
        FreeClientInfo(info);
    m->clients.clear();
    if (m->page_managers) {
        // The pages are withdrawn from the context while they still exist; the array with its page
        // managers goes afterwards. This covers page managers whose client detached while the peer
        // was connected.
        for (uint64_t i = 0; i < m->page_managers->count; ++i)
            Unregister(m, m->page_managers->page_managers[i]);
        zur_destroy_page_managers_array(m->page_managers);
    }
    // Comes last because client records and page managers point to these type systems. The entry
    // and its type system are released separately.
    for (TsEntry* entry : m->cache) {
        zur_destroy_type_system(entry->type_system);
        delete entry;
    }
    delete m;
}

namespace {

// In microseconds: 900 seconds, a quarter of an hour without a request.
constexpr uint64_t kAbandonedUsec = 900000000ull;
// In microseconds: 604800 seconds, or seven days since the last use.
constexpr uint64_t kOldTypeSystemUsec = 604800000000ull;

// Only a client whose process is known to be gone: removal unlinks its
// schema object, so a live client could never attach again. The kernel pid
// of the attach is the one to ask about (the datagram's may be of another
// PID namespace).
bool ProcessGone(const ClientInfo* info)
{
    // Without a kernel pid nothing can be proved, so the client counts as alive. The test for 0
    // and below also matters because kill would then address process groups instead of one
    // process.
    if (!info->credentials.known || info->credentials.pid <= 0) return false;
    // Signal 0 delivers nothing and only checks that the process exists. ESRCH alone means gone;
    // EPERM, for a process of another user, means that it is still running.
    return kill(info->credentials.pid, 0) != 0 && errno == ESRCH;
}

} // namespace

namespace zur::context::ipc {

// Removes clients that are both silent for too long and no longer running; either condition alone
// keeps the record. Unlike a detach, this drops the pages whether or not the peer is connected.
void RemoveAbandonedClients(zur_ipc_provider_manager_t* m, uint64_t now)
{
    for (size_t i = 0; i < m->clients.size();) {
        ClientInfo* info = m->clients[i];
        // Unsigned, so now must not lie before last_seen, or the difference wraps to a huge age.
        // Exactly 900 seconds still counts as fresh.
        const uint64_t age = now - info->last_seen;
        if (age <= kAbandonedUsec || !ProcessGone(info)) {
            ++i;
            continue;
        }
        zur_log_info("[IPC] [%s] cleaning up abandoned manager %p.  Last call was %.3f sec ago",
                     "zur_ipc_provider_manager_remove_abandoned_ipc_clients",
                     static_cast<void*>(info->page_manager), static_cast<double>(age) / 1e6);
        Unregister(m, info->page_manager);
        zur_page_managers_array_remove(m->page_managers, info->page_manager);
        // The dead client can no longer remove its schema object, so its name is unlinked here.
        // This must come before FreeClientInfo, which releases both the mapping and the name.
        if (info->schema && info->schema_size > 0) shm_unlink(info->schema_name);
        // The record that moves into the hole is examined next.
        m->clients[i] = m->clients.back();
        m->clients.pop_back();
        FreeClientInfo(info);
    }
}

// Drops cached type systems that have been idle for over seven days and that no client record
// points to. A schema seen again later is simply parsed anew.
void RemoveOldTypeSystems(zur_ipc_provider_manager_t* m, uint64_t now)
{
    for (size_t i = 0; i < m->cache.size();) {
        TsEntry* entry = m->cache[i];
        const uint64_t age = now - entry->last_use;
        // Age alone is not enough: a client that stays silent for a week but still has its record
        // would be left with a dangling ts_entry.
        const bool in_use = std::any_of(m->clients.begin(), m->clients.end(),
                                        [entry](const ClientInfo* info) { return info->ts_entry == entry; });
        if (age <= kOldTypeSystemUsec || in_use) {
            ++i;
            continue;
        }
        zur_log_info("[IPC] [%s] cleaning up old type system %p.  Last call was %.3f sec ago",
                     "zur_ipc_provider_manager_remove_old_type_systems",
                     static_cast<void*>(entry->type_system), static_cast<double>(age) / 1e6);
        // The last entry takes the free place and i is not advanced, so it is examined next.
        // Removing A from A, B, C at index 0 leaves C, B, and C is looked at in the next round.
        m->cache[i] = m->cache.back();
        m->cache.pop_back();
        zur_destroy_type_system(entry->type_system);
        delete entry;
    }
}

} // namespace zur::context::ipc

// Takes the current time once, so all clients in a pass are judged against the same moment.
ZUR_EXTERN_C void zur_ipc_provider_manager_remove_abandoned_ipc_clients(zur_ipc_provider_manager_t* m)
{
    if (m) zur::context::ipc::RemoveAbandonedClients(m, zur_take_timestamp());
}

ZUR_EXTERN_C void zur_ipc_provider_manager_remove_old_type_systems(zur_ipc_provider_manager_t* m)
{
    if (m) zur::context::ipc::RemoveOldTypeSystems(m, zur_take_timestamp());
}

// Sends the schema of each attached client that has one. The text is read afresh from the mapping,
// and ForwardSchema also passes it to the local schema writer again if there is one.
ZUR_EXTERN_C void zur_ipc_provider_manager_resend_schemas(zur_ipc_provider_manager_t* m)
{
    if (!m) return;
    for (ClientInfo* info : m->clients) {
        if (!info->schema || info->schema_size <= 0) continue;
        zur_log_info("[IPC] Re-sending schema for client pid=%d on reconnect", info->pid);
        // The result is not used, so a failure for one client does not keep the schemas of the
        // others from being sent.
        ForwardSchema(m, SchemaText(info).c_str());
    }
}

// Logs the attach and detach totals next to the transfer figures, which OnClientDetach has taken
// from the last client to leave.
ZUR_EXTERN_C void zur_ipc_provider_manager_dump_stats(zur_ipc_provider_manager_t* m)
{
    if (!m) return;
    const auto& s = m->stats;
    const uint64_t usec = zur_convert_cycles_to_usec(s.trans_time_cycles);
    zur_log_info("IPC MANAGER STATS:");
    zur_log_info("\t %lu clients detached of %lu attached", static_cast<unsigned long>(s.detached),
                 static_cast<unsigned long>(s.attached));
    zur_log_info(" ");
    zur_log_info("\t overall_trans_time  = %lu usec", static_cast<unsigned long>(usec));
    zur_log_info("\t data_transfered     = %lu bytes", static_cast<unsigned long>(s.data_bytes));
    zur_log_info("\t send_recv_tries     = %lu", static_cast<unsigned long>(s.send_recv_tries));
    zur_log_info("\t send_recv_errors    = %lu", static_cast<unsigned long>(s.send_recv_errors));
    // No rate is printed when each try failed or there were none. The factor is 1000000 / 1048576
    // and turns bytes per microsecond into MB per second: 1048576 bytes in 1000000 usec give 1.00.
    // A time of 0 prints 0.0 instead of dividing by it.
    if (s.send_recv_tries != s.send_recv_errors)
        zur_log_info("\t send rate           = %5.2f MB/sec",
                     usec ? static_cast<double>(s.data_bytes) * 0.95367431640625 / static_cast<double>(usec)
                          : 0.0);
    zur_log_info(" ");
}
