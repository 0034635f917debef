// Streamed rendering: the chunk ring's writes against memcpy of the same
// pieces, the cost a zero fill of the default ring would add, and scrapes
// of N cached sources over loopback on one worker, streamed against the
// older handler (time to first byte, the whole body and the peak resident
// memory one request adds), with the default ring and a small one.

#include <benchmark/benchmark.h>

#include <arpa/inet.h>
#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <netinet/in.h>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

#include "prometheus/exporter/zur_swappable_buffer_streambuf.h"
#include "prometheus/zur_pt_exporter.h"
#include "serializers/serializer_fixture.h"

namespace {

constexpr std::size_t kPiece = 64;

void BM_RingWrite(benchmark::State& state)
{
    zur::data::SwappableBufferStreambuf ring(3, 1 << 20);
    const std::string piece(kPiece, 'x');
    for (auto _ : state) {
        for (int i = 0; i < 16384; ++i) {
            if (ring.sputn(piece.data(), kPiece) != static_cast<std::streamsize>(kPiece)) std::abort();
            // The session sends each chunk as soon as it is ready.
            if (ring.isChunkReady(ring.currentReadChunk()))
                for (auto buffers = ring.prepare(); !buffers.empty(); buffers = ring.prepare())
                    ring.consume(buffers[0].size());
        }
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * 16384 * kPiece);
}
BENCHMARK(BM_RingWrite);

void BM_MemcpyPieces(benchmark::State& state)
{
    std::vector<char> target(1 << 20);
    const std::string piece(kPiece, 'x');
    std::size_t at = 0;
    for (auto _ : state) {
        for (int i = 0; i < 16384; ++i) {
            if (at + kPiece > target.size()) at = 0;
            std::memcpy(target.data() + at, piece.data(), kPiece);
            at += kPiece;
        }
        benchmark::DoNotOptimize(target.data());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * 16384 * kPiece);
}
BENCHMARK(BM_MemcpyPieces);

// What a zero-filled default ring (3 x 10 MiB) would cost each request.
void BM_ZeroFilledRingAllocation(benchmark::State& state)
{
    for (auto _ : state) {
        std::vector<std::vector<char>> chunks;
        for (int i = 0; i < 3; ++i)
            chunks.emplace_back(10485760);
        benchmark::DoNotOptimize(chunks.data());
    }
}
BENCHMARK(BM_ZeroFilledRingAllocation)->Unit(benchmark::kMillisecond);

void BM_RingAllocation(benchmark::State& state)
{
    for (auto _ : state) {
        zur::data::SwappableBufferStreambuf ring(3, 10485760);
        benchmark::DoNotOptimize(&ring);
    }
}
BENCHMARK(BM_RingAllocation)->Unit(benchmark::kMicrosecond);

// A field of /proc/self/status in KiB, 0 when it is missing.
long StatusKiB(const char* key)
{
    std::ifstream status("/proc/self/status");
    std::string line;
    const std::size_t length = std::strlen(key);
    while (std::getline(status, line))
        if (line.compare(0, length, key) == 0) return std::atol(line.c_str() + length);
    return 0;
}

// Sets VmHWM back to the current resident size (Linux 4.0 and later).
void ResetPeakRss()
{
    std::ofstream("/proc/self/clear_refs") << "5";
}

struct Served {
    explicit Served(int sources)
    {
        setenv("ZUR_PROMETHEUS_STREAMED_RENDERER", "1", 1);
        setenv("ZUR_PROMETHEUS_INCREMENTAL_UPDATES", "false", 1);
        setenv("ZUR_PROMETHEUS_NUM_THREADS", "1", 1);
        handle = zur_create_pt_exporter(nullptr);
        for (int i = 0; i < sources; ++i) {
            auto page = fixture.Page(0);
            page->source("host" + std::to_string(i), "nic");
            zur_type_system_fill_counter_schema_id(fixture.types, page->page()->schema_id);
            zur_pt_exporter_export_data_page(handle, page->page(), fixture.types, nullptr);
        }
        port = 20000 + static_cast<int>(getpid() % 20000);
        zur_pt_exporter_set_endpoint(handle, ("http://127.0.0.1:" + std::to_string(port)).c_str());
        zur_pt_exporter_start(handle);
    }
    ~Served()
    {
        zur_pt_exporter_stop(handle);
        zur_destroy_pt_exporter(handle);
    }
    // Body bytes; the time to the first byte in microseconds.
    std::size_t Fetch(const std::string& target, double& firstByteUs)
    {
        const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(static_cast<uint16_t>(port));
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
        const std::string request = "GET " + target + " HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n";
        const auto start = std::chrono::steady_clock::now();
        ::send(fd, request.data(), request.size(), MSG_NOSIGNAL);
        std::size_t total = 0;
        bool first = true;
        for (;;) {
            const ssize_t n = ::recv(fd, buffer.data(), buffer.size(), 0);
            if (n <= 0) break;
            if (first) {
                firstByteUs =
                    std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start)
                        .count();
                first = false;
            }
            total += static_cast<std::size_t>(n);
        }
        ::close(fd);
        return total;
    }
    zur::test::SerializerFixture fixture;
    // Touched before any request, so that the peak a request adds is the
    // server's alone.
    std::vector<char> buffer = std::vector<char>(1 << 20, 1);
    zur_pt_exporter_t* handle = nullptr;
    int port = 0;
};

void Scrape(benchmark::State& state, const char* target)
{
    Served served(static_cast<int>(state.range(0)));
    std::size_t bytes = 0;
    double firstByte = 0, firstByteSum = 0;
    // The first request of a cache also faults in code and one-time state;
    // later ones show what a request adds once the allocator holds memory.
    long firstPeakKiB = -1, laterPeakKiB = 0;
    for (auto _ : state) {
        ResetPeakRss();
        const long before = StatusKiB("VmRSS:");
        bytes += served.Fetch(target, firstByte);
        const long peak = StatusKiB("VmHWM:") - before;
        if (firstPeakKiB < 0)
            firstPeakKiB = peak;
        else
            laterPeakKiB = std::max(laterPeakKiB, peak);
        firstByteSum += firstByte;
    }
    state.counters["rss_first_MiB"] = static_cast<double>(firstPeakKiB) / 1024.0;
    state.counters["rss_later_MiB"] = static_cast<double>(laterPeakKiB) / 1024.0;
    state.SetBytesProcessed(static_cast<int64_t>(bytes));
    state.counters["first_byte_ms"] = firstByteSum / 1000.0 / static_cast<double>(state.iterations());
    state.counters["body_MB"] = static_cast<double>(bytes) / 1e6 / static_cast<double>(state.iterations());
}

void BM_StreamedScrape(benchmark::State& state)
{
    Scrape(state, "/metrics");
}
BENCHMARK(BM_StreamedScrape)->Arg(1)->Arg(100000)->Unit(benchmark::kMillisecond)->UseRealTime();

// 3 chunks of 64 KiB: the peak a request adds should stay within 192 KiB
// plus 1 MiB.
void BM_StreamedScrapeSmallRing(benchmark::State& state)
{
    setenv("ZUR_PROMETHEUS_STREAMED_RENDERER_NUM_CHUNKS", "3", 1);
    setenv("ZUR_PROMETHEUS_STREAMED_RENDERER_CHUNK_SIZE", "65536", 1);
    Scrape(state, "/metrics");
    unsetenv("ZUR_PROMETHEUS_STREAMED_RENDERER_NUM_CHUNKS");
    unsetenv("ZUR_PROMETHEUS_STREAMED_RENDERER_CHUNK_SIZE");
}
BENCHMARK(BM_StreamedScrapeSmallRing)
    ->Arg(1)
    ->Arg(10000)
    ->Arg(100000)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

void BM_LegacyScrape(benchmark::State& state)
{
    Scrape(state, "/legacy/metrics");
}
BENCHMARK(BM_LegacyScrape)->Arg(1)->Arg(100000)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace
