#pragma once

// The receive transports of the transfer receiver: UD queue pairs on an
// RDMA device (one receive loop per queue pair) or one UDP socket. Every
// datagram goes with its arrival time and its received length to the
// transport's own reassembly context.
//
// Ownership: the receive context (DTReceivers) owns its transport; each
// transport owns its reassembly contexts and sockets or queue pairs.
// Threads: run blocks its caller (and, for several queue pairs, starts one
// thread per pair, "dt_ud_recv_<n>"; UDP receives on "dt_udp_recv"); stop
// may be called from any other thread.

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "fabprobe/dt_receiver/dt_defragmenter.h"
#include "http/trusted_proxies.h"
#include "transport/zur_ud.h"
#include "transport/zur_udp.h"

namespace dt {

// The Q_Key shared with the sender (the well-known one it takes for 0).
constexpr uint32_t kTransferQkey = 0x80010000u;

class IbDevUdReceivers {
public:
    class UdReceiver {
    public:
        explicit UdReceiver(IbDevUdReceivers* parent) : parent_(parent) {}
        ~UdReceiver();
        bool initQP();
        bool runReceiveLoop();
        void finalizeQP();
        void stop();
        bool getQPStats(uint32_t& qp_num, uint16_t& lid, uint8_t& port);
        bool running() const { return running_.load(); }
        // Whether its queue pair was set up and its loop ran.
        bool ran() const { return ran_.load(); }
        // The statistics document of its reassembly context; empty without one.
        std::string statisticsJson();

    private:
        IbDevUdReceivers* parent_;
        zur_dt_defragment_ctx_t* defragmenter_ = nullptr;
        ud_device_t* device_ = nullptr;
        std::atomic<ud_qp_t*> qp_{nullptr};
        std::atomic<bool> running_{true};
        std::atomic<bool> ran_{false};
        std::mutex mutex_;
    };

    IbDevUdReceivers(const char* device_name, int receivers, uint16_t num_buffers, uint32_t buffer_size,
                     DefragmentCallback callback, void* user);
    ~IbDevUdReceivers();
    void addReceiver();
    bool run();
    void stop();
    bool getQPStats(uint32_t* num_qps, uint32_t** qp_numbers, uint16_t* lid, uint8_t* port);
    uint64_t deserializationErrors() const { return errors_.load(); }
    UdReceiver* first() { return receivers_.empty() ? nullptr : receivers_.front().get(); }
    bool anyRan() const;

private:
    friend class UdReceiver;
    std::vector<std::unique_ptr<UdReceiver>> receivers_;
    std::optional<std::string> device_name_;
    std::atomic<uint64_t> errors_{0};
    uint16_t num_buffers_;
    uint16_t chunk_size_;
    uint32_t idle_sleep_usec_;
    uint32_t buffer_size_;
    DefragmentCallback callback_;
    void* user_;
    bool single_;
    bool statistics_;
};

class DTUdpReceiver {
public:
    // Throws std::runtime_error when the socket or the reassembly context
    // cannot be made.
    DTUdpReceiver(size_t buffer_size, DefragmentCallback callback, void* user);
    ~DTUdpReceiver();
    // Starts the receive thread.
    void start();
    bool _callback();
    void joinThread();
    void stop();
    uint64_t deserializationErrors() const { return errors_.load(); }
    zur_dt_defragment_ctx_t* defragmenter() { return defragmenter_; }
    uint16_t port() const { return port_; }

private:
    // False (warned at most once per 10 s) for a source off the allow-list.
    bool allowed(const sockaddr_storage& source);

    uint16_t port_;
    int timeout_sec_;
    udp_socket_ctx_t* socket_ = nullptr;
    zur_dt_defragment_ctx_t* defragmenter_ = nullptr;
    bool statistics_;
    std::mutex mutex_;
    std::mutex thread_mutex_;
    std::thread thread_;
    std::atomic<bool> running_{true};
    std::atomic<uint64_t> errors_{0};
    uint64_t stats_interval_usec_;
    size_t buffer_size_;
    // Null: every source ("*").
    std::unique_ptr<yrn::http::TrustedProxies> allowed_;
};

} // namespace dt
