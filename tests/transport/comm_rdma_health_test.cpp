// RDMA link health lines from a fixture sysfs tree, and the verbs port check
// through a stand-in of the verbs calls and on this machine's verbs.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>

#include "common/captured_log.h"
#include "common/zur_env.h"
#include "common/zur_platform_root.h"
#include "transport/zur_communicator_state.h"

namespace {

using zur::test::CapturedLog;

class RdmaHealthTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        CapturedLog::install();
        std::string pattern = ::testing::TempDir() + "/rdma_health_XXXXXX";
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        root_ = pattern;
        zur_platform_set_root(root_.c_str());
        SetDevices("brx5_0:1");
        State("4: ACTIVE");
    }
    void TearDown() override
    {
        zur_platform_set_root(nullptr);
        SetDevices(nullptr);
        zur_set_log_func(nullptr, ZUR_LOG_LEVEL_WARNING);
        std::filesystem::remove_all(root_);
    }
    static void SetDevices(const char* value)
    {
        zur_env_write_lock();
        if (value) {
            setenv("UCX_NET_DEVICES", value, 1);
        } else {
            unsetenv("UCX_NET_DEVICES");
        }
        zur_env_write_unlock();
    }
    std::string Port() const { return root_ + "/sys/class/infiniband/brx5_0/ports/1"; }
    void State(const std::string& text)
    {
        std::filesystem::create_directories(Port() + "/hw_counters");
        std::ofstream(Port() + "/state") << text << "\n";
    }
    void Counter(const std::string& name, unsigned long long value)
    {
        std::ofstream(Port() + "/hw_counters/" + name) << value << "\n";
    }
    std::string root_;
    zur_communicator c_;
};

TEST_F(RdmaHealthTest, DeviceTextsResolveToTheFirstDeviceAndPortOne)
{
    struct Case {
        const char* devices;
        const char* device;
        int port;
    };
    for (const Case& k : {Case{"brx5_0:1,brx5_1:1", "brx5_0", 1}, Case{"brx5_0", "brx5_0", 1},
                          Case{"brx5_0:0", "brx5_0", 1}, Case{"brx5_1:2", "brx5_1", 2}}) {
        zur_communicator c;
        SetDevices(k.devices);
        zur::transport::HealthConnectionBaseline(&c);
        EXPECT_TRUE(c.health.resolved) << k.devices;
        EXPECT_STREQ(c.health.device, k.device) << k.devices;
        EXPECT_EQ(c.health.port, k.port) << k.devices;
    }
}

TEST_F(RdmaHealthTest, StartupCheckTable)
{
    struct Case {
        const char* state;
        int run_over_tcp;
        const char* line;
        bool restart;
    };
    for (const Case& k :
         {Case{"4: ACTIVE", 0,
               "[comm][rdma-health] startup; local RDMA port is ACTIVE (dev=brx5_0 port=1 state=ACTIVE)",
               false},
          Case{"1: DOWN", 0,
               "[comm][rdma-health] startup; local RDMA port is NOT ACTIVE (dev=brx5_0 port=1 state=DOWN) - "
               "local HCA "
               "disabled or link/port down",
               true},
          Case{"1: DOWN", 1,
               "[comm][rdma-health] startup; local RDMA port is NOT ACTIVE (dev=brx5_0 port=1 state=DOWN) - "
               "local HCA "
               "disabled or link/port down",
               false}}) {
        CapturedLog::clear();
        State(k.state);
        zur_communicator c;
        c.run_over_tcp = k.run_over_tcp;
        zur::transport::HealthStartupCheck(&c);
        EXPECT_EQ(CapturedLog::count(k.line), 1u) << k.state;
        EXPECT_EQ(CapturedLog::count_prefix("[comm][rdma-health] startup; application restart required"),
                  k.restart ? 1u : 0u)
            << k.state << " " << k.run_over_tcp;
    }
}

TEST_F(RdmaHealthTest, OneLossReportPerConnectionNamesTheCountersThatRose)
{
    Counter("local_ack_timeout_err", 10);
    Counter("out_of_sequence", 4);
    zur::transport::HealthConnectionBaseline(&c_);
    EXPECT_EQ(CapturedLog::count(
                  "[comm][rdma-health] client connected; local RDMA port is ACTIVE (dev=brx5_0 port=1)"),
              1u);
    Counter("local_ack_timeout_err", 13);
    Counter("np_cnp_sent", 7); // no baseline: left out
    zur::transport::HealthLossReport(&c_, "TCP connection lost");
    zur::transport::HealthLossReport(&c_, "UCX endpoint closed");
    EXPECT_EQ(CapturedLog::count_prefix("[comm][rdma-health] TCP connection lost after "), 1u);
    EXPECT_EQ(CapturedLog::count_prefix("[comm][rdma-health] UCX endpoint closed"), 0u);
    EXPECT_EQ(CapturedLog::count(
                  "[comm][rdma-health] local_ack_timeout_err +3 => peer (YRN) unreachable / not acking"),
              1u);
    EXPECT_EQ(CapturedLog::count_prefix("[comm][rdma-health] np_cnp_sent"), 0u);
    EXPECT_EQ(CapturedLog::count_prefix("[comm][rdma-health] out_of_sequence"), 0u);

    // The next connection: nothing rose, then the port went down.
    zur::transport::HealthConnectionBaseline(&c_);
    zur::transport::HealthLossReport(&c_, "UCX endpoint closed");
    EXPECT_EQ(CapturedLog::count(
                  "[comm][rdma-health] all RoCE/IB error counters flat => timeout originated above the "
                  "local HCA (peer side)."),
              1u);
    zur::transport::HealthConnectionBaseline(&c_);
    State("1: DOWN");
    Counter("local_ack_timeout_err", 99);
    zur::transport::HealthLossReport(&c_, "UCX operation failure (endpoint timeout)");
    EXPECT_EQ(CapturedLog::count(
                  "[comm][rdma-health] HCA state is not ACTIVE. Local HCA disabled or cable/link gone."),
              1u);
    EXPECT_EQ(CapturedLog::count_prefix("[comm][rdma-health] local_ack_timeout_err +86"), 0u);
}

// Verbs calls by script.
class ScriptedVerbs : public zur::transport::Verbs {
public:
    bool list_ok = true;
    std::vector<std::string> names{"brx5_0"};
    bool open_ok = true;
    int query_result = 0;
    int state = zur::transport::kVerbsPortActive;
    mutable int opened = 0;
    mutable int closed = 0;

    bool deviceNames(std::vector<std::string>& out, int& error) const override
    {
        if (!list_ok) {
            error = 38;
            return false;
        }
        out = names;
        return true;
    }
    zur::transport::VerbsContext* open(const std::string&, int& error) const override
    {
        if (!open_ok) {
            error = 13;
            return nullptr;
        }
        ++opened;
        return reinterpret_cast<zur::transport::VerbsContext*>(&opened);
    }
    void close(zur::transport::VerbsContext*) const override { ++closed; }
    int queryPort(zur::transport::VerbsContext*, int, zur::transport::VerbsPortAttributes& a) const override
    {
        a.state = state;
        a.phys_state = 3;
        return query_result;
    }
    std::string portStateText(int s) const override { return s == 4 ? "PORT_ACTIVE" : "PORT_DOWN"; }
};

TEST(VerbsPortCheckTest, Table)
{
    CapturedLog::install();
    struct Case {
        const char* name;
        std::function<void(ScriptedVerbs&)> script;
        int port;
        const char* line;
    };
    const std::vector<Case> cases = {
        {"no list", [](ScriptedVerbs& v) { v.list_ok = false; }, 1,
         "[comm] ibv_get_device_list failed (errno=38): cannot query brx5_0:1"},
        {"absent", [](ScriptedVerbs& v) { v.names = {"other"}; }, 1,
         "[comm] RDMA device 'brx5_0' not present in ibv device list"},
        {"open fails", [](ScriptedVerbs& v) { v.open_ok = false; }, 1,
         "[comm] ibv_open_device(brx5_0) failed (errno=13)"},
        {"query fails", [](ScriptedVerbs& v) { v.query_result = 5; }, 1,
         "[comm] pre-connect; ibv_query_port(brx5_0:1) failed (res=5): dropping context"},
        {"active", [](ScriptedVerbs&) {}, 1,
         "[comm] pre-connect; local RDMA port is ACTIVE (dev=brx5_0 port=1 state=PORT_ACTIVE)"},
        {"down", [](ScriptedVerbs& v) { v.state = 1; }, 1,
         "[comm] pre-connect; local RDMA port is NOT ACTIVE (dev=brx5_0 port=1 state=PORT_DOWN phys_state=3) "
         "- local "
         "link/port likely down"},
        {"bad port", [](ScriptedVerbs&) {}, 256,
         "[comm] pre-connect; cannot check RDMA port state for dev=brx5_0: invalid port 256"},
    };
    for (const Case& k : cases) {
        CapturedLog::clear();
        ScriptedVerbs verbs;
        k.script(verbs);
        zur::transport::VerbsContext* context = nullptr;
        zur::transport::HealthVerbsPortCheck(verbs, context, "pre-connect", "brx5_0", k.port);
        EXPECT_EQ(CapturedLog::count(k.line), 1u) << k.name;
        if (std::string(k.name) == "query fails") {
            EXPECT_EQ(context, nullptr);
            EXPECT_EQ(verbs.closed, 1);
        }
        if (std::string(k.name) == "active") {
            // The open context is kept for the next check.
            EXPECT_NE(context, nullptr);
            zur::transport::HealthVerbsPortCheck(verbs, context, "connection accepted", "brx5_0", 1);
            EXPECT_EQ(verbs.opened, 1);
        }
    }
    zur_set_log_func(nullptr, ZUR_LOG_LEVEL_WARNING);
}

TEST(VerbsPortCheckTest, ThisMachinesVerbs)
{
    std::vector<std::string> names;
    int error = 0;
    if (zur::transport::Verbs::System().deviceNames(names, error))
        GTEST_SKIP() << "this machine lists RDMA devices";
    CapturedLog::install();
    zur::transport::VerbsContext* context = nullptr;
    zur::transport::HealthVerbsPortCheck(zur::transport::Verbs::System(), context, "pre-connect", "brx5_0",
                                         1);
    EXPECT_EQ(CapturedLog::count("[comm] ibv_get_device_list failed (errno=" + std::to_string(error) +
                                 "): cannot query brx5_0:1"),
              1u);
    EXPECT_EQ(context, nullptr);
    zur_set_log_func(nullptr, ZUR_LOG_LEVEL_WARNING);
}

} // namespace
