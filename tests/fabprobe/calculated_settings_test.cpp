// The calculated port fields with the zero fill for unavailable values and
// the block error rate estimate switched on (settings read once, so a
// program of their own).
#include <cstring>

#include "fabprobe/export_api/fabprobe_calculated.h"
#include "fabprobe/fabprobe_in_process.h"

namespace {

using fabprobe_test::InProcess;

class Settings : public ::testing::Environment {
public:
    void SetUp() override
    {
        setenv("ZUR_EXPORT_API_ZERO_OUT_UNAVAILABLE_CALC_FIELDS", "1", 1);
        setenv("ZUR_EXPORT_API_SKIP_EEBER_CALC", "0", 1);
    }
};
::testing::Environment* const kSettings = ::testing::AddGlobalTestEnvironment(new Settings);

class CalculatedSettingsTest : public InProcess {
protected:
    static collected_data_ext_t* Create(uint64_t guid)
    {
        const fabsweep::Record handle = Port(guid, 1);
        std::lock_guard<std::mutex> lock(zur_api_data_write_lock);
        return get_data_dst(Src(handle), DATA_PERMISSION_CREATE);
    }
};

TEST_F(CalculatedSettingsTest, UnavailableIsZeroAndTheEstimateRunsOnFilledHistograms)
{
    global_context_api_export->prev_iteration_timestamp = 0;
    collected_data_ext_t* ext = Create(0x3360);
    uint8_t* calc = ext->calc_info;
    uint8_t* hist = ext->rs_hist;
    memset(calc, 0x5A, 32);

    // An empty histogram (fc_zero_hist 0) is skipped and reads as zero.
    memset(hist, 0, 178);
    fabprobe::Store<double>(hist, 2, 9.0);
    update_calculated_fields(0x3360, 1, ext);
    for (uint32_t offset : {0u, 8u, 16u, 24u})
        EXPECT_EQ(Get<double>(calc, offset), 0.0) << offset;
    EXPECT_EQ(Get<double>(hist, 2), 0.0);

    // Bins 1000000, 50, 2000, the rest empty: the short cut's 1e-10.
    fabprobe::Store<uint16_t>(hist, 0, 3);
    fabprobe::Store<uint64_t>(hist, 10, 1000000);
    fabprobe::Store<uint64_t>(hist, 18, 50);
    fabprobe::Store<uint64_t>(hist, 26, 2000);
    update_calculated_fields(0x3360, 1, ext);
    EXPECT_EQ(Get<double>(hist, 2), 1e-10);
}

} // namespace
