// The fabric tracker over the fake fabric manager (HTTPS with a test CA):
// snapshots, diffs relative to the hash the host took, status handling,
// the row parser and the polling loop's body.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

#include "fabprobe/fabprobe_in_process.h"
#include "fabprobe/qvn/fabprobe_fabric_tracker.h"
#include "fabprobe/qvn/fabprobe_qvn_curl.h"
#include "fake_fabric_manager.h"

namespace {

using fabprobe_test::Printed;
using namespace zur::fabprobe::fabric;
using zur::test::FakeFabricManager;
using zur::test::FakeReply;
using zur::test::TestCertificates;

constexpr const char* kHeader = "status,node_guid,port_id,port_lid,device_name,device_type,node_desc";
constexpr const char* kPath = "/qvnRestV3/app/fabric_snapshot";

template <typename T> T At(const void* record, size_t offset)
{
    T value;
    std::memcpy(&value, static_cast<const char*>(record) + offset, sizeof(T));
    return value;
}

class FabricTrackerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        zur::fabprobe::qvn::curl_set_ca_file_for_tests(certs_.ca_file().c_str());
        setenv("ZUR_DYNAMIC_FABRIC_ENABLED", "1", 1);
        setenv("ZUR_QVN_ADDR", fake_.authority().c_str(), 1);
        setenv("ZUR_QVN_TOKEN", token_.c_str(), 1);
    }
    void TearDown() override
    {
        destroy_fabric_manager();
        zur::fabprobe::qvn::curl_set_ca_file_for_tests(nullptr);
        for (const char* name : {"ZUR_DYNAMIC_FABRIC_ENABLED", "ZUR_QVN_ADDR", "ZUR_QVN_TOKEN",
                                 "ZUR_FABPROBE_FABRIC_MGR_MODE", "ZUR_DYNAMIC_FABRIC_DEBUG"})
            unsetenv(name);
    }
    void Serve(const std::string& body, std::optional<std::string> query = std::nullopt, int status = 200)
    {
        fake_.route("GET", kPath, FakeReply::Text(status, body), query);
    }

    TestCertificates certs_;
    FakeFabricManager fake_{certs_.server_options()};
    // Longer than any fixed line buffer: must arrive whole.
    std::string token_ = std::string(200, 't');
};

TEST_F(FabricTrackerTest, StartResults)
{
    setenv("ZUR_DYNAMIC_FABRIC_ENABLED", "0", 1);
    EXPECT_EQ(initialize_fabric_manager(), 2);
    setenv("ZUR_DYNAMIC_FABRIC_ENABLED", "1", 1);
    unsetenv("ZUR_QVN_TOKEN");
    std::string out = Printed([] { EXPECT_EQ(initialize_fabric_manager(), 2); });
    EXPECT_NE(out.find("[FabricMgr] [WARNING] will not use FabricTracker - need ZUR_QVN_TOKEN env var"),
              std::string::npos);
    EXPECT_EQ(g_fm_ctx, nullptr);
    setenv("ZUR_QVN_TOKEN", token_.c_str(), 1);

    // An error page is no snapshot.
    Serve("other\nstatus\n", std::nullopt, 401);
    out = Printed([] { EXPECT_EQ(initialize_fabric_manager(), 1); });
    EXPECT_NE(out.find("[FabricMgr] Unexpected HTTP status 401"), std::string::npos) << out;
    EXPECT_NE(out.find("[FabricMgr] Failed to get Snapshot!"), std::string::npos) << out;
    EXPECT_EQ(read_fabric_diff(), nullptr);
    finished_read_fabric_diff();

    Serve("H1\n" + std::string(kHeader) + "\n", std::nullopt, 202);
    Printed([] { EXPECT_EQ(initialize_fabric_manager(), 0); }); // frees the previous context
    destroy_fabric_manager();
    destroy_fabric_manager(); // nothing left: nothing happens
    finished_read_fabric_diff();
    EXPECT_EQ(read_fabric_diff(), nullptr);
}

TEST_F(FabricTrackerTest, DiffsFollowTheTakenHash)
{
    Serve("H1\r\n" + std::string(kHeader) + "\r\nA,0,1a2b_3,7,sw1,switch-x,desc\r\n");
    Serve("H2\n" + std::string(kHeader) + "\nD,0x55,66_9,12,x,host,h\n", "hash=H1");
    Serve("H3\n", "hash=H2");
    ASSERT_EQ(Printed([] { return initialize_fabric_manager(); }).find("Failed"), std::string::npos);

    FabricSnapshot* diff = nullptr;
    Printed([&] { diff = read_fabric_diff(); });
    ASSERT_NE(diff, nullptr);
    EXPECT_STREQ(reinterpret_cast<const char*>(diff) + 8, "H2");
    ASSERT_EQ(At<int32_t>(diff, 52), 1);
    const node_info_t* node = At<node_info_t**>(diff, 56)[0];
    EXPECT_EQ(At<char>(node, 0), 'D');
    EXPECT_EQ(At<uint64_t>(node, 8), 0x55u);
    EXPECT_EQ(At<uint64_t>(node, 16), 0x66u);
    EXPECT_EQ(At<uint8_t>(node, 24), 9);
    EXPECT_EQ(At<uint16_t>(node, 26), 12);
    EXPECT_EQ(At<uint32_t>(node, 28), 1u);
    EXPECT_STREQ(reinterpret_cast<const char*>(node) + 32, "h");
    finished_read_fabric_diff();

    // Relative to the last diff received.
    Printed([&] { diff = read_fabric_diff(); });
    ASSERT_NE(diff, nullptr);
    EXPECT_STREQ(diff->hash, "H3");
    EXPECT_EQ(diff->count, 0);

    // A failing diff changes nothing: the next asks for the same hash.
    fake_.route("GET", kPath, FakeReply::Text(500, "H9\n"), std::string("hash=H3"));
    const std::string out = Printed([&] { EXPECT_EQ(read_fabric_diff(), nullptr); });
    EXPECT_NE(out.find("Unexpected HTTP status 500"), std::string::npos);
    Printed([&] { EXPECT_EQ(read_fabric_diff(), nullptr); });
    finished_read_fabric_diff();

    const auto requests = fake_.requests();
    ASSERT_EQ(requests.size(), 5u);
    EXPECT_EQ(requests[0].query, "");
    EXPECT_EQ(requests[1].query, "hash=H1");
    EXPECT_EQ(requests[2].query, "hash=H2");
    EXPECT_EQ(requests[3].query, "hash=H3");
    EXPECT_EQ(requests[4].query, "hash=H3");
    for (const auto& request : requests) {
        EXPECT_EQ(request.header("authorization").value_or(""), "Basic " + token_);
        EXPECT_EQ(request.header("user-agent").value_or(""), "libcurl-agent/1.0");
    }
}

TEST_F(FabricTrackerTest, LongAddressKeepsItsQueryAndHidesItsUserInformation)
{
    const std::string user(90, 'u');
    setenv("ZUR_QVN_ADDR", (user + ":secret@" + fake_.authority()).c_str(), 1);
    setenv("ZUR_DYNAMIC_FABRIC_DEBUG", "1", 1);
    Serve("H1\n");
    Serve("H2\n", "hash=H1");
    std::string out = Printed([] { EXPECT_EQ(initialize_fabric_manager(), 0); });
    out += Printed([] { EXPECT_NE(read_fabric_diff(), nullptr); });
    EXPECT_EQ(out.find("secret"), std::string::npos) << out;
    EXPECT_NE(out.find("[debug][FabricMgr] url=https://****@"), std::string::npos) << out;
    ASSERT_EQ(fake_.requests().size(), 2u);
    EXPECT_EQ(fake_.requests()[1].query, "hash=H1");
    EXPECT_EQ(fake_.requests()[1].header("authorization").value_or(""), "Basic " + token_);
}

TEST_F(FabricTrackerTest, UntrustedCertificateFails)
{
    zur::fabprobe::qvn::curl_set_ca_file_for_tests(certs_.other_ca_file().c_str());
    Serve("H1\n");
    const std::string out = Printed([] { EXPECT_EQ(initialize_fabric_manager(), 1); });
    EXPECT_NE(out.find("[FabricMgr] curl_easy_perform() failed"), std::string::npos) << out;
}

TEST(FabricSnapshotParse, HeadersAndRows)
{
    int indexes[kFieldCount];
    struct HeaderCase {
        const char* line;
        int result;
        const char* printed;
    } headers[] = {
        {"node_desc,device_type,device_name,port_lid,port_id,node_guid_x,status", 7, ""},
        {"status,node_guid,port_id,port_lid,device_name,device_type,node_desc,extra", 8,
         "[FabricMgr] [WARNING] unexpected header element[7] = 'extra' (len = 5)\n\n"},
        {"status,node_guid,port_id,port_lid,device_type,node_desc", 0,
         "[error][FabricMgr] Could not find device_name in the header\n"},
        {"status", 0, "[error][FabricMgr] Could not find node_guid in the header\n"},
    };
    for (const HeaderCase& c : headers) {
        SCOPED_TRACE(c.line);
        int result = -1;
        EXPECT_EQ(Printed([&] { result = snapshot_parse_header(c.line, indexes); }), c.printed);
        EXPECT_EQ(result, c.result);
    }
    EXPECT_EQ(indexes[kStatus], 0);
    ASSERT_EQ(snapshot_parse_header(kHeader, indexes), 7);

    struct RowCase {
        std::string line;
        char status;
        uint64_t node_guid, port_guid;
        uint8_t port;
        uint16_t lid;
        uint32_t type;
        std::string desc;
        const char* printed;
    } rows[] = {
        {"A,0,1a2b_3,7,sw1,switch-x,desc", 'A', 0x1a2b, 0x1a2b, 3, 7, 2, "desc", ""},
        {"B,0x10,20_1,0,n,router,r", 'B', 0x10, 0x20, 1, 0, 0, "r", "[FabricMgr] failed lid '0'\n\n"},
        {"C,1,2_2,3,n,submodule," + std::string(70, 'd'), 'C', 1, 2, 2, 3, 1, std::string(64, 'd'), ""},
        {"D,zz,qq,5,n,host,x", 'D', 0, 0, 0, 5, 1, "x",
         "[FabricMgr] node_guid failed 'zz'\n\n[FabricMgr] port_id failed 'qq'\n\n"},
        {",5,6_7,8,n,host,x,more", 0, 5, 6, 7, 8, 1, "x",
         "[FabricMgr] unexpected number of elements, expected max 7 fields\n\n"},
        {"E,5", 'E', 5, 0, 0, 0, 0, "", ""}, // a short row: the rest stays 0 or empty
    };
    for (const RowCase& c : rows) {
        SCOPED_TRACE(c.line);
        node_info_t* node = nullptr;
        EXPECT_EQ(Printed([&] { node = snapshot_parse_entry(c.line, indexes, 7); }), c.printed);
        ASSERT_NE(node, nullptr);
        EXPECT_EQ(node->status, c.status);
        EXPECT_EQ(node->node_guid, c.node_guid);
        EXPECT_EQ(node->port_guid, c.port_guid);
        EXPECT_EQ(node->port_num, c.port);
        EXPECT_EQ(node->lid, c.lid);
        EXPECT_EQ(node->node_type, c.type);
        EXPECT_EQ(node->node_desc, c.desc);
        std::free(node);
    }
}

// Plain digits take a quick read; every other form must still read as
// strtoull, sscanf("%lx_%hhu") and strtoul read it.
TEST(FabricSnapshotParse, NumberFormsReadAsTheCLibraryDoes)
{
    int indexes[kFieldCount];
    ASSERT_EQ(snapshot_parse_header(kHeader, indexes), 7);
    struct RowCase {
        const char* line;
        uint64_t node_guid, port_guid;
        uint8_t port;
        uint16_t lid;
        uint32_t type;
        const char* printed;
    } rows[] = {
        {"F, 1a,0x1f_2,+7,n,host,x", 0x1a, 0x1f, 2, 7, 1, ""},
        {"G,0X1A,1_300,70000,n,switchy,x", 0x1a, 1, 44, 4464, 2, ""},
        {"H,1a2bz,1_1,12345678901,n,host,x", 0x1a2b, 1, 1, 7221, 1,
         "[FabricMgr] node_guid failed '1a2bz'\n\n"},
        {"I,10000000000000000,1_1,007,n,hos,x", ~uint64_t{0}, 1, 1, 7, 0, ""},
        {"J,,5_1,1x,n,hostile,x", 5, 5, 1, 1, 1, ""},
        {"K,0x,ABCDEF0123456789_7,65535,n,sub,x", 0xabcdef0123456789, 0xabcdef0123456789, 7, 65535, 0,
         "[FabricMgr] node_guid failed '0x'\n\n"},
    };
    for (const RowCase& c : rows) {
        SCOPED_TRACE(c.line);
        node_info_t* node = nullptr;
        EXPECT_EQ(Printed([&] { node = snapshot_parse_entry(c.line, indexes, 7); }), c.printed);
        ASSERT_NE(node, nullptr);
        EXPECT_EQ(node->node_guid, c.node_guid);
        EXPECT_EQ(node->port_guid, c.port_guid);
        EXPECT_EQ(node->port_num, c.port);
        EXPECT_EQ(node->lid, c.lid);
        EXPECT_EQ(node->node_type, c.type);
        std::free(node);
    }
}

TEST_F(FabricTrackerTest, LoopBodySkipsInModeOneUntilTheHostTookTheDiff)
{
    Serve("H1\n");
    Serve("H2\n", "hash="); // nothing taken yet: the empty hash is asked for
    Serve("H3\n", "hash=H2");
    Printed([] { ASSERT_EQ(initialize_fabric_manager(), 0); });
    auto pass = [] {
        std::lock_guard<std::mutex> lock(g_fm_ctx->mutex);
        if (FabricSnapshot* diff = get_fabric_diff()) update_shared_fabric_diff(diff);
    };
    setenv("ZUR_FABPROBE_FABRIC_MGR_MODE", "1", 1);
    Printed(pass); // nothing taken yet and nothing received: fetches
    ASSERT_NE(g_fm_ctx->shared_diff, nullptr);
    EXPECT_STREQ(g_fm_ctx->shared_diff->hash, "H2");
    const std::string skipped = Printed(pass);
    EXPECT_NE(skipped.find("[FabricMgr] Skipping fabric updates retrival, last updates were not taken!"),
              std::string::npos);
    EXPECT_EQ(fake_.request_count(), 2u);
    finished_read_fabric_diff();
    Printed(pass);
    EXPECT_EQ(fake_.request_count(), 3u);
    EXPECT_STREQ(g_fm_ctx->shared_diff->hash, "H3");

    // Mode 0 fetches every pass, relative to the taken hash.
    setenv("ZUR_FABPROBE_FABRIC_MGR_MODE", "0", 1);
    Printed(pass);
    EXPECT_EQ(fake_.request_count(), 4u);
    EXPECT_EQ(fake_.requests().back().query, "hash=H2");

    // The thread body names itself, runs, and ends promptly when asked.
    fabric_set_update_period_for_tests(3600 * 1000);
    std::thread loop([] { fabric_update_loop(nullptr); });
    while (g_fm_ctx->state != 2)
        std::this_thread::yield();
    g_fm_ctx->state = 1;
    loop.join();
    fabric_set_update_period_for_tests(0);
}

} // namespace
