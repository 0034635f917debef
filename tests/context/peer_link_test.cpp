// A collector context that is not standalone, driven by the fake aggregator
// over TCP and UCX on loopback: commands and their answers, the schema, and
// the aggregator's SHUTDOWN ending zur_context_start (stop-with-yrn).

#include <gtest/gtest.h>

#include <ev.h>

#include <atomic>
#include <cstring>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <thread>
#include <future>
#include <string>
#include <vector>

#include "common/captured_log.h"
#include "common/run_command.h"
#include "common/zur_env.h"
#include "common/zur_log.h"
#include "common/zur_platform_root.h"
#include "context/zur_context_api.h"
#include "context/zur_context_services.h"
#include "context/zur_context_state.h"
#include "context/zur_ipc_manager_state.h"
#include "context/zur_options_api.h"
#include "counters/zur_ipc_provider_client.h"
#include "data/two_type_schema.h"
#include "data/zur_schema_json.h"
#include "transport/zur_tcp_transport.h"
#include "transport/zur_ucx_device_select.h"

namespace {

// Opens a transport without naming a port, reads back the one it was given and closes it again.
// Another process may take the port before the context binds it, which is why Create tries more
// than once.
uint16_t FreePort()
{
    zur_tcp_transport_t* probe = zur_create_tcp_transport(0, 0, nullptr, nullptr);
    const uint16_t port = zur_tcp_transport_local_port(probe);
    zur_destroy_tcp_transport(probe);
    return port;
}

// Owns the options, the context and a temporary folder. A test calls Create first, then Run, which
// needs the port and the loop that Create has set up.
class PeerLinkTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Setting a variable while another thread reads the environment is undefined in C, so
        // changes are made under the shared environment lock.
        zur_env_write_lock();
        // Keeps UCX on the loopback interface, whatever network devices the machine has.
        setenv("UCX_NET_DEVICES", "lo", 1);
        setenv("UCX_WARN_UNUSED_ENV_VARS", "n", 1);
        zur_env_write_unlock();
        // mkdtemp writes the chosen name over the six X characters, so it needs a writable string,
        // and folder_ is assigned only after it succeeds.
        std::string pattern = ::testing::TempDir() + "/peer_link_XXXXXX";
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        folder_ = pattern;
    }
    void TearDown() override
    {
        // The context was created from the options, so it is destroyed before they are released. A
        // test that destroys the context itself sets context_ to null, so that it is not destroyed
        // twice.
        zur_destroy_context(context_);
        zur_release_options(options_);
        std::filesystem::remove_all(folder_);
    }
    bool Create(const std::vector<std::string>& extra = {})
    {
        // Makes up to five attempts, each with a new port, until a context exists. Refused options
        // end the attempts at once, because another port would not change them.
        for (int attempt = 0; attempt < 5 && !context_; ++attempt) {
            port_ = FreePort();
            std::vector<std::string> args = {"zur_collector",
                                             "--port",
                                             std::to_string(port_),
                                             "--update",
                                             "100",
                                             "--stats",
                                             "0",
                                             "--stop-with-yrn",
                                             "--runtime-configuration-folder",
                                             folder_ + "/runtime"};
            // The caller's options follow the common ones.
            args.insert(args.end(), extra.begin(), extra.end());
            std::vector<char*> argv;
            for (auto& arg : args)
                argv.push_back(arg.data());
            argv.push_back(nullptr);
            // Drops the options of a failed attempt, or those of an earlier context when a test
            // calls Create again after destroying the first.
            zur_release_options(options_);
            options_ = zur_get_options(static_cast<int>(args.size()), argv.data());
            if (!options_) return false;
            context_ = zur_create_context(options_, nullptr);
        }
        return context_ != nullptr;
    }
    // Runs the context's loop while the fake aggregator plays `steps`; the
    // loop must end by the aggregator's SHUTDOWN.
    std::string Run(const std::vector<std::string>& steps, bool* loop_ended_by_peer,
                    const std::string& environment = "")
    {
        // The command goes through a shell: the assignments in front apply to the fake aggregator
        // alone, and each step is put in single quotes, so a step must not contain one itself.
        std::string command = environment + " UCX_NET_DEVICES=lo UCX_WARN_UNUSED_ENV_VARS=n " +
                              std::string(ZUR_TEST_BUILD_DIR) + "/tests/fakes/aggregator " +
                              std::to_string(port_);
        for (const std::string& step : steps)
            command += " '" + step + "'";
        // The peer needs a thread of its own because zur_context_start keeps this one busy. The
        // command is captured by copy.
        auto peer = std::async(std::launch::async, [command] { return zur::test::RunCommand(command); });
        // A guard, so a broken peer cannot hang the test.
        ev_timer guard;
        // Fires once after 40 seconds, as the repeat interval is zero.
        ev_timer_init(
            &guard,
            [](struct ev_loop* loop, ev_timer* w, int) {
                *static_cast<bool*>(w->data) = true;
                // Sets the flag and leaves the loop, so a run that timed out can be told from one
                // that the peer ended.
                ev_break(loop, EVBREAK_ALL);
            },
            40.0, 0.0);
        bool timed_out = false;
        guard.data = &timed_out;
        ev_timer_start(context_->loop, &guard);
        zur_context_start(context_);
        // The timer lives on this stack frame while the loop lives on with the context, so it has
        // to be taken out before the function returns.
        ev_timer_stop(context_->loop, &guard);
        *loop_ended_by_peer = !timed_out;
        // Waits for the peer process to finish and hands back what it printed.
        return peer.get();
    }

    std::string folder_;
    uint16_t port_ = 0;
    zur_options_t* options_ = nullptr;
    zur_context_t* context_ = nullptr;
};

TEST_F(PeerLinkTest, CommandsSchemaAndShutdown)
{
    ASSERT_TRUE(Create());
    bool ended_by_peer = false;
    // Each command step carries a number that returns in its response, so the answers can be
    // matched to their requests; "pair" takes two numbered commands.
    const std::string output = Run({"command",
                                    "1",
                                    "\"Get_Configuration\"",
                                    "command",
                                    "2",
                                    "\"foo\"",
                                    "padded",
                                    "3",
                                    "\"get_configuration\"",
                                    "pair",
                                    "4",
                                    "{\"zur\":{\"update_period\":0.5}}",
                                    "5",
                                    "{\"zur\":{\"send_period\":2}}",
                                    "command",
                                    "6",
                                    "[1]",
                                    "command",
                                    "7",
                                    "{oops",
                                    "schema",
                                    "shutdown",
                                    "bye"},
                                   &ended_by_peer);
    EXPECT_TRUE(ended_by_peer);
    // Splits the output at line ends. A last line without one is kept too, because substr limits
    // the oversized length that npos produces.
    std::vector<std::string> lines;
    size_t start = 0;
    while (start < output.size()) {
        const size_t end = output.find('\n', start);
        lines.push_back(output.substr(start, end - start));
        start = end == std::string::npos ? output.size() : end + 1;
    }
    // This must stop the test when it fails, since the checks below index the lines directly. The
    // response to command n is found at lines[n + 1].
    ASSERT_EQ(lines.size(), 12u) << output;
    EXPECT_EQ(lines[0].rfind("handshake ", 0), 0u);
    // The 100 milliseconds passed by Create are reported as 0.1 seconds. The command was sent as
    // "Get_Configuration", so its case does not matter.
    EXPECT_EQ(lines[2].rfind("response 1 {\"zur\":{\"update_period\":0.1", 0), 0u) << lines[2];
    EXPECT_EQ(lines[3], "response 2 {\"foo\":\"unable to execute command\"}");
    EXPECT_EQ(lines[4], "response 3 internal error");
    EXPECT_EQ(lines[5].rfind("response 4 {\"zur\":{\"update_period\":\"accepted\"}", 0), 0u) << lines[5];
    EXPECT_EQ(lines[6].rfind("response 5 {\"zur\":{\"send_period\":\"accepted\"}", 0), 0u) << lines[6];
    // "[1]" is valid JSON but not an object, whereas "{oops" cannot be decoded at all; the two get
    // different answers.
    EXPECT_EQ(lines[7], "response 6 request is not JSON object");
    EXPECT_EQ(lines[8], "response 7 unable to decode JSON command payload");
    EXPECT_EQ(lines[9], "schema terminated");
    EXPECT_EQ(lines[10], "shutdown completed");
    EXPECT_EQ(lines[11], "closed 1");
    // Command 4 was not only accepted but also changed the running context from 0.1 to 0.5
    // seconds.
    EXPECT_DOUBLE_EQ(context_->update_period_sec, 0.5);
}

// --ucx-device-scan and its three options reach the communicator: the scan
// probes the configured candidate, the aggregator confirms it and the
// choice is cached at the given path. This machine has no RDMA port, so the
// probe-settings seam maps the candidate to UCX over TCP on loopback.
TEST_F(PeerLinkTest, TheDeviceScanOptionsConfigureTheScan)
{
    // The hook is process-wide and has to be in place before Create starts the scan; it is cleared
    // again after the run.
    zur::transport::SetProbeSettingsForTests(
        [](const zur_ucx_device_candidate_t&, std::string& devices, std::string& tls) {
            devices = "lo";
            tls = "tcp";
        });
    zur_platform_set_root(folder_.c_str()); // no adapters: the configured candidate alone
    // Installed before Create, so that messages logged while the context is being built are
    // counted too.
    zur::test::CapturedLog::install(ZUR_LOG_LEVEL_INFO);
    const std::string cache = folder_ + "/scan.ini";
    ASSERT_TRUE(Create({"--ucx-device-scan", "--ucx-device-candidates", "lo:1", "--ucx-device-probe-timeout-ms",
                        "3500", "--ucx-device-cache-path", cache}));
    bool ended_by_peer = false;
    const std::string output =
        Run({"probe", "ok", "expect-pages", "2", "shutdown", "bye"}, &ended_by_peer, "UCX_TLS=all");
    zur::transport::SetProbeSettingsForTests({});
    zur_platform_set_root(nullptr);
    // These variables would otherwise stay for later tests in the same process. The UCX_TLS=all
    // given to Run reached only the peer.
    zur_env_write_lock();
    unsetenv("UCX_TLS");
    unsetenv("UCX_IB_ROCE_REACHABILITY_MODE");
    zur_env_write_unlock();
    EXPECT_TRUE(ended_by_peer);
    EXPECT_NE(output.find("probe seq=1 index=65535 page_size=4096\nprobe page filled=720\n"), std::string::npos)
        << output;
    using zur::test::CapturedLog;
    // The message that names the option must appear exactly once, and the similar "requested"
    // message must not appear.
    EXPECT_EQ(CapturedLog::count("[comm] UCX device auto-selection enabled (--ucx-device-scan)"), 1u);
    EXPECT_EQ(CapturedLog::count_prefix("[comm] UCX device auto-selection requested"), 0u);
    // The 3500 is the value passed to Create, not the default of 4000, so the option really
    // arrived here.
    EXPECT_EQ(CapturedLog::count("[ucx-select] device scan enabled (1 candidates, probe timeout 3500 ms)"), 1u);
    EXPECT_EQ(CapturedLog::count("[ucx-select] probe seq=1 device=lo:1 attempt=1/1"), 1u);
    EXPECT_EQ(CapturedLog::count("[ucx-select] selected device lo:1 (after 1 probe(s))"), 1u);
    std::ifstream in(cache);
    std::string first, second;
    std::getline(in, first);
    std::getline(in, second);
    EXPECT_EQ(first + "\n" + second, "[ucx_device_selection]\ndevice=lo:1");
    // Takes the capture out of the log again, so later tests do not write to it.
    zur_set_log_func(nullptr, ZUR_LOG_LEVEL_INFO);
}

TEST_F(PeerLinkTest, DestructionReleasesAWorkerWaitingForTheLoop)
{
    ASSERT_TRUE(Create());
    // The loop never runs: the worker's posted call can only be run by the
    // destruction.
    {
        // The command is put straight into the queue, in place of one sent by an aggregator, under
        // the mutex that the worker also takes.
        std::lock_guard<std::mutex> lock(context_->cmd_queue_mutex);
        context_->cmd_queue.push_back(zur_pending_command{zur::json::Document::parse(R"({"providers":{}})"),
                                                          zur::json::Document::object(), 9});
    }
    context_->cmd_queue_cond.notify_one();
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    // An empty queue means that the worker has taken the command. The lock is released between
    // looks, or the worker could never get at the queue.
    for (;;) {
        {
            std::lock_guard<std::mutex> lock(context_->cmd_queue_mutex);
            if (context_->cmd_queue.empty()) break;
        }
        ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "the worker never took the command";
        std::this_thread::yield();
    }
    // The flag is shared with a detached thread. If the destruction hangs, the test returns while
    // that thread is still running, and a local variable would be gone by then.
    auto done = std::make_shared<std::atomic<bool>>(false);
    zur_context_t* context = context_;
    // The thread now owns the context; without this TearDown would destroy it a second time.
    context_ = nullptr;
    std::thread([context, done] {
        zur_destroy_context(context);
        done->store(true);
    }).detach();
    // Both waits use the same deadline, so together they take no more than about 20 seconds.
    while (!done->load() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::yield();
    ASSERT_TRUE(done->load()) << "destruction did not return";
}

TEST_F(PeerLinkTest, FedPagesAreAnnouncedReadAndReleased)
{
    ASSERT_TRUE(Create());
    zur_page_allocation_t allocation{};
    allocation.kind = ZUR_PAGE_ALLOCATION_HEAP;
    zur_page_manager_t* manager = zur_create_page_manager(2, 0, 8192, &allocation);
    ASSERT_NE(manager, nullptr);
    // Registered before any aggregator is there: announced when it asks.
    ASSERT_TRUE(zur_context_register_data_pages(context_, manager, "test"));
    // The second of this manager's pages. The meta-plug-in's pages hold 0 and 1, so the peer knows
    // this one as 2 + 1 = 3, which is the number in "ready 3" below.
    zur_data_page_t* page = manager->pages[1];
    std::strcpy(page->source_id, "src1");
    page->filled_bytes = 1000;
    bool fed = false;
    // Run keeps the main thread in the loop, so the page is fed from another one once the peer is
    // connected. The wait ends after 30 seconds, before the 40 second guard, so a missing
    // connection shows up as a failed check.
    std::thread feeder([&] {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (!zur_context_is_connected_to_yrn(context_) && std::chrono::steady_clock::now() < deadline)
            std::this_thread::yield();
        fed = zur_context_feed_consumers(context_, page);
    });
    bool ended_by_peer = false;
    // The counters meta-plug-in's two pages come first (indexes 0 and 1).
    const std::string output = Run({"pages", "4", "ready", "1", "shutdown", "bye"}, &ended_by_peer);
    // The thread writes the local variable fed, which may be read only after the join.
    feeder.join();
    EXPECT_TRUE(ended_by_peer);
    EXPECT_TRUE(fed);
    EXPECT_NE(output.find("page 2 size=56+K page_size=8192 announced=0\npage 3 size=56+K page_size=8192 "
                          "announced=0\nready 3\nshutdown completed\nclosed 1\n"),
              std::string::npos)
        << output;
    // A lock value of zero shows that the page was given back after the peer had read it.
    EXPECT_EQ(zur_data_page_lock_load(page), 0u);
    // The count is at least one full page, although only 1000 bytes were filled.
    EXPECT_GE(context_->statistics.counter_bytes_sent, 8192u);
    // The manager is taken out of the context before it is destroyed, so the context keeps no
    // pointer to freed pages.
    zur_context_unregister_data_pages(context_, manager);
    zur_destroy_page_manager(manager);
}

// A producer attached over local IPC while the aggregator is connected:
// its pages are announced as it attaches, it hands one page over and
// detaches; its pages stay registered until the collector ends.
TEST_F(PeerLinkTest, AProducerDetachesWhileThePeerIsConnected)
{
    // A record is three 64-bit words, so the first array holds three records and the second one;
    // these are the counts passed to the write calls.
    const uint64_t first[] = {0x0a0b0c0d01020304, 5, 6, 0x0a0b0c0d01020305, 7, 8, 0x0a0b0c0d01020306, 9, 10};
    const uint64_t second[] = {0x0a0b0c0d01020307, 11, 12};
    // The size is given explicitly because the numbers contain zero bytes, at which a C string
    // would end.
    const std::string records1(reinterpret_cast<const char*>(first), sizeof(first));
    const std::string records2(reinterpret_cast<const char*>(second), sizeof(second));
    struct Case {
        const char* name;
        bool unsent;           // records written after the hand-over, left for the detach
        bool peer_reads_first; // the peer reads the first page before the detach
        const char* lines;
        uint64_t bytes_sent;
    } cases[] = {
        // Nothing written after the hand-over: the detach sends nothing.
        {"nothing left", false, true, "ready 2\nfile\nshutdown completed\nclosed 1\n", 8192},
        // The peer holds the first page and the detach hands the second over:
        // every page is busy, yet the detach does not wait for one.
        {"records left", true, false, "file\nready 2\nready 3\nshutdown completed\nclosed 1\n", 16384},
    };
    // Each row builds and destroys its own context. Create only acts while context_ is null, which
    // the end of the loop body ensures.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string ipc = folder_ + "/ipc";
        ASSERT_TRUE(Create({"-X", "ipc-sockets-dir=" + ipc}));
        zur_type_system_t* types = zur_create_type_system();
        uint8_t index = 0;
        ASSERT_EQ(zur_type_system_add_schema_from_serialized_json(types, zur::test::kTwoTypeSchema, &index),
                  0);
        const std::string detached = folder_ + "/detached";
        // A file left from the previous row would let the peer's until-file step pass before this
        // row's detach.
        std::filesystem::remove(detached);
        bool attached = false, written = false, detached_ok = false;
        std::chrono::steady_clock::duration detach_time{};
        std::thread producer([&] {
            const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
            while (!zur_context_is_connected_to_yrn(context_) && std::chrono::steady_clock::now() < deadline)
                std::this_thread::yield();
            zur_ipc_provider_config_t* config = zur_ipc_provider_client_create_config(
                (ipc + "/zur_ipc_mngr_sock").c_str(), (ipc + "/zur_ipc_cli_peer").c_str(),
                ("zur_ipc_peer_" + std::to_string(getpid())).c_str(), 8192, 64, 2, 3000000, 1, 0, "peer_src",
                "peer_tag");
            // The client is given the type system created above, which is destroyed only after the
            // producer thread has been joined.
            zur_ipc_provider_client_t* client = zur_ipc_provider_client_create(config, types, 0);
            attached = client && zur_ipc_provider_client_attach(client);
            zur_source_t source{};
            std::strcpy(source.id, "peer_src");
            std::strcpy(source.tag, "peer_tag");
            // Writes the three records and hands the page over, so records written afterwards land
            // in the second page.
            written =
                attached && zur_ipc_provider_client_write_event_impl(client, first, 0, 3, true, &source);
            // The earlier result is part of the condition, so a failed first write is not hidden
            // by a later success.
            if (c.unsent) written = written && zur_ipc_provider_client_write_event(client, second, 0, 1);
            const auto start = std::chrono::steady_clock::now();
            detached_ok = client && zur_ipc_provider_client_detach(client);
            // The client is destroyed here only when the detach failed; after a successful detach
            // it is not touched again.
            if (!detached_ok) zur_destroy_ipc_provider_client(client);
            detach_time = std::chrono::steady_clock::now() - start;
            // The aggregator goes on to the shutdown only now.
            std::ofstream(detached) << "1\n";
        });
        // The meta-plug-in's two pages, then the producer's two.
        std::vector<std::string> steps = {"pages", "4"};
        // Reading one page before the detach leaves the producer a free page. In the other row the
        // peer waits for the file first, so both pages are still busy when the producer detaches.
        if (c.peer_reads_first) steps.insert(steps.end(), {"ready", "1"});
        steps.insert(steps.end(), {"until-file", detached});
        if (!c.peer_reads_first) steps.insert(steps.end(), {"ready", "2"});
        steps.insert(steps.end(), {"shutdown", "bye"});
        bool ended_by_peer = false;
        // The variable names the folder in which the peer saves the pages it reads; they are
        // opened below as page_2_0.bin and page_3_0.bin.
        const std::string output = Run(steps, &ended_by_peer, "FAKE_AGGREGATOR_OUT='" + folder_ + "'");
        // The results are written by the producer thread and may be read only after this join.
        producer.join();
        zur_destroy_type_system(types);
        EXPECT_TRUE(ended_by_peer);
        EXPECT_TRUE(attached);
        EXPECT_TRUE(written);
        EXPECT_TRUE(detached_ok);
        EXPECT_LT(detach_time, std::chrono::seconds(2)) << "the detach waited for a page";
        EXPECT_NE(output.find("page 2 size=56+K page_size=8192 announced=0\npage 3 size=56+K page_size=8192 "
                              "announced=0\n" +
                              std::string(c.lines)),
                  std::string::npos)
            << output;
        // Bytes are counted by whole pages of 8192, so one page sent gives 8192 and two give
        // 16384, however few records they hold. Events and counters are summed, so it does not
        // matter under which of them a page was booked.
        EXPECT_EQ(context_->statistics.event_bytes_sent + context_->statistics.counter_bytes_sent,
                  c.bytes_sent);
        // What the peer read holds the records, each page its own.
        auto read = [&](const char* name) {
            // A missing file reads as an empty string, so the search below fails as a normal
            // check.
            std::ifstream in(folder_ + "/" + name, std::ios::binary);
            return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        };
        EXPECT_NE(read("page_2_0.bin").find(records1), std::string::npos);
        if (c.unsent) {
            EXPECT_NE(read("page_3_0.bin").find(records2), std::string::npos);
        }
        // Detached while connected: the page manager stays, registered.
        ASSERT_NE(context_->ipc_manager, nullptr);
        // The client is gone but its one page manager is still listed.
        EXPECT_TRUE(context_->ipc_manager->clients.empty());
        EXPECT_EQ(context_->ipc_manager->page_managers->count, 1u);
        zur_destroy_context(context_);
        context_ = nullptr;
        // Page files from this row must not be taken for output of the next one.
        std::filesystem::remove(folder_ + "/page_2_0.bin");
        std::filesystem::remove(folder_ + "/page_3_0.bin");
    }
}

} // namespace
