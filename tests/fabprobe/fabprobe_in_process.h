#pragma once

// In-process fixture: the library's objects linked into the test, started
// once per test program with a data root of its own. Tests use GUIDs of
// their own, since the caches live for the whole program.

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "common/zur_timestamp.h"
#include "fabprobe/export_api/fabprobe_life_cycle.h"
#include "fabprobe/export_api/fabprobe_port_cache.h"
#include "fabprobe/export_api/fabprobe_port_counters.h"
#include "fabprobe/export_api/fabprobe_register_copy.h"
#include "fabprobe/process_data_root.h"
#include "fakes/fabprobe_host.h"

namespace fabprobe_test {

class InProcess : public ::testing::Test {
public:
    static void SetUpTestSuite()
    {
        if (global_context_api_export) return;
        root_ = MakeProcessDataRoot("fabprobe_unit");
        setenv("ZUR_DATA_ROOT", (root_ + "/data").c_str(), 1);
        export_api_init();
        ASSERT_NE(global_context_api_export, nullptr);
    }

    // A port handle of the host.
    static fabsweep::Record Port(uint64_t guid, uint16_t port, uint32_t node_type = 1)
    {
        return fabsweep::PortHandle(guid, port, node_type);
    }
    static const counters_src_t* Src(const fabsweep::Record& r)
    {
        return reinterpret_cast<const counters_src_t*>(r.data());
    }

    // The port's extended record, read-only (null when absent).
    static collected_data_ext_t* Ext(uint64_t guid, uint16_t port)
    {
        const fabsweep::Record handle = Port(guid, port);
        std::lock_guard<std::mutex> lock(zur_api_data_write_lock);
        return get_data_dst(Src(handle), DATA_PERMISSION_READ);
    }

    // A port the sweep has counted, as the read-only callbacks need.
    static collected_data_ext_t* Swept(const fabsweep::Record& port)
    {
        on_port_counters(Src(port), fabsweep::Record(60).data());
        return Ext(Src(port)->node_guid, Src(port)->port_num);
    }

    static void NewIteration(uint64_t timestamp) { init_iter_pm_plugin(timestamp, {}); }

    // Moves the clock by more than a throttle period.
    static void PassThrottlePeriod()
    {
        offset_ += 10000001;
        zur_timestamp_set_offset(offset_);
    }

    template <typename T> static T Get(const uint8_t* sub, uint32_t offset)
    {
        return fabprobe::Load<T>(sub, offset);
    }

    // A section row by name, in the sub-record of its member.
    template <typename T> static T Row(const uint8_t* sub, const char* member, const std::string& row)
    {
        const uint32_t offset = fabprobe::RowOffset(member, row);
        EXPECT_NE(offset, UINT32_MAX) << row;
        return offset == UINT32_MAX ? T{} : Get<T>(sub, offset);
    }

protected:
    static inline std::string root_;
    static inline int64_t offset_ = 0;
};

// Shuts the export down when the program ends, so nothing is left behind.
class ShutDown : public ::testing::Environment {
public:
    void TearDown() override { export_api_finalize(); }
};
inline ::testing::Environment* const kShutDown = ::testing::AddGlobalTestEnvironment(new ShutDown);

// Output of one call, for the warning lines.
template <typename F> std::string Printed(F&& f)
{
    ::testing::internal::CaptureStdout();
    f();
    return ::testing::internal::GetCapturedStdout();
}

} // namespace fabprobe_test
