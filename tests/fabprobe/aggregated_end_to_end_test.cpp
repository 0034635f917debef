// A four-plane aggregated port swept three times with the link speed and
// width read from the operation page, while the transfer worker's kind-1
// records arrive for other nodes on another thread: the aggregated record
// and its calculated fields in the data files, decoded by the independent
// reader, against the Python references computed from the scripted planes.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <string>

#include "fabprobe/export_api/fabprobe_link_diag.h"
#include "fabprobe/export_api/fabprobe_topology.h"
#include "fabprobe/fabprobe_test_support.h"
#include "fabprobe/threads_test_support.h"
#include "fabsweep_plugin/pages/register_records.h"

namespace {

using fabsweep::Record;
using nlohmann::json;

// The data root must be set before the export starts.
fabprobe_test::Folder& DataFolder()
{
    // Built on the first call, which comes from the initialiser of kSettings, and kept until the
    // program exits, so the written files are still there for the reader.
    static fabprobe_test::Folder folder;
    return folder;
}
// Evaluated during static initialisation, before main runs a test, so the variables are in place
// when export_api_init is called. The test asserts on the value, which also keeps the constant in
// use.
const bool kSettings = [] {
    setenv("ZUR_DATA_ROOT", (DataFolder().path() + "/data").c_str(), 1);
    setenv("ZUR_EXPORT_API_RUN_DT_RECEIVER", "1", 1);
    return true;
}();

// A view into the record's own bytes, valid only while the record lives; callers keep it in a
// named variable for the length of the call.
const counters_src_t* Src(const Record& r)
{
    return reinterpret_cast<const counters_src_t*>(r.data());
}

constexpr uint32_t kSpeedCode = 64; // 50 Gb/s a lane, the bit-rate formula
constexpr uint16_t kLanes = 4;
constexpr int kSweeps = 3;
constexpr int kPlanes = 4;

struct Plane {
    uint16_t symbol_errors;
    uint32_t xmit_data;
    uint32_t xmit_pkts;
    uint32_t xmit_wait;
    uint64_t plr_codes_loss;
};

// Depends on nothing but its arguments, so the expected values can be computed later by calling it
// again, also for the preceding sweep. Sweep 0 of plane 0 gives 11 symbol errors, 1000000
// quadlets, 5700 packets, a wait of 3000017 and 101 lost codes.
Plane Scripted(int sweep, int k)
{
    // Growing counters, different per plane, so every calculated field is a real number.
    const uint32_t s = static_cast<uint32_t>(sweep + 1);
    const uint32_t p = static_cast<uint32_t>(k + 1);
    // The squared factor makes the increments differ between sweeps: data on plane 0 goes 1000000,
    // 4000000, 9000000. The largest wait, 108000068, still fits in 32 bits.
    return {static_cast<uint16_t>(s * 10 + p), s * s * 1000000u * p, s * 5000u + p * p * 700u,
            s * s * 3000000u * p + 17u * p, s * 100u + p};
}

TEST(AggregatedEndToEndTest, AggregatedRecordAndCalculatedFieldsMatchTheReference)
{
    ASSERT_TRUE(kSettings);
    export_api_init();
    ASSERT_NE(global_context_api_export, nullptr);
    fabprobe_test::KindOneSender sender(0xd000, 16, 4, 100, 0x3c);
    ASSERT_TRUE(sender.running());

    // The planes are port 1 of nodes 0xc0 to 0xc3, and the aggregated port is port 9 of the first
    // node, so its records lie in the same folder as those of plane 0.
    const uint64_t kPlane = 0xc0;
    Record aggregated = fabsweep::PortHandle(kPlane, 9, 1, 0, 4);
    aggregated.Put<uint64_t>(16, kPlane);
    aggregated.Put<uint16_t>(26, 9);
    std::vector<uint8_t> planes;
    for (uint64_t k = 0; k < kPlanes; ++k) {
        const Record plane = fabsweep::PortHandle(kPlane + k, 1);
        // The handles are laid end to end because on_aggregated_port receives them as one array of
        // kPlanes entries.
        planes.insert(planes.end(), plane.data(), plane.data() + plane.size());
    }
    pddr_operation_info_page operation{};
    // The same link values are reported for each plane in each sweep, so only the counters change
    // the calculated fields.
    operation.link_active.pddr_link_active_ib.link_speed_active = kSpeedCode;
    operation.link_active.pddr_link_active_ib.link_width_active = kLanes;
    for (int s = 0; s < kSweeps; ++s) {
        sender.Hand(34); // sent during this sweep
        // The sweeps are stamped 1000000, 2000000 and 3000000; the reference below is given the
        // same times.
        init_iter_pm_plugin(static_cast<uint64_t>(s + 1) * 1000000, {});
        for (int k = 0; k < kPlanes; ++k) {
            const Plane p = Scripted(s, k);
            Record counters(60);
            counters.Put<uint16_t>(20, p.symbol_errors);
            counters.Put<uint32_t>(40, p.xmit_data);
            counters.Put<uint32_t>(48, p.xmit_pkts);
            counters.Put<uint32_t>(56, p.xmit_wait);
            const Record plane = fabsweep::PortHandle(kPlane + static_cast<uint64_t>(k), 1);
            on_port_counters(Src(plane), counters.data());
            // The calculated fields read the extended counters; data in quadlets.
            Record extended(192);
            extended.Put<uint64_t>(16, p.xmit_data);
            extended.Put<uint64_t>(32, p.xmit_pkts);
            extended.Put<uint64_t>(176, p.xmit_wait);
            on_port_counters_extended(Src(plane), extended.data(), true);
            on_operation_info(Src(plane), &operation);
            ppcnt_plr_counters plr{};
            // The low word is enough, as the largest scripted value is 304; the high word stays
            // zero from the initialisation.
            plr.plr_codes_loss_low = static_cast<uint32_t>(p.plr_codes_loss);
            on_plr_counters(Src(plane), &plr);
        }
        // Comes after the planes of this sweep have reported and before export_api_end closes it,
        // so the aggregation can draw on the current values.
        on_aggregated_port(Src(aggregated), reinterpret_cast<const counters_src_t*>(planes.data()), kPlanes);
        fabsweep::SkipMap skip;
        export_api_end(skip);
    }
    // The sender is stopped before the export is finalised, so no record arrives during the
    // shutdown. The count shows that the other thread really was sending.
    EXPECT_GT(sender.Stop(), 0u);
    // Has to come before the files are read, so that the data is completely written.
    export_api_finalize();

    // The transfer's records make thousands of files: decode only the aggregated node's.
    std::vector<std::string> files;
    bool transferred = false;
    for (const std::string& f : fabprobe_test::Files(DataFolder().path() + "/data", ".bin")) {
        if (f.find("/0x00000000000000c0/") != std::string::npos) files.push_back(f);
        if (f.find("/0x000000000000d00f/") != std::string::npos) transferred = true;
    }
    EXPECT_TRUE(transferred) << "a node only the transfer made";
    ASSERT_FALSE(files.empty());
    // One run of the reader decodes the selected files together and prints a single JSON object
    // keyed by file name.
    std::string command = "/usr/bin/python3 " + fabprobe_test::Quote(fabprobe_test::kReader) + " " +
                          fabprobe_test::Quote(fabprobe_test::SchemaFile(DataFolder()));
    for (const std::string& f : files)
        command += " " + fabprobe_test::Quote(f);
    command += " --names port_type,symbol_error_counter,port_xmit_wait,plr_codes_loss,link_width_active,"
               "infiniband_CBW,Normalized_CBW,NormalizedXW,Normalized_XmitData";
    const fabprobe_test::Result decoded = fabprobe_test::Run(command);
    ASSERT_EQ(decoded.status, 0) << decoded.output;
    const json all = json::parse(decoded.output);
    std::vector<json> written;
    // The folder also holds plane 0's own records, so only those with port type 4, the type given
    // to the aggregated handle, are kept.
    for (const std::string& f : files)
        for (const json& r : all.at(f).at("records"))
            if (r["values"]["port_type"] == 4) written.push_back(r["values"]);
    // One aggregated record per sweep. Below, written[s] is compared with sweep s, so the records
    // must also come in sweep order.
    ASSERT_EQ(written.size(), static_cast<size_t>(kSweeps));
    for (int s = 0; s < kSweeps; ++s) {
        SCOPED_TRACE(s);
        // Tells the reference script how to combine the planes: integer fields with their width in
        // bits, then the doubles, then the calculated fields that are averaged.
        json spec = {{"fields",
                      {{"symbol_error_counter", 16},
                       {"port_xmit_wait", 32},
                       {"plr_codes_loss", 64},
                       {"link_width_active", 8}}},
                     {"doubles", {"infiniband_CBW"}},
                     {"averages", {"Normalized_CBW", "NormalizedXW", "Normalized_XmitData"}},
                     {"planes", json::array()}};
        for (int k = 0; k < kPlanes; ++k) {
            const Plane p = Scripted(s, k);
            json plane = {{"symbol_error_counter", p.symbol_errors},
                          {"port_xmit_wait", p.xmit_wait},
                          {"plr_codes_loss", p.plr_codes_loss},
                          {"link_width_active", kLanes}};
            // No previous sample in the first sweep: the calculated fields are unavailable.
            if (s > 0) {
                const Plane q = Scripted(s - 1, k);
                // Holds the samples of two successive sweeps; for s = 1 the times are 1000000 and
                // 2000000. Data is multiplied by 4 to turn quadlets into bytes.
                plane["calculated"] = {
                    {"code", kSpeedCode},
                    {"lanes", kLanes},
                    {"prev", {s * 1000000, q.xmit_wait, q.xmit_data * 4ull, q.xmit_pkts}},
                    {"cur", {(s + 1) * 1000000, p.xmit_wait, p.xmit_data * 4ull, p.xmit_pkts}}};
            }
            spec["planes"].push_back(plane);
        }
        const fabprobe_test::Result reference = fabprobe_test::Run(
            "/usr/bin/python3 " +
            fabprobe_test::Quote(fabprobe_test::kSourceDir + "/tests/fabprobe/aggregated_reference.py") +
            " " + fabprobe_test::Quote(spec.dump()));
        ASSERT_EQ(reference.status, 0) << reference.output;
        const json expected = json::parse(reference.output);
        // Four integer fields, one double and three averages make 8, so a name missing from the
        // reference cannot pass unnoticed.
        ASSERT_EQ(expected.size(), 8u);
        for (const auto& [name, value] : expected.items()) {
            if (value.is_number_float()) {
                const double e = value.get<double>();
                if (s > 0) {
                    // From the second sweep on, a real value is required; otherwise both sides
                    // could agree on a marker for an unavailable field.
                    EXPECT_GT(e, 0.0) << name;
                }
                // The tolerance is relative above 1 and absolute below it: an expected 200 may be
                // off by 2e-10, an expected 0.5 by 1e-12. Integer fields must match exactly.
                EXPECT_NEAR(written[s][name].get<double>(), e, 1e-12 * std::max(1.0, std::fabs(e))) << name;
            } else {
                EXPECT_EQ(written[s][name], value) << name;
            }
        }
    }
}

} // namespace
