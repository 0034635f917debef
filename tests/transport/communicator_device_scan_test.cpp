// The UCX device scan against the fake aggregator. This machine has no RDMA
// adapter, and its UCX cannot make endpoints with peer error handling over
// shared memory, so every candidate fails at its endpoint (event 501), the
// real failure path: the scan advances and, the list used up, ends the
// process with status 1. For the success path the probe-settings seam maps
// chosen candidates to UCX over TCP on loopback.

#include <gtest/gtest.h>

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>
#include <vector>

#include "common/captured_log.h"
#include "common/zur_env.h"
#include "common/zur_log.h"
#include "common/zur_platform_root.h"
#include "transport/aggregator_run.h"
#include "transport/zur_communicator.h"
#include "transport/zur_tcp_transport.h"
#include "transport/zur_ucx_device_select.h"

namespace {

void ToStderr(int, const char* format, ...)
{
    va_list args;
    va_start(args, format);
    std::vfprintf(stderr, format, args);
    va_end(args);
    std::fputc('\n', stderr);
}

bool Logged(const std::string& text)
{
    return !zur::test::CapturedLog::matching(text).empty();
}

std::string ReadFile(const std::string& path)
{
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// Candidates whose name starts with "lo_" probe over TCP on loopback; the
// others keep the production settings, which fail here at their endpoint.
void LoopbackFor(const zur_ucx_device_candidate_t& candidate, std::string& devices, std::string& tls)
{
    if (std::strncmp(candidate.name, "lo_", 3) != 0) return;
    devices = "lo";
    tls = "tcp";
}

// The fake must not inherit the probe's UCX_TLS: it listens on every
// transport, like an aggregator.
const char* const kFakeTls = "UCX_TLS=all";

uint16_t FreePort()
{
    zur_tcp_transport_t* probe = zur_create_tcp_transport(0, 0, nullptr, nullptr);
    const uint16_t port = zur_tcp_transport_local_port(probe);
    zur_destroy_tcp_transport(probe);
    return port;
}

class DeviceScanTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        std::string pattern = ::testing::TempDir() + "/device_scan_XXXXXX";
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        folder_ = pattern;
        // No adapters on the fixture tree: only the configured candidates.
        zur_platform_set_root(folder_.c_str());
        zur_env_write_lock();
        setenv("ZUR_UCX_TLS_RDMA", "self,posix,cma", 1);
        setenv("UCX_WARN_UNUSED_ENV_VARS", "n", 1);
        zur_env_write_unlock();
    }
    void TearDown() override
    {
        zur::transport::SetProbeSettingsForTests({});
        zur_set_log_func(nullptr, 0);
        for (zur_data_page_t* page : pages_)
            zur_destroy_data_page(page);
        zur_platform_set_root(nullptr);
        std::filesystem::remove_all(folder_);
    }
    // A communicator with one registered page and the scan over `candidates`.
    zur_communicator_t* Make(const char* candidates, uint32_t timeout_ms)
    {
        zur_communicator_t* c = nullptr;
        for (int attempt = 0; attempt < 5 && !c; ++attempt)
            c = zur_create_communicator(&id_, FreePort(), 0, nullptr, nullptr, pump_.loop(), false);
        if (!c) return nullptr;
        zur_page_allocation_t allocation{};
        zur_data_page_t* page = zur_create_data_page(0, 4096, &allocation);
        pages_.push_back(page);
        zur_communicator_register_data_page(c, page);
        cache_ = folder_ + "/ucx_device_selection.ini";
        if (!zur_communicator_set_device_scan(c, true, candidates, timeout_ms, cache_.c_str(), nullptr)) {
            zur_destroy_communicator(c);
            return nullptr;
        }
        zur_start_communicator(c, pump_.loop());
        return c;
    }

    zur::test::LoopPump pump_;
    zur_client_id_t id_{};
    std::vector<zur_data_page_t*> pages_;
    std::string folder_;
    std::string cache_;
};

TEST_F(DeviceScanTest, RunOverTcpRefusesTheScan)
{
    zur_communicator_t* c = nullptr;
    for (int attempt = 0; attempt < 5 && !c; ++attempt)
        c = zur_create_communicator(&id_, FreePort(), 1, nullptr, nullptr, pump_.loop(), false);
    ASSERT_NE(c, nullptr);
    EXPECT_FALSE(zur_communicator_set_device_scan(c, true, "fake_a:1", 0, nullptr, nullptr));
    zur_destroy_communicator(c);
}

TEST_F(DeviceScanTest, AListUsedUpEndsTheProcess)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            zur_set_log_func(ToStderr, ZUR_LOG_LEVEL_ERROR);
            zur_communicator_t* c = Make("fake_a:1,fake_b:1", 300);
            if (!c) std::exit(3);
            zur::test::RunAggregator(pump_, zur_communicator_tcp_port(c), {"bye"}, folder_);
            std::exit(4);
        },
        ::testing::ExitedWithCode(1),
        "no RDMA/RoCE-reachable HCA found after 0 probe\\(s\\) over 2 candidate\\(s\\)");
}

TEST_F(DeviceScanTest, AConfirmedProbeSelectsTheDeviceCachesItAndAnnouncesThePages)
{
    zur::transport::SetProbeSettingsForTests(LoopbackFor);
    zur::test::CapturedLog::install(ZUR_LOG_LEVEL_INFO);
    // The first candidate fails at its endpoint, the second is refused by the
    // aggregator, the third is confirmed.
    zur_communicator_t* c = Make("fake_a:1,lo_b:1,lo_c:2", 2000);
    ASSERT_NE(c, nullptr);
    const std::string output = zur::test::RunAggregator(
        pump_, zur_communicator_tcp_port(c),
        {"probe", "fail", "readdress", "probe", "ok", "expect-pages", "1"}, folder_, {}, kFakeTls);
    zur_destroy_communicator(c);
    EXPECT_NE(output.find("probe seq=1 index=65535 page_size=4096\n"), std::string::npos) << output;
    EXPECT_NE(output.find("probe seq=2 index=65535 page_size=4096\n"
                          "probe page filled=720\n"
                          "page 0\n"),
              std::string::npos)
        << output;
    EXPECT_TRUE(Logged("[ucx-select] UCX endpoint failure during probe; advancing"));
    EXPECT_TRUE(Logged("[ucx-select] probe seq=1 reported FAIL by YRN, advancing"));
    EXPECT_TRUE(Logged("[ucx-select] selected device lo_c:2 (after 2 probe(s))"));
    const std::string cache = ReadFile(cache_);
    EXPECT_EQ(cache.rfind("[ucx_device_selection]\ndevice=lo_c:2\nucx_tls=tcp\nprotocol_version=1.5.0\n"
                          "timestamp=",
                          0),
              0u)
        << cache;

    // The next start tries the cached device first and needs one probe.
    zur::test::CapturedLog::clear();
    c = Make("fake_a:1,lo_b:1,lo_c:2", 2000);
    ASSERT_NE(c, nullptr);
    const std::string again = zur::test::RunAggregator(
        pump_, zur_communicator_tcp_port(c), {"probe", "ok", "expect-pages", "1"}, folder_, {}, kFakeTls);
    zur_destroy_communicator(c);
    EXPECT_NE(again.find("probe seq=1 index=65535 page_size=4096\nprobe page filled=720\npage 0\n"),
              std::string::npos)
        << again;
    EXPECT_TRUE(Logged("[ucx-select] cached device 'lo_c:2' will be tried first"));
    EXPECT_TRUE(Logged("[ucx-select] device scan armed: 3 candidate(s), starting with lo_c:2"));
    EXPECT_TRUE(Logged("[ucx-select] selected device lo_c:2 (after 1 probe(s))"));
}

} // namespace
