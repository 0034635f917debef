// The page-forwarding exporter's hot paths against their floors: intake of
// a 64 KiB page (filter, copy, post) against a memcpy of it, and 16 KiB
// datagrams through UdpSender against a bare sendto loop.

#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <boost/asio/io_context.hpp>
#include <cstring>
#include <memory>
#include <vector>

#include "common/zur_dict.h"
#include "common/zur_log.h"
#include "data/zur_magic.h"
#include "exporters/pagora/zur_pagora_driver.h"
#include "exporters/pagora/zur_udp_sender.h"

namespace {

// Pairs each hot path with a floor that moves the same number of bytes, so the gap between two
// results is the exporter's own cost. The intake benchmark drives a real exporter whose HTTP
// client does nothing, and it runs the posted work itself while the clock is stopped. The two
// datagram loops send to a Sink, a bound socket whose port the kernel picks.
constexpr size_t kPage = 64 * 1024;

class NullClient final : public zur::exporter::PagoraHttpClient {
public:
    void WithUnixSocket(const std::string&) override {}
    void WithConnectTimeout(int64_t) override {}
    void WithTimeout(int64_t) override {}
    void WithBufferSize(uint32_t) override {}
    void SetHeader(const std::string&, const std::string&) override {}
    std::string Post(const std::string&, std::string_view, const std::string&) override { return {}; }
};

// The zeroed buffer also terminates the source id, of which only four bytes are copied.
// filled_bytes equals page_size, so the page counts as full and the whole 64 KiB takes part in the
// intake.
std::vector<uint8_t> MakePage()
{
    std::vector<uint8_t> bytes(kPage, 0);
    auto* page = reinterpret_cast<zur_data_page_t*>(bytes.data());
    page->page_size = kPage;
    page->filled_bytes = kPage;
    std::memcpy(page->source_id, "node", 4);
    zur_magic_value_fill(bytes.data() + ZUR_DATA_PAGE_HEADER_SIZE, 'D');
    return bytes;
}

void BM_PagoraProgress64KiB(benchmark::State& state)
{
    zur_set_log_func(nullptr, ZUR_LOG_LEVEL_ERROR);
    zur_custom_options* dict = zur_dict_create();
    zur_dict_add(dict, "http-exporter-endpoint", "http://127.0.0.1:1");
    zur_dict_add(dict, "http-exporter-queue-size", "1024");
    const zur::exporter::PagoraExporter::Config config(dict);
    // The options are gone before the driver exists, so it has to work from config alone.
    zur_dict_delete(dict);
    // No workers: the posted copies are drained off the clock.
    zur::exporter::PagoraExporterDriver driver(config, [] { return std::make_unique<NullClient>(); });
    const auto bytes = MakePage();
    const auto* page = reinterpret_cast<const zur_data_page_t*>(bytes.data());
    size_t n = 0;
    for (auto _ : state) {
        driver.exporter().OnDataPage(page, nullptr);
        // Draining after every 8 pages keeps the backlog far below the queue size of 1024. With 20
        // iterations this runs at 8 and 16, and the drain behind the loop takes the last 4.
        if (++n % 8 == 0) {
            state.PauseTiming();
            // An io_context that has run out of work stays stopped, and poll() would return at
            // once without restart().
            driver.io().restart();
            driver.io().poll();
            state.ResumeTiming();
        }
    }
    driver.io().restart();
    driver.io().poll();
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kPage));
}
BENCHMARK(BM_PagoraProgress64KiB);

void BM_Memcpy64KiB(benchmark::State& state)
{
    const auto bytes = MakePage();
    for (auto _ : state) {
        // A new vector each time, so the floor includes the allocation and release of a 64 KiB
        // buffer as well as the copy.
        std::vector<uint8_t> copy(bytes.begin(), bytes.end());
        benchmark::DoNotOptimize(copy.data());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kPage));
}
BENCHMARK(BM_Memcpy64KiB);

// A bound UDP socket on loopback that nobody reads; both loops send to it.
struct Sink {
    Sink()
    {
        fd = socket(AF_INET, SOCK_DGRAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        // Port 0 lets the kernel choose a free port, and getsockname() then reads it back for the
        // senders. With nobody reading, the kernel drops datagrams once the receive buffer is
        // full, and the sends do not wait for a reader.
        bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
        socklen_t len = sizeof addr;
        getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
    }
    ~Sink() { close(fd); }
    int fd;
    sockaddr_in addr{};
};

constexpr size_t kDatagramBody = 16 * 1024;

void BM_UdpSender16KiB(benchmark::State& state)
{
    zur_set_log_func(nullptr, ZUR_LOG_LEVEL_ERROR);
    Sink sink;
    boost::asio::io_context io;
    zur::exporter::UdpSender::Config config;
    config.host = "127.0.0.1";
    // The socket address holds the port in network byte order, while the config takes it in host
    // order.
    config.port = ntohs(sink.addr.sin_port);
    zur::exporter::UdpSender sender(io, config);
    std::vector<uint8_t> body(kDatagramBody, 7);
    for (auto _ : state)
        benchmark::DoNotOptimize(sender.SendDataPage(body.data(), body.size(), "node", "nic", 1, 2, 0,
                                                     "0123456789abcdef0123456789abcdef"));
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * (kDatagramBody + 276)));
}
BENCHMARK(BM_UdpSender16KiB);

void BM_BareSendto16KiB(benchmark::State& state)
{
    Sink sink;
    const int fd = socket(AF_INET, SOCK_DGRAM, 0);
    // Header and body form one contiguous buffer of 16384 + 276 = 16660 bytes, the same count the
    // UdpSender loop reports per datagram.
    std::vector<uint8_t> buffer(kDatagramBody + 276, 7);
    for (auto _ : state)
        benchmark::DoNotOptimize(sendto(fd, buffer.data(), buffer.size(), MSG_NOSIGNAL,
                                        reinterpret_cast<const sockaddr*>(&sink.addr), sizeof sink.addr));
    close(fd);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * buffer.size()));
}
BENCHMARK(BM_BareSendto16KiB);

// The checksum every datagram carries, for reading the two above.
void BM_Crc16KiB(benchmark::State& state)
{
    std::vector<uint8_t> body(kDatagramBody, 7);
    zur::exporter::UdpDataPacket header{};
    for (auto _ : state)
        benchmark::DoNotOptimize(zur::exporter::CalculatePacketChecksum(header, body.data(), body.size()));
}
BENCHMARK(BM_Crc16KiB);

} // namespace
