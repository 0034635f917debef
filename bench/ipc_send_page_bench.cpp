// Local IPC: the SEND_PAGE round trip between a producer's client and the
// IPC manager (serving on a loop thread), against a bare 320-byte unix
// datagram ping-pong between the same two threads; and the hand-over of a
// full 1 MiB page against memcpy of its filled bytes.

#include <benchmark/benchmark.h>

#include <ev.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "common/zur_log.h"
#include "context/zur_ipc_provider_manager.h"
#include "counters/zur_ipc_provider_client.h"
#include "data/zur_data_page.h"

namespace {

// Times the sending of data pages from an IPC client to a manager that runs on an event loop in a
// second thread, and sets a bare datagram echo and a plain memcpy beside it. Harness builds the
// manager, the loop thread, the client and one page, and its destructor takes them down again. The
// two page benchmarks differ only in page size and filled bytes. Log messages go to a function
// that drops them, so they do not mix with the results.
void Quiet(int, const char*, ...) {}

struct Harness {
    explicit Harness(uint32_t page_size)
    {
        zur_set_log_func(Quiet, ZUR_LOG_LEVEL_ERROR);
        // mkdtemp replaces the X characters in place, so this must be a writable array and not a
        // pointer to a literal.
        char pattern[] = "/tmp/ipc_bench_XXXXXX";
        folder = mkdtemp(pattern);
        loop = ev_loop_new(EVFLAG_AUTO);
        manager = zur_ipc_provider_manager_create(nullptr, (folder + "/zur_ipc_mngr_sock").c_str(), loop);
        // Other threads may not call ev_break on a running loop. They signal this watcher instead,
        // and its callback ends ev_run from the loop's own thread.
        ev_async_init(&stop, [](struct ev_loop* l, ev_async*, int) { ev_break(l, EVBREAK_ALL); });
        ev_async_start(loop, &stop);
        // The manager and the stop watcher are set up before this point, because from here until
        // the join the loop belongs to this thread.
        thread = std::thread([this] { ev_run(loop, 0); });
        // The client gets the same socket path as the manager, and the process id keeps the third
        // argument distinct between processes running at once.
        zur_ipc_provider_config_t* config = zur_ipc_provider_client_create_config(
            (folder + "/zur_ipc_mngr_sock").c_str(), (folder + "/zur_ipc_cli_b").c_str(),
            ("zur_ipc_bench_" + std::to_string(getpid())).c_str(), page_size, 0, 2, 2000000, 1, 0, "src",
            "tag");
        client = zur_ipc_provider_client_create(config, nullptr, 0);
        zur_ipc_provider_client_attach(client);
        zur_page_allocation_t heap{};
        page = zur_create_data_page(0, page_size, &heap);
    }
    ~Harness()
    {
        // Detaches while the loop is still running. The thread is joined before the manager and
        // the loop are destroyed, since it uses both until ev_run returns.
        zur_ipc_provider_client_detach(client);
        zur_destroy_data_page(page);
        ev_async_send(loop, &stop);
        thread.join();
        zur_ipc_provider_manager_destroy(manager);
        ev_loop_destroy(loop);
        std::filesystem::remove_all(folder);
    }
    std::string folder;
    struct ev_loop* loop;
    ev_async stop{};
    std::thread thread;
    zur_ipc_provider_manager_t* manager;
    zur_ipc_provider_client_t* client;
    zur_data_page_t* page;
};

void BM_SendPageRoundTrip(benchmark::State& state)
{
    Harness h(8192);
    h.page->filled_bytes = ZUR_DATA_PAGE_HEADER_SIZE + 64;
    for (auto _ : state)
        if (!zur_ipc_provider_client_send_data_page(&h.client, h.page)) state.SkipWithError("send failed");
}
BENCHMARK(BM_SendPageRoundTrip);

void BM_BareDatagramPingPong(benchmark::State& state)
{
    char pattern[] = "/tmp/ipc_bench_XXXXXX";
    const std::string folder = mkdtemp(pattern);
    // The client needs a bound path too, as the echo thread replies to the sender's address. The
    // addresses start zeroed and strncpy leaves the last byte alone, so the path stays terminated.
    auto bound = [](const std::string& path, sockaddr_un* address) {
        const int fd = socket(AF_UNIX, SOCK_DGRAM, 0);
        address->sun_family = AF_UNIX;
        std::strncpy(address->sun_path, path.c_str(), sizeof(address->sun_path) - 1);
        bind(fd, reinterpret_cast<sockaddr*>(address), sizeof(*address));
        return fd;
    };
    sockaddr_un server{}, client{};
    const int s = bound(folder + "/s", &server);
    const int c = bound(folder + "/c", &client);
    std::thread echo([&] {
        char buffer[320];
        sockaddr_un from{};
        for (;;) {
            // recvfrom overwrites the length with the real address size, so it is set again for
            // each datagram.
            socklen_t length = sizeof(from);
            const ssize_t n =
                recvfrom(s, buffer, sizeof(buffer), 0, reinterpret_cast<sockaddr*>(&from), &length);
            if (n != 320) return;
            sendto(s, buffer, 320, 0, reinterpret_cast<sockaddr*>(&from), length);
        }
    });
    char message[320] = {};
    for (auto _ : state) {
        sendto(c, message, 320, 0, reinterpret_cast<sockaddr*>(&server), sizeof(server));
        recv(c, message, 320, 0);
    }
    // A datagram of any size other than 320 ends the echo thread, so one byte is the stop signal.
    // The join comes before the sockets are closed.
    sendto(c, message, 1, 0, reinterpret_cast<sockaddr*>(&server), sizeof(server));
    echo.join();
    close(s);
    close(c);
    std::filesystem::remove_all(folder);
}
BENCHMARK(BM_BareDatagramPingPong);

void BM_HandOverFullMiBPage(benchmark::State& state)
{
    Harness h(1 << 20);
    h.page->filled_bytes = 1 << 20;
    for (auto _ : state)
        if (!zur_ipc_provider_client_send_data_page(&h.client, h.page)) state.SkipWithError("send failed");
    state.SetBytesProcessed(state.iterations() * ((1 << 20) - ZUR_DATA_PAGE_HEADER_SIZE));
}
BENCHMARK(BM_HandOverFullMiBPage);

void BM_MemcpyFilledMiB(benchmark::State& state)
{
    // Both vectors are written when constructed, so their memory is already in place when timing
    // starts.
    std::vector<char> from((1 << 20), 1), to((1 << 20));
    for (auto _ : state) {
        std::memcpy(to.data(), from.data(), (1 << 20) - ZUR_DATA_PAGE_HEADER_SIZE);
        benchmark::DoNotOptimize(to.data());
    }
    state.SetBytesProcessed(state.iterations() * ((1 << 20) - ZUR_DATA_PAGE_HEADER_SIZE));
}
BENCHMARK(BM_MemcpyFilledMiB);

} // namespace
