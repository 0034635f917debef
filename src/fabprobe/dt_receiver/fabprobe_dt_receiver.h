#pragma once

// The telemetry transfer receiver of the fabric library: the singleton with
// the record callbacks (the first registration for a kind wins), the
// bounded queue that the receive threads fill and the worker
// "fpb_dt_worker" empties into the callbacks, and the idle-mode schema
// cache over a schema manager.
//
// Threads: the host runs start on one thread and stop from another; the
// receive threads deliver; callbacks run on the worker only. Registration
// and the readers may be called from any thread.

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include <boost/lockfree/queue.hpp>

#include "common/zur_export.h"
#include "counters/zur_api.h"
#include "fabprobe/dt_receiver/dt_sender_configuration.h"
#include "transport/zur_dt.h"

namespace dt {

enum receiver_msg_type_t : uint32_t {
    MSG_TYPE_PORT_COUNTERS = 1,
    MSG_TYPE_SWITCH_DATA = 2,
    MSG_TYPE_CABLE_INFO = 3,
    MSG_TYPE_PCI_INFO = 4,
    MSG_TYPE_PPCC_DATA = 5,
    MSG_TYPE_CORRID_DATA = 6,
};

// node GUID, port, schema id (16 bytes), timestamp, buffer size, buffer.
using ReceiverCallback = bool (*)(uint64_t, uint16_t, const uint8_t*, uint64_t, uint32_t, const void*);

class IbDevUdReceivers;
class DTUdpReceiver;

// Delivery of a finished record: user pointer, record, reassembly time in
// microseconds, owner (its reassembly context); true when the callee took
// the record over.
using DeliveryCallback = bool (*)(void*, zur_dt_message_context_t*, unsigned long, void*);

// The receive context: the transport of ZUR_DT_XMIT_MODE and, in idle mode,
// the schema manager of received schemas. The receiver's own instance
// (default-constructed, no transport) keeps the schema cache for callers
// that run without a started receiver; its manager is made on first use
// and lives with the process.
struct DTReceivers {
    DTReceivers();
    // Throws std::invalid_argument for an unsupported mode and what the
    // transport throws.
    DTReceivers(const char* device_name, int receivers, uint16_t num_buffers, int buffer_size,
                DeliveryCallback callback, void* user);
    ~DTReceivers();
    bool run();
    void stop();

    std::mutex mutex;
    zur_api_schema_manager_t* schema_manager = nullptr;
    std::unique_ptr<IbDevUdReceivers> ud;
    std::unique_ptr<DTUdpReceiver> udp;
    int mode = 0;
    bool running = false;
    bool lazy_manager = true;
    std::condition_variable cv;
};

// Whether ZUR_API_IDLE_DT_RECEIVER_MODE reads as a non-zero integer; read
// at each call. A text that is not a whole number is not idle.
bool IdleReceiverMode();

// A schema manager over the idle-mode cache folder; null (warned) when it
// cannot be made. `log` writes the folder at info.
zur_api_schema_manager_t* CreateCacheManager(bool log);

// Bytes handled per second over the last 120 seconds that saw records.
class PerSecondSlidingWindow {
public:
    static constexpr size_t kSize = 120;
    // `second` is whole seconds of the monotonic clock.
    void addValue(uint64_t value, int64_t second);
    double getAverage(int64_t second) const;
    void addValue(uint64_t value);
    double getAverage() const;

private:
    std::atomic<uint64_t> current_{0};
    std::atomic<int64_t> seconds_[kSize] = {};
    std::atomic<uint64_t> values_[kSize] = {};
};

const char* msgTypeToString(uint32_t kind);

class Receiver {
public:
    static constexpr size_t kNumStats = 15;

    static Receiver& getInstance();
    // A second registration for a kind keeps the first callback.
    void registerDataCallbackFunction(receiver_msg_type_t kind, ReceiverCallback callback);
    void registerSchemaCallbackFunction(receiver_msg_type_t kind, ReceiverCallback callback);
    // The callback registered for the kind, or null.
    ReceiverCallback getDataCallback(receiver_msg_type_t kind) const;
    ReceiverCallback getSchemaCallback(receiver_msg_type_t kind) const;
    // The schema-cache handle callers pass to the zur_dt_receiver_* cache
    // functions; lives with the process.
    DTReceivers* getReceivers() { return &receivers_; }

    // Blocks until stop (from another thread); returns at once when the
    // receiver is switched off, was stopped before or cannot start.
    void start(const char* device_name, int num_qps, int num_buffers, int buf_size);
    void stop();
    static bool onMsgCtxClb(void* user, zur_dt_message_context_t* record, unsigned long reassembly_usec,
                            void* owner);
    uint64_t getLatestSampleTs(uint64_t node_guid);
    uint64_t getNumRecentlyReceivedPorts(uint64_t window_ms);
    bool getQPStats(uint32_t* num_qps, uint32_t** qp_numbers, uint16_t* lid, uint8_t* port);
    uint64_t getDeserializationErrors();
    bool getRxStats(double* rate, uint64_t* stats, size_t count);
    zur_api_schema_manager_t* getSchemaManager();

    // The dispatch of one record on the worker (exposed for tests).
    bool handleMsgCtx(zur_dt_message_context_t* record, uint64_t handling_usec);
    bool enabled() const { return enabled_.load(); }
    uint64_t stat(size_t index) const { return stats_[index].load(); }
    PerSecondSlidingWindow& window() { return window_; }

private:
    struct RxMsgNode {
        zur_dt_message_context_t* record;
        void* owner;
    };

    Receiver();
    ~Receiver();
    void processMsgCtxList();
    void handleOtherTelemetryInstances();
    void periodicStatsDumpLoop();
    // Waits up to `seconds`; false when running was cleared meanwhile.
    bool pause(int seconds);
    void checkReceivedTimestamp(const zur_dt_message_context_t* record);
    void freeRecord(const RxMsgNode& node);
    // The worker's sleep between empty polls, which a push or a stop ends
    // early; and the wake-up of a sleeping worker.
    void sleepUntilPushed(int usec);
    void wakeWorker();

    mutable std::mutex mutex_;
    std::map<uint32_t, ReceiverCallback> data_callbacks_;
    std::map<uint32_t, ReceiverCallback> schema_callbacks_;
    DTReceivers receivers_;
    DTReceivers* context_ = nullptr;
    std::map<uint64_t, uint64_t> last_by_node_;
    std::map<std::pair<uint64_t, uint16_t>, uint64_t> last_by_port_;
    PerSecondSlidingWindow window_;
    std::atomic<uint64_t> stats_[kNumStats] = {};
    uint64_t last_deserialization_errors_ = 0;
    std::atomic<bool> started_{false};
    std::atomic<bool> finished_{false};
    std::atomic<bool> enabled_{false};
    std::atomic<bool> running_{false};
    uint64_t max_ts_diff_usec_ = 3600000000ull;
    uint32_t queue_bound_ = 5242880;
    std::thread worker_;
    std::thread instances_thread_;
    std::thread stats_thread_;
    std::vector<TelemetryInstance> instances_;
    std::atomic<bool> dump_requested_{false};
    std::mutex pause_mutex_;
    std::condition_variable pause_cv_;
    boost::lockfree::queue<RxMsgNode> queue_{0};
    // 1 while the worker sleeps on it (a futex); the producer or stop that
    // clears it wakes the worker.
    std::atomic<uint32_t> worker_asleep_{0};
};

} // namespace dt

extern "C" {
// In idle mode, caches the schema (checked against its id and written as
// "schema_<id>.json" under "<ZUR_DATA_ROOT>/dt_cache"); the schema manager's
// result. False when idle mode is off, it is refused or an argument is
// missing.
ZUR_EXPORT bool zur_dt_receiver_add_schema(dt::DTReceivers* receivers, const uint8_t* schema_id,
                                           const void* schema, uint32_t size);
// True only in idle mode for an id the schema manager knows as a counters or
// events schema.
ZUR_EXPORT bool zur_dt_receiver_is_schema_cached(dt::DTReceivers* receivers, const uint8_t* schema_id);
// The schema manager of the running receive context, else the receiver's
// own; null (logged) when it cannot be made.
ZUR_EXPORT zur_api_schema_manager_t* distributed_telemetry_get_schema_manager(void);

// The outside tool's entries.
ZUR_EXPORT void distributed_telemetry_start_receiver(const char* device_name, int num_qps, int num_buffers,
                                                     int buf_size);
ZUR_EXPORT void distributed_telemetry_stop_receiver(void);
ZUR_EXPORT uint64_t distributed_telemetry_latest_sample_ts(uint64_t node_guid);
ZUR_EXPORT uint64_t distributed_telemetry_num_received_ports(uint64_t window_ms);
ZUR_EXPORT bool distributed_telemetry_get_qp_stats(uint32_t* num_qps, uint32_t** qp_numbers, uint16_t* lid,
                                                   uint8_t* port);
ZUR_EXPORT bool distributed_telemetry_get_rx_stats(double* rate, uint64_t* stats, size_t count);

// The receive context's plain functions; each catches what the classes
// throw. One context is current at a time.
ZUR_EXPORT bool zur_dt_receiver_init(void);
ZUR_EXPORT void zur_dt_receiver_done(void);
ZUR_EXPORT dt::DTReceivers* zur_dt_receiver_context_init(const char* device_name, int receivers,
                                                         int num_buffers, int buffer_size,
                                                         dt::DeliveryCallback callback, void* user);
ZUR_EXPORT bool zur_dt_receiver_run_infinitely(dt::DTReceivers* receivers);
ZUR_EXPORT void zur_dt_receiver_stop(dt::DTReceivers* receivers);
ZUR_EXPORT void zur_dt_receiver_context_destroy(dt::DTReceivers* receivers);
ZUR_EXPORT void zur_dt_receiver_deallocate_msg_ctx(dt::DTReceivers* receivers,
                                                   zur_dt_message_context_t* record, void* owner);
ZUR_EXPORT bool zur_dt_receiver_get_qp_stats(dt::DTReceivers* receivers, uint32_t* num_qps,
                                             uint32_t** qp_numbers, uint16_t* lid, uint8_t* port);
ZUR_EXPORT bool zur_dt_receiver_get_deserialization_errors(dt::DTReceivers* receivers, uint64_t* count);
ZUR_EXPORT zur_api_schema_manager_t* zur_dt_receiver_get_schema_manager(dt::DTReceivers* receivers);
// The statistics document of the current context's first reassembly
// context, "{}" without one; valid until the calling thread's next call.
ZUR_EXPORT const char* zur_dt_get_statistics_json(void);
}
