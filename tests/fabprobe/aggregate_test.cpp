// Aggregated ports rebuilt from scripted planes: a four-plane switch port
// and a two-plane adapter port.
#include <cfloat>
#include <cstring>
#include <string>
#include <vector>

#include "fabprobe/export_api/fabprobe_aggregate.h"
#include "fabprobe/fabprobe_in_process.h"

namespace {

using fabprobe_test::InProcess;
using fabprobe_test::Printed;

// Where a counter row of a member lives.
struct Where {
    // Byte offset within collected_data_ext_t of the pointer to the member's buffer, which Sub
    // follows.
    uint32_t member;
    // Byte offset of the counter inside that buffer.
    uint32_t offset;
};

// Finds the counter in two steps: the member name gives an offset in fabprobe_members, and that
// offset selects the entries of all_counters_meta to search. Several entries may share a member,
// so the search goes on until the counter name matches.
Where Row(const char* member, const char* name)
{
    uint32_t m = UINT32_MAX;
    for (uint32_t i = 0; i < FABPROBE_MEMBERS; ++i)
        if (strcmp(fabprobe_members[i].name, member) == 0) m = FABPROBE_MEMBER_OFFSET(i);
    for (const meta_entry_t& e : all_counters_meta)
        if (e.member == m)
            for (int i = 0; i < e.count; ++i)
                if (strcmp(e.counters[i].name, name) == 0) return {m, e.counters[i].offset};
    // This failure does not stop the test, so a misspelled name is reported by member and counter
    // while the run continues.
    ADD_FAILURE() << member << "." << name;
    return {m, 0};
}

// Reads the buffer pointer stored at a byte offset. Copying it with memcpy avoids reading it
// through a pointer of the wrong type.
uint8_t* Sub(collected_data_ext_t* ext, uint32_t member)
{
    uint8_t* p;
    memcpy(&p, reinterpret_cast<uint8_t*>(ext) + member, sizeof(p));
    return p;
}

// The caller has to name T, since Row yields only an offset and no width. It must be the counter's
// own type, or neighbouring bytes would be written too.
template <typename T> void Set(collected_data_ext_t* ext, const char* member, const char* name, T value)
{
    const Where w = Row(member, name);
    fabprobe::Store<T>(Sub(ext, w.member), w.offset, value);
}
template <typename T> T At(collected_data_ext_t* ext, const char* member, const char* name)
{
    const Where w = Row(member, name);
    return fabprobe::Load<T>(Sub(ext, w.member), w.offset);
}

// Make builds the plane records and the aggregated record, a test scripts the planes with Set and
// Text, and update_aggregated_port_data then combines them. Results are read back from the
// aggregated record with At.
class AggregateTest : public InProcess {
protected:
    struct Fixture {
        collected_data_ext_t* aggregated;
        std::vector<collected_data_ext_t*> planes;
    };

    // Plane k is port 1 of node base + k; the aggregated port is aport 9 of
    // the system image base.
    static Fixture Make(uint64_t base, int planes, uint32_t node_type)
    {
        Fixture f;
        // Held for the whole setup, as the records are created and filled under the global write
        // lock; it is released when Make returns.
        std::lock_guard<std::mutex> lock(zur_api_data_write_lock);
        for (int k = 0; k < planes; ++k) {
            const fabsweep::Record plane = fabsweep::PortHandle(base + k, 1, node_type);
            collected_data_ext_t* ext = get_data_dst(Src(plane), DATA_PERMISSION_CREATE);
            set_source_info(ext, Src(plane));
            f.planes.push_back(ext);
        }
        fabsweep::Record handle = fabsweep::PortHandle(base, 9, node_type, 0, 4);
        // This value and the next carry the identity of the aggregated port, base and 9. The
        // planes differ from it in port number, so plane 0 stays a separate record although it
        // shares the node guid.
        handle.Put<uint64_t>(16, base);
        handle.Put<uint16_t>(26, 9);
        f.aggregated = get_data_dst(Src(handle), DATA_PERMISSION_CREATE);
        set_source_info(f.aggregated, Src(handle));
        f.aggregated->num_planes = static_cast<uint16_t>(planes);
        for (int k = 0; k < planes; ++k) {
            f.aggregated->planes[k].node_guid = base + k;
            f.aggregated->planes[k].port_num = 1;
            // Left null, so the update has to find the plane's record by guid and port number. The
            // test of missing planes depends on this.
            f.aggregated->planes[k].data_dst = nullptr;
        }
        return f;
    }
    // Fields at 63 and 127 are 64 bytes each and adjacent. Clearing first removes any longer
    // earlier text and keeps the terminator, provided the text is shorter than 64 characters.
    static void Text(collected_data_ext_t* ext, uint32_t offset, const char* text)
    {
        memset(ext->source + offset, 0, 64);
        memcpy(ext->source + offset, text, strlen(text));
    }
};

TEST_F(AggregateTest, FourPlaneSwitchPort)
{
    NewIteration(1000);
    Fixture f = Make(0x33A0, 4, 2);
    auto& p = f.planes;
    // The aggregated port reports the lowest state, so the single 2 wins over the three planes at
    // 5.
    const uint8_t phy[4] = {5, 5, 2, 5};
    // Each plane has its value in its own lane 0, and the aggregated record gets plane k's value
    // in lane k, hence 1, 0, 3, 2 over lanes 0 to 3.
    const uint8_t cdr[4] = {1, 0, 3, 2};
    for (int k = 0; k < 4; ++k) {
        Set<uint8_t>(p[k], "ports_info", "phy_state", phy[k]);
        Set<uint8_t>(p[k], "final_ports_info", "link_width_active", 1);
        Set<uint32_t>(p[k], "final_ports_info", "link_speed_active", 64);
        Set<uint8_t>(p[k], "zur_slsir_common", "cdr_error_lane0", cdr[k]);
        Set<uint8_t>(p[k], "zur_sltr_npnd", "ab_group_exist_npnd_lane0", static_cast<uint8_t>(10 + k));
        Set<uint8_t>(p[k], "zur_sltr_npnd", "ab_group0_npnd_lane0", static_cast<uint8_t>(0x20 + k));
        Set<uint16_t>(p[k], "zur_ppll5", "lockdet_error_count_pll0", static_cast<uint16_t>(100 + k));
        // The planes alternate between 2.0 and 4.0, so the mean is 3.0.
        Set<double>(p[k], "calc_info", "Normalized_CBW", k % 2 ? 4.0 : 2.0);
    }
    // The two planes add up to 70000, which does not fit in 16 bits; the sum has to stop at 65535
    // and not wrap to 4464.
    Set<uint16_t>(p[0], "pm_counters", "symbol_error_counter", 40000);
    Set<uint16_t>(p[1], "pm_counters", "symbol_error_counter", 30000);
    // Same inputs, different rules: the raw coefficient is summed, and 300 is capped at 255, while
    // the effective one comes out as 200, the larger value.
    Set<uint8_t>(p[0], "link_down_info", "last_raw_ber_coef", 200);
    Set<uint8_t>(p[1], "link_down_info", "last_raw_ber_coef", 100);
    Set<uint8_t>(p[0], "link_down_info", "last_eff_ber_coef", 200);
    Set<uint8_t>(p[1], "link_down_info", "last_eff_ber_coef", 100);
    // Planes 1 and 2 tie at the highest opcode, 7, and also at the shortest recovery time, 20. The
    // values that go along, the text and wait_for_module_time, are expected from plane 2, so the
    // later plane wins a tie.
    const uint16_t opcode[4] = {3, 7, 7, 1};
    const uint32_t since[4] = {500, 20, 20, 900};
    for (int k = 0; k < 4; ++k) {
        Set<uint16_t>(p[k], "troubleshooting_info", "status_opcode", opcode[k]);
        memset(p[k]->troubleshooting_info + 8, 0, 210);
        snprintf(reinterpret_cast<char*>(p[k]->troubleshooting_info + 8), 210, "plane %d", k);
        Set<uint32_t>(p[k], "ppcnt_recovery_counters", "time_since_last_recovery", since[k]);
        Set<uint32_t>(p[k], "ppcnt_recovery_counters", "wait_for_module_time", static_cast<uint32_t>(70 + k));
    }
    // These names differ in one character, which is dropped: sw-a, sw-b and sw-c before /P1 become
    // sw-/P1.
    Text(p[0], 63, "sw-a/P1");
    Text(p[1], 63, "sw-b/P1");
    Text(p[2], 63, "sw-c/P1");
    Text(p[0], 127, "host");
    Text(p[1], 127, "host");
    Text(p[2], 127, "host");
    // Differs from the others only in the case of the last letter, which is enough to turn the
    // whole field into NA.
    Text(p[3], 127, "hosT");
    // Lane 3 of plane 2's module SNR.
    fabprobe::Store<double>(p[2]->zur_pemi_snr_samples, fabprobe_field::kSnrMediaDb + 24, 20.5);
    // Values the update must leave alone.
    collected_data_ext_t* a = f.aggregated;
    // Four planes fill pll0 to pll3 only, so this fifth entry must keep its value.
    Set<uint16_t>(a, "zur_ppll5", "lockdet_error_count_pll4", 0x4444);

    ASSERT_EQ(update_aggregated_port_data(a), 0);
    EXPECT_EQ((At<uint16_t>(a, "pm_counters", "symbol_error_counter")), 65535);
    EXPECT_EQ((At<uint8_t>(a, "final_ports_info", "link_width_active")), 4);
    EXPECT_EQ((At<uint32_t>(a, "final_ports_info", "link_speed_active")), 64u);
    EXPECT_EQ((At<uint8_t>(a, "ports_info", "phy_state")), 2);
    EXPECT_STREQ(reinterpret_cast<const char*>(a->source + 63), "sw-/P1");
    const uint8_t na[64] = {'N', 'A'};
    // Compares all 64 bytes, so the rest of the field has to be zero as well.
    EXPECT_EQ(memcmp(a->source + 127, na, 64), 0);
    EXPECT_EQ((At<double>(a, "calc_info", "Normalized_CBW")), 3.0);
    EXPECT_EQ((At<uint8_t>(a, "link_down_info", "last_raw_ber_coef")), 255);
    EXPECT_EQ((At<uint8_t>(a, "link_down_info", "last_eff_ber_coef")), 200);
    EXPECT_EQ((At<uint16_t>(a, "troubleshooting_info", "status_opcode")), 7);
    EXPECT_STREQ(reinterpret_cast<const char*>(a->troubleshooting_info + 8), "plane 2");
    EXPECT_EQ((At<uint32_t>(a, "ppcnt_recovery_counters", "time_since_last_recovery")), 20u);
    EXPECT_EQ((At<uint32_t>(a, "ppcnt_recovery_counters", "wait_for_module_time")), 72u);
    const char* lanes[4] = {"cdr_error_lane0", "cdr_error_lane1", "cdr_error_lane2", "cdr_error_lane3"};
    for (int k = 0; k < 4; ++k)
        EXPECT_EQ((At<uint8_t>(a, "zur_slsir_common", lanes[k])), cdr[k]) << k;
    // This family has two lanes, so 10 and 11 from planes 0 and 1 are stored while 12 and 13 are
    // left out.
    EXPECT_EQ((At<uint8_t>(a, "zur_sltr_npnd", "ab_group_exist_npnd_lane0")), 10);
    EXPECT_EQ((At<uint8_t>(a, "zur_sltr_npnd", "ab_group_exist_npnd_lane1")), 11);
    // Planes 2 and 3 do not spill into the neighbouring family.
    EXPECT_EQ((At<uint8_t>(a, "zur_sltr_npnd", "ab_group0_npnd_lane0")), 0x20);
    EXPECT_EQ((At<uint8_t>(a, "zur_sltr_npnd", "ab_group0_npnd_lane1")), 0x21);
    EXPECT_EQ((At<uint16_t>(a, "zur_ppll5", "lockdet_error_count_pll3")), 103);
    EXPECT_EQ((At<uint16_t>(a, "zur_ppll5", "lockdet_error_count_pll4")), 0x4444);
    EXPECT_EQ(fabprobe::Load<double>(a->zur_pemi_snr_samples, fabprobe_field::kSnrMediaDb + 24), 20.5);
    // A slot for which the planes gave no sample reads -1.0 and not zero.
    EXPECT_EQ(fabprobe::Load<double>(a->zur_pemi_snr_samples, fabprobe_field::kSnrHostDb + 24), -1.0);
    EXPECT_EQ(fabprobe::Load<double>(a->zur_pemi_snr_samples, fabprobe_field::kSnrMediaDb), -1.0);
}

TEST_F(AggregateTest, TwoPlaneAdapterPortAndItsStamp)
{
    NewIteration(2000);
    Fixture f = Make(0x33B0, 2, 1);
    auto& p = f.planes;
    Set<uint8_t>(p[0], "ports_info", "phy_state", 5);
    Set<uint8_t>(p[1], "ports_info", "phy_state", 255);
    Text(p[0], 63, "adapter a");
    Text(p[1], 63, "adapter a");
    // One plane at -1.0 makes the result -1.0, where a plain mean would give 0.5.
    Set<double>(p[0], "calc_info", "Normalized_CBW", 2.0);
    Set<double>(p[1], "calc_info", "Normalized_CBW", -1.0);
    Set<double>(p[0], "calc_info", "infiniband_CBW", 1.0);
    Set<double>(p[1], "calc_info", "infiniband_CBW", DBL_MAX);
    // Times are averaged in whole numbers: (10 + 31) / 2 is 20.
    const uint64_t times[2] = {10, 31};
    for (int k = 0; k < 2; ++k)
        Set<uint64_t>(p[k], "mad_times", "recv_time_port_counters", times[k]);
    // Highest VLs 3 and 7: lanes 0 to 7 are aggregated, lane 8 is not.
    p[0]->zur_performance_histogram[3461] = 3;
    p[1]->zur_performance_histogram[3461] = 7;
    for (int k = 0; k < 2; ++k) {
        // Bin sizes and bins are summed: 10 + 11 = 21 and 100 + 101 = 201. Lane 8 is filled in
        // both planes as well, yet its sum must stay 0 because it lies above the highest VL.
        Set<uint32_t>(p[k], "zur_performance_histogram", "phb_control_bin_size_egress7", 10u + k);
        Set<uint64_t>(p[k], "zur_performance_histogram", "phb_data_bin3_ingress7", 100u + k);
        Set<uint64_t>(p[k], "zur_performance_histogram", "phb_data_bin3_ingress8", 100u + k);
        // Minimum values are not summed; of 50 and 49 the smaller is kept.
        Set<uint32_t>(p[k], "zur_performance_histogram_ports_control", "php_hist_min_value_id1", 50u - k);
    }
    Set<uint8_t>(p[0], "unhealthy_ports", "is_isolated", 0);
    // One isolated plane is enough to mark the aggregated port as isolated.
    Set<uint8_t>(p[1], "unhealthy_ports", "is_isolated", 1);

    collected_data_ext_t* a = f.aggregated;
    // A known starting value, so that the checks below can tell a stamp left alone from one that
    // was set.
    a->collected_data->updated_iteration = 0;
    // Two planes fill lanes 0 and 1 of a four-lane family only.
    Set<uint8_t>(p[0], "zur_slsir_common", "cdr_error_lane0", 4);
    Set<uint8_t>(p[1], "zur_slsir_common", "cdr_error_lane0", 5);
    Set<uint8_t>(a, "zur_slsir_common", "cdr_error_lane2", 0x77);
    ASSERT_EQ(update_aggregated_port_data(a), 0);
    EXPECT_EQ((At<uint8_t>(a, "ports_info", "phy_state")), 5); // initialise-to-maximum is off
    EXPECT_STREQ(reinterpret_cast<const char*>(a->source + 63), "adapter a");
    EXPECT_EQ((At<double>(a, "calc_info", "Normalized_CBW")), -1.0);
    EXPECT_EQ((At<double>(a, "calc_info", "infiniband_CBW")), DBL_MAX);
    EXPECT_EQ((At<uint64_t>(a, "mad_times", "recv_time_port_counters")), 20u);
    EXPECT_EQ((At<uint8_t>(a, "unhealthy_ports", "is_isolated")), 1);
    EXPECT_EQ(a->zur_performance_histogram[3461], 7);
    EXPECT_EQ((At<uint32_t>(a, "zur_performance_histogram", "phb_control_bin_size_egress7")), 21u);
    EXPECT_EQ((At<uint64_t>(a, "zur_performance_histogram", "phb_data_bin3_ingress7")), 201u);
    EXPECT_EQ((At<uint64_t>(a, "zur_performance_histogram", "phb_data_bin3_ingress8")), 0u);
    EXPECT_EQ((At<uint32_t>(a, "zur_performance_histogram_ports_control", "php_hist_min_value_id1")), 49u);
    EXPECT_EQ((At<uint8_t>(a, "zur_slsir_common", "cdr_error_lane0")), 4);
    EXPECT_EQ((At<uint8_t>(a, "zur_slsir_common", "cdr_error_lane1")), 5);
    EXPECT_EQ((At<uint8_t>(a, "zur_slsir_common", "cdr_error_lane2")), 0x77);
    // No plane was written in this sweep: the stamp stays.
    EXPECT_EQ(a->collected_data->updated_iteration, 0u);

    // Only plane 1 gets the timestamp of the current iteration; a single fresh plane is enough to
    // move the stamp.
    fabprobe::Store<uint64_t>(p[1]->collected_data->source, offsetof(counters_src_t, timestamp),
                              global_context_api_export->iteration_timestamp);
    ASSERT_EQ(update_aggregated_port_data(a), 0);
    EXPECT_EQ(a->collected_data->updated_iteration, global_context_api_export->iteration);
}

TEST_F(AggregateTest, MissingPlanesLeaveTheRecordUnchanged)
{
    NewIteration(3000);
    Fixture f = Make(0x33C0, 2, 1);
    collected_data_ext_t* a = f.aggregated;
    // Make prepared two plane entries; the third is filled in by hand below and has no record
    // behind it.
    a->num_planes = 3;
    a->planes[2].node_guid = 0x33CF; // never cached
    a->planes[2].port_num = 1;
    Set<uint8_t>(f.planes[0], "ports_info", "phy_state", 1);
    // With 9 here and 1 in a plane, an update that began copying before it found the gap would
    // change this value.
    Set<uint8_t>(a, "ports_info", "phy_state", 9);
    // Warnings are throttled, so one printed earlier could otherwise suppress the message expected
    // here.
    PassThrottlePeriod();
    int result = 0;
    const std::string out = Printed([&] { result = update_aggregated_port_data(a); });
    EXPECT_EQ(result, 1);
    EXPECT_EQ(out, "[ExportAPI] [WARNING] update_aggregated_port_data: 0x33c0:9 - has no plane 2\n");
    EXPECT_EQ((At<uint8_t>(a, "ports_info", "phy_state")), 9);

    a->num_planes = 0;
    // This other warning appears without a new wait, so the one just printed does not hold it
    // back. The same call repeated right after prints nothing.
    const std::string none = Printed([&] { result = update_aggregated_port_data(a); });
    EXPECT_EQ(result, 1);
    EXPECT_EQ(none,
              "[ExportAPI] [WARNING] Failed to update_aggregated_port_data: 0x33c0:9 - has no plane ports\n");
    const std::string again = Printed([&] { update_aggregated_port_data(a); });
    EXPECT_EQ(again, "");
}

} // namespace
