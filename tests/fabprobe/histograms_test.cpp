// Histogram callbacks: buffer histograms per VL and direction, the port
// histograms and the RS-FEC codeword histogram.
#include <cstring>
#include <string>

#include "fabprobe/export_api/fabprobe_histograms.h"
#include "fabprobe/fabprobe_in_process.h"

namespace {

using fabprobe_test::InProcess;
using fabprobe_test::Printed;
using fabsweep::Record;

class HistogramsTest : public InProcess {
protected:
    static Record DataRecord(uint32_t high, uint32_t low)
    {
        Record r(104);
        r.Put<uint8_t>(0, 3);
        r.Put<uint64_t>(8, 11);
        r.Put<uint64_t>(16, 99);
        for (uint32_t i = 0; i < 10; ++i) {
            r.Put<uint32_t>(24 + 8 * i, high);
            r.Put<uint32_t>(28 + 8 * i, low + i);
        }
        return r;
    }
};

TEST_F(HistogramsTest, BufferEntriesByVlAndDirection)
{
    NewIteration(100);
    const Record port = Port(0x3501, 1, 2);
    collected_data_ext_t* ext = Swept(port);
    uint8_t* h = ext->zur_performance_histogram;
    ASSERT_NE(h, nullptr);

    Record control(12);
    control.Put<uint8_t>(0, 1);        // mode
    control.Put<uint8_t>(1, 2);        // sample time
    control.Put<uint8_t>(2, 3);        // type
    control.Put<uint32_t>(4, 0x11111); // min
    control.Put<uint32_t>(8, 0x22222); // bin size
    on_perf_hist_buffer_control(Src(port), 15, 1, control.data());
    const uint8_t* entry = h + 5 + 22 * 15 + 11;
    EXPECT_EQ(entry[0], 3);
    EXPECT_EQ(entry[1], 2);
    EXPECT_EQ(entry[2], 1);
    EXPECT_EQ(Get<uint32_t>(entry, 3), 0x11111u);
    EXPECT_EQ(Get<uint32_t>(entry, 7), 0x22222u);
    EXPECT_EQ(h[3461], 15);

    on_perf_hist_buffer_data(Src(port), 2, 0, DataRecord(1, 2).data());
    const uint8_t* data = h + 357 + 194 * 2;
    EXPECT_EQ(data[0], 3);
    EXPECT_EQ(Get<uint64_t>(data, 1), 11u);
    EXPECT_EQ(Get<uint64_t>(data, 9), 99u);
    EXPECT_EQ(Get<uint64_t>(data, 17), (uint64_t{1} << 32) + 2);
    EXPECT_EQ(Get<uint64_t>(data, 17 + 72), (uint64_t{1} << 32) + 11);
    EXPECT_EQ(h[3461], 15); // only rises

    // Out of range: one line per period; a bad direction still raises the VL.
    h[3461] = 0;
    PassThrottlePeriod();
    std::string out = Printed([&] { on_perf_hist_buffer_data(Src(port), 16, 0, DataRecord(5, 5).data()); });
    EXPECT_EQ(out, "[ExportAPI] Received unsupported VL 16 (0x3501:1)\n");
    EXPECT_EQ(h[3461], 0);
    out = Printed([&] { on_perf_hist_buffer_data(Src(port), 9, 2, DataRecord(5, 5).data()); });
    EXPECT_EQ(out, "[ExportAPI] Received unsupported direction 2 (0x3501:1)\n");
    EXPECT_EQ(h[3461], 9);
    EXPECT_EQ(Get<uint64_t>(h + 357 + 194 * 9, 1), 0u);

    // A clean starts the highest VL again from 0.
    export_api_clean_port_data(ext);
    EXPECT_EQ(h[3461], 0);
}

TEST_F(HistogramsTest, PortHistogramsAndCapabilities)
{
    NewIteration(200);
    const Record port = Port(0x3502, 1, 2);
    collected_data_ext_t* ext = Swept(port);
    Record caps(8);
    caps.Put<uint8_t>(0, 7);
    caps.Put<uint8_t>(1, 1);
    caps.Put<uint8_t>(2, 10);
    caps.Put<uint16_t>(4, 0x1234);
    on_perf_hist_info(Src(port), caps.data());
    EXPECT_EQ(ext->zur_performance_histogram[2], 10);
    EXPECT_EQ(Get<uint16_t>(ext->zur_performance_histogram, 3), 0x1234);

    Record control(12);
    control.Put<uint8_t>(0, 4);
    control.Put<uint8_t>(1, 5);
    control.Put<uint16_t>(2, 0x0606);
    control.Put<uint32_t>(4, 77);
    control.Put<uint32_t>(8, 88);
    on_perf_hist_ports_control(Src(port), 1, control.data());
    const uint8_t* c = ext->zur_performance_histogram_ports_control;
    EXPECT_EQ(c[1], 4);
    EXPECT_EQ(c[3], 5);
    EXPECT_EQ(Get<uint16_t>(c, 6), 0x0606);
    EXPECT_EQ(Get<uint32_t>(c, 12), 77u);
    EXPECT_EQ(Get<uint32_t>(c, 20), 88u);

    Record data = DataRecord(0, 40);
    data.Put<uint16_t>(0, 0x0505);
    on_perf_hist_ports_data(Src(port), 1, data.data());
    const uint8_t* d = ext->zur_performance_histogram_ports_data;
    EXPECT_EQ(Get<uint16_t>(d, 2), 0x0505);
    EXPECT_EQ(Get<uint64_t>(d, 12), 11u);
    EXPECT_EQ(Get<uint64_t>(d, 28), 99u);
    EXPECT_EQ(Get<uint64_t>(d, 36 + 80 + 8 * 9), 49u);

    PassThrottlePeriod();
    EXPECT_EQ(Printed([&] { on_perf_hist_ports_data(Src(port), 2, data.data()); }),
              "[ExportAPI] [WARN] PerfHistPortsData: 0x3502:1 - Got unsupported hist_id 2\n");
    EXPECT_EQ(Printed([&] { on_perf_hist_ports_control(Src(port), 2, control.data()); }),
              "[ExportAPI] [WARN] PerfHistPortsControl: 0x3502:1 - Got unsupported hist_id 2\n");
}

TEST_F(HistogramsTest, RsHistogramMarksItsTrailingEmptyBins)
{
    NewIteration(300);
    const Record port = Port(0x3503, 1);
    collected_data_ext_t* ext = Swept(port);
    struct Case {
        int last_used; // -1: all empty
        uint16_t expected;
    };
    // Bins 0..5 used, none used, and the last bin used (no trailing run).
    const Case cases[] = {{5, 6}, {-1, 0}, {20, 21}, {0, 1}};
    for (const Case& c : cases) {
        uint64_t bins[FABPROBE_RS_HIST_BINS] = {};
        for (int i = 0; i <= c.last_used; ++i)
            bins[i] = 100 + i;
        on_rs_histograms(Src(port), bins);
        EXPECT_EQ(Get<uint16_t>(ext->rs_hist, 0), c.expected) << c.last_used;
        EXPECT_EQ(memcmp(ext->rs_hist + 10, bins, sizeof(bins)), 0);
    }
}

} // namespace
