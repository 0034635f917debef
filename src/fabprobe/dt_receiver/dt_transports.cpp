/*
 * Takes transfer datagrams from RDMA queue pairs or a UDP socket and feeds them to a reassembly
 * context that was given the user's callback. On the UD side each receiver builds its context,
 * device and queue pair inside its own loop, so setup errors show in the result of run, not in the
 * constructor. On the UDP side the constructor makes socket and context, and start only adds the
 * thread. Both loops watch an atomic flag that stop clears for good, so a stopped transport cannot
 * be run again. A fragment that fails to parse is counted and does not end a loop.
 */
#include "fabprobe/dt_receiver/dt_transports.h"

#include <pthread.h>
#include <signal.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <stdexcept>

#include <boost/asio/ip/address.hpp>

#include "common/zur_env.h"
#include "common/zur_log.h"
#include "common/zur_rate_limit.h"
#include "common/zur_thread_name.h"
#include "common/zur_timestamp.h"

namespace dt {
namespace {

// The mask belongs to the calling thread alone, so a SIGTERM sent to the process goes to a thread
// that leaves it unblocked.
void BlockSigterm()
{
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
}

bool StatisticsSetting()
{
    return ReadIntSetting("ZUR_DT_RECEIVER_COLLECT_STATS", 0) != 0;
}

zur::common::RateLimit unlisted_sender_log;

std::string SourceText(const sockaddr_storage& source)
{
    char text[INET6_ADDRSTRLEN] = "?";
    if (source.ss_family == AF_INET)
        inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in&>(source).sin_addr, text, sizeof(text));
    else if (source.ss_family == AF_INET6)
        inet_ntop(AF_INET6, &reinterpret_cast<const sockaddr_in6&>(source).sin6_addr, text, sizeof(text));
    return text;
}

} // namespace

// ---- UD ----

IbDevUdReceivers::UdReceiver::~UdReceiver()
{
    // Nothing is joined here: the thread inside runReceiveLoop must have returned before the
    // receiver is destroyed.
    stop();
    finalizeQP();
}

// Stops at the first failing step without undoing the earlier ones; runReceiveLoop then calls
// finalizeQP. Both take mutex_, which is not recursive, so neither may be called with it held.
bool IbDevUdReceivers::UdReceiver::initQP()
{
    std::lock_guard<std::mutex> lock(mutex_);
    defragmenter_ = zur_dt_defragment_init(parent_->callback_, parent_->user_, parent_->statistics_);
    if (!defragmenter_) {
        zur_log_error("[DT receiver][UD] [%s] Cannot create defragment context", "initQP");
        return false;
    }
    const char* name = parent_->device_name_ ? parent_->device_name_->c_str() : nullptr;
    device_ = ud_create(name);
    if (!device_) {
        zur_log_error("[DT receiver][UD] [%s] Cannot create UD with IB device '%s'", "initQP",
                      name ? name : "");
        return false;
    }
    ud_qp_t* qp = ud_qp_create(device_, parent_->num_buffers_, parent_->buffer_size_, kTransferQkey, true);
    if (!qp) {
        zur_log_error("[DT receiver][UD] [%s] Cannot create QP of %u buffers of %uB", "initQP",
                      unsigned(parent_->num_buffers_), unsigned(parent_->buffer_size_));
        return false;
    }
    // Stored before the start, so that finalizeQP finds the queue pair and deletes it when the
    // start fails.
    qp_ = qp;
    if (ud_qp_start_rx(qp) != 0) {
        zur_log_error("[DT receiver][UD] [%s] Cannot start QP RX", "initQP");
        return false;
    }
    return true;
}

// False only when the setup failed; a loop ended by stop returns true. After such an end the queue
// pair and the context stay until the destructor, so getQPStats and statisticsJson still answer.
bool IbDevUdReceivers::UdReceiver::runReceiveLoop()
{
    if (!initQP()) {
        zur_log_error("[DT receiver][UD] [%s] Cannot initialize QP", "runReceiveLoop");
        finalizeQP();
        return false;
    }
    ran_ = true;
    // A lone receiver runs on the thread that called run, and that thread's signal mask is left as
    // it was.
    if (!parent_->single_) BlockSigterm();
    std::vector<ud_qp_buffer_t*> entries(parent_->chunk_size_ ? parent_->chunk_size_ : 1);
    while (running_) {
        // Held for a whole pass, the wait in the read included, and released between passes. That
        // gap is where statisticsJson can get in, so its caller may have to wait for an idle read
        // to end.
        std::lock_guard<std::mutex> lock(mutex_);
        const int n = ud_qp_read_multi(qp_, entries.data(), static_cast<int>(entries.size()),
                                       parent_->idle_sleep_usec_);
        if (n <= 0) continue;
        const uint64_t now = zur_take_timestamp();
        for (int i = 0; i < n; ++i) {
            ud_qp_buffer_t* b = entries[i];
            // The byte count includes the GRH area in front of the datagram.
            const size_t length = b->byte_len > UD_GRH_SIZE ? b->byte_len - UD_GRH_SIZE : 0;
            const char* data = static_cast<const char*>(b->addr) + UD_GRH_SIZE;
            if (!zur_dt_defragment_parse_fragment_bounded(defragmenter_, data, length, now))
                ++parent_->errors_;
        }
        // Fragments are parsed in place in the queue pair's buffers, so these may go back only
        // after all n have been handled.
        ud_qp_read_release_multi(qp_, entries.data(), n);
    }
    zur_dt_defragment_log_statistics(defragmenter_);
    return true;
}

// Undoes whatever initQP reached, a partial setup included. Emptying qp_ first makes later calls
// of stop and getQPStats see null, and a second call finds no queue pair to delete. The queue pair
// goes before the device it was created on.
void IbDevUdReceivers::UdReceiver::finalizeQP()
{
    std::lock_guard<std::mutex> lock(mutex_);
    if (ud_qp_t* qp = qp_.exchange(nullptr)) {
        ud_qp_stop(qp);
        ud_qp_delete(qp);
    }
    if (device_) ud_delete(device_);
    device_ = nullptr;
    zur_dt_defragment_destroy(defragmenter_);
    defragmenter_ = nullptr;
}

// Takes no mutex, since the loop may hold it while waiting in the read. The flag is cleared before
// the interrupt, so a woken loop sees it and ends. Before the setup there is nothing to interrupt,
// and the cleared flag alone keeps the loop from its first pass.
void IbDevUdReceivers::UdReceiver::stop()
{
    running_ = false;
    if (ud_qp_t* qp = qp_.load()) ud_qp_interrupt_read(qp);
}

std::string IbDevUdReceivers::UdReceiver::statisticsJson()
{
    std::lock_guard<std::mutex> lock(mutex_);
    if (!defragmenter_) return {};
    const char* json = zur_dt_defragment_get_statistics_json(defragmenter_);
    return json ? json : "";
}

bool IbDevUdReceivers::anyRan() const
{
    for (const auto& r : receivers_)
        if (r->ran()) return true;
    return false;
}

// Reads the atomic pointer without the mutex and so does not wait for the loop. Without a queue
// pair the outputs stay untouched.
bool IbDevUdReceivers::UdReceiver::getQPStats(uint32_t& qp_num, uint16_t& lid, uint8_t& port)
{
    ud_qp_t* qp = qp_.load();
    if (!qp) return false;
    qp_num = ud_qp_get_qp_num(qp);
    lid = ud_qp_get_lid(qp);
    port = ud_qp_get_port_num(qp);
    return true;
}

IbDevUdReceivers::IbDevUdReceivers(const char* device_name, int receivers, uint16_t num_buffers,
                                   uint32_t buffer_size, DefragmentCallback callback, void* user)
    : num_buffers_(num_buffers),
      chunk_size_(static_cast<uint16_t>(ReadIntSetting("ZUR_DT_RECEIVER_NUM_CQE", 512))),
      idle_sleep_usec_(
          static_cast<uint32_t>(ReadIntSetting("ZUR_DT_RECEIVER_QP_IDLE_SLEEP_TIME_USEC", 100000))),
      buffer_size_(buffer_size), callback_(callback), user_(user), single_(receivers == 1),
      statistics_(StatisticsSetting())
{
    if (device_name) device_name_ = device_name;
    // When one receiver fails, those already made are destroyed with the member vector as the
    // exception leaves the constructor.
    for (int i = 0; i < receivers; ++i) {
        try {
            addReceiver();
        } catch (const std::exception& e) {
            zur_log_error("[DT receiver][UD] [%s] Exception while allocating new UdReceiver: %s",
                          "addReceiver", e.what());
            zur_log_error("[DT receiver][UD] [%s] Could not add receiver #%u", "IbDevUdReceivers",
                          unsigned(i + 1));
            throw std::runtime_error("Failed to initialize object");
        }
    }
    if (statistics_) zur_log_debug("[DT receiver][UD] [%s] Will collect statistics", "IbDevUdReceivers");
    zur_log_debug("[DT receiver][UD] [%s] completion queue chunk size = %u", "IbDevUdReceivers",
                  unsigned(chunk_size_));
    zur_log_debug("[DT receiver][UD] [%s] Idle QP sleep time - %u microseconds", "IbDevUdReceivers",
                  unsigned(idle_sleep_usec_));
}

IbDevUdReceivers::~IbDevUdReceivers()
{
    // Cleared by hand because receivers_ is the first member and would otherwise be destroyed
    // last, after the members its elements reach through parent_.
    receivers_.clear();
}

void IbDevUdReceivers::addReceiver()
{
    receivers_.push_back(std::make_unique<UdReceiver>(this));
}

// True only if every loop was set up and then told to stop; with zero receivers it is true at
// once.
bool IbDevUdReceivers::run()
{
    if (single_ && !receivers_.empty()) return receivers_.front()->runReceiveLoop();
    std::vector<std::thread> threads;
    // A loop that could not set up its queue pair returns at once; stop
    // clears its running flag too, so its own result tells.
    std::vector<char> ended(receivers_.size(), 0);
    // Each thread writes its own element of ended. Elements of a vector<char> are separate
    // objects, while vector<bool> packs bits and would turn these writes into a data race. The
    // joins below keep ended alive for as long as the threads use it.
    for (size_t i = 0; i < receivers_.size(); ++i)
        threads.emplace_back([this, i, &ended] {
            zur_set_thread_name("dt_ud_recv_%zu", i);
            ended[i] = receivers_[i]->runReceiveLoop();
        });
    bool result = true;
    for (size_t j = 0; j < threads.size(); ++j) {
        threads[j].join();
        if (receivers_[j]->running() || !ended[j]) {
            zur_log_warning("[DT receiver][UD] [%s] UD Receiver #%zu did not terminate properly", "run",
                            j + 1);
            result = false;
        }
    }
    return result;
}

void IbDevUdReceivers::stop()
{
    for (auto& r : receivers_)
        r->stop();
}

// On success the array belongs to the caller, who must release it with free. Each receiver
// overwrites lid and port, so the last one's values remain.
bool IbDevUdReceivers::getQPStats(uint32_t* num_qps, uint32_t** qp_numbers, uint16_t* lid, uint8_t* port)
{
    if (receivers_.empty()) {
        zur_log_debug("[DT receiver][UD] [%s] Has 0 QPs", "getQPStats");
        return false;
    }
    *lid = 0;
    *port = 0;
    auto* numbers = static_cast<uint32_t*>(calloc(receivers_.size(), sizeof(uint32_t)));
    if (!numbers) {
        zur_log_error("[DT receiver][UD] [%s] Cannot allocate qp_arr", "getQPStats");
        return false;
    }
    *qp_numbers = numbers;
    for (size_t i = 0; i < receivers_.size(); ++i) {
        // One missing queue pair fails the whole call: if the third of 4 receivers has none, the
        // array is freed and *num_qps is 2, the number read before it.
        if (!receivers_[i]->getQPStats(numbers[i], *lid, *port)) {
            zur_log_debug(
                "[DT receiver][UD] [%s] Could not get QP stats of UD receiver #%zu/%zu (Ignore this "
                "message when it appears on startup)",
                "getQPStats", i + 1, receivers_.size());
            *num_qps = static_cast<uint32_t>(i);
            free(numbers);
            *qp_numbers = nullptr;
            return false;
        }
    }
    *num_qps = static_cast<uint32_t>(receivers_.size());
    return true;
}

// ---- UDP ----

DTUdpReceiver::DTUdpReceiver(size_t buffer_size, DefragmentCallback callback, void* user)
    : port_(static_cast<uint16_t>(ReadIntSetting("ZUR_DT_UDP_RECEIVER_PORT", 30100))),
      timeout_sec_(ReadIntSetting("ZUR_DT_RECEIVER_TIMEOUT_SEC", 10)), statistics_(StatisticsSetting()),
      buffer_size_(buffer_size)
{
    socket_ = zur_udp_server_socket_create(AF_INET, port_, timeout_sec_);
    if (!socket_) {
        zur_log_error("[DT receiver][UDP] [%s] Failed to create UDP socket", "DTUdpReceiver");
        throw std::runtime_error("Failed to create UDP socket");
    }
    const int interval = ReadIntSetting("ZUR_DT_DEFRAG_STATS_LOG_INTERVAL_SEC", 5);
    // Below 1 the periodic log is off; 5 becomes 5000000, the unit in which the loop compares its
    // timestamps.
    stats_interval_usec_ = interval < 1 ? 0 : uint64_t(interval) * 1000000u;
    // UDP sources can be forged; the list keeps out what does not even try.
    const char* list = zur_getenv("ZUR_DT_RECEIVER_ALLOWED_SENDERS");
    if (list && std::string(list) != "*") {
        allowed_ = std::make_unique<yrn::http::TrustedProxies>(list);
        zur_log_info("[DT receiver][UDP] Accepting fragments only from ZUR_DT_RECEIVER_ALLOWED_SENDERS=%s",
                     list);
    }
    defragmenter_ = zur_dt_defragment_init(callback, user, statistics_);
    if (!defragmenter_) {
        // A constructor that throws gets no destructor call, so the socket has to be released
        // here.
        zur_udp_socket_destroy(socket_);
        socket_ = nullptr;
        throw std::runtime_error("Failed to create defragmenter");
    }
}

DTUdpReceiver::~DTUdpReceiver()
{
    stop();
    if (socket_) zur_udp_socket_destroy(socket_);
    zur_dt_defragment_destroy(defragmenter_);
}

// To be called once: assigning over a std::thread that is still joinable terminates the process,
// and after stop a new thread would skip its loop.
void DTUdpReceiver::start()
{
    std::lock_guard<std::mutex> lock(thread_mutex_);
    thread_ = std::thread([this] { _callback(); });
}

// Start runs on the caller of run, stop on another thread: the handle is
// only touched under its mutex and joined outside it.
void DTUdpReceiver::joinThread()
{
    std::thread thread;
    {
        std::lock_guard<std::mutex> lock(thread_mutex_);
        // The swap leaves thread_ empty, so one caller joins; another arriving meanwhile finds
        // nothing to join and returns without waiting.
        thread.swap(thread_);
    }
    if (thread.joinable()) thread.join();
}

bool DTUdpReceiver::allowed(const sockaddr_storage& source)
{
    if (!allowed_) return true;
    boost::asio::ip::address address;
    if (source.ss_family == AF_INET) {
        const auto& in = reinterpret_cast<const sockaddr_in&>(source);
        address = boost::asio::ip::address_v4(ntohl(in.sin_addr.s_addr));
    } else if (source.ss_family == AF_INET6) {
        const auto& in6 = reinterpret_cast<const sockaddr_in6&>(source);
        boost::asio::ip::address_v6::bytes_type bytes;
        memcpy(bytes.data(), &in6.sin6_addr, 16);
        address = boost::asio::ip::address_v6(bytes);
    }
    if (allowed_->trusts(address)) return true;
    if (unlisted_sender_log.Pass(ZUR_LOG_LEVEL_WARNING))
        zur_log_warning(
            "[DT receiver][UDP] Dropping datagram from %s: not in ZUR_DT_RECEIVER_ALLOWED_SENDERS",
            SourceText(source).c_str());
    return false;
}

// False only when the buffer cannot be allocated. The thread made by start discards the result, so
// the log line is then the only sign.
bool DTUdpReceiver::_callback()
{
    zur_set_thread_name("dt_udp_recv");
    BlockSigterm();
    auto* buffer = static_cast<unsigned char*>(malloc(buffer_size_));
    if (!buffer) {
        zur_log_error("[DT receiver][UDP] [%s] Failed to allocate buffer", "_callback");
        return false;
    }
    uint64_t last_log = zur_take_timestamp();
    while (running_) {
        std::lock_guard<std::mutex> lock(mutex_);
        memset(buffer, 0, buffer_size_);
        size_t received = 0;
        sockaddr_storage source{};
        const int status = zur::transport::UdpRecvFrom(socket_, buffer, buffer_size_, &received, &source);
        if (status != UDP_STATUS_SUCCESS) {
            zur_log_debug("[DT receiver][UDP] [%s] Failed to receive datagram", "receive_datagram");
        } else if (received > 0 && running_ && allowed(source)) {
            // The running flag was read again after the receive, so a datagram that comes in once
            // stop has begun is dropped.
            if (!zur_dt_defragment_parse_fragment_bounded(defragmenter_, buffer, received,
                                                          zur_take_timestamp()))
                ++errors_;
        }
        const uint64_t now = zur_take_timestamp();
        if (stats_interval_usec_ != 0 && now - last_log >= stats_interval_usec_) {
            zur_dt_defragment_log_statistics(defragmenter_);
            last_log = now;
        }
    }
    zur_dt_defragment_log_statistics(defragmenter_);
    free(buffer);
    return true;
}

// The exchange lets only the first call shut the socket down; later ones just join. Not to be
// called on the receive thread, which cannot join itself.
void DTUdpReceiver::stop()
{
    if (!running_.exchange(false)) {
        joinThread();
        return;
    }
    zur_log_info(
        "[DT receiver][UDP] Stopping UDP receiver. Please wait until the end of the timeout (%d seconds)",
        timeout_sec_);
    if (socket_ && zur_udp_socket_shutdown(socket_) != 0) {
        // Saved at once, since the log calls may change errno. ENOTCONN is the usual answer for an
        // unconnected UDP socket, hence the lower log level.
        const int error = errno;
        if (error == ENOTCONN)
            zur_log_debug("[DT receiver][UDP] Shutdown on UDP socket: %s (errno=%d)", strerror(error), error);
        else
            zur_log_warning("[DT receiver][UDP] Shutdown on UDP socket returned status: %s (errno=%d)",
                            strerror(error), error);
    }
    joinThread();
}

} // namespace dt
