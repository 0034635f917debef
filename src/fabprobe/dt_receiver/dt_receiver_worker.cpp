// The receiver's life: construction (worker when switched on), start and
// stop of the receive context, delivery into the queue, the worker and its
// dispatch to the registered callbacks, the readers of the outside tool.
#include <pthread.h>
#include <sched.h>
#include <signal.h>
#include <linux/futex.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <ctime>
#include <exception>

#include "common/zur_env.h"
#include "common/zur_env_storage.h"
#include "common/zur_log.h"
#include "common/zur_rate_limit.h"
#include "common/zur_thread_name.h"
#include "common/zur_timestamp.h"
#include "fabprobe/dt_receiver/dt_defragmenter.h"
#include "fabprobe/dt_receiver/fabprobe_dt_receiver.h"
#include "fabprobe/export_api/fabprobe_env.h"

namespace dt {
namespace {

// The stop sequence runs once per process.
std::atomic<bool> stopped_for_good{false};
// Separate limits, so a flood of queue-full messages does not hide a failed push.
zur::common::RateLimit queue_full_log;
zur::common::RateLimit push_failed_log;

// The kernel waits on a plain 32-bit word. The cast in FutexWord relies on the atomic having that
// size and carrying no lock of its own.
static_assert(sizeof(std::atomic<uint32_t>) == sizeof(uint32_t) &&
              std::atomic<uint32_t>::is_always_lock_free);
uint32_t* FutexWord(std::atomic<uint32_t>& word)
{
    return reinterpret_cast<uint32_t*>(&word);
}

// Used for the rate window, where a step of the wall clock would otherwise make seconds jump or
// repeat.
int64_t MonotonicSeconds()
{
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return ts.tv_sec;
}

uint64_t WallMicros()
{
    return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::microseconds>(
                                     std::chrono::system_clock::now().time_since_epoch())
                                     .count());
}

// Blocks SIGTERM for the calling thread and for threads it creates afterwards, which inherit the
// mask; the signal is then delivered to some other thread of the process.
void BlockSigterm()
{
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
}

const char* AffinityError(int error)
{
    switch (error) {
    case EFAULT: return "supplied memory invalid";
    case EINVAL: return "invalid value";
    case ESRCH: return "invalid thread id";
    }
    return "unknown";
}

// Pins the worker to one core and raises its priority, each behind its own switch. Failures are
// only logged, because the worker can run without either.
void ConfigureThread()
{
    if (ReadIntSetting("DT_SET_WORKER_THREAD_AFFINITY", 1) != 0) {
        cpu_set_t process;
        CPU_ZERO(&process);
        if (sched_getaffinity(0, sizeof(process), &process) != 0) {
            zur_log_warning(
                "[DT] Cannot set worker thread CPU affinity - Could not get process CPU affinity");
        } else {
            long cpu = 0;
            // Takes the highest-numbered core the mask allows and falls back to core 0. With 8
            // cores online and a mask of 0 to 3, cores 7 to 4 are skipped and 3 is chosen.
            for (long c = sysconf(_SC_NPROCESSORS_ONLN) - 1; c >= 1; --c)
                if (c < CPU_SETSIZE && CPU_ISSET(c, &process)) {
                    cpu = c;
                    break;
                }
            cpu_set_t one;
            CPU_ZERO(&one);
            CPU_SET(cpu, &one);
            const int rc = pthread_setaffinity_np(pthread_self(), sizeof(one), &one);
            if (rc != 0)
                zur_log_warning("[DT] Could not set processing thread priority (%s)", AffinityError(rc));
            else
                zur_log_debug("[DT] Worker thread CPU affinity is set to core #%ld", cpu);
        }
    }
    if (ReadIntSetting("DT_SET_WORKER_THREAD_PRIORITY", 1) != 0) {
        // Only a warning: the attempt is still made, since a process may hold the needed
        // capability without being root.
        if (geteuid() != 0) zur_log_warning("[DT] Cannot increase thread priority - uid != 0");
        // On Linux, an id of 0 with PRIO_PROCESS changes the nice value of the calling thread
        // only, so this must run on the worker itself.
        if (setpriority(PRIO_PROCESS, 0, -20) != 0)
            zur_log_warning("[DT] Could not set nice value to %d - %s", -20, strerror(errno));
        else
            zur_log_debug("[DT] Successfully set nice value to %d", -20);
    }
    zur_set_thread_name("fpb_dt_worker");
}

// Compares the CPU time of the calling thread with the elapsed time, so it has to be called on the
// thread being measured. Both are whole seconds: 25 s of CPU in 100 s gives 0.250, and a run
// shorter than one second gives -1 instead of a division by zero.
void LogThreadRunTime(uint64_t start_usec)
{
    const uint64_t total = (zur_take_timestamp() - start_usec) / 1000000u;
    clockid_t clock;
    const int rc = pthread_getcpuclockid(pthread_self(), &clock);
    if (rc != 0) {
        zur_log_error("[DT] [%s] Failed to get thread clock ID: %s", "logThreadRunTime", strerror(rc));
        return;
    }
    timespec ts;
    if (clock_gettime(clock, &ts) != 0) {
        zur_log_error("[DT] [%s] Failed to get thread ID clock end time: %s", "logThreadRunTime",
                      strerror(errno));
        return;
    }
    const long thread = static_cast<long>(ts.tv_sec);
    const double ratio = total < 1 ? -1.0 : double(thread) / double(total);
    zur_log_debug("[DT] DT receiver processing total_time=%lu (s), thread_time=%ld (s), ratio=%.3lf",
                  static_cast<unsigned long>(total), thread, ratio);
}

} // namespace

// For log text only; an unlisted value gives "UNKNOWN".
const char* msgTypeToString(uint32_t kind)
{
    switch (kind) {
    case MSG_TYPE_PORT_COUNTERS: return "MSG_TYPE_PORT_COUNTERS";
    case MSG_TYPE_SWITCH_DATA: return "MSG_TYPE_SWITCH_DATA";
    case MSG_TYPE_CABLE_INFO: return "MSG_TYPE_CABLE_INFO";
    case MSG_TYPE_PCI_INFO: return "MSG_TYPE_PCI_INFO";
    case MSG_TYPE_PPCC_DATA: return "MSG_TYPE_PPCC_DATA";
    }
    return "UNKNOWN";
}

// ---- rate window ----

void PerSecondSlidingWindow::addValue(uint64_t value, int64_t second)
{
    // The ring has one slot per second that saw data, each with its stamp and sum. Adding 10 and
    // 20 in second 100 and then 5 in second 101 leaves 30 in one slot and 5 in the next. Finding
    // the slot and moving on are separate steps, so this relies on a single writer, the worker;
    // readers may run alongside.
    const uint64_t index = current_.load();
    if (seconds_[index].load() == second) {
        values_[index].fetch_add(value);
        return;
    }
    // Stamp 0 means unused. On the very first value the current slot is itself unused and gets
    // filled, instead of being skipped.
    const bool never = seconds_[index].load() == 0 && index == 0;
    const uint64_t next = never ? 0 : (index + 1) % kSize;
    seconds_[next].exchange(second);
    values_[next].store(value);
    current_.store(next);
}

double PerSecondSlidingWindow::getAverage(int64_t second) const
{
    // Slots are not cleared when data stops; they drop out of the average once their stamp is
    // older than this cutoff.
    const int64_t cutoff = second - static_cast<int64_t>(kSize);
    uint64_t sum = 0;
    uint64_t count = 0;
    int64_t first = 0;
    int64_t last = 0;
    for (size_t i = 0; i < kSize; ++i) {
        const int64_t s = seconds_[i].load();
        if (s == 0 || s < cutoff) continue;
        if (count == 0) first = s;
        last = s;
        sum += values_[i].load();
        ++count;
    }
    if (count == 0) return 0.0;
    uint64_t divisor = count;
    // Seconds without data have no slot, so a wide gap has to be put back into the divisor. Stamps
    // 100 and 103 give a count of 2 but a distance of 3, so the sum is divided by 4. Without gaps,
    // 100 to 102 divides by the count, 3.
    if (last - first > static_cast<int64_t>(count)) divisor = static_cast<uint64_t>(last - first) + 1;
    return double(sum) / double(divisor);
}

void PerSecondSlidingWindow::addValue(uint64_t value)
{
    addValue(value, MonotonicSeconds());
}

double PerSecondSlidingWindow::getAverage() const
{
    return getAverage(MonotonicSeconds());
}

// ---- life ----

Receiver& Receiver::getInstance()
{
    // Built on first use, with the threads it starts, and destroyed at process exit; the language
    // makes concurrent first calls wait for one construction.
    static Receiver receiver;
    return receiver;
}

// Reads the settings and starts the threads. The worker exists only when the receiver is switched
// on, whereas the instances and statistics threads always run.
Receiver::Receiver()
{
    const int diff = ReadIntSetting("DT_MAX_TIMESTAMP_DIFF_SEC", 3600);
    if (diff < 0) {
        zur_log_error("[DT] DT_MAX_TIMESTAMP_DIFF_SEC invalid value (%d). will use default %d", diff, 3600);
        max_ts_diff_usec_ = 3600000000ull;
    } else {
        // Kept in microseconds to match record timestamps: 3600 s becomes 3600000000. A setting of
        // 0 turns the check off.
        max_ts_diff_usec_ = uint64_t(diff) * 1000000u;
    }
    queue_bound_ = static_cast<uint32_t>(ReadIntSetting("DT_MAX_PENDING_BUFFERS", 5242880));
    if (fabprobe::HostBool("ZUR_EXPORT_API_RUN_DT_RECEIVER", false)) {
        zur_log_info("[DT] DT Receiver is enabled. Max pending buffers = %u", queue_bound_);
        // Set before the thread starts, because the worker loops only while this is true and would
        // otherwise end at once.
        enabled_ = true;
        worker_ = std::thread(&Receiver::processMsgCtxList, this);
    } else {
        zur_log_info("[DT] DT Receiver is disabled");
    }
    // Must precede the two helper threads below, whose loops test it.
    running_ = true;
    // The digest library registers its exit clean-up at first use; using it
    // here makes that clean-up run after this object's destructor has
    // joined the threads that use it.
    getMD5Hash("");
    zur_log_info("[DT] Starting telemetry instances handler thread");
    instances_thread_ = std::thread(&Receiver::handleOtherTelemetryInstances, this);
    stats_thread_ = std::thread(&Receiver::periodicStatsDumpLoop, this);
}

Receiver::~Receiver()
{
    {
        // The flag changes under the mutex pause() waits on, so a thread about to sleep cannot
        // miss the notification and hold up the joins for a whole interval.
        std::lock_guard<std::mutex> lock(pause_mutex_);
        running_ = false;
    }
    pause_cv_.notify_all();
    // Returns early when no context was ever started or a stop already ran, so the worker is
    // joined again below if it is still joinable. Destroying a joinable std::thread would
    // terminate the process.
    stop();
    if (worker_.joinable()) worker_.join();
    if (instances_thread_.joinable()) instances_thread_.join();
    if (stats_thread_.joinable()) stats_thread_.join();
}

// Sleeps for the given time but returns as soon as shutdown begins; false tells the caller to
// leave its loop.
bool Receiver::pause(int seconds)
{
    std::unique_lock<std::mutex> lock(pause_mutex_);
    pause_cv_.wait_for(lock, std::chrono::seconds(seconds), [this] { return !running_.load(); });
    return running_.load();
}

// Polls the stored instance list, parses it again only when its text changed, and lets the sender
// configuration work on it in every round in which a receiver host is set.
void Receiver::handleOtherTelemetryInstances()
{
    zur_log_info("[DT] Starting handleOtherTelemetryInstances thread");
    int sleep_sec = ReadIntSetting("DT_OTHER_TELEM_INSTANCES_SLEEP_SEC", 2);
    if (sleep_sec < 1) sleep_sec = 2;
    std::string remembered;
    SenderConfiguration configuration;
    while (running_) {
        char* value = zur_env_storage_get("LIST_OF_IPS_AND_PORTS_OF_OTHER_TELEM_INSTANCES");
        const std::string text = value ? value : "";
        // The stored value is copied first because this thread has to free it; free accepts null.
        free(value);
        if (text != remembered) {
            std::vector<TelemetryInstance> parsed;
            // An emptied setting leaves `parsed` empty, so the instances known before are dropped.
            if (!text.empty()) parsed = ParseTelemetryInstances(text);
            std::lock_guard<std::mutex> lock(mutex_);
            instances_ = std::move(parsed);
            remembered = text;
        }
        if (!remembered.empty()) {
            char* hosts = zur_env_storage_get("ZUR_DT_UDP_RECEIVER_HOST_CSV");
            const bool receiver = hosts && *hosts;
            free(hosts);
            if (receiver) {
                std::vector<TelemetryInstance> copy;
                {
                    std::lock_guard<std::mutex> lock(mutex_);
                    // Configuration runs on a copy, so the lock is not held meanwhile and the
                    // worker's callback lookup is not delayed. The copy is stored back afterwards
                    // to keep what the call changed in the entries.
                    copy = instances_;
                }
                if (configuration.handleTelemetryInstancesConfiguration(copy, time(nullptr)))
                    dump_requested_ = true;
                std::lock_guard<std::mutex> lock(mutex_);
                instances_ = std::move(copy);
            } else {
                zur_log_error("[DT] we are not a receiver... exiting the loop on instances.");
            }
        }
        if (!pause(sleep_sec)) break;
    }
    zur_log_info("[DT] Exiting handleOtherTelemetryInstances thread");
}

void Receiver::periodicStatsDumpLoop()
{
    int interval = ReadIntSetting("DT_STATS_DUMP_INTERVAL_SEC", 30);
    if (interval <= 0) {
        // No pause at all would print tables back to back.
        zur_log_warning("[DT] DT_STATS_DUMP_INTERVAL_SEC=%d is not positive, using %d", interval, 30);
        interval = 30;
    }
    zur_log_info("[DT] Stats dump thread started (interval=%d sec)", interval);
    while (running_) {
        // Waiting in one-second steps lets a dump request from the instances thread cut the
        // interval short within about a second.
        for (int i = 0; i < interval && running_; ++i) {
            // Reading and clearing in one step means each request causes one early dump and a
            // request set right afterwards is kept.
            if (dump_requested_.exchange(false)) break;
            if (!pause(1)) break;
        }
        // The wait also ends on shutdown, and no table should be printed then.
        if (!running_) break;
        std::vector<TelemetryInstance> copy;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            copy = instances_;
        }
        SenderConfiguration::dumpInstanceStatistics(copy, time(nullptr));
    }
    zur_log_info("[DT] Stats dump thread exiting");
}

// Checks the arguments, creates the context, publishes it for stop() and then runs it on the
// calling thread, which can stay here until stop() is called.
void Receiver::start(const char* device_name, int num_qps, int num_buffers, int buf_size)
{
    // Sets finished_ on every way out, early returns and exceptions included. stop() spins on this
    // flag once started_ is set and would hang without it.
    struct Finish {
        std::atomic<bool>& flag;
        ~Finish() { flag = true; }
    } finish{finished_};
    // Without a worker nothing would take records, and after a stop no
    // second stop would reach the transports: refuse both.
    if (!enabled_) {
        zur_log_error("[DT] receiver cannot start: %s",
                      stopped_for_good ? "it was stopped before" : "ZUR_EXPORT_API_RUN_DT_RECEIVER is off");
        return;
    }
    // The context narrows this to 16 bits, so the range is enforced here.
    if (num_buffers < 1 || num_buffers > 65535) {
        zur_log_error("[DT] invalid argument num_buffers=%d. expected values are between 1 and %u",
                      num_buffers, 65535u);
        return;
    }
    if (buf_size < 1) {
        zur_log_error("[DT] invalid argument buf_size=%d", buf_size);
        return;
    }
    DTReceivers* context = zur_dt_receiver_context_init(device_name, num_qps, num_buffers, buf_size,
                                                        &Receiver::onMsgCtxClb, this);
    if (!context) {
        zur_log_error("[DT] Could not initialize receiver context");
        return;
    }
    // Done before the run call so that threads started from there inherit the blocked signal.
    BlockSigterm();
    {
        // stop() clears enabled_ before taking this mutex. Either the clearing is seen here, or
        // stop() gets the mutex later and finds context_ set; in both cases the context is dealt
        // with.
        std::lock_guard<std::mutex> lock(mutex_);
        // A stop that came meanwhile must not leave a context no one stops.
        if (!enabled_) {
            zur_dt_receiver_context_destroy(context);
            zur_log_error("[DT] receiver cannot start: %s", "it was stopped before");
            return;
        }
        started_ = true;
        context_ = context;
    }
    zur_dt_receiver_run_infinitely(context);
}

// Ends reception for good. The order matters: the transport stops producing, start() returns, the
// worker is joined, the queue is emptied, and only then is the context destroyed, because each
// record is freed through an owner living in it. It must not be called from a registered callback,
// which runs on the very worker joined here.
void Receiver::stop()
{
    enabled_ = false;
    // The worker ends after its current sleep; end that sleep now.
    wakeWorker();
    DTReceivers* context = nullptr;
    {
        std::unique_lock<std::mutex> lock(mutex_);
        // Without a context there is nothing to take down, but enabled_ is already false, so a
        // later start() is refused all the same.
        if (stopped_for_good || !context_) return;
        stopped_for_good = true;
        zur_log_debug("[DT] stopping receiver");
        context = context_;
    }
    zur_dt_receiver_stop(context);
    // The run call uses the context until it returns, so destruction has to wait for start() to
    // leave.
    while (started_ && !finished_)
        std::this_thread::yield();
    if (worker_.joinable()) worker_.join();
    RxMsgNode node;
    // With producers and worker gone, whatever is left was never handled. It is freed and taken
    // out of the pending counts, but not added to the handled or failed ones.
    while (queue_.pop(node)) {
        stats_[0] -= node.record->buffer_size;
        stats_[1] -= 1;
        freeRecord(node);
    }
    {
        // Cleared under the lock before deletion: getQPStats and getDeserializationErrors use the
        // context while holding this mutex, so they are either done with it or see null.
        std::lock_guard<std::mutex> lock(mutex_);
        context_ = nullptr;
    }
    zur_dt_receiver_context_destroy(context);
}

// Needs a live context_: the worker calls it under the mutex after testing for null, and stop()
// calls it after joining the worker.
void Receiver::freeRecord(const RxMsgNode& node)
{
    zur_dt_receiver_deallocate_msg_ctx(context_, node.record, node.owner);
}

// Only logs; a record with an odd timestamp is still queued and delivered.
void Receiver::checkReceivedTimestamp(const zur_dt_message_context_t* record)
{
    if (!record) {
        zur_log_debug("[DT] [%s] Got nullptr", "checkReceivedTimestamp");
        return;
    }
    const uint64_t now = zur_take_timestamp();
    const uint64_t ts = record->ts;
    // The smaller value is subtracted from the larger because unsigned subtraction would wrap for
    // a sender whose clock is ahead.
    const uint64_t diff = now > ts ? now - ts : ts - now;
    const unsigned long guid = static_cast<unsigned long>(record->node_guid);
    if (ts > now)
        zur_log_debug("[DT] [%s] Time of port 0x%016lx:%u sender is ahead of receiver time by %lu seconds",
                      "checkReceivedTimestamp", guid, unsigned(record->port_num),
                      static_cast<unsigned long>(diff / 1000000u));
    // The limit applies in both directions: with 3600 s, a sender 3601 s behind or ahead is
    // reported.
    if (max_ts_diff_usec_ == 0 || diff <= max_ts_diff_usec_) return;
    // Both texts belong to this function and may be null, in which case the raw numbers are
    // logged; free below accepts null.
    char* ts_text = zur_timestamp_to_string(ts);
    char* now_text = zur_timestamp_to_string(now);
    if (ts_text && now_text)
        zur_log_warning("[DT] [%s] Received buffer with timestamp=%s but now=%s (0x%016lx:%u)",
                        "checkReceivedTimestamp", ts_text, now_text, guid, unsigned(record->port_num));
    else
        zur_log_warning("[DT] [%s] Received buffer with timestamp=%lu, now=%lu, max_diff=%lu (0x%016lx:%u)",
                        "checkReceivedTimestamp", static_cast<unsigned long>(ts),
                        static_cast<unsigned long>(now), static_cast<unsigned long>(max_ts_diff_usec_), guid,
                        unsigned(record->port_num));
    free(ts_text);
    free(now_text);
}

// Called by the transport for each finished record. True means the queue now holds the record and
// the worker will free it; false means it was not taken over.
bool Receiver::onMsgCtxClb(void* user, zur_dt_message_context_t* record, unsigned long reassembly_usec,
                           void* owner)
{
    auto* self = static_cast<Receiver*>(user);
    if (!self || !record) return false;
    // Rejected before anything is counted, so such records appear in none of the statistics.
    if (record->user_defined1 > 6) {
        zur_log_warning("[DT] Received unsupported message type %u, skipping (0x%016lx:%u)",
                        record->user_defined1, static_cast<unsigned long>(record->node_guid),
                        unsigned(record->port_num));
        return false;
    }
    self->checkReceivedTimestamp(record);
    // Slots 6, 7 and 8 sum the reassembly time, the records and their bytes. They are updated
    // before the bound check, so they include records dropped below, which 13 and 14 count.
    self->stats_[6] += reassembly_usec;
    self->stats_[7] += 1;
    self->stats_[8] += record->buffer_size;
    // The bound is in records, not bytes. The worker lowers slot 1 only after handling, so the
    // record it is working on counts too.
    if (self->stats_[1].load() >= self->queue_bound_) {
        self->stats_[13] += 1;
        self->stats_[14] += record->buffer_size;
        if (queue_full_log.Pass(ZUR_LOG_LEVEL_ERROR))
            zur_log_error(
                "[DT] Reached queue size limit of %u - Expect message drop. Please consider setting "
                "'DT_MAX_PENDING_BUFFERS' to higher value or alternatively, reduce the senders sampling "
                "frequency",
                self->queue_bound_);
        return false;
    }
    if (!self->queue_.push(RxMsgNode{record, owner})) {
        if (push_failed_log.Pass(ZUR_LOG_LEVEL_ERROR))
            zur_log_error("[DT] Failed to push message to processing queue");
        self->stats_[13] += 1;
        self->stats_[14] += record->buffer_size;
        return false;
    }
    self->stats_[0] += record->buffer_size;
    self->stats_[1] += 1;
    // Has to follow the push: a worker woken earlier could find the queue empty and go back to
    // sleep.
    self->wakeWorker();
    return true;
}

void Receiver::wakeWorker()
{
    // Pairs with the worker's fence: either it sees this push or this sees
    // it asleep. Only a sleeping worker costs the producer a system call.
    std::atomic_thread_fence(std::memory_order_seq_cst);
    // The plain load keeps the usual case cheap. The exchange lets just one of several producers
    // make the call, and by setting the word to 0 it also turns away a worker that has not entered
    // the kernel yet.
    if (worker_asleep_.load() == 1 && worker_asleep_.exchange(0) == 1)
        syscall(SYS_futex, FutexWord(worker_asleep_), FUTEX_WAKE_PRIVATE, 1, nullptr, nullptr, 0);
}

void Receiver::sleepUntilPushed(int usec)
{
    // A fixed sleep would hold a record that arrives meanwhile for up to
    // the sleep time; the sleep is the same, but a push or a stop ends it.
    const auto t0 = std::chrono::steady_clock::now();
    // Announced before the queue is checked once more; in the other order a push in between would
    // see no sleeper and the record would wait out the whole timeout.
    worker_asleep_ = 1;
    std::atomic_thread_fence(std::memory_order_seq_cst);
    // A push or a stop between the last empty poll and the flag would find
    // no sleeper. The kernel sleeps only while the flag is still 1, so a
    // wake between this check and the call is not lost.
    if (queue_.empty() && enabled_) {
        // Splits microseconds into seconds and nanoseconds: 1500000 becomes 1 s and 500000000 ns,
        // and 10000 becomes 0 s and 10000000 ns.
        const timespec timeout{usec / 1000000, (usec % 1000000) * 1000};
        syscall(SYS_futex, FutexWord(worker_asleep_), FUTEX_WAIT_PRIVATE, 1, &timeout, nullptr, 0);
    }
    // Needed after a timeout, where no producer cleared it. Why the sleep ended does not matter,
    // as the worker polls the queue again anyway.
    worker_asleep_ = 0;
    stats_[4] += static_cast<uint64_t>(
        std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - t0).count());
}

// Finds the callback registered for the record's type and kind and returns its result. False also
// covers a type or kind with no entry and an entry holding a null callback.
bool Receiver::handleMsgCtx(zur_dt_message_context_t* record, uint64_t handling_usec)
{
    const uint32_t kind = record->user_defined1 & 0xffu;
    ReceiverCallback callback = nullptr;
    bool found = false;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        const std::map<uint32_t, ReceiverCallback>* map = record->type == DT_MSG_TYPE_DATA ? &data_callbacks_
                                                          : record->type == DT_MSG_TYPE_SCHEMA
                                                              ? &schema_callbacks_
                                                              : nullptr;
        if (map) {
            auto it = map->find(kind);
            found = it != map->end();
            // Copied under the lock and called after it is released, so a slow callback does not
            // block the readers or registration, and it may itself use functions that take this
            // mutex.
            if (found) callback = it->second;
        }
    }
    if (!found) {
        zur_log_debug("[DT] no function context found for %s", msgTypeToString(kind));
        return false;
    }
    if (!callback) {
        zur_log_debug("[DT] no callback function to call (0x%016lx:%u)",
                      static_cast<unsigned long>(record->node_guid), unsigned(record->port_num));
        return false;
    }
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // Stores when handling began, not the record's own timestamp, and does so before the
        // callback, so a callback that fails still marks the node as seen.
        last_by_node_[record->node_guid] = handling_usec;
        if (kind == MSG_TYPE_PORT_COUNTERS)
            last_by_port_[{record->node_guid, record->port_num}] = handling_usec;
    }
    const auto t0 = std::chrono::steady_clock::now();
    const bool result =
        callback(record->node_guid, record->port_num, record->schema_id, record->ts,
                 static_cast<uint32_t>(record->buffer_size), static_cast<const uint8_t*>(record->buffer));
    // Slot 3 adds up the time spent inside callbacks only, whereas slot 2 covers the whole
    // handling of a record.
    stats_[3] += static_cast<uint64_t>(
        std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - t0).count());
    return result;
}

// The worker: polls the queue, hands each record to its callback, updates the counters and frees
// the record. It ends once enabled_ is false, leaving queued records for stop() to free.
void Receiver::processMsgCtxList()
{
    const uint64_t start = zur_take_timestamp();
    BlockSigterm();
    ConfigureThread();
    zur_log_debug("[DT] [%s] started processing message context list", "processMsgCtxList");
    const int threshold = ReadIntSetting("DT_WORKER_SLEEP_THRESHOLD", 1024);
    int empty_polls = 0;
    while (enabled_) {
        RxMsgNode node;
        if (!queue_.pop(node)) {
            // Spins through a number of empty polls before sleeping, which keeps the delay low
            // under steady load. Only a record resets the count, so after a sleep that brought
            // nothing, a single empty poll leads to the next sleep.
            if (empty_polls < threshold) {
                ++empty_polls;
                continue;
            }
            // Read once per process, at the first sleep.
            static const int sleep_usec = ReadIntSetting("DT_WORKER_SLEEP_TIME_USEC", 10000);
            sleepUntilPushed(sleep_usec);
            continue;
        }
        empty_polls = 0;
        const uint64_t t0 = WallMicros();
        // Kept because the counters below need it independently of the record, which is freed at
        // the end of the round.
        const uint64_t size = node.record->buffer_size;
        // Slots 9 and 10 count accepted records and bytes, 11 and 12 the ones refused or without a
        // callback. Only accepted bytes enter the rate window.
        if (handleMsgCtx(node.record, t0)) {
            window_.addValue(size);
            stats_[9] += 1;
            stats_[10] += size;
        } else {
            stats_[11] += 1;
            stats_[12] += size;
        }
        stats_[0] -= size;
        stats_[1] -= 1;
        {
            // Holding the lock keeps context_ from being cleared between the test and the free.
            std::lock_guard<std::mutex> lock(mutex_);
            if (context_) freeRecord(node);
        }
        stats_[2] += WallMicros() - t0;
    }
    LogThreadRunTime(start);
    zur_log_debug("[DT] [%s] finished processing message context queue", "processMsgCtxList");
}

// Returns the time in wall-clock microseconds at which the worker last began handling a record of
// this node, or 0 when it has seen none.
uint64_t Receiver::getLatestSampleTs(uint64_t node_guid)
{
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = last_by_node_.find(node_guid);
    return it == last_by_node_.end() ? 0 : it->second;
}

// Only port counter records add to this map, so other kinds do not make a port count as recent.
// Stored times are microseconds, so a window of 5000 ms compares against 5000000.
uint64_t Receiver::getNumRecentlyReceivedPorts(uint64_t window_ms)
{
    const uint64_t now = zur_take_timestamp();
    std::lock_guard<std::mutex> lock(mutex_);
    uint64_t n = 0;
    for (const auto& entry : last_by_port_)
        if (now - entry.second <= window_ms * 1000u) ++n;
    return n;
}

bool Receiver::getQPStats(uint32_t* num_qps, uint32_t** qp_numbers, uint16_t* lid, uint8_t* port)
{
    // Held across the call so that stop() cannot destroy the context meanwhile.
    std::lock_guard<std::mutex> lock(mutex_);
    if (!context_) return false;
    return zur_dt_receiver_get_qp_stats(context_, num_qps, qp_numbers, lid, port);
}

uint64_t Receiver::getDeserializationErrors()
{
    std::lock_guard<std::mutex> lock(mutex_);
    // After a stop the transport is no longer asked, and the count read last is returned.
    if (enabled_ && context_)
        zur_dt_receiver_get_deserialization_errors(context_, &last_deserialization_errors_);
    return last_deserialization_errors_;
}

// The rate is filled in even when the result is false, so a caller may pass no array and ask for
// the rate alone. An array needs room for at least 15 values, as slots up to 14 are in use.
bool Receiver::getRxStats(double* rate, uint64_t* stats, size_t count)
{
    if (rate) *rate = window_.getAverage();
    if (!stats || count <= 14) return false;
    // Slot 5 is not counted here but fetched from the transport. The slots are read one by one, so
    // they need not belong to the same instant.
    for (size_t i = 0; i < kNumStats; ++i)
        stats[i] = i == 5 ? getDeserializationErrors() : stats_[i].load();
    return true;
}

} // namespace dt

namespace {
// Keeps standard exceptions from crossing into callers of the C-style functions: logs them and
// returns the given failure value, whose type also sets the result type.
template <typename F, typename R> R Guard(const char* name, const char* what, R failure, F&& f)
{
    try {
        return f();
    } catch (const std::exception& e) {
        zur_log_error("[DT] [%s] failed to %s: %s", name, what, e.what());
        return failure;
    }
}
} // namespace

// Can block for as long as the receiver runs, so the caller should give it a thread of its own.
// Like its siblings below, its first use builds the receiver and starts its threads.
void distributed_telemetry_start_receiver(const char* device_name, int num_qps, int num_buffers, int buf_size)
{
    Guard("distributed_telemetry_start_receiver", "run receiver", 0, [&] {
        dt::Receiver::getInstance().start(device_name, num_qps, num_buffers, buf_size);
        return 0;
    });
}

void distributed_telemetry_stop_receiver(void)
{
    Guard("distributed_telemetry_stop_receiver", "stop receiver", 0, [&] {
        dt::Receiver::getInstance().stop();
        return 0;
    });
}

// 0 stands both for a node never seen and for an error.
uint64_t distributed_telemetry_latest_sample_ts(uint64_t node_guid)
{
    return Guard("distributed_telemetry_latest_sample_ts", "get latest sample timestamp from receiver",
                 uint64_t{0}, [&] { return dt::Receiver::getInstance().getLatestSampleTs(node_guid); });
}

uint64_t distributed_telemetry_num_received_ports(uint64_t window_ms)
{
    return Guard("distributed_telemetry_num_received_ports", "get num exported ports from receiver",
                 uint64_t{0},
                 [&] { return dt::Receiver::getInstance().getNumRecentlyReceivedPorts(window_ms); });
}

bool distributed_telemetry_get_qp_stats(uint32_t* num_qps, uint32_t** qp_numbers, uint16_t* lid,
                                        uint8_t* port)
{
    return Guard("distributed_telemetry_get_qp_stats", "get QP stats", false,
                 [&] { return dt::Receiver::getInstance().getQPStats(num_qps, qp_numbers, lid, port); });
}

// On false the array must not be used.
bool distributed_telemetry_get_rx_stats(double* rate, uint64_t* stats, size_t count)
{
    return Guard("distributed_telemetry_get_rx_stats", "get inflight memory", false,
                 [&] { return dt::Receiver::getInstance().getRxStats(rate, stats, count); });
}
