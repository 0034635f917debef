#include "exporters/pagora/zur_udp_sender.h"

#include <errno.h>
#include <poll.h>
#include <string.h>
#include <sys/socket.h>
#include <time.h>

#include <boost/asio/ip/udp.hpp>
#include <cstring>
#include <stdexcept>
#include <vector>

#include "common/zur_log.h"

namespace zur::exporter {

namespace {

void CopyText(char (&field)[kUdpPacketTextSize], const std::string& text)
{
    const size_t n = text.size() < kUdpPacketTextSize - 1 ? text.size() : kUdpPacketTextSize - 1;
    std::memcpy(field, text.data(), n);
    field[n] = '\0';
}

void PauseBeforeRetry()
{
    timespec left{0, 10 * 1000 * 1000};
    while (nanosleep(&left, &left) != 0 && errno == EINTR) {
    }
}

} // namespace

UdpSender::UdpSender(boost::asio::io_context& io, const Config& config)
    : io_(io), socket_(io), config_(config)
{
    try {
        boost::asio::ip::udp::resolver resolver(io_);
        auto results = resolver.resolve(config_.host, std::to_string(config_.port));
        if (results.empty()) throw std::runtime_error("no address for " + config_.host);
        destination_ = *results.begin();
        // The socket follows the destination's family, so "::1" works too.
        socket_.open(destination_.protocol());
        zur_log_info("[UDP Sender] UDP sender initialized for %s:%u", config_.host.c_str(),
                     static_cast<unsigned>(config_.port));
    } catch (const std::exception& e) {
        zur_log_error("[UDP Sender] Failed to initialize UDP sender: %s", e.what());
        throw;
    }
}

UdpSender::~UdpSender()
{
    boost::system::error_code ec;
    if (socket_.is_open()) {
        socket_.close(ec);
        if (ec) zur_log_error("[UDP Sender] Error closing UDP socket: %s", ec.message().c_str());
    }
}

uint64_t UdpSender::NextSequenceId(const std::string& source_id)
{
    std::lock_guard<std::mutex> lock(mutex_);
    return ++sequences_[source_id];
}

bool UdpSender::SendDataPage(const void* payload, size_t payload_size, const std::string& source_id,
                             const std::string& tag, uint64_t start_timestamp, uint64_t end_timestamp,
                             uint32_t page_type, const std::string& schema_id)
{
    UdpDataPacket header;
    std::memset(&header, 0, sizeof(header));
    header.magic = kUdpPacketMagic;
    header.version = kUdpPacketVersion;
    header.sequence = NextSequenceId(source_id);
    header.first_timestamp = start_timestamp;
    header.last_timestamp = end_timestamp;
    header.block_type = page_type;
    CopyText(header.source_id, source_id);
    CopyText(header.source_tag, tag);
    if (!schema_id.empty()) CopyText(header.schema_id, schema_id);
    header.payload_size = static_cast<uint32_t>(payload_size);
    header.reserved0 = 0;
    header.reserved1 = 1;
    header.checksum = CalculatePacketChecksum(header, payload, payload_size);
    zur_log_debug("[UDP Sender] Sending UDP packet: seq=%lu, source=%s, tag=%s, size=%u",
                  static_cast<unsigned long>(header.sequence), source_id.c_str(), tag.c_str(),
                  static_cast<unsigned>(header.payload_size));
    const size_t datagram = sizeof(header) + payload_size;
    if (config_.enable_fragmentation && datagram > config_.max_packet_size) {
        zur_log_info("[UDP Sender] Payload too large (%zu bytes), fragmentation not implemented yet",
                     datagram);
        packets_failed_.fetch_add(1);
        return false;
    }
    return SendRawPacket(header, payload, payload_size);
}

bool UdpSender::SendRawPacket(const UdpDataPacket& header, const void* payload, size_t payload_size)
{
    const int32_t attempts = config_.retry_attempts < 0 ? 0 : config_.retry_attempts + 1;
    try {
        std::vector<uint8_t> buffer(sizeof(header) + payload_size);
        std::memcpy(buffer.data(), &header, sizeof(header));
        if (payload_size) std::memcpy(buffer.data() + sizeof(header), payload, payload_size);
        const int fd = socket_.native_handle();
        for (int32_t n = 1; n <= attempts; ++n) {
            ssize_t sent;
            for (;;) {
                sent = ::sendto(fd, buffer.data(), buffer.size(), MSG_NOSIGNAL, destination_.data(),
                                static_cast<socklen_t>(destination_.size()));
                if (sent >= 0 || (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)) break;
                if (errno == EINTR) continue;
                pollfd p{fd, POLLOUT, 0};
                ::poll(&p, 1, -1);
            }
            if (sent >= 0 && static_cast<size_t>(sent) == buffer.size()) {
                packets_sent_.fetch_add(1);
                bytes_sent_.fetch_add(static_cast<uint64_t>(sent));
                if (n > 1) retries_.fetch_add(static_cast<uint64_t>(n - 1));
                zur_log_debug("[UDP Sender] Successfully sent UDP packet: %zu bytes (attempt %d)",
                              static_cast<size_t>(sent), n);
                return true;
            }
            if (sent >= 0) {
                zur_log_warning("[UDP Sender] Partial send: %zu/%zu bytes (attempt %d)",
                                static_cast<size_t>(sent), buffer.size(), n);
                continue;
            }
            zur_log_warning("[UDP Sender] UDP send failed (attempt %d): %s", n, strerror(errno));
            if (n < attempts) PauseBeforeRetry();
        }
        zur_log_error("[UDP Sender] Failed to send UDP packet after %d attempts", attempts);
        packets_failed_.fetch_add(1);
        return false;
    } catch (const std::exception& e) {
        zur_log_error("[UDP Sender] UDP send error: %s", e.what());
        packets_failed_.fetch_add(1);
        return false;
    }
}

UdpSender::Stats UdpSender::GetStats() const
{
    return {packets_sent_.load(), packets_failed_.load(), bytes_sent_.load(), retries_.load()};
}

} // namespace zur::exporter
