// The receive context over UDP on loopback and the receiver around it:
// run and stop on two threads, the allow-list of senders, statistics, the
// worker handing records to the registered callbacks.
#include <arpa/inet.h>
#include <dirent.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <future>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "common/captured_log.h"
#include "common/free_port.h"
#include "common/run_command.h"
#include "common/zur_timestamp.h"
#include "fabprobe/dt_fragment_builder.h"
#include "fabprobe/dt_receiver/dt_defragmenter.h"
#include "fabprobe/dt_receiver/fabprobe_dt_receiver.h"
#include "fabprobe/export_api/fabprobe_http_client.h"
#include "transport/dt_test_support.h"

namespace {

using dt_test::Bytes;
using dt_test::Message;
using zur::test::CapturedLog;

using dt_test::Recorder;
using dt_test::ScopedEnv;
using dt_test::WaitFor;

std::set<std::string> ThreadNames()
{
    std::set<std::string> names;
    DIR* dir = opendir("/proc/self/task");
    if (!dir) return names;
    while (dirent* entry = readdir(dir)) {
        if (entry->d_name[0] == '.') continue;
        std::ifstream comm(std::string("/proc/self/task/") + entry->d_name + "/comm");
        std::string name;
        std::getline(comm, name);
        names.insert(name);
    }
    closedir(dir);
    return names;
}

void SendTo(uint16_t port, const std::vector<Bytes>& datagrams)
{
    const int fd = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(port);
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    for (const Bytes& b : datagrams)
        sendto(fd, b.data(), b.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof(to));
    close(fd);
}

class UdpContextTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        CapturedLog::install();
        port_ = zur::test::FreeLoopbackPort();
        // The receiver's threads of an earlier case may still read settings.
        zur_env_write_lock();
        setenv("ZUR_DT_XMIT_MODE", "UDP", 1);
        setenv("ZUR_DT_UDP_RECEIVER_PORT", std::to_string(port_).c_str(), 1);
        // Stop must wake the receive without waiting for its time-out.
        setenv("ZUR_DT_RECEIVER_TIMEOUT_SEC", "3600", 1);
        setenv("ZUR_DT_RECEIVER_COLLECT_STATS", "1", 1);
        zur_env_write_unlock();
    }
    void TearDown() override
    {
        zur_env_write_lock();
        for (const char* n : {"ZUR_DT_XMIT_MODE", "ZUR_DT_UDP_RECEIVER_PORT", "ZUR_DT_RECEIVER_TIMEOUT_SEC",
                              "ZUR_DT_RECEIVER_COLLECT_STATS"})
            unsetenv(n);
        zur_env_write_unlock();
        zur_set_log_func(nullptr, ZUR_LOG_LEVEL_INFO);
    }
    uint16_t port_ = 0;
    Recorder recorder_;
};

TEST_F(UdpContextTest, RecordsArriveOverLoopbackUntilStop)
{
    dt::DTReceivers* context = zur_dt_receiver_context_init(nullptr, 1, 1, 1, &Recorder::Take, &recorder_);
    ASSERT_NE(context, nullptr);
    auto run = std::async(std::launch::async, [&] { return zur_dt_receiver_run_infinitely(context); });
    ASSERT_TRUE(WaitFor([] { return ThreadNames().count("dt_udp_recv") == 1; }));

    Message m;
    m.payload = dt_test::Pattern(20000, 9);
    m.first_share = 100;
    m.fragment_payload = 8192;
    m.sender = "127.0.0.1";
    SendTo(port_, dt_test::Fragments(m));
    // A datagram shorter than its header counts as a deserialization error.
    SendTo(port_, {Bytes{'D', 'T', 'D', 1, 2}});
    ASSERT_TRUE(WaitFor([&] { return recorder_.count.load() == 1; }));
    uint64_t errors = 0;
    ASSERT_TRUE(
        WaitFor([&] { return zur_dt_receiver_get_deserialization_errors(context, &errors) && errors == 1; }));
    {
        std::lock_guard<std::mutex> lock(recorder_.mutex);
        EXPECT_EQ(recorder_.records[0], m.payload);
    }
    const std::string json = zur_dt_get_statistics_json();
    EXPECT_NE(json.find("\"total_received_buffers\":1,\"total_received_bytes\":20000,"), std::string::npos)
        << json;
    EXPECT_NE(json.find("\"by_sender\":{\"127.0.0.1\":{\"buffers\":1,\"last_ts\":"), std::string::npos)
        << json;

    uint32_t n = 0, *qps = nullptr;
    uint16_t lid = 0;
    uint8_t port = 0;
    EXPECT_FALSE(zur_dt_receiver_get_qp_stats(context, &n, &qps, &lid, &port));
    EXPECT_EQ(
        CapturedLog::count("[DT receiver] [zur_dt_receiver_get_qp_stats] Cannot get QP stats, ud_receivers_ "
                           "are not initialized"),
        1u);

    zur_dt_receiver_stop(context);
    ASSERT_EQ(run.wait_for(std::chrono::seconds(60)), std::future_status::ready);
    EXPECT_TRUE(run.get());
    zur_dt_receiver_context_destroy(context);
    EXPECT_EQ(std::string(zur_dt_get_statistics_json()), "{}");
}

TEST_F(UdpContextTest, SourcesOffTheAllowListAreDropped)
{
    ScopedEnv allowed("ZUR_DT_RECEIVER_ALLOWED_SENDERS", "10.0.0.0/8");
    dt::DTReceivers* context = zur_dt_receiver_context_init(nullptr, 1, 1, 1, &Recorder::Take, &recorder_);
    ASSERT_NE(context, nullptr);
    auto run = std::async(std::launch::async, [&] { return zur_dt_receiver_run_infinitely(context); });
    Message m;
    m.payload = dt_test::Pattern(10);
    m.first_share = 10;
    for (int i = 0; i < 3; ++i) {
        m.hash = i;
        SendTo(port_, dt_test::Fragments(m));
    }
    ASSERT_TRUE(WaitFor([] {
        return CapturedLog::matching("[DT receiver][UDP] Dropping datagram from 127.0.0.1: not in "
                                     "ZUR_DT_RECEIVER_ALLOWED_SENDERS")
                   .size() == 1;
    }));
    zur_dt_receiver_stop(context);
    EXPECT_TRUE(run.get());
    zur_dt_receiver_context_destroy(context);
    EXPECT_EQ(recorder_.count.load(), 0u);
    EXPECT_EQ(CapturedLog::matching("Dropping datagram").size(), 1u) << "once per 10 s";
}

TEST_F(UdpContextTest, UnsupportedModesAndMissingDevicesFail)
{
    {
        ScopedEnv udp_lower("ZUR_DT_XMIT_MODE", "udp");
        EXPECT_EQ(zur_dt_receiver_context_init(nullptr, 1, 1, 1, &Recorder::Take, &recorder_), nullptr);
        EXPECT_EQ(CapturedLog::count("[DT receiver] Failed to initialize context Invalid xmit mode"), 1u);
    }
    // MAD mode without a usable device: the one receiver cannot set up its
    // queue pair, and run says so.
    ScopedEnv mad("ZUR_DT_XMIT_MODE", "MAD");
    dt::DTReceivers* context =
        zur_dt_receiver_context_init("no_such_device", 1, 16, 4096, &Recorder::Take, &recorder_);
    ASSERT_NE(context, nullptr);
    EXPECT_FALSE(zur_dt_receiver_run_infinitely(context));
    EXPECT_EQ(CapturedLog::count("[DT receiver][UD] [runReceiveLoop] Cannot initialize QP"), 1u);
    zur_dt_receiver_stop(context);
    zur_dt_receiver_context_destroy(context);
}

TEST_F(UdpContextTest, DefaultsOfTheStatisticsLogInterval)
{
    for (const char* value : {"0", "x"}) {
        SCOPED_TRACE(value);
        ScopedEnv interval("ZUR_DT_DEFRAG_STATS_LOG_INTERVAL_SEC", value);
        dt::DTReceivers* context =
            zur_dt_receiver_context_init(nullptr, 1, 1, 1, &Recorder::Take, &recorder_);
        ASSERT_NE(context, nullptr);
        zur_dt_receiver_context_destroy(context);
    }
}

// The receiver's own life: one start-stop cycle per process.
std::atomic<int> data_calls{0};
std::atomic<uint64_t> last_guid{0};
std::mutex worker_mutex;
std::string worker_name;

bool PortCounters(uint64_t guid, uint16_t, const uint8_t*, uint64_t, uint32_t, const void*)
{
    char name[32] = "";
    pthread_getname_np(pthread_self(), name, sizeof(name));
    {
        std::lock_guard<std::mutex> lock(worker_mutex);
        worker_name = name;
    }
    last_guid = guid;
    ++data_calls;
    return true;
}
bool Refuse(uint64_t, uint16_t, const uint8_t*, uint64_t, uint32_t, const void*)
{
    return false;
}

TEST(ReceiverLifeTest, StartBlocksUntilStopAndTheWorkerCallsTheCallbacks)
{
    CapturedLog::install();
    // The instances thread tells one listed instance where to send.
    zur::test::LoadEnvStoreHost();
    const std::string config = ::testing::TempDir() + "dt_life_" + std::to_string(getpid()) + ".ini";
    std::ofstream(config) << "[a]\nb=c\n";
    ScopedEnv config_env("ZUR_API_FABSWEEP_CONFIG_FILE", config.c_str());
    zur::test::HostSet("LIST_OF_IPS_AND_PORTS_OF_OTHER_TELEM_INSTANCES", "127.0.0.1:9");
    zur::test::HostSet("ZUR_DT_UDP_RECEIVER_HOST_CSV", "127.0.0.1:5000");
    struct OkClient : fabprobe::HttpClient {
        bool GetWithFailure(const std::string& url, std::string& body, zur::http::RequestFailure&) override
        {
            body = Get(url);
            return true;
        }
        std::string Get(const std::string&) override { return "{\"status\": \"ok\"}"; }
        std::string Post(const std::string&, std::string_view, const std::string&) override { return ""; }
        std::string Put(const std::string&, const std::string&, const std::string&) override { return ""; }
        std::string Custom(const std::string&, const std::string&) override { return ""; }
        long getLastResponseCode() const override { return 200; }
    };
    fabprobe::SetHttpClientFactoryForTesting([] { return std::make_unique<OkClient>(); });
    unsetenv("ZUR_METADATA_FILE");
    const uint16_t port = zur::test::FreeLoopbackPort();
    ScopedEnv mode("ZUR_DT_XMIT_MODE", "UDP");
    ScopedEnv port_env("ZUR_DT_UDP_RECEIVER_PORT", std::to_string(port).c_str());
    ScopedEnv timeout("ZUR_DT_RECEIVER_TIMEOUT_SEC", "3600");
    ScopedEnv on("ZUR_EXPORT_API_RUN_DT_RECEIVER", "1");
    dt::Receiver& receiver = dt::Receiver::getInstance();
    ASSERT_TRUE(receiver.enabled());
    receiver.registerDataCallbackFunction(dt::MSG_TYPE_PORT_COUNTERS, &PortCounters);
    receiver.registerDataCallbackFunction(dt::MSG_TYPE_PORT_COUNTERS, &Refuse);
    receiver.registerDataCallbackFunction(dt::MSG_TYPE_CABLE_INFO, &Refuse);
    EXPECT_EQ(receiver.getDataCallback(dt::MSG_TYPE_PORT_COUNTERS), &PortCounters)
        << "first registration wins";

    std::promise<void> returned;
    std::thread host([&] {
        distributed_telemetry_start_receiver(nullptr, 1, 1, 1);
        returned.set_value();
    });
    auto done = returned.get_future();
    ASSERT_TRUE(WaitFor([] { return ThreadNames().count("dt_udp_recv") == 1; }));
    EXPECT_TRUE(WaitFor([] { return ThreadNames().count("fpb_dt_worker") == 1; }));

    struct Case {
        uint32_t kind;
        uint64_t guid;
    };
    // Kind 1 is handled, kind 3 refused by its callback, kind 0 has no
    // callback, kind 7 is refused at delivery.
    const Case cases[] = {{1, 0x1001}, {3, 0x1003}, {0, 0x1000}, {7, 0x1007}};
    for (const Case& c : cases) {
        Message m;
        m.kind = c.kind;
        m.node_guid = c.guid;
        m.hash = c.kind;
        m.payload = dt_test::Pattern(64, uint8_t(c.kind));
        m.first_share = 64;
        m.ts = zur_take_timestamp();
        SendTo(port, dt_test::Fragments(m));
    }
    // Kind 7, sent last, is refused after the other three are counted.
    const std::string refused = "[DT] Received unsupported message type 7, skipping (0x0000000000001007:7)";
    ASSERT_TRUE(WaitFor([&] {
        return receiver.stat(9) + receiver.stat(11) == 3 && CapturedLog::count(refused) == 1;
    }));
    EXPECT_EQ(data_calls.load(), 1);
    EXPECT_EQ(last_guid.load(), 0x1001u);
    {
        std::lock_guard<std::mutex> lock(worker_mutex);
        EXPECT_EQ(worker_name, "fpb_dt_worker");
    }
    EXPECT_EQ(receiver.stat(7), 3u) << "kind 7 counts nowhere";
    EXPECT_EQ(receiver.stat(9), 1u);
    EXPECT_EQ(receiver.stat(11), 2u);
    EXPECT_EQ(CapturedLog::count(refused), 1u);
    EXPECT_NE(distributed_telemetry_latest_sample_ts(0x1001), 0u);
    EXPECT_EQ(distributed_telemetry_latest_sample_ts(0x9999), 0u);
    EXPECT_EQ(distributed_telemetry_num_received_ports(60000), 1u);
    double rate = -1;
    uint64_t stats[15] = {};
    EXPECT_FALSE(distributed_telemetry_get_rx_stats(&rate, stats, 14));
    EXPECT_GT(rate, 0.0);
    EXPECT_TRUE(distributed_telemetry_get_rx_stats(&rate, stats, 15));
    EXPECT_EQ(stats[9], 1u);
    EXPECT_EQ(stats[1], 0u);
    EXPECT_EQ(done.wait_for(std::chrono::milliseconds(0)), std::future_status::timeout) << "start blocks";

    distributed_telemetry_stop_receiver();
    ASSERT_EQ(done.wait_for(std::chrono::seconds(60)), std::future_status::ready);
    host.join();
    distributed_telemetry_stop_receiver();
    EXPECT_EQ(CapturedLog::count("[DT] stopping receiver"), 1u) << "stop acts once";
    EXPECT_TRUE(WaitFor([] {
        return CapturedLog::count("[DT] Instance 127.0.0.1:9 config successful (config_md5=" +
                                  dt::getMD5Hash("[a]\nb=c\n") + ", metadata_md5=0)") == 1;
    }));
    EXPECT_TRUE(WaitFor([] { return CapturedLog::count("[DT] Dumping instance statistics") >= 1; }));
    // A second start returns at once with an error.
    CapturedLog::clear();
    distributed_telemetry_start_receiver(nullptr, 1, 1, 1);
    EXPECT_EQ(CapturedLog::matching("[DT] receiver cannot start: ").size(), 1u);
    zur::test::HostSet("LIST_OF_IPS_AND_PORTS_OF_OTHER_TELEM_INSTANCES", nullptr);
    unlink(config.c_str());
    zur_set_log_func(nullptr, ZUR_LOG_LEVEL_INFO);
}

// The state letter of the thread named `name` in /proc/self/task, '\0'
// when no thread has that name.
char ThreadState(const std::string& name)
{
    char state = '\0';
    DIR* dir = opendir("/proc/self/task");
    if (!dir) return state;
    while (dirent* entry = readdir(dir)) {
        if (entry->d_name[0] == '.') continue;
        const std::string task = std::string("/proc/self/task/") + entry->d_name;
        std::string comm;
        std::getline(std::ifstream(task + "/comm"), comm);
        if (comm != name) continue;
        std::string stat;
        std::getline(std::ifstream(task + "/stat"), stat);
        const size_t close = stat.rfind(')');
        if (close != std::string::npos && close + 2 < stat.size()) state = stat[close + 2];
    }
    closedir(dir);
    return state;
}

std::atomic<int> switch_calls{0};
bool CountSwitchData(uint64_t, uint16_t, const uint8_t*, uint64_t, uint32_t, const void*)
{
    ++switch_calls;
    return true;
}

TEST(ReceiverWorkerTest, ARecordAndStopEndTheWorkersSleep)
{
    // A fresh process: the receiver is one per process, its sleep time is
    // read once.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            zur_set_log_func(nullptr, ZUR_LOG_LEVEL_ERROR);
            // Asleep after one empty poll, for half an hour at a time.
            setenv("DT_WORKER_SLEEP_THRESHOLD", "1", 1);
            setenv("DT_WORKER_SLEEP_TIME_USEC", "1800000000", 1);
            setenv("ZUR_EXPORT_API_RUN_DT_RECEIVER", "1", 1);
            dt::Receiver& receiver = dt::Receiver::getInstance();
            receiver.registerDataCallbackFunction(dt::MSG_TYPE_SWITCH_DATA, &CountSwitchData);
            const auto asleep = [] { return ThreadState("fpb_dt_worker") == 'S'; };
            const bool slept = WaitFor(asleep);
            uint64_t payload = 0;
            zur_dt_message_context_t record{};
            record.node_guid = 0x2002;
            record.port_num = 1;
            record.ts = zur_take_timestamp();
            record.type = DT_MSG_TYPE_DATA;
            record.user_defined1 = dt::MSG_TYPE_SWITCH_DATA;
            record.buffer_size = sizeof payload;
            record.buffer = &payload;
            // The receive threads' path; no context runs, so the record stays ours.
            const bool queued = dt::Receiver::onMsgCtxClb(&receiver, &record, 0, nullptr);
            const bool called = WaitFor([] { return switch_calls.load() == 1; });
            const bool slept_again = WaitFor(asleep);
            // Stop without a start only switches the worker off; it must not
            // sleep out its half hour first.
            receiver.stop();
            const bool ended = WaitFor([] { return ThreadState("fpb_dt_worker") == '\0'; });
            std::fprintf(stderr, "slept=%d queued=%d called=%d slept_again=%d ended=%d\n", slept, queued,
                         called, slept_again, ended);
            std::exit(slept && queued && called && slept_again && ended ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

TEST(RateWindowTest, AverageOverTheSecondsThatSawRecords)
{
    dt::PerSecondSlidingWindow window;
    EXPECT_EQ(window.getAverage(110), 0.0);
    window.addValue(10, 100);
    window.addValue(10, 105);
    window.addValue(10, 110);
    EXPECT_DOUBLE_EQ(window.getAverage(110), 30.0 / 11.0);
    window.addValue(5, 110);
    EXPECT_DOUBLE_EQ(window.getAverage(110), 35.0 / 11.0);
    EXPECT_DOUBLE_EQ(window.getAverage(230), 15.0) << "only second 110 is within 120 s";
    EXPECT_DOUBLE_EQ(window.getAverage(221), 25.0 / 6.0);
}

} // namespace

namespace {

TEST(IdleSchemaCacheTest, OnlyIdleModeStoresAndForgedIdsAreRefused)
{
    CapturedLog::install();
    const std::string root = ::testing::TempDir() + "dt_idle_" + std::to_string(getpid());
    ScopedEnv data_root("ZUR_DATA_ROOT", root.c_str());
    dt::DTReceivers receivers;
    const uint8_t id[16] = {0xde, 0xad, 0xbe, 0xef, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
    const char text[] = "{\"forged\": true}";
    EXPECT_FALSE(zur_dt_receiver_add_schema(&receivers, id, text, sizeof(text) - 1));
    std::vector<std::string> above_debug;
    for (const auto& r : CapturedLog::records())
        if (r.first < ZUR_LOG_LEVEL_DEBUG) above_debug.push_back(r.second);
    EXPECT_TRUE(above_debug.empty());
    EXPECT_EQ(
        CapturedLog::count("[DT receiver] [zur_dt_receiver_add_schema] Not in IDLE mode, ignoring schema"),
        1u);

    ScopedEnv idle("ZUR_API_IDLE_DT_RECEIVER_MODE", "1");
    EXPECT_FALSE(zur_dt_receiver_add_schema(&receivers, id, text, sizeof(text) - 1));
    EXPECT_EQ(CapturedLog::count("[DT receiver] [zur_dt_receiver_add_schema] Failed to save schema "
                                 "deadbeef0102030405060708090a0b0c to cache"),
              1u);
    EXPECT_FALSE(zur_dt_receiver_is_schema_cached(&receivers, id));
    EXPECT_NE(access((root + "/dt_cache/schema_deadbeef0102030405060708090a0b0c.json").c_str(), F_OK), 0);
    zur_set_log_func(nullptr, ZUR_LOG_LEVEL_INFO);
}

} // namespace

namespace {

std::string Hex(const Bytes& b)
{
    static const char* digits = "0123456789abcdef";
    std::string s;
    for (uint8_t c : b)
        s += digits[c >> 4], s += digits[c & 15];
    return s;
}

// Runs the Python sender with `spec` and gives its answers.
std::vector<std::string> PythonSender(const std::string& spec)
{
    const std::string file = ::testing::TempDir() + "dt_sender_" + std::to_string(getpid()) + ".json";
    {
        std::ofstream out(file);
        out << spec;
    }
    const std::string output = zur::test::RunCommand("/usr/bin/python3 " + std::string(ZUR_TEST_SOURCE_DIR) +
                                                     "/tests/fakes/dt_sender.py < " + file);
    unlink(file.c_str());
    std::vector<std::string> answers;
    for (size_t p = output.find('"', output.find('[')); p != std::string::npos; p = output.find('"', p + 1)) {
        const size_t end = output.find('"', p + 1);
        if (end == std::string::npos) break;
        answers.push_back(output.substr(p + 1, end - p - 1));
        p = end;
    }
    return answers;
}

class PythonSenderTest : public UdpContextTest {
protected:
    void startContext()
    {
        context_ = zur_dt_receiver_context_init(nullptr, 1, 1, 1, &Recorder::Take, &recorder_);
        ASSERT_NE(context_, nullptr);
        run_ = std::async(std::launch::async, [this] { return zur_dt_receiver_run_infinitely(context_); });
    }
    void TearDown() override
    {
        if (context_) {
            zur_dt_receiver_stop(context_);
            EXPECT_TRUE(run_.get());
            zur_dt_receiver_context_destroy(context_);
        }
        UdpContextTest::TearDown();
    }
    std::string message(const std::string& extra, const Bytes& payload, int hash) const
    {
        return "{\"guid\": 4660, \"port\": 3, \"hash\": " + std::to_string(hash) +
               ", \"type\": 2, \"kind\": 1, \"ts\": 1700000000000000, \"schema_id\": "
               "\"000102030405060708090a0b0c0d0e0f\", \"payload\": \"" +
               Hex(payload) + "\", \"sender\": \"127.0.0.1\", \"ack_port\": true" + extra + "}";
    }
    std::string spec(const std::vector<std::string>& messages, int expect, double wait = 10) const
    {
        std::string s = "{\"port\": " + std::to_string(port_) + ", \"wait\": " + std::to_string(wait) +
                        ", \"expect\": " + std::to_string(expect) + ", \"messages\": [";
        for (size_t i = 0; i < messages.size(); ++i)
            s += (i ? ", " : "") + messages[i];
        return s + "]}";
    }
    dt::DTReceivers* context_ = nullptr;
    std::future<bool> run_;
};

TEST_F(PythonSenderTest, RecordsAndAnswersOnTheWire)
{
    ScopedEnv handshake("ZUR_DT_WITH_UDP_HANDSHAKE", "1");
    startContext();
    const Bytes payload = dt_test::Pattern(5000, 1);
    struct Case {
        const char* name;
        std::string extra;
        std::vector<std::string> answers;
    };
    const std::string handshake_ack = "010100000000";
    const std::string data_ack = "020100000000";
    const Case cases[] = {
        {"in order", ", \"first_share\": 100, \"fragment\": 1000", {handshake_ack, data_ack}},
        {"any order, duplicates, behind a GRH",
         ", \"first_share\": 100, \"fragment\": 1000, \"grh\": true, \"order\": [3, 1, \"F\", 4, 4, 0, 2, 3, "
         "1]",
         {handshake_ack, data_ack}},
        {"compressed",
         ", \"first_share\": 10, \"fragment\": 216, \"compress\": true",
         {handshake_ack, data_ack}},
        {"one fragment", ", \"first_share\": 5000", {handshake_ack, data_ack}},
        {"no sender address", ", \"first_share\": 100, \"fragment\": 1000, \"sender\": \"\"", {}},
    };
    int hash = 100;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const size_t before = recorder_.count.load();
        const auto answers = PythonSender(
            spec({message(c.extra, payload, ++hash)}, int(c.answers.size()), c.answers.empty() ? 1 : 10));
        EXPECT_EQ(answers, c.answers);
        ASSERT_TRUE(WaitFor([&] { return recorder_.count.load() == before + 1; }));
        std::lock_guard<std::mutex> lock(recorder_.mutex);
        EXPECT_EQ(recorder_.records.back(), payload);
    }
}

TEST_F(PythonSenderTest, SchemasAreAcknowledgedWithTheirIdentity)
{
    ScopedEnv handshake("ZUR_DT_WITH_UDP_HANDSHAKE", "1");
    startContext();
    const Bytes text = dt_test::Pattern(700, 2);
    std::string schema = message(", \"first_share\": 100, \"fragment\": 216", text, 0x01020304);
    schema.replace(schema.find("\"type\": 2"), 9, "\"type\": 1");
    const auto answers = PythonSender(spec({schema}, 2));
    ASSERT_EQ(answers.size(), 2u);
    EXPECT_EQ(answers[0], "010100000000");
    // 04 01, hash, GUID 0x1234, port 3, schema id.
    EXPECT_EQ(answers[1], "0401"
                          "04030201"
                          "3412000000000000"
                          "0300"
                          "000102030405060708090a0b0c0d0e0f");
}

TEST_F(PythonSenderTest, UdpModeSendsNoAnswersByDefault)
{
    startContext();
    const auto answers =
        PythonSender(spec({message(", \"first_share\": 10", dt_test::Pattern(10), 7)}, 0, 1));
    EXPECT_TRUE(answers.empty());
    EXPECT_TRUE(WaitFor([&] { return recorder_.count.load() == 1; }));
}

} // namespace
