#pragma once

// Sends data pages as single UDP datagrams (the 276-byte header, then the
// page body) to one destination resolved at construction. Only one thread
// sends at a time; the statistics may be read from any thread.

#include <stddef.h>
#include <stdint.h>

#include <atomic>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/udp.hpp>
#include <map>
#include <mutex>
#include <string>

#include "data/zur_udp_packet.h"

namespace zur::exporter {

class UdpSender {
public:
    struct Config {
        std::string host;
        uint16_t port = 0;
        uint64_t max_packet_size = 65507;
        int32_t retry_attempts = 3;
        bool enable_fragmentation = false;
    };

    struct Stats {
        uint64_t packets_sent;
        uint64_t packets_failed;
        uint64_t bytes_sent;
        uint64_t retries;
    };

    // Throws when the socket cannot be opened or the host not resolved.
    UdpSender(boost::asio::io_context& io, const Config& config);
    ~UdpSender();
    UdpSender(const UdpSender&) = delete;
    UdpSender& operator=(const UdpSender&) = delete;

    bool SendDataPage(const void* payload, size_t payload_size, const std::string& source_id,
                      const std::string& tag, uint64_t start_timestamp, uint64_t end_timestamp,
                      uint32_t page_type, const std::string& schema_id);
    uint64_t NextSequenceId(const std::string& source_id);
    bool SendRawPacket(const UdpDataPacket& header, const void* payload, size_t payload_size);
    Stats GetStats() const;

private:
    boost::asio::io_context& io_;
    boost::asio::ip::udp::socket socket_;
    boost::asio::ip::udp::endpoint destination_;
    Config config_;
    std::mutex mutex_;
    std::map<std::string, uint64_t> sequences_;
    std::atomic<uint64_t> packets_sent_{0};
    std::atomic<uint64_t> packets_failed_{0};
    std::atomic<uint64_t> bytes_sent_{0};
    std::atomic<uint64_t> retries_{0};
};

} // namespace zur::exporter
