// The receive context behind the zur_dt_receiver_* functions: transport
// choice, run and stop hand-off, the current context, statistics text.
#include <infiniband/umad.h>

#include <exception>
#include <stdexcept>
#include <string>

#include "common/zur_env.h"
#include "common/zur_log.h"
#include "data/zur_schema_manager_api.h"
#include "fabprobe/dt_receiver/dt_transports.h"
#include "fabprobe/dt_receiver/fabprobe_dt_receiver.h"

namespace dt {
namespace {

// Guards `current`, and is held while statistics are read from it, so destroying the context waits
// for such a reader.
std::mutex current_mutex;
// The context created last, not owned here; null before the first one and after that one is
// destroyed.
DTReceivers* current = nullptr;

const char* InvalidMode = "[DT receiver] [DT] Invalid xmit mode: %d";

} // namespace

DTReceivers::DTReceivers() = default;

// Builds exactly one transport, chosen by the configured mode. The UDP transport takes only the
// callback and user pointer, so the device, receiver count and buffer arguments have no effect
// there.
DTReceivers::DTReceivers(const char* device_name, int receivers, uint16_t num_buffers, int buffer_size,
                         DeliveryCallback callback, void* user)
    : lazy_manager(false)
{
    if (IdleReceiverMode()) schema_manager = CreateCacheManager(true);
    try {
        mode = ReadXmitMode();
        if (mode == kXmitModeMad) {
            ud = std::make_unique<IbDevUdReceivers>(device_name, receivers, num_buffers,
                                                    static_cast<uint32_t>(buffer_size), callback, user);
        } else if (mode == kXmitModeUdp) {
            udp = std::make_unique<DTUdpReceiver>(65535, callback, user);
        } else {
            zur_log_error(InvalidMode, mode);
            throw std::invalid_argument("Invalid xmit mode");
        }
    } catch (...) {
        // The destructor does not run for an object whose constructor threw, so the raw schema
        // manager pointer has to be released here.
        if (schema_manager) zur_schema_manager_destroy(schema_manager);
        schema_manager = nullptr;
        throw;
    }
}

// Stops reception, then destroys the transports, and the schema manager last so that it outlives
// them. An exception from stop() is swallowed because one leaving a destructor ends the process.
// Without a transport stop() would throw, hence the outer test.
DTReceivers::~DTReceivers()
{
    if (ud || udp) {
        try {
            stop();
        } catch (const std::exception& e) {
            zur_log_debug("[DT receiver] Tried to stop receiver, but failed: %s", e.what());
        }
    }
    ud.reset();
    udp.reset();
    if (schema_manager) zur_schema_manager_destroy(schema_manager);
}

// Blocks the calling thread in UDP mode until stop() clears `running`; in MAD mode it lasts as
// long as the receivers' own run call.
bool DTReceivers::run()
{
    {
        std::lock_guard<std::mutex> lock(mutex);
        running = true;
    }
    if (mode == kXmitModeMad) {
        // False when no receiver ran at all; one of several failing keeps
        // the result true.
        const bool ran = ud->run();
        return ran || ud->anyRan();
    }
    if (mode == kXmitModeUdp) {
        zur_log_debug("[DT receiver][UDP] [%s] Starting UDP receiver", "run");
        udp->start();
        std::unique_lock<std::mutex> lock(mutex);
        // The condition is tested before sleeping, so a stop that arrives while the transport is
        // still starting is not missed, and a spurious wake-up does not end the wait.
        cv.wait(lock, [this] { return !running; });
        return true;
    }
    zur_log_error(InvalidMode, mode);
    throw std::invalid_argument("Invalid xmit mode");
}

// The transport is stopped before the flag is cleared, so a UDP run() returns only after its
// transport's stop call has finished.
void DTReceivers::stop()
{
    if (mode == kXmitModeMad && ud) {
        ud->stop();
    } else if (mode == kXmitModeUdp && udp) {
        udp->stop();
    } else {
        zur_log_error(InvalidMode, mode);
        throw std::invalid_argument("Invalid xmit mode");
    }
    {
        // Changing the flag under the mutex keeps run() from testing it, missing this change and
        // then sleeping through the notification.
        std::lock_guard<std::mutex> lock(mutex);
        running = false;
    }
    cv.notify_all();
}

} // namespace dt

bool zur_dt_receiver_init(void)
{
    if (umad_init() < 0) {
        zur_log_error("[DT receiver] Failed to init");
        return false;
    }
    return true;
}

void zur_dt_receiver_done(void)
{
    if (umad_done() < 0) zur_log_warning("[DT receiver] umad_done() failed");
}

// Turns a constructor exception into null and publishes the new context as the current one; an
// earlier context is replaced there but not destroyed. num_buffers is narrowed to 16 bits, so
// callers must check the range first: 65536 would become 0.
dt::DTReceivers* zur_dt_receiver_context_init(const char* device_name, int receivers, int num_buffers,
                                              int buffer_size, dt::DeliveryCallback callback, void* user)
{
    try {
        auto* context = new dt::DTReceivers(device_name, receivers, static_cast<uint16_t>(num_buffers),
                                            buffer_size, callback, user);
        std::lock_guard<std::mutex> lock(dt::current_mutex);
        dt::current = context;
        return context;
    } catch (const std::exception& e) {
        zur_log_error("[DT receiver] Failed to initialize context %s", e.what());
        return nullptr;
    }
}

bool zur_dt_receiver_run_infinitely(dt::DTReceivers* receivers)
{
    if (!receivers) return false;
    try {
        return receivers->run();
    } catch (const std::exception& e) {
        zur_log_error("[DT receiver] Cannot stop receiver: %s", e.what());
        return false;
    }
}

void zur_dt_receiver_stop(dt::DTReceivers* receivers)
{
    if (!receivers) return;
    try {
        receivers->stop();
    } catch (const std::exception& e) {
        zur_log_error("[DT receiver] Failed to stop receiver: %s", e.what());
    }
}

void zur_dt_receiver_context_destroy(dt::DTReceivers* receivers)
{
    if (!receivers) return;
    {
        std::lock_guard<std::mutex> lock(dt::current_mutex);
        // Unpublished before deletion, so statistics readers can no longer pick it up. The
        // comparison leaves a newer context in place when an older one is destroyed.
        if (dt::current == receivers) dt::current = nullptr;
    }
    delete receivers;
}

// The receivers argument is ignored: `owner` is the defragmenter context that was delivered along
// with the record, and it must still be alive.
void zur_dt_receiver_deallocate_msg_ctx(dt::DTReceivers*, zur_dt_message_context_t* record, void* owner)
{
    try {
        zur_dt_defragment_free_msg_ctx(static_cast<zur_dt_defragment_ctx_t*>(owner), record);
    } catch (const std::exception& e) {
        zur_log_error("[DT receiver] Cannot deallocate message context: %s", e.what());
    }
}

bool zur_dt_receiver_get_qp_stats(dt::DTReceivers* receivers, uint32_t* num_qps, uint32_t** qp_numbers,
                                  uint16_t* lid, uint8_t* port)
{
    static const char* const kName = "zur_dt_receiver_get_qp_stats";
    try {
        // Queue pairs exist only with the MAD transport, so a UDP context is reported as an error
        // here.
        if (!receivers || !receivers->ud) {
            zur_log_error("[DT receiver] [%s] Cannot get QP stats, ud_receivers_ are not initialized", kName);
            return false;
        }
        if (!num_qps || !qp_numbers || !lid || !port) return false;
        return receivers->ud->getQPStats(num_qps, qp_numbers, lid, port);
    } catch (const std::exception& e) {
        zur_log_error("[DT receiver] [%s] Cannot get qp stats: %s", kName, e.what());
        return false;
    }
}

bool zur_dt_receiver_get_deserialization_errors(dt::DTReceivers* receivers, uint64_t* count)
{
    if (!receivers || !count) return false;
    *count = 0;
    // The count is already zeroed at this point, so a mode without its transport returns false
    // with 0 stored.
    if (receivers->mode == dt::kXmitModeMad && receivers->ud) {
        *count = receivers->ud->deserializationErrors();
    } else if (receivers->mode == dt::kXmitModeUdp && receivers->udp) {
        *count = receivers->udp->deserializationErrors();
    } else {
        zur_log_error(dt::InvalidMode, receivers->mode);
        zur_log_error("[DT receiver] [%s] Cannot get defragmentation errors: %s",
                      "zur_dt_receiver_get_deserialization_errors", "Invalid xmit mode");
        return false;
    }
    return true;
}

zur_api_schema_manager_t* zur_dt_receiver_get_schema_manager(dt::DTReceivers* receivers)
{
    if (!receivers || !dt::IdleReceiverMode()) return nullptr;
    std::lock_guard<std::mutex> lock(receivers->mutex);
    return receivers->schema_manager;
}

// Prefers the current context's manager and otherwise creates one on the receiver singleton's own
// holder at first use. The context owns what is returned, so the pointer must not be used after
// that context is destroyed.
zur_api_schema_manager_t* distributed_telemetry_get_schema_manager(void)
{
    try {
        {
            // Released before the singleton is touched, so its construction, which may start
            // threads, does not run under this lock.
            std::lock_guard<std::mutex> lock(dt::current_mutex);
            if (dt::current && dt::current->schema_manager) return dt::current->schema_manager;
        }
        dt::DTReceivers* receivers = dt::Receiver::getInstance().getReceivers();
        // Test and creation share one lock, so concurrent first callers get the same manager.
        std::lock_guard<std::mutex> lock(receivers->mutex);
        if (!receivers->schema_manager) receivers->schema_manager = dt::CreateCacheManager(false);
        return receivers->schema_manager;
    } catch (const std::exception& e) {
        zur_log_error("[DT] [%s] failed to get schema manager: %s",
                      "distributed_telemetry_get_schema_manager", e.what());
        return nullptr;
    }
}

// The returned text stays valid until the same thread calls again or ends. "{}" stands for no
// context, no statistics or an error.
const char* zur_dt_get_statistics_json(void)
{
    // One text per calling thread: HTTP threads read it concurrently.
    thread_local std::string text;
    try {
        std::lock_guard<std::mutex> lock(dt::current_mutex);
        text = "{}";
        if (!dt::current) return text.c_str();
        // An empty UDP text falls through to the MAD check, while a missing defragmenter or a null
        // text returns "{}" directly.
        if (dt::current->udp) {
            zur_dt_defragment_ctx_t* defragmenter = dt::current->udp->defragmenter();
            if (!defragmenter) return text.c_str();
            const char* json = zur_dt_defragment_get_statistics_json(defragmenter);
            if (!json) return text.c_str();
            if (*json) return (text = json).c_str();
        }
        if (dt::current->ud) {
            // With several MAD receivers, only the first one's statistics are reported.
            dt::IbDevUdReceivers::UdReceiver* first = dt::current->ud->first();
            const std::string json = first ? first->statisticsJson() : std::string();
            if (!json.empty()) text = json;
        }
    } catch (const std::exception& e) {
        zur_log_error("[DT receiver] [%s] Error getting DT statistics: %s", "zur_dt_get_statistics_json",
                      e.what());
        text = "{}";
    }
    return text.c_str();
}
