// The UCX device scan against the fake aggregator. This machine has no RDMA
// adapter, and its UCX cannot make endpoints with peer error handling over
// shared memory, so every candidate fails at its endpoint (event 501), the
// real failure path: the scan advances and, the list used up, ends the
// process with status 1.

#include <gtest/gtest.h>

#include <cstdarg>
#include <cstdio>
#include <filesystem>

#include "common/zur_env.h"
#include "common/zur_log.h"
#include "common/zur_platform_root.h"
#include "transport/aggregator_run.h"
#include "transport/zur_communicator.h"
#include "transport/zur_tcp_transport.h"

namespace {

void ToStderr(int, const char* format, ...)
{
    va_list args;
    va_start(args, format);
    std::vfprintf(stderr, format, args);
    va_end(args);
    std::fputc('\n', stderr);
}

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
        page_ = zur_create_data_page(0, 4096, &allocation);
        zur_communicator_register_data_page(c, page_);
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
    zur_data_page_t* page_ = nullptr;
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

} // namespace
