// Telemetry transfer: cutting a 1 MiB payload into fragments against MD5 and
// one copy of the same bytes (the floor), and UDP sending without answers
// against a bare loop of sendto and the same pause.

#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <vector>

#include "common/zur_log.h"
#include "common/zur_md5.h"
#include "transport/zur_dt.h"
#include "transport/zur_dt_sender.h"
#include "transport/zur_dt_sender_state.h"

namespace {

constexpr size_t kMiB = 1 << 20;

std::vector<uint8_t> Payload(size_t size)
{
    std::vector<uint8_t> payload(size);
    for (size_t i = 0; i < size; ++i)
        payload[i] = static_cast<uint8_t>(i * 31 + 7);
    return payload;
}

void BM_FragmentsArray1MiB(benchmark::State& state)
{
    auto payload = Payload(kMiB);
    zur_dt_message_context_t context{};
    context.buffer = payload.data();
    context.buffer_size = payload.size();
    for (auto _ : state) {
        zur_dt_fragments_array_t* array = zur_dt_fragments_array_create(&context, 216, true, 0);
        benchmark::DoNotOptimize(array);
        zur_dt_fragments_array_destroy(array);
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(kMiB));
}
BENCHMARK(BM_FragmentsArray1MiB);

void BM_Md5AndCopy1MiB(benchmark::State& state)
{
    auto payload = Payload(kMiB);
    std::vector<uint8_t> copy(kMiB);
    unsigned char digest[16];
    for (auto _ : state) {
        zur_MD5(payload.data(), payload.size(), digest);
        memcpy(copy.data(), payload.data(), kMiB);
        benchmark::DoNotOptimize(digest);
        benchmark::DoNotOptimize(copy.data());
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(kMiB));
}
BENCHMARK(BM_Md5AndCopy1MiB);

struct Sink {
    Sink()
    {
        fd = socket(AF_INET, SOCK_DGRAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address));
        socklen_t length = sizeof(address);
        getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
        port = ntohs(address.sin_port);
        to = address;
    }
    ~Sink() { close(fd); }
    int fd;
    int port;
    sockaddr_in to;
};

constexpr size_t kFragments = 1000;

// One message of 1,000 fragments of 216 bytes, paced 1 us, no answers.
void BM_UdpSendMessage(benchmark::State& state)
{
    zur_set_log_level(ZUR_LOG_LEVEL_ERROR);
    setenv("ZUR_DT_XMIT_MODE", "UDP", 1);
    setenv("ZUR_DT_UDP_MSG_SIZE", "216", 1);
    setenv("ZUR_DT_WITH_UDP_HANDSHAKE", "0", 1);
    setenv("ZUR_DT_WITH_UDP_DATA_ACK", "0", 1);
    Sink sink;
    zur_dt_sender_t* sender = zur_dt_sender_init(0, 0, 0);
    const std::string list = "127.0.0.1:" + std::to_string(sink.port);
    zur::transport::DtSetDestinations(sender, list.c_str());
    auto payload = Payload(113 + (kFragments - 1) * 189);
    zur_dt_message_context_t context{};
    context.buffer = payload.data();
    context.buffer_size = payload.size();
    for (auto _ : state) {
        if (zur_dt_sender_send_with_umads(sender, &context) != 0) state.SkipWithError("send failed");
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(kFragments));
    zur_dt_sender_destroy(sender);
}
BENCHMARK(BM_UdpSendMessage)->Unit(benchmark::kMillisecond);

void BM_BareSendtoAndPause(benchmark::State& state)
{
    Sink sink;
    const int fd = socket(AF_INET, SOCK_DGRAM, 0);
    std::vector<uint8_t> datagram(216, 1);
    for (auto _ : state) {
        for (size_t i = 0; i < kFragments; ++i) {
            sendto(fd, datagram.data(), datagram.size(), MSG_CONFIRM, reinterpret_cast<sockaddr*>(&sink.to),
                   sizeof(sink.to));
            usleep(static_cast<useconds_t>(state.range(0)));
        }
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(kFragments));
    close(fd);
}
BENCHMARK(BM_BareSendtoAndPause)->Arg(1)->Unit(benchmark::kMillisecond);
// The default pause: what one fragment per millisecond really gives.
BENCHMARK(BM_BareSendtoAndPause)->Arg(1000)->Unit(benchmark::kMillisecond)->Iterations(2);

void BM_Usleep1(benchmark::State& state)
{
    for (auto _ : state)
        usleep(1);
}
BENCHMARK(BM_Usleep1)->Unit(benchmark::kMicrosecond);

} // namespace
