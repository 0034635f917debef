// The calculated port fields of one port from its previous sample, with
// default settings.
#include <cmath>
#include <cstring>
#include <iterator>
#include <string>

#include "fabprobe/export_api/fabprobe_calculated.h"
#include "fabprobe/export_api/fabprobe_prev_data.h"
#include "fabprobe/fabprobe_in_process.h"
#include "fabprobe/fabprobe_test_support.h"

namespace {

using fabprobe_test::InProcess;

struct Sample {
    uint64_t timestamp;
    uint64_t xmit_wait;
    uint64_t xmit_data;
    uint64_t xmit_pkts;
};

struct Calc {
    double cbw, normalized_cbw, normalized_xw, normalized_xmit_data;
};

class CalculatedTest : public InProcess {
protected:
    static collected_data_ext_t* PortWith(uint64_t guid, uint32_t speed_code, uint8_t lanes,
                                          const Sample& prev, const Sample& cur)
    {
        const fabsweep::Record handle = Port(guid, 1);
        collected_data_ext_t* ext;
        {
            // The lock covers creating the port entry and planting the previous sample, and ends
            // with this block, before the raw counter bytes are filled in.
            std::lock_guard<std::mutex> lock(zur_api_data_write_lock);
            ext = get_data_dst(Src(handle), DATA_PERMISSION_CREATE);
            set_source_info(ext, Src(handle));
            prev_data_t* record =
                get_prev_data_per_guid(global_context_api_export->guid_to_prev_data_map, guid, 1);
            // Index 1 is the port number that Port, get_prev_data_per_guid and the update calls
            // also use; with another index the update would not find this sample.
            record->pm_data[1] = {prev.timestamp, prev.xmit_wait, prev.xmit_data, prev.xmit_pkts};
        }
        uint8_t* final_info = ext->final_ports_info;
        // The buffer is raw bytes: the speed code takes bytes 10 to 13 and the lane count byte 14,
        // so a wider store of the lanes would spill into what follows.
        fabprobe::Store<uint32_t>(final_info, 10, speed_code);
        fabprobe::Store<uint8_t>(final_info, 14, lanes);
        uint8_t* counters = ext->port_counters_extended;
        fabprobe::Store<uint64_t>(counters, fabprobe_field::kExtXmitWait, cur.xmit_wait);
        fabprobe::Store<uint64_t>(counters, fabprobe_field::kExtXmitData, cur.xmit_data);
        fabprobe::Store<uint64_t>(counters, fabprobe_field::kExtXmitPkts, cur.xmit_pkts);
        fabprobe::Store<uint64_t>(ext->source, offsetof(counters_src_t, counters_timestamp), cur.timestamp);
        return ext;
    }
    static Calc Read(const collected_data_ext_t* ext)
    {
        const uint8_t* c = ext->calc_info;
        // Four doubles lie 8 bytes apart, 32 bytes in all, in the order of the members of Calc.
        return {Get<double>(c, 0), Get<double>(c, 8), Get<double>(c, 16), Get<double>(c, 24)};
    }
};

TEST_F(CalculatedTest, FirstIterationWithoutRecordFileGivesNotAvailable)
{
    // The timestamp is shared by the whole process, so it is put back before the checks, and a
    // failing check cannot leave zero behind for later tests.
    const uint64_t saved = global_context_api_export->prev_iteration_timestamp;
    global_context_api_export->prev_iteration_timestamp = 0;
    // The two samples are good by themselves, one second apart with each counter up by one; the
    // zero timestamp alone makes the fields unavailable.
    collected_data_ext_t* ext = PortWith(0x3310, 32, 4, {1, 1, 1, 1}, {1000001, 2, 2, 2});
    update_calculated_fields(0x3310, 1, ext);
    global_context_api_export->prev_iteration_timestamp = saved;
    const Calc c = Read(ext);
    EXPECT_EQ(c.cbw, -1.0);
    EXPECT_EQ(c.normalized_cbw, -1.0);
    EXPECT_EQ(c.normalized_xw, -1.0);
    EXPECT_EQ(c.normalized_xmit_data, -1.0);
}

TEST_F(CalculatedTest, FieldsFollowTheLinkSpeedAndCounterDeltas)
{
    struct Case {
        const char* name;
        uint32_t code;
        uint8_t lanes;
        Sample prev, cur;
        Calc expected; // -1.0 where not available
    };
    // Timestamps are in microseconds. In the EDR row the wait grows by 1000000 over 500 packets,
    // giving 2000 per packet, and 1.28 percent of 4 x 25 = 100 gives cbw 1.28. In "EDR data",
    // 6250000000 x 8 bits in one second is 50 percent of that speed. A wait that stays at 10 gives
    // 0, but one that starts from 0 or goes back gives -1.0. Without speed or lanes the wait per
    // packet, 4 / 1, still holds.
    const uint64_t t0 = 5000000, t1 = 6000000; // one second apart
    const Case cases[] = {
        {"EDR", 32, 4, {t0, 1000, 1000, 100}, {t1, 1001000, 1000, 600}, {1.28, 1.28, 2000, 0}},
        {"HDR", 64, 4, {t0, 1000, 1000, 100}, {t1, 1001000, 1000, 100}, {0.064, 0.032, -1.0, 0}},
        {"EDR data", 32, 4, {t0, 10, 1000, 1}, {t1, 10, 1000 + 6250000000ull, 2}, {0, 0, 0, 50}},
        {"clamped", 32, 1, {t0, 1, 1, 1}, {t1, 100000001, 1 + 100000000000ull, 2}, {25, 100, 1e8, 100}},
        {"XDR", 256, 4, {t0, 1000, 1, 1}, {t1, 1001000, 1, 1}, {0.064, 0.008, -1.0, 0}},
        {"wait from zero", 32, 4, {t0, 0, 1, 1}, {t1, 5, 1, 1}, {-1.0, -1.0, -1.0, 0}},
        {"wait went back", 32, 4, {t0, 9, 1, 1}, {t1, 5, 1, 1}, {-1.0, -1.0, -1.0, 0}},
        {"no time passed", 32, 4, {t1, 1, 1, 1}, {t1, 5, 1, 2}, {-1.0, -1.0, -1.0, -1.0}},
        {"no speed", 0, 4, {t0, 1, 1, 1}, {t1, 5, 1, 2}, {-1.0, -1.0, 4, -1.0}},
        {"no lanes", 32, 0, {t0, 1, 1, 1}, {t1, 5, 1, 2}, {-1.0, -1.0, 4, -1.0}},
    };
    global_context_api_export->prev_iteration_timestamp = t0;
    // The same cases through the Python reference of the formulas.
    nlohmann::json input = nlohmann::json::array();
    // The order matters: the answers come back as a plain list and are matched by index to the
    // case and then to the field.
    for (const Case& c : cases)
        input.push_back({{"code", c.code},
                         {"lanes", c.lanes},
                         {"prev", {c.prev.timestamp, c.prev.xmit_wait, c.prev.xmit_data, c.prev.xmit_pkts}},
                         {"cur", {c.cur.timestamp, c.cur.xmit_wait, c.cur.xmit_data, c.cur.xmit_pkts}}});
    const fabprobe_test::Result reference = fabprobe_test::Run(
        "/usr/bin/python3 " +
        fabprobe_test::Quote(fabprobe_test::kSourceDir + "/tests/fabprobe/calculated_reference.py") + " " +
        fabprobe_test::Quote(input.dump()));
    ASSERT_EQ(reference.status, 0) << reference.output;
    const nlohmann::json python = nlohmann::json::parse(reference.output);
    ASSERT_EQ(python.size(), std::size(cases));
    uint64_t guid = 0x3320;
    size_t i = 0;
    for (const Case& c : cases) {
        // A fresh guid for each case, 0x3321 onwards, keeps one case's previous sample out of the
        // next.
        collected_data_ext_t* ext = PortWith(++guid, c.code, c.lanes, c.prev, c.cur);
        fabprobe_test::Printed([&] { update_calculated_fields(guid, 1, ext); });
        const Calc got = Read(ext);
        // The table holds rounded numbers, hence the tolerance; the Python results below must
        // agree to within a few units in the last place.
        EXPECT_NEAR(got.cbw, c.expected.cbw, 1e-6) << c.name;
        EXPECT_NEAR(got.normalized_cbw, c.expected.normalized_cbw, 1e-6) << c.name;
        EXPECT_NEAR(got.normalized_xw, c.expected.normalized_xw, 1e-6) << c.name;
        EXPECT_NEAR(got.normalized_xmit_data, c.expected.normalized_xmit_data, 1e-6) << c.name;
        const double fields[4] = {got.cbw, got.normalized_cbw, got.normalized_xw, got.normalized_xmit_data};
        for (int f = 0; f < 4; ++f)
            EXPECT_DOUBLE_EQ(fields[f], python[i][f].get<double>()) << c.name << " field " << f;
        ++i;
    }
}

TEST_F(CalculatedTest, ClampWarnsOncePerPeriodAndSkipSettingTouchesNothing)
{
    global_context_api_export->prev_iteration_timestamp = 1;
    collected_data_ext_t* ext = PortWith(0x3340, 32, 1, {5000000, 1, 1, 1}, {6000000, 100000001, 1, 2});
    // The clamped case of the table test can print the same warning in this process, so the
    // throttle period must run out before the first call.
    PassThrottlePeriod();
    const std::string first = fabprobe_test::Printed([&] { update_calculated_fields(0x3340, 1, ext); });
    const std::string second = fabprobe_test::Printed([&] { update_calculated_fields(0x3340, 1, ext); });
    // The line shows the value before clamping, 127.999997, while the stored field reads 100.
    EXPECT_NE(first.find("[ExportAPI] [WARNING] ib_normalized_cbw=127.999997 0x3340:1 - xmit_wait prev=1, "
                         "curr=100000001, time_delta=1.000000, link_speed=25.000000, link_width=1"),
              std::string::npos)
        << first;
    EXPECT_EQ(second.find("ib_normalized_cbw"), std::string::npos) << second;
    EXPECT_EQ(Read(ext).normalized_cbw, 100.0);

    uint8_t* calc = ext->calc_info;
    // The pattern makes a stray write visible; bytes 0 and 31 are the two ends of the four
    // doubles.
    memset(calc, 0x5A, 32);
    uint8_t* hist = ext->rs_hist;
    fabprobe::Store<double>(hist, 2, 7.0);
    // Earlier calls in this test ran without the setting, so it has to take effect between calls.
    // It also leaves the histogram's estimate, 7.0, alone.
    setenv("ZUR_EXPORT_API_SKIP_CALC_INFO", "1", 1);
    update_calculated_fields(0x3340, 1, ext);
    unsetenv("ZUR_EXPORT_API_SKIP_CALC_INFO");
    EXPECT_EQ(calc[0], 0x5A);
    EXPECT_EQ(calc[31], 0x5A);
    EXPECT_EQ(Get<double>(hist, 2), 7.0);
}

TEST_F(CalculatedTest, EstimateIsOffByDefaultButStillNotAvailable)
{
    collected_data_ext_t* ext = PortWith(0x3350, 32, 4, {5000000, 1, 1, 1}, {6000000, 1, 1, 1});
    // The estimate is the double at byte 2, between the 16-bit count at 0 and the 64-bit bins from
    // byte 10. With the estimate off, the filled bins are ignored and the field is still
    // overwritten with -1.0.
    uint8_t* hist = ext->rs_hist;
    fabprobe::Store<uint16_t>(hist, 0, 5);
    fabprobe::Store<uint64_t>(hist, 10, 1000000);
    fabprobe::Store<uint64_t>(hist, 18, 50);
    fabprobe::Store<uint64_t>(hist, 26, 2000);
    update_calculated_fields(0x3350, 1, ext);
    EXPECT_EQ(Get<double>(hist, 2), -1.0);
}

} // namespace
