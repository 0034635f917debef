// The peer link's hot path over UCX on loopback, against the fake
// aggregator in a process of its own: a page announced (lock raised,
// DATA_READY) until its DATA_RETRIEVED comes back and the event handler
// runs, against a 24-byte tagged ping-pong through the same communicator
// and transports; and the cost of registering a 1 MiB page for RDMA.

#include <benchmark/benchmark.h>

#include <ev.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <future>
#include <string>

#include "common/zur_env.h"
#include "common/zur_log.h"
#include "transport/zur_communicator.h"
#include "transport/zur_tcp_transport.h"
#include "transport/zur_ucp_page_registry.h"
#include "transport/zur_ucp_transport.h"

namespace {

// Keeps one connection to a peer process open and measures round trips over it by counting
// replies. Open() creates the communicator, registers a page and two handlers, then starts the
// peer and turns the event loop until it is connected. A benchmark notes a counter, sends, and
// calls RunUntil(), which drives the loop on the calling thread until the handler has moved that
// counter. TheLink() shares a single instance between the two round-trip benchmarks, whereas page
// registration uses a transport of its own.
struct Link {
    struct ev_loop* loop = ev_loop_new(EVFLAG_AUTO);
    zur_client_id_t id{};
    zur_communicator_t* communicator = nullptr;
    zur_data_page_t* page = nullptr;
    std::atomic<int> released{0};
    std::atomic<int> pongs{0};
    std::future<void> peer;

    bool Open()
    {
        zur_env_write_lock();
        setenv("UCX_NET_DEVICES", "lo", 1);
        zur_env_write_unlock();
        // The probe binds port 0 to learn a free port number and releases it for the communicator.
        // Another process may take the port in between, hence up to five attempts, each with a new
        // number.
        for (int attempt = 0; attempt < 5 && !communicator; ++attempt) {
            zur_tcp_transport_t* probe = zur_create_tcp_transport(0, 0, nullptr, nullptr);
            const uint16_t port = zur_tcp_transport_local_port(probe);
            zur_destroy_tcp_transport(probe);
            communicator = zur_create_communicator(&id, port, 0, nullptr, nullptr, loop, false);
        }
        if (!communicator) return false;
        zur_page_allocation_t allocation{};
        page = zur_create_data_page(0, 64 * 1024, &allocation);
        zur_communicator_register_data_page(communicator, page);
        zur_communicator_set_event_handler(
            communicator, 0, [](const void*, void* user) { ++*static_cast<std::atomic<int>*>(user); },
            &released);
        zur_communicator_set_message_handler(
            communicator, ZUR_MESSAGE_PONG,
            [](const zur_message_t*, void* user) {
                ++*static_cast<std::atomic<int>*>(user);
                return 0;
            },
            &pongs);
        zur_start_communicator(communicator, loop);
        const std::string command = "UCX_NET_DEVICES=lo " + std::string(ZUR_BENCH_FAKES_DIR) +
                                    "/aggregator " + std::to_string(zur_communicator_tcp_port(communicator)) +
                                    " pages 1 serve > /dev/null";
        // std::system() blocks until the peer exits, so it runs on its own thread. The command is
        // captured by value because Open() returns while that thread may still need it.
        peer = std::async(std::launch::async, [command] { (void)std::system(command.c_str()); });
        return RunUntil([&] { return zur_communicator_is_connected(communicator); });
    }
    // Spins without sleeping and gives up after 50 million passes, a bound in passes and not in
    // time. The final done() decides the result, so a condition met on the last pass still counts.
    template <typename Done> bool RunUntil(Done done)
    {
        for (long i = 0; i < 50000000 && !done(); ++i)
            ev_run(loop, EVRUN_NOWAIT);
        return done();
    }
    // The order matters: disconnecting comes before the wait, which lasts until the peer process
    // has exited. The page goes after the communicator it is registered with, and the loop goes
    // last because the communicator was started on it.
    ~Link()
    {
        zur_disconnect_client(communicator, true);
        if (peer.valid()) peer.wait();
        zur_destroy_communicator(communicator);
        if (page) zur_destroy_data_page(page);
        ev_loop_destroy(loop);
    }
};

// Opened on first use and kept until the process ends; the destructor runs only if Open() fails. A
// failure is remembered as null and not retried, so both benchmarks skip.
Link* TheLink()
{
    static Link* link = [] {
        zur_set_log_level(ZUR_LOG_LEVEL_ERROR);
        auto* l = new Link;
        if (!l->Open()) {
            delete l;
            return static_cast<Link*>(nullptr);
        }
        return l;
    }();
    return link;
}

void BM_PageAnnounceRoundTrip(benchmark::State& state)
{
    Link* link = TheLink();
    if (!link) {
        state.SkipWithError("no UCX link to the fake aggregator");
        return;
    }
    for (auto _ : state) {
        // Read before sending, or a quick reply could be counted already and the wait would miss
        // it. If it is 7 here, the wait ends once the handler has made it 8.
        const int before = link->released.load();
        zur_data_page_lock_raise(link->page);
        zur_communicator_send_data_page(link->communicator, link->page);
        if (!link->RunUntil([&] { return link->released.load() != before; })) {
            state.SkipWithError("no DATA_RETRIEVED");
            return;
        }
    }
}
BENCHMARK(BM_PageAnnounceRoundTrip)->UseRealTime();

void BM_TaggedPingPong24(benchmark::State& state)
{
    Link* link = TheLink();
    if (!link) {
        state.SkipWithError("no UCX link to the fake aggregator");
        return;
    }
    for (auto _ : state) {
        const int before = link->pongs.load();
        zur_communicator_send_message(link->communicator, zur_message_header_only(ZUR_MESSAGE_PING, 1));
        if (!link->RunUntil([&] { return link->pongs.load() != before; })) {
            state.SkipWithError("no PONG");
            return;
        }
    }
}
BENCHMARK(BM_TaggedPingPong24)->UseRealTime();

void BM_RegisterPage1MiB(benchmark::State& state)
{
    zur_env_write_lock();
    // UCX takes its settings from the environment when a context is created, so this has to
    // precede the transport.
    setenv("UCX_NET_DEVICES", "lo", 1);
    zur_env_write_unlock();
    zur_ucp_transport_t* transport = zur_create_ucp_transport(1, 0, nullptr, nullptr);
    if (!transport) {
        state.SkipWithError("no UCP context");
        return;
    }
    zur_page_allocation_t allocation{};
    zur_data_page_t* page = zur_create_data_page(0, 1024 * 1024, &allocation);
    for (auto _ : state) {
        zur_remote_page_t* remote = zur_create_remote_page(zur_ucp_transport_context(transport), page);
        benchmark::DoNotOptimize(remote);
        // Only registration is timed; the release is needed in each round but stays off the clock.
        state.PauseTiming();
        zur_destroy_remote_page(remote, zur_ucp_transport_context(transport));
        state.ResumeTiming();
    }
    zur_destroy_data_page(page);
    zur_destroy_ucp_transport(transport);
}
BENCHMARK(BM_RegisterPage1MiB);

} // namespace
