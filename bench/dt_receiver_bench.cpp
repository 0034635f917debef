// Reassembly in process: records of 16 KiB and 1 MiB from 8 KiB fragments
// against a memcpy of their payload, one-fragment records a second, heap
// allocations per record in steady state, and a clean-up pass over 10,000
// pending collections (it holds the collections lock); on loopback, batches
// of one-fragment records sent with sendto into the UDP receive context
// against a bare recvfrom loop over the same datagrams; the time from a
// finished record entering the worker queue to its callback on the worker,
// at a steady rate and in bursts.
#include <benchmark/benchmark.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "allocation_counter.h"
#include "common/free_port.h"
#include "common/zur_log.h"
#include "common/zur_timestamp.h"
#include "fabprobe/dt_fragment_builder.h"
#include "fabprobe/dt_receiver/dt_defragmenter.h"
#include "fabprobe/dt_receiver/dt_fragments_collection.h"
#include "fabprobe/dt_receiver/fabprobe_dt_receiver.h"

// The host tool's typed lookups: switches from the environment (the
// latency benchmark switches the receiver on), numbers at their defaults.
bool get_bool_from_env(const char* name, bool default_value)
{
    const char* value = getenv(name);
    if (!value || !*value) return default_value;
    return value[0] == '1' || value[0] == 't' || value[0] == 'y';
}
int get_int_from_env(const char*, int default_value)
{
    return default_value;
}

namespace {

using dt_test::Bytes;

struct Delivered {
    size_t records = 0;
    zur_dt_defragment_ctx_t* ctx = nullptr;
};

bool Take(void* user, zur_dt_message_context_t* record, unsigned long, void*)
{
    auto* d = static_cast<Delivered*>(user);
    ++d->records;
    zur_dt_defragment_free_msg_ctx(d->ctx, record);
    return true;
}

// Fragments of `rotation` records of `size` bytes, each with its own hash.
std::vector<std::vector<Bytes>> Records(size_t size, size_t fragment, size_t rotation)
{
    std::vector<std::vector<Bytes>> out;
    for (size_t i = 0; i < rotation; ++i) {
        dt_test::Message m;
        m.hash = 0x10000u + static_cast<uint32_t>(i);
        m.payload = dt_test::Pattern(size, static_cast<uint8_t>(i));
        m.first_share = std::min(size, fragment);
        m.fragment_payload = fragment;
        out.push_back(dt_test::Fragments(m));
    }
    return out;
}

struct Context {
    Delivered delivered;
    Context()
    {
        zur_set_log_func(nullptr, ZUR_LOG_LEVEL_ERROR);
        delivered.ctx = zur_dt_defragment_init(&Take, &delivered, true);
    }
    ~Context() { zur_dt_defragment_destroy(delivered.ctx); }
};

void BM_Reassemble(benchmark::State& state)
{
    const size_t size = static_cast<size_t>(state.range(0));
    const auto records = Records(size, 8192, 16);
    Context c;
    size_t n = 0;
    for (auto _ : state) {
        const auto& fragments = records[n++ % records.size()];
        for (const Bytes& f : fragments)
            zur_dt_defragment_parse_fragment_bounded(c.delivered.ctx, f.data(), f.size(),
                                                     zur_take_timestamp());
    }
    if (c.delivered.records != n) state.SkipWithError("a record was not delivered");
    state.SetBytesProcessed(static_cast<int64_t>(n * size));
    state.SetItemsProcessed(static_cast<int64_t>(n));
}
BENCHMARK(BM_Reassemble)->Arg(16384)->Arg(1048576);

// The limit: one copy of the payload, fragment by fragment.
void BM_MemcpyPayload(benchmark::State& state)
{
    const size_t size = static_cast<size_t>(state.range(0));
    const Bytes payload = dt_test::Pattern(size);
    std::vector<uint8_t> into(size);
    for (auto _ : state) {
        for (size_t at = 0; at < size; at += 8192)
            memcpy(into.data() + at, payload.data() + at, std::min<size_t>(8192, size - at));
        benchmark::DoNotOptimize(into.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * size));
}
BENCHMARK(BM_MemcpyPayload)->Arg(16384)->Arg(1048576);

// One-fragment records of 200 bytes: fragments a second.
void BM_SmallFragments(benchmark::State& state)
{
    const auto records = Records(200, 8192, 64);
    Context c;
    size_t n = 0;
    for (auto _ : state) {
        const Bytes& f = records[n++ % records.size()][0];
        zur_dt_defragment_parse_fragment_bounded(c.delivered.ctx, f.data(), f.size(), zur_take_timestamp());
    }
    state.SetItemsProcessed(static_cast<int64_t>(n));
}
BENCHMARK(BM_SmallFragments);

// Heap allocations per record once the pools are warm.
void BM_AllocationsPerRecord(benchmark::State& state)
{
    const size_t size = static_cast<size_t>(state.range(0));
    const auto records = Records(size, 8192, 16);
    Context c;
    for (const auto& fragments : records)
        for (const Bytes& f : fragments)
            zur_dt_defragment_parse_fragment_bounded(c.delivered.ctx, f.data(), f.size(),
                                                     zur_take_timestamp());
    size_t n = 0;
    const uint64_t before = g_allocations.load();
    for (auto _ : state) {
        const auto& fragments = records[n++ % records.size()];
        for (const Bytes& f : fragments)
            zur_dt_defragment_parse_fragment_bounded(c.delivered.ctx, f.data(), f.size(),
                                                     zur_take_timestamp());
    }
    state.counters["allocations_per_record"] =
        static_cast<double>(g_allocations.load() - before) / static_cast<double>(n ? n : 1);
}
BENCHMARK(BM_AllocationsPerRecord)->Arg(1024)->Arg(16384)->Arg(65536);

// A pass over 10,000 collections waiting for their second fragment.
void BM_CleanupPass(benchmark::State& state)
{
    Context c;
    for (uint32_t i = 0; i < 10000; ++i) {
        dt_test::Message m;
        m.node_guid = 0x100 + i / 64;
        m.hash = 0x900000u + i;
        m.payload = dt_test::Pattern(300);
        m.first_share = 100;
        m.fragment_payload = 100;
        const Bytes first = dt_test::Fragments(m)[0];
        zur_dt_defragment_parse_fragment_bounded(c.delivered.ctx, first.data(), first.size(),
                                                 zur_take_timestamp());
    }
    auto& mapper = reinterpret_cast<dt::Defragmenter*>(c.delivered.ctx)->mapper();
    for (auto _ : state)
        mapper.cleanupStaleCollections(mapper.staleTimeoutUsec());
    if (c.delivered.records != 0) state.SkipWithError("a partial record was delivered");
}
BENCHMARK(BM_CleanupPass)->Unit(benchmark::kMillisecond);

// A UDP socket bound to a free loopback port.
int BoundLoopbackUdp(uint16_t& port)
{
    const int fd = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    socklen_t len = sizeof a;
    getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    port = ntohs(a.sin_port);
    return fd;
}

constexpr size_t kBatch = 64;

// Sends a batch of datagrams to `port` and waits until `count` has grown by it.
bool SendBatch(int fd, uint16_t port, const std::vector<std::vector<Bytes>>& records, size_t& next,
               std::atomic<size_t>& count)
{
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(port);
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const size_t target = count.load() + kBatch;
    for (size_t i = 0; i < kBatch; ++i) {
        const Bytes& f = records[next++ % records.size()][0];
        sendto(fd, f.data(), f.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
    }
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (count.load() < target)
        if (std::chrono::steady_clock::now() > deadline) return false;
    return true;
}

struct Counted {
    std::atomic<size_t> count{0};
    static bool Take(void* user, zur_dt_message_context_t* record, unsigned long, void* owner)
    {
        zur_dt_receiver_deallocate_msg_ctx(nullptr, record, owner);
        static_cast<Counted*>(user)->count.fetch_add(1, std::memory_order_relaxed);
        return true;
    }
};

void BM_UdpIntoReceiver(benchmark::State& state)
{
    zur_set_log_func(nullptr, ZUR_LOG_LEVEL_ERROR);
    const uint16_t port = zur::test::FreeLoopbackPort();
    setenv("ZUR_DT_XMIT_MODE", "UDP", 1);
    setenv("ZUR_DT_UDP_RECEIVER_PORT", std::to_string(port).c_str(), 1);
    setenv("ZUR_DT_RECEIVER_TIMEOUT_SEC", "3600", 1);
    Counted counted;
    dt::DTReceivers* context = zur_dt_receiver_context_init(nullptr, 1, 1, 1, &Counted::Take, &counted);
    if (!context) {
        state.SkipWithError("no receive context");
        return;
    }
    std::thread run([context] { zur_dt_receiver_run_infinitely(context); });
    const auto records = Records(200, 8192, 64);
    const int fd = socket(AF_INET, SOCK_DGRAM, 0);
    size_t next = 0;
    // The receive thread is up once a batch arrives.
    while (!SendBatch(fd, port, records, next, counted.count)) {
    }
    for (auto _ : state)
        if (!SendBatch(fd, port, records, next, counted.count)) state.SkipWithError("datagrams lost");
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * kBatch));
    close(fd);
    zur_dt_receiver_stop(context);
    run.join();
    zur_dt_receiver_context_destroy(context);
}
BENCHMARK(BM_UdpIntoReceiver)->UseRealTime();

// The limit: the same datagrams taken by a bare recvfrom loop.
void BM_UdpBareRecvfrom(benchmark::State& state)
{
    uint16_t port = 0;
    const int rx = BoundLoopbackUdp(port);
    std::atomic<size_t> count{0};
    std::atomic<bool> running{true};
    std::thread loop([&] {
        timeval tv{0, 100000};
        setsockopt(rx, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
        uint8_t buffer[9000];
        while (running.load())
            if (recvfrom(rx, buffer, sizeof buffer, 0, nullptr, nullptr) > 0)
                count.fetch_add(1, std::memory_order_relaxed);
    });
    const auto records = Records(200, 8192, 64);
    const int fd = socket(AF_INET, SOCK_DGRAM, 0);
    size_t next = 0;
    for (auto _ : state)
        if (!SendBatch(fd, port, records, next, count)) state.SkipWithError("datagrams lost");
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * kBatch));
    running = false;
    loop.join();
    close(fd);
    close(rx);
}
BENCHMARK(BM_UdpBareRecvfrom)->UseRealTime();

// Queue-to-callback latency: records go in through the transports'
// delivery callback, the callback of kind 1 on "fpb_dt_worker" notes when
// it ran. The records are ours (no receive context runs, so the worker
// frees none); each carries its sequence number as its buffer.
struct LatencyProbe {
    std::vector<int64_t> enqueued_ns;
    std::vector<int64_t> latency_ns;
    std::atomic<size_t> called{0};
    std::vector<uint64_t> seqs;
    std::vector<zur_dt_message_context_t> records;
};
LatencyProbe* g_probe = nullptr;

int64_t NowNs()
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

bool NoteLatency(uint64_t, uint16_t, const uint8_t*, uint64_t, uint32_t, const void* buffer)
{
    const int64_t now = NowNs();
    uint64_t seq;
    memcpy(&seq, buffer, sizeof seq);
    g_probe->latency_ns[seq] = now - g_probe->enqueued_ns[seq];
    g_probe->called.fetch_add(1, std::memory_order_release);
    return true;
}

dt::Receiver& LatencyReceiver()
{
    static dt::Receiver& receiver = []() -> dt::Receiver& {
        zur_set_log_func(nullptr, ZUR_LOG_LEVEL_ERROR);
        setenv("ZUR_EXPORT_API_RUN_DT_RECEIVER", "1", 1);
        dt::Receiver& r = dt::Receiver::getInstance();
        r.registerDataCallbackFunction(dt::MSG_TYPE_PORT_COUNTERS, &NoteLatency);
        return r;
    }();
    return receiver;
}

// Busy until `deadline_ns`: pacing, not synchronisation.
void SpinUntil(int64_t deadline_ns)
{
    while (NowNs() < deadline_ns)
        std::this_thread::yield();
}

bool WaitCalled(size_t target)
{
    const int64_t deadline = NowNs() + 10'000'000'000;
    while (g_probe->called.load(std::memory_order_acquire) < target)
        if (NowNs() > deadline) return false;
    return true;
}

double PercentileUs(std::vector<int64_t> values, double fraction)
{
    if (values.empty()) return 0;
    const size_t at = std::min(values.size() - 1, static_cast<size_t>(fraction * double(values.size())));
    std::nth_element(values.begin(), values.begin() + static_cast<std::ptrdiff_t>(at), values.end());
    return double(values[at]) / 1000.0;
}

// Each iteration pushes a burst of `burst` records back to back, `gap_us`
// after the previous burst began (on schedule, whether or not the worker has
// caught up). A burst of 1 every 1000 us is a steady 1,000 records a second.
void BM_QueueToCallbackLatency(benchmark::State& state)
{
    const size_t burst = static_cast<size_t>(state.range(0));
    const int64_t gap_ns = state.range(1) * 1000;
    dt::Receiver& receiver = LatencyReceiver();
    if (!receiver.enabled()) {
        state.SkipWithError("the receiver is not switched on");
        return;
    }
    const size_t total = burst * static_cast<size_t>(state.max_iterations);
    auto owned = std::make_unique<LatencyProbe>();
    LatencyProbe& probe = *owned;
    probe.enqueued_ns.assign(total, 0);
    probe.latency_ns.assign(total, 0);
    std::vector<uint64_t>& seqs = probe.seqs;
    std::vector<zur_dt_message_context_t>& records = probe.records;
    seqs.resize(total);
    records.resize(total);
    g_probe = &probe;
    const uint64_t ts = zur_take_timestamp();
    for (size_t i = 0; i < total; ++i) {
        seqs[i] = i;
        zur_dt_message_context_t& r = records[i];
        r = {};
        r.node_guid = 0x1000 + i % 16;
        r.port_num = static_cast<uint16_t>(1 + i % 64);
        r.ts = ts;
        r.type = DT_MSG_TYPE_DATA;
        r.user_defined1 = dt::MSG_TYPE_PORT_COUNTERS;
        r.buffer_size = sizeof(uint64_t);
        r.buffer = &seqs[i];
    }
    // The delivery call itself (the wake-up of a sleeping worker included),
    // to tell the producer's share of a late callback.
    std::vector<int64_t> push_ns(total, 0);
    size_t next = 0;
    int64_t due = NowNs();
    for (auto _ : state) {
        SpinUntil(due);
        for (size_t i = 0; i < burst; ++i, ++next) {
            const int64_t before = NowNs();
            probe.enqueued_ns[next] = before;
            if (!dt::Receiver::onMsgCtxClb(&receiver, &records[next], 0, nullptr)) {
                state.SkipWithError("a record was refused");
                break;
            }
            push_ns[next] = NowNs() - before;
        }
        due += gap_ns;
    }
    // Late callbacks count in full; the schedule never waits for them.
    if (!WaitCalled(next)) {
        // The worker may still reach these records: leave them to it.
        state.SkipWithError("a callback did not run");
        owned.release();
        return;
    }
    g_probe = nullptr;
    probe.latency_ns.resize(next);
    state.counters["p50_us"] = PercentileUs(probe.latency_ns, 0.50);
    state.counters["p99_us"] = PercentileUs(probe.latency_ns, 0.99);
    state.counters["max_us"] = PercentileUs(probe.latency_ns, 1.0);
    push_ns.resize(next);
    state.counters["push_p99_us"] = PercentileUs(push_ns, 0.99);
    state.SetItemsProcessed(static_cast<int64_t>(next));
}
// Steady 1,000 and 10,000 records a second; bursts of 1,000 records after
// 50 ms of quiet.
BENCHMARK(BM_QueueToCallbackLatency)
    ->ArgNames({"burst", "gap_us"})
    ->Args({1, 1000})
    ->Iterations(3000)
    ->UseRealTime();
BENCHMARK(BM_QueueToCallbackLatency)
    ->ArgNames({"burst", "gap_us"})
    ->Args({1, 100})
    ->Iterations(20000)
    ->UseRealTime();
BENCHMARK(BM_QueueToCallbackLatency)
    ->ArgNames({"burst", "gap_us"})
    ->Args({1000, 50000})
    ->Iterations(40)
    ->UseRealTime();

} // namespace
