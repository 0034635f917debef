// Field rules of the aggregated port. Fields are found by their counter
// row names once, so the tables below read as the rules do.
#include "fabprobe/export_api/fabprobe_aggregate.h"

#include <cfloat>
#include <cstring>
#include <string>
#include <vector>

#include "fabprobe/export_api/fabprobe_env.h"
#include "fabprobe/export_api/fabprobe_plane_state.h"
#include "fabprobe/export_api/fabprobe_port_cache.h"
#include "fabprobe/export_api/fabprobe_register_copy.h"

namespace {

using fabprobe::Load;
using fabprobe::Store;

// How one output value is derived from the same field of the planes, with Apply as the
// interpreter. An integer with all bits set is the "not available" marker of its width; the two
// double rules watch for -1.0 and DBL_MAX instead.
enum class Rule {
    SameOrZero,
    SameOrNA,
    SatSum,
    Min,
    Max,
    NonzeroMin,
    Or,
    Average,
    DoubleSatSum,
    DoubleAverage,
    PlaneToLane,
    State,   // an 8-bit precedence function of the plane states
    State32, // a 32-bit one
    Latest,  // the plane whose time_since_last_recovery won
};

using ByteFn = int (*)(const uint8_t*, int);
using WordFn = int (*)(const uint32_t*, int);

// A value is reached in two hops: member finds the sub-record pointer inside collected_data_ext_t,
// then offset counts bytes inside that sub-record. The same Field therefore addresses the
// aggregated port and its planes alike.
struct Field {
    uint32_t member; // offset of the sub-record pointer
    uint32_t offset;
    uint32_t width; // bytes
    bool is_double;
};

// One rule bound to one field. State needs byte_fn and State32 needs word_fn, since Apply calls
// them directly; the other rules leave both null.
struct Step {
    Rule rule;
    Field field;
    ByteFn byte_fn = nullptr;
    WordFn word_fn = nullptr;
    std::vector<Field> lanes; // PlaneToLane: element k of the family
};

// The planes being merged, at most four. update_aggregated_port_data turns away a port with zero
// planes or with a null entry among the first n before it runs a rule, so the rules read p[0]
// without asking.
struct Planes {
    collected_data_ext_t* p[4];
    int n;
};

// Fetches a sub-record pointer by its byte offset. Null means the section is absent, and callers
// test for that before they add a field offset.
uint8_t* Sub(const collected_data_ext_t* ext, uint32_t member)
{
    uint8_t* p;
    memcpy(&p, reinterpret_cast<const uint8_t*>(ext) + member, sizeof(p));
    return p;
}

constexpr auto& MemberOffset = fabprobe::MemberOffsetByName;

// Bytes a row occupies. Types without a case of their own, VAR_TYPE_DOUBLE among them, count as 8,
// which is also the fallback of Read and Write.
uint32_t Width(const counter_data& row)
{
    switch (row.type) {
    case VAR_TYPE_U8: return 1;
    case VAR_TYPE_U16: return 2;
    case VAR_TYPE_U32: return 4;
    case VAR_TYPE_CHAR_ARRAY: return row.size;
    default: return 8;
    }
}

// Rows of every section kept in that member, in table order.
std::vector<const counter_data*> Rows(uint32_t member)
{
    // Several table entries may name the same member, so the scan goes on after a hit. Each call
    // walks the whole table and builds a new vector; that cost falls in the set-up of the static
    // tables, not on each port.
    std::vector<const counter_data*> rows;
    for (const meta_entry_t& entry : all_counters_meta)
        if (entry.member == member)
            for (int i = 0; i < entry.count; ++i)
                rows.push_back(&entry.counters[i]);
    return rows;
}

// Resolves a row name to its place. The first row of that name wins, and on false *out keeps its
// old content.
bool Find(uint32_t member, const std::string& name, Field* out)
{
    for (const counter_data* row : Rows(member)) {
        if (name != row->name) continue;
        *out = {member, row->offset, Width(*row), row->type == VAR_TYPE_DOUBLE};
        return true;
    }
    return false;
}

// Builds the rule list by chained calls. Steps run in the order they were added, so a later step
// on the same field overwrites the result of an earlier one.
class Table {
public:
    // names: space-separated row names; "*" is every row of the member.
    Table& Add(const char* member_name, const char* names, Rule rule, ByteFn byte_fn = nullptr,
               WordFn word_fn = nullptr)
    {
        const uint32_t member = MemberOffset(member_name);
        std::vector<std::string> list;
        if (strcmp(names, "*") == 0) {
            for (const counter_data* row : Rows(member))
                list.push_back(row->name);
        } else {
            std::string all(names);
            for (size_t pos = 0; pos < all.size();) {
                const size_t end = all.find(' ', pos);
                const std::string word =
                    all.substr(pos, end == std::string::npos ? std::string::npos : end - pos);
                // Two blanks in a row give an empty word, which would otherwise be looked up and
                // reported as a missing field.
                if (!word.empty()) list.push_back(word);
                if (end == std::string::npos) break;
                pos = end + 1;
            }
        }
        for (const std::string& name : list) {
            Step step{rule, {}, byte_fn, word_fn, {}};
            // A name the counter table lacks is reported and dropped: the remaining rules still
            // apply, and the aggregated port gets no value from this step.
            if (Find(member, name, &step.field))
                steps_.push_back(step);
            else
                fabprobe::Print("[ExportAPI] [DEBUG] aggregated port: no field %s in %s", name.c_str(),
                                member_name);
        }
        return *this;
    }
    // Every family "<name>_<suffix>0.." of the member.
    Table& Lanes(const char* member_name, const char* suffix, unsigned max_lanes)
    {
        const uint32_t member = MemberOffset(member_name);
        const std::string first = std::string("_") + suffix + "0";
        for (const counter_data* row : Rows(member)) {
            const std::string name = row->name;
            // The length test has to come first, because the subtraction in the compare is
            // unsigned and would wrap for a short name. It also demands at least one character
            // before the suffix.
            if (name.size() <= first.size() ||
                name.compare(name.size() - first.size(), first.size(), first) != 0)
                continue;
            // Dropping the final "0" leaves the stem to be numbered: "raw_ber_lane0" becomes
            // "raw_ber_lane", and the loop looks up that stem with 0, 1, 2 and so on.
            const std::string stem = name.substr(0, name.size() - 1);
            Step step{Rule::PlaneToLane, {}, nullptr, nullptr, {}};
            for (unsigned k = 0; k < max_lanes; ++k) {
                Field f;
                // Stopping at the first missing number keeps index k in lanes equal to lane number
                // k. A family shorter than max_lanes is accepted.
                if (!Find(member, stem + std::to_string(k), &f)) break;
                step.lanes.push_back(f);
            }
            // Element 0 is there as long as max_lanes is at least 1. Apply uses it for the null
            // checks and as the source field on each plane.
            step.field = step.lanes[0];
            steps_.push_back(step);
        }
        return *this;
    }
    // A field at a fixed place (identity fields whose rows are narrower).
    Table& Raw(const char* member_name, uint32_t offset, uint32_t width, Rule rule)
    {
        // The place is taken as given, with no lookup in the counter rows, so offset and width
        // must match the layout of the record.
        steps_.push_back({rule, {MemberOffset(member_name), offset, width, false}, nullptr, nullptr, {}});
        return *this;
    }
    const std::vector<Step>& steps() const { return steps_; }

private:
    std::vector<Step> steps_;
};

// Widens to 64 bits with zeros on top, so the rules compare unsigned values. A width other than 1,
// 2 or 4 reads eight bytes, which is why texts go through SameOrNA and SwitchMerge.
uint64_t Read(const uint8_t* sub, const Field& f)
{
    switch (f.width) {
    case 1: return Load<uint8_t>(sub, f.offset);
    case 2: return Load<uint16_t>(sub, f.offset);
    case 4: return Load<uint32_t>(sub, f.offset);
    default: return Load<uint64_t>(sub, f.offset);
    }
}

// The casts keep the low bytes, so the caller has to hold v within the width. Saturating sums do
// this by stopping at AllOnes.
void Write(uint8_t* sub, const Field& f, uint64_t v)
{
    switch (f.width) {
    case 1: Store<uint8_t>(sub, f.offset, static_cast<uint8_t>(v)); break;
    case 2: Store<uint16_t>(sub, f.offset, static_cast<uint16_t>(v)); break;
    case 4: Store<uint32_t>(sub, f.offset, static_cast<uint32_t>(v)); break;
    default: Store<uint64_t>(sub, f.offset, v); break;
    }
}

// Highest unsigned value of a width: 255 for 1 byte, 65535 for 2. It is both the "not available"
// marker and the ceiling of sums. Eight bytes need their own branch because shifting a 64-bit
// value by 64 is undefined.
uint64_t AllOnes(uint32_t width)
{
    return width >= 8 ? UINT64_MAX : (uint64_t{1} << (8 * width)) - 1;
}

void SameOrNA(uint8_t* out, const Planes& planes, uint32_t member, uint32_t offset, uint32_t width)
{
    // The full width is compared, bytes after the terminator included, and the loop ends at the
    // first plane that differs. A single plane agrees with itself and keeps its text.
    const uint8_t* first = Sub(planes.p[0], member) + offset;
    bool same = true;
    for (int k = 1; k < planes.n && same; ++k)
        same = memcmp(first, Sub(planes.p[k], member) + offset, width) == 0;
    // The result is built in a zeroed buffer, so whatever the output held behind the new text is
    // cleared. A text that fills the whole width is copied without a terminator.
    std::vector<uint8_t> text(width, 0);
    if (same) {
        const void* end = memchr(first, 0, width);
        memcpy(text.data(), first, end ? static_cast<const uint8_t*>(end) - first : width);
    } else {
        memcpy(text.data(), "NA", width < 2 ? width : 2);
    }
    memcpy(out + offset, text.data(), width);
}

// Switch descriptions: the bytes where planes 0 and 1 agree, in order.
void SwitchMerge(uint8_t* out, const Planes& planes, uint32_t member, uint32_t offset, uint32_t width)
{
    // Plane 0 and plane 1 alone decide the merged text; planes 2 and 3 are not consulted. With a
    // single plane, or when either text is empty, the result is "NA".
    const uint8_t* a = Sub(planes.p[0], member) + offset;
    const uint8_t* b = planes.n >= 2 ? Sub(planes.p[1], member) + offset : nullptr;
    std::vector<uint8_t> text(width, 0);
    if (b && a[0] != 0 && b[0] != 0) {
        size_t used = 0;
        // Bytes are compared position by position and the matches packed to the left: "sw1-p1" and
        // "sw1-p2" share their first five bytes and give "sw1-p". used is at most i, so the write
        // stays within the width.
        for (uint32_t i = 0; i < width; ++i)
            if (a[i] == b[i]) text[used++] = a[i];
    } else {
        memcpy(text.data(), "NA", width < 2 ? width : 2);
    }
    memcpy(out + offset, text.data(), width);
}

double Double(const uint8_t* sub, const Field& f)
{
    return Load<double>(sub, f.offset);
}

// Computes one field and writes it straight into the sub-record of ext. If ext or one of the
// planes lacks the section, the field keeps its old value. At least one plane is needed, since
// plane 0 is read first and the averages divide by n. init_max lets a marker on one plane decide
// minimum and average results.
void Apply(const Step& s, collected_data_ext_t* ext, const Planes& planes, bool init_max)
{
    uint8_t* out = Sub(ext, s.field.member);
    if (!out) return;
    const Field& f = s.field;
    const int n = planes.n;
    auto plane = [&](int k) { return Sub(planes.p[k], f.member); };
    // A plane without the section: nothing is written for this field.
    for (int k = 0; k < n; ++k)
        if (!plane(k)) return;
    const uint64_t na = AllOnes(f.width);

    switch (s.rule) {
    // Doubles are compared as numbers and the rest as unsigned integers. Planes holding 7, 7, 7
    // give 7, while 7, 7, 8 give 0, so a zero can mean either a real zero or disagreement.
    case Rule::SameOrZero: {
        bool same = true;
        if (f.is_double) {
            const double v0 = Double(plane(0), f);
            for (int k = 1; k < n; ++k)
                same = same && Double(plane(k), f) == v0;
            Store<double>(out, f.offset, same ? v0 : 0.0);
        } else {
            const uint64_t v0 = Read(plane(0), f);
            for (int k = 1; k < n; ++k)
                same = same && Read(plane(k), f) == v0;
            Write(out, f, same ? v0 : 0);
        }
        break;
    }
    case Rule::SameOrNA: SameOrNA(out, planes, f.member, f.offset, f.width); break;
    case Rule::SatSum: {
        uint64_t sum = 0;
        bool saturated = false;
        for (int k = 0; k < n && !saturated; ++k) {
            const uint64_t v = Read(plane(k), f);
            // The test runs before the addition, so the sum cannot wrap. For one byte with 200 so
            // far and v = 100, 200 > 255 - 100 holds and the result is 255. A plane already at the
            // marker saturates the sum as well, and the loop ends.
            if (v == na || sum > na - v)
                saturated = true;
            else
                sum += v;
        }
        Write(out, f, saturated ? na : sum);
        break;
    }
    case Rule::Min:
    case Rule::Max:
    case Rule::NonzeroMin: {
        if (f.is_double) { // maximum only
            double m = Double(plane(0), f);
            for (int k = 1; k < n; ++k)
                if (Double(plane(k), f) > m) m = Double(plane(k), f);
            Store<double>(out, f.offset, m);
            break;
        }
        bool any_na = false, found = false;
        uint64_t m = 0;
        for (int k = 0; k < n; ++k) {
            const uint64_t v = Read(plane(k), f);
            // The marker is noted before zeros are skipped. Without init_max it takes part as an
            // ordinary large number: it loses a minimum to a smaller value and wins a maximum.
            any_na = any_na || v == na;
            if (s.rule == Rule::NonzeroMin && v == 0) continue;
            if (!found || (s.rule == Rule::Max ? v > m : v < m)) m = v;
            found = true;
        }
        // With init_max one marker overrides the minimum: bytes 5, 255, 3 give 255, and without it
        // 3. Max needs no such step, as all ones is already the largest value.
        if (s.rule != Rule::Max && init_max && any_na) m = na;
        // Nothing is found when NonzeroMin meets zeros on all planes; the result is then 0.
        Write(out, f, found ? m : 0);
        break;
    }
    case Rule::Or: {
        uint64_t v = 0;
        for (int k = 0; k < n; ++k)
            v |= Read(plane(k), f);
        Write(out, f, v);
        break;
    }
    case Rule::Average: {
        // Four 64-bit values can exceed 64 bits, hence the wider sum. The division drops the
        // fraction, so 3 and 4 average to 3.
        unsigned __int128 sum = 0;
        bool any_na = false;
        for (int k = 0; k < n; ++k) {
            const uint64_t v = Read(plane(k), f);
            any_na = any_na || v == na;
            sum += v;
        }
        Write(out, f, init_max && any_na ? na : static_cast<uint64_t>(sum / n));
        break;
    }
    case Rule::DoubleSatSum:
    case Rule::DoubleAverage: {
        // Planes are scanned in order and the first marker met settles the result: -1.0 before
        // DBL_MAX gives -1.0, the reverse order under DoubleSatSum gives DBL_MAX. An addition that
        // overflows becomes infinity, which the > DBL_MAX test turns into DBL_MAX.
        double sum = 0.0;
        double result = 0.0;
        bool decided = false;
        for (int k = 0; k < n && !decided; ++k) {
            const double v = Double(plane(k), f);
            if (v == -1.0) {
                result = -1.0;
                decided = true;
            } else if (s.rule == Rule::DoubleSatSum && (v == DBL_MAX || sum + v > DBL_MAX)) {
                result = DBL_MAX;
                decided = true;
            } else if (s.rule == Rule::DoubleAverage && init_max && v == DBL_MAX) {
                result = DBL_MAX;
                decided = true;
            } else {
                sum += v;
            }
        }
        if (!decided) result = s.rule == Rule::DoubleSatSum ? sum : sum / n;
        Store<double>(out, f.offset, result);
        break;
    }
    case Rule::PlaneToLane:
        // Plane k supplies its own lane 0 as lane k of the aggregated port, so with four planes
        // lane 2 comes from plane 2. Lanes numbered n and above keep what they had.
        for (size_t k = 0; k < s.lanes.size() && static_cast<int>(k) < n; ++k)
            Write(out, s.lanes[k], Read(plane(static_cast<int>(k)), s.lanes[0]));
        break;
    case Rule::State: {
        // The function receives the raw plane states in plane order together with n; slots past n
        // stay 0.
        uint8_t values[4] = {};
        for (int k = 0; k < n; ++k)
            values[k] = static_cast<uint8_t>(Read(plane(k), f));
        Write(out, f, static_cast<uint8_t>(s.byte_fn(values, n)));
        break;
    }
    case Rule::State32: {
        // Same hand-over as for State, with 32-bit values for fields that do not fit a byte.
        uint32_t values[4] = {};
        for (int k = 0; k < n; ++k)
            values[k] = static_cast<uint32_t>(Read(plane(k), f));
        Write(out, f, static_cast<uint32_t>(s.word_fn(values, n)));
        break;
    }
    case Rule::Latest: break; // handled with its reference field
    }
}

// The rule table, built by the first call and shared by later ones, so the name lookups happen
// once per process. The helpers that follow the table in update_aggregated_port_data read some of
// its results.
const Table& Rules()
{
    static const Table table = [] {
        Table t;
        t.Raw("source", offsetof(counters_src_t, port_num), 2, Rule::SameOrZero)
            .Raw("source", offsetof(counters_src_t, lid), 2, Rule::SameOrZero)
            .Raw("source", offsetof(counters_src_t, node_type), 4, Rule::SameOrZero)
            .Raw("source", offsetof(counters_src_t, node_type_ext), 4, Rule::SameOrZero)
            .Raw("source", offsetof(counters_src_t, host_name), 64, Rule::SameOrNA);
        // Speed and FEC mode have to agree between the planes or become 0, while the widths of the
        // planes add up to the width of the aggregated port.
        t.Add("ports_info", "phy_state logical_state", Rule::Min)
            .Add("final_ports_info", "fec_mode_active link_speed_active", Rule::SameOrZero)
            .Add("final_ports_info", "link_width_active", Rule::SatSum)
            .Add("hierarchy", "m_label", Rule::SameOrNA)
            .Add("link_partner", "link_partner_port_num link_partner_lid", Rule::SameOrZero)
            .Add("link_partner", "link_partner_host_name link_partner_m_label", Rule::SameOrNA);
        // In these sections "*" expands to the rows of the counter table, so a row added there is
        // summed without a change here.
        for (const char* member :
             {"pm_counters", "port_counters_extended", "port_rcv_error_details", "port_xmit_discard_details",
              "zur_plr_counters", "zur_phy_ib_general_counters", "port_vl_ext", "congestion_control_port_vl"})
            t.Add(member, "*", Rule::SatSum);
        t.Add("extspd_extra", "SyncHeaderErrorCounter", Rule::SatSum)
            .Add("zur_phy_cntrs", "link_down_events", Rule::SatSum)
            .Add("port_general_counters", "rx_icrc_error", Rule::SatSum)
            .Add("mad_times", "*", Rule::Average)
            .Add("unhealthy_ports", "*", Rule::Or)
            .Add("calc_info", "infiniband_CBW", Rule::DoubleSatSum)
            .Add("calc_info", "Normalized_CBW NormalizedXW Normalized_XmitData", Rule::DoubleAverage);
        // Lanes also matches raw_ber_lane0, since it takes rows ending in "_lane0". The Max step
        // for raw_ber_lane0 to raw_ber_lane3 has to stay after it: it overwrites those lanes with
        // the largest value over the planes, and in the other order the lane copy would win.
        t.Add("zur_phy_statistics", "time_since_last_clear", Rule::Max)
            .Add("zur_phy_statistics",
                 "phy_received_bits phy_symbol_errors phy_corrected_bits phy_effective_errors", Rule::SatSum)
            .Lanes("zur_phy_statistics", "lane", 4) // phy_raw_errors_lane*, raw_ber_lane* below
            .Add("zur_phy_statistics",
                 "raw_ber_coef raw_ber_magnitude raw_ber_lane0 raw_ber_lane1 raw_ber_lane2 raw_ber_lane3 "
                 "raw_ber "
                 "eff_ber symbol_ber conf_level_raw_ber",
                 Rule::Max);

        // Link-down and link-up diagnostics.
        t.Add("link_down_info", "down_blame remote_reason_opcode e2e_reason_opcode ts1_opcode", Rule::Min)
            .Add("link_down_info", "down_intent recovery_entry_reason", Rule::Max)
            .Add("link_down_info", "local_reason_opcode", Rule::State, aggregate_local_reason_opcode)
            .Add("link_down_info", "l1_failure_reason last_recovery_state", Rule::NonzeroMin)
            .Add(
                "link_down_info",
                "num_of_symbol_ber_alarms num_of_raw_ber_alarms num_of_eff_ber_alarms last_raw_ber_magnitude "
                "last_raw_ber_coef max_raw_ber_magnitude max_raw_ber_coef min_raw_ber_magnitude "
                "min_raw_ber_coef "
                "time_to_link_down_to_disable time_to_link_down_to_rx_loss",
                Rule::SatSum)
            .Add(
                "link_down_info",
                "min_eff_ber_magnitude min_eff_ber_coef last_eff_ber_magnitude last_eff_ber_coef "
                "max_eff_ber_magnitude max_eff_ber_coef max_symbol_ber_magnitude max_symbol_ber_coef "
                "min_symbol_ber_magnitude min_symbol_ber_coef last_symbol_ber_magnitude last_symbol_ber_coef "
                "hi_ser_counter last_raw_ber last_eff_ber last_symbol_ber max_raw_ber max_eff_ber "
                "max_symbol_ber "
                "min_raw_ber min_eff_ber min_symbol_ber",
                Rule::Max)
            .Add("link_down_info", "pcs_phy_state_latched", Rule::Or);
        // time_to_link_up uses a 32-bit function, so the byte function before it is passed as null
        // to reach the last parameter.
        t.Add("link_up_info", "up_reason_mng up_reason_drv up_reason_pwr fast_link_up_status lt_cnt",
              Rule::Max)
            .Add("link_up_info", "time_to_link_up", Rule::State32, nullptr, aggregate_time_to_link_up)
            .Add(
                "link_up_info",
                "time_to_link_up_phy_up_to_active time_to_link_up_sd_to_phy_up time_to_link_up_disable_to_sd "
                "time_to_link_up_disable_to_pd time_of_module_conf_done_up time_of_module_conf_done_down "
                "time_logical_init_to_active",
                Rule::Max);
        // StatusMessage looks for a plane with this resulting opcode, so the maximum must be in
        // place before it runs.
        t.Add("troubleshooting_info", "status_opcode", Rule::Max);

        // Operation state.
        t.Add("operation_info", "pd_fsm_state", Rule::State, aggregate_pd_fsm_state)
            .Add("operation_info", "phy_mngr_fsm_state", Rule::State, aggregate_phy_mngr_fsm_state)
            .Add("operation_info", "eth_an_fsm_state", Rule::State, aggregate_eth_an_fsm_state)
            .Add("operation_info", "ib_phy_fsm_state", Rule::State, aggregate_ib_phy_fsm_state)
            .Add("operation_info", "phy_hst_fsm_state", Rule::State, aggregate_phy_hst_fsm_state)
            .Add("operation_info", "core_to_phy_state nlpn_fsm_state", Rule::State,
                 aggregate_core_to_phy_state)
            .Add("operation_info", "psi_fsm_state", Rule::State, aggregate_psi_fsm_state)
            .Add("operation_info", "loopback_mode", Rule::Min)
            .Add("operation_info",
                 "pd_link_enabled_speed_active hst_link_enabled_speed_active hst_link_corrid_active "
                 "cable_proto_cap_ext proto_active neg_mode_active retran_mode_active retran_mode_request "
                 "eth_25g_50g_fec_support eth_100g_fec_support ops_fec_mode_active fec_mode_request "
                 "profile_fec_in_use",
                 Rule::SameOrZero)
            .Add("operation_info",
                 "pd_link_enabled_width_active hst_link_enabled_width_active eth_an_link_enabled",
                 Rule::SatSum);

        // Recovery counters (the latest-recovery fields follow separately).
        t.Add("ppcnt_recovery_counters",
              "total_successful_recovery_events unintentional_link_down_events intentional_link_down_events "
              "total_time_in_host_logical_recovery total_time_in_host_serdes_feq_recovery "
              "total_time_in_module_tx_disable_recovery total_time_in_module_datapath_full_toggle_recovery "
              "total_host_logical_recovery_count total_host_serdes_feq_recovery_count "
              "total_module_tx_disable_recovery_count total_module_datapath_full_toggle_recovery_count "
              "total_host_logical_succesful_recovery_count total_host_serdes_feq_succesful_recovery_count "
              "total_module_tx_disable_succesful_recovery_count "
              "total_module_datapath_full_toggle_succesful_recovery_count",
              Rule::SatSum)
            .Add("ppcnt_recovery_counters", "time_since_last_recovery", Rule::Min)
            .Add("ppcnt_recovery_counters",
                 "last_host_logical_recovery_attempts_count last_host_serdes_feq_attempts_count "
                 "last_host_serdes_partial_eq_attempts_count total_successful_recovery_time "
                 "total_rs_fec_uncorrectable_during_recovery",
                 Rule::SatSum)
            .Add("ppcnt_recovery_counters", "time_between_last_2_recoveries", Rule::Min);

        // Switch and device information.
        t.Add("switch_info", "switch_temperature", Rule::Max)
            .Add("switch_info", "switch_current switch_voltage", Rule::SameOrZero)
            .Add("switch_info", "mvcr_sensor_name mtmp_sensor_name switch_serial_number switch_part_number",
                 Rule::SameOrNA)
            .Add("general_info", "device_id device_hw_rev device_technology hw_uptime build_id fw_ini_ver",
                 Rule::SameOrZero)
            .Add("general_info", "fw_version fw_date_dmy sw_version fw_hour psid", Rule::SameOrNA);

        // Per-lane registers: plane k gives lane k.
        t.Lanes("zur_slsir_common", "lane", 4)
            .Lanes("zur_slsir3_5", "lane", 4)
            .Lanes("zur_slsir7", "lane", 4)
            .Lanes("zur_sltp5", "lane", 4)
            .Lanes("zur_sltp7", "lane", 4);
        // Two lanes at most are filled in these sections, so planes 2 and 3 add nothing to them.
        for (const char* member :
             {"zur_sltr_pnd", "zur_sltr_pnd2", "zur_sltr_pnd_part2", "zur_sltr_pnd_part2_2", "zur_sltr_npnd"})
            t.Lanes(member, "lane", 2);
        // Up to 25 PLL rows are resolved per family, but plane k writes element k, so a port with
        // four planes fills elements 0 to 3.
        t.Lanes("zur_ppll5", "pll", 25).Add("zur_ppll5", "num_plls_5nm", Rule::SameOrZero);
        t.Add("zur_pemi_temperature_samples", "*", Rule::SameOrZero);
        return t;
    }();
    return table;
}

// Descriptions (switch merge for switches) and the fields of a text rule
// that the tables cannot name.
void Descriptions(collected_data_ext_t* ext, const Planes& planes)
{
    const uint32_t source = MemberOffset("source");
    // A plane without the section leaves the description untouched, the same condition that Apply
    // sets for its fields.
    auto all = [&](uint32_t member) {
        for (int k = 0; k < planes.n; ++k)
            if (!Sub(planes.p[k], member)) return false;
        return true;
    };
    if (ext->source && all(source)) {
        // The node type of plane 0 picks the merge for the whole port: type 2 keeps the common
        // bytes of the first two planes, other types require identical texts.
        const uint32_t type = Load<uint32_t>(planes.p[0]->source, offsetof(counters_src_t, node_type));
        (type == 2 ? SwitchMerge : SameOrNA)(ext->source, planes, source,
                                             offsetof(counters_src_t, node_description), 64);
    }
    const uint32_t partner = MemberOffset("link_partner");
    if (ext->link_partner && all(partner)) {
        // The link partner record is read with the counters_src_t layout too, so the type tested
        // here is that of the partner and may differ from the port's own.
        const uint32_t type = Load<uint32_t>(planes.p[0]->link_partner, offsetof(counters_src_t, node_type));
        (type == 2 ? SwitchMerge : SameOrNA)(ext->link_partner, planes, partner,
                                             offsetof(counters_src_t, node_description), 64);
    }
}

// The message of the last plane whose status opcode equals the result.
void StatusMessage(collected_data_ext_t* ext, const Planes& planes)
{
    if (!ext->troubleshooting_info) return;
    // Reads the opcode that the Max step has just stored. With plane opcodes 5, 9, 9 it is 9, and
    // the text comes from plane 2.
    const uint16_t opcode = Load<uint16_t>(ext->troubleshooting_info, 0);
    const uint8_t* from = nullptr;
    for (int k = 0; k < planes.n; ++k) {
        const uint8_t* plane = planes.p[k]->troubleshooting_info;
        // One plane without the section ends the search, and the message stays as it was, just as
        // Apply leaves the opcode alone in that case.
        if (!plane) return;
        if (Load<uint16_t>(plane, 0) == opcode) from = plane;
    }
    if (!from) return;
    // The message takes 210 bytes from byte 8 on. Copying through a zeroed buffer clears the tail
    // of a longer message left from before.
    uint8_t message[210] = {};
    const void* end = memchr(from + 8, 0, sizeof(message));
    memcpy(message, from + 8, end ? static_cast<const uint8_t*>(end) - (from + 8) : sizeof(message));
    memcpy(ext->troubleshooting_info + 8, message, sizeof(message));
}

// Latest-recovery fields from the last plane whose time since the last
// recovery equals the aggregated one; 0 when none does.
void LatestRecovery(collected_data_ext_t* ext, const Planes& planes)
{
    // Resolved once, on the first call. A name the counter table lacks is left out without a
    // message, and its field is not written.
    static const std::vector<Field> fields = [] {
        std::vector<Field> out;
        const uint32_t member = MemberOffset("ppcnt_recovery_counters");
        for (const char* name :
             {"time_in_last_host_logical_recovery", "time_in_last_host_serdes_feq_recovery",
              "time_in_last_module_tx_disable_recovery", "time_in_last_module_datapath_full_toggle_recovery",
              "last_successful_recovery_time", "last_successful_recovery_step_attempts",
              "wait_for_module_time", "last_rs_fec_uncorrectable_during_recovery"}) {
            Field f;
            if (Find(member, name, &f)) out.push_back(f);
        }
        return out;
    }();
    static Field reference;
    // The initialiser fills reference as a side effect, so reference has to be declared before it.
    // Both keep their values for later calls.
    static const bool found =
        Find(MemberOffset("ppcnt_recovery_counters"), "time_since_last_recovery", &reference);
    if (!ext->ppcnt_recovery_counters || !found) return;
    // This is the minimum written by the rule table, so the table must run first. For times 40,
    // 10, 10 it is 10 and plane 2 supplies the fields. When init_max turns the minimum into the
    // marker, the last plane holding the marker is the match.
    const uint64_t want = Read(ext->ppcnt_recovery_counters, reference);
    const uint8_t* from = nullptr;
    for (int k = 0; k < planes.n; ++k) {
        const uint8_t* plane = planes.p[k]->ppcnt_recovery_counters;
        if (!plane) return;
        if (Read(plane, reference) == want) from = plane;
    }
    // Taking the whole group from one plane keeps the fields about the same recovery, which a
    // separate minimum or sum per field would not.
    for (const Field& f : fields)
        Write(ext->ppcnt_recovery_counters, f, from ? Read(from, f) : 0);
}

void RsHistogram(collected_data_ext_t* ext, const Planes& planes, bool init_max)
{
    if (!ext->rs_hist) return;
    const uint32_t member = MemberOffset("rs_hist");
    for (uint32_t bin = 0; bin < 21; ++bin) {
        // The 21 bins are 8-byte counters that start at byte 10, so bin 20 lies at byte 170. Each
        // bin saturates on its own.
        Step s{Rule::SatSum, {member, 10 + 8 * bin, 8, false}, nullptr, nullptr, {}};
        Apply(s, ext, planes, init_max);
    }
}

// Buffer and port histograms: capabilities, the highest VL, then every
// reported VL in both directions; the two port histograms.
void PerformanceHistograms(collected_data_ext_t* ext, const Planes& planes, bool init_max)
{
    // Wraps a fixed place in a one-off Step, so these histograms get the same null checks, markers
    // and saturation as the fields of the table.
    auto run = [&](uint32_t member, uint32_t offset, uint32_t width, Rule rule) {
        Apply({rule, {member, offset, width, false}, nullptr, nullptr, {}}, ext, planes, init_max);
    };
    const uint32_t hist = MemberOffset("zur_performance_histogram");
    if (ext->zur_performance_histogram) {
        run(hist, 0, 1, Rule::Max);
        run(hist, 1, 1, Rule::SameOrZero);
        run(hist, 2, 1, Rule::SameOrZero);
        run(hist, 3, 2, Rule::SameOrZero);
        run(hist, 3461, 1, Rule::Max);
        // The bound is read back from the aggregated record, so the Max step on byte 3461 must
        // precede it. The loop then covers the highest VL reported by any plane.
        const uint8_t highest = ext->zur_performance_histogram[3461];
        // The limit of 15 matches the 16 slots of the layout: the control blocks end at 5 + 22 *
        // 16 = 357, where the data starts, and the data ends at 357 + 194 * 16 = 3461. A larger VL
        // would write over the byte that holds the highest VL.
        for (uint32_t vl = 0; vl <= highest && vl <= 15; ++vl) {
            for (uint32_t direction = 0; direction < 2; ++direction) {
                // A control block is 11 bytes, 1 + 1 + 1 + 4 + 4, and each VL has one per
                // direction. VL 2 in direction 1 starts at 5 + 44 + 11 = 60.
                const uint32_t control = 5 + 22 * vl + 11 * direction;
                run(hist, control + 0, 1, Rule::SameOrZero);
                run(hist, control + 1, 1, Rule::Max);
                run(hist, control + 2, 1, Rule::SameOrZero);
                run(hist, control + 3, 4, Rule::Min);
                run(hist, control + 7, 4, Rule::SatSum);
                // A data block is 97 bytes: one byte, a minimum and a maximum of 8 bytes each,
                // then ten 8-byte bins from byte 17. VL 2 in direction 1 starts at 357 + 388 + 97
                // = 842.
                const uint32_t data = 357 + 194 * vl + 97 * direction;
                run(hist, data + 0, 1, Rule::SameOrZero);
                run(hist, data + 1, 8, Rule::Min);
                run(hist, data + 9, 8, Rule::Max);
                for (uint32_t bin = 0; bin < 10; ++bin)
                    run(hist, data + 17 + 8 * bin, 8, Rule::SatSum);
            }
        }
    }
    const uint32_t control = MemberOffset("zur_performance_histogram_ports_control");
    const uint32_t data = MemberOffset("zur_performance_histogram_ports_data");
    // Unlike the per-VL blocks, these records group the values by kind: both ids of one field lie
    // side by side before the next field begins. In the data record the bins of id 0 start at byte
    // 36 and those of id 1 at byte 116.
    for (uint32_t id = 0; id < 2; ++id) {
        if (ext->zur_performance_histogram_ports_control) {
            run(control, id, 1, Rule::SameOrZero);
            run(control, 2 + id, 1, Rule::Max);
            run(control, 4 + 2 * id, 2, Rule::SameOrZero);
            run(control, 8 + 4 * id, 4, Rule::Min);
            run(control, 16 + 4 * id, 4, Rule::SatSum);
        }
        if (ext->zur_performance_histogram_ports_data) {
            run(data, 2 * id, 2, Rule::SameOrZero);
            run(data, 4 + 8 * id, 8, Rule::Min);
            run(data, 20 + 8 * id, 8, Rule::Max);
            for (uint32_t bin = 0; bin < 10; ++bin)
                run(data, 36 + 80 * id + 8 * bin, 8, Rule::SatSum);
        }
    }
}

} // namespace

// Gathers media and host SNR per module lane from the planes. Planes are visited in order, so
// where two of them have a value for the same lane the later one stays; a lane without a value on
// any plane keeps what ext held. Null planes and planes without samples are skipped.
void agg_pemi_snr_samples(collected_data_ext_t* ext, collected_data_ext_t* planes[4])
{
    if (!ext || !ext->zur_pemi_snr_samples || !planes) return;
    // Both settings are fetched once, on the first call that gets past the check above, and hold
    // for the rest of the process.
    static const bool optimize = fabprobe::HostBool("ZUR_EXPORT_API_OPTIMIZE_APORT_SNR_AGGREGATION", true);
    static const bool ignore_mask = fabprobe::HostBool("ZUR_PEMI_SNR_IGNORE_MODULE_LANE_MASK", false);
    const int n = ext->num_planes < 4 ? ext->num_planes : 4;
    for (int k = 0; k < n; ++k) {
        const collected_data_ext_t* plane = planes[k];
        if (!plane || !plane->zur_pemi_snr_samples) continue;
        // When this holds, the plane contributes one lane, the first with a value. It takes a PMDR
        // record with a non-zero lane mask; without the record all eight lanes are examined.
        const bool first_only = !ignore_mask && optimize && plane->zur_pmdr &&
                                plane->zur_pmdr[fabprobe_field::kPmdrModuleLaneMask] != 0;
        for (uint32_t lane = 0; lane < 8; ++lane) {
            const uint32_t media = fabprobe_field::kSnrMediaDb + 8 * lane;
            const uint32_t host = fabprobe_field::kSnrHostDb + 8 * lane;
            const double m = Load<double>(plane->zur_pemi_snr_samples, media);
            const double h = Load<double>(plane->zur_pemi_snr_samples, host);
            // A lane is skipped when both sides are -1.0. If just one side has a value, the pair
            // is copied as it is, the -1.0 included.
            if (m == -1.0 && h == -1.0) continue;
            Store<double>(ext->zur_pemi_snr_samples, media, m);
            Store<double>(ext->zur_pemi_snr_samples, host, h);
            // With lanes 0 and 1 empty and lane 2 filled, lane 2 is copied and lanes 3 to 7 of
            // this plane are not looked at.
            if (first_only) break;
        }
    }
}

// Rebuilds the aggregated port from its planes. Returns 0 when done and 1 for a null port, a port
// with zero planes or a missing plane; the last two are logged at a throttled rate, and no rule
// runs in these cases.
int update_aggregated_port_data(collected_data_ext_t* ext)
{
    if (!ext) return 1;
    // GUID and port number serve the log messages alone, so a port without a source record shows 0
    // and is still aggregated.
    const uint64_t sys_guid =
        ext->source ? Load<uint64_t>(ext->source, offsetof(counters_src_t, sys_image_guid)) : 0;
    const int aport = ext->source ? Load<uint16_t>(ext->source, offsetof(counters_src_t, aport)) : 0;
    if (ext->num_planes == 0) {
        FABPROBE_THROTTLED(
            "[ExportAPI] [WARNING] Failed to update_aggregated_port_data: 0x%lx:%d - has no plane ports",
            static_cast<unsigned long>(sys_guid), aport);
        return 1;
    }
    Planes planes{{nullptr, nullptr, nullptr, nullptr}, ext->num_planes < 4 ? ext->num_planes : 4};
    get_plane_data(planes.p, ext);
    // One null plane rejects the whole update, because the rules dereference each of the n
    // entries.
    for (int k = 0; k < planes.n; ++k) {
        if (!planes.p[k]) {
            FABPROBE_THROTTLED(
                "[ExportAPI] [WARNING] update_aggregated_port_data: 0x%lx:%d - has no plane %d",
                static_cast<unsigned long>(sys_guid), aport, k);
            return 1;
        }
    }
    // Read once per process, so the marker handling is the same for all ports and iterations.
    static const bool init_max = get_init_max_enabled();
    for (const Step& step : Rules().steps())
        Apply(step, ext, planes, init_max);
    // The helpers come after the table because StatusMessage and LatestRecovery search the planes
    // for values that its steps have just written.
    Descriptions(ext, planes);
    StatusMessage(ext, planes);
    LatestRecovery(ext, planes);
    RsHistogram(ext, planes, init_max);
    PerformanceHistograms(ext, planes, init_max);
    agg_pemi_snr_samples(ext, planes.p);

    export_api_context_t* ctx = global_context_api_export;
    if (ext->collected_data && ctx) {
        for (int k = 0; k < planes.n; ++k) {
            const collected_data_t* owner = planes.p[k]->collected_data;
            // One plane with the timestamp of the current iteration is enough to mark the
            // aggregated port as updated in it. If none matches, updated_iteration keeps its
            // earlier value, although the fields above were rewritten.
            if (owner && Load<uint64_t>(owner->source, offsetof(counters_src_t, timestamp)) ==
                             ctx->iteration_timestamp) {
                ext->collected_data->updated_iteration = ctx->iteration;
                break;
            }
        }
    }
    return 0;
}
