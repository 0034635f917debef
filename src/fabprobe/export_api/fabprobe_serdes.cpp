/*
 * Copies SerDes lane and PLL register pages into the sections of a port's collected data. The lane
 * callbacks build their copy plans once, in function-local statics, then pick the plan of the
 * record's lane and apply it inside a frame macro that supplies the section (sub) or the extended
 * data (ext). The lane indexes the plan vector directly, so it has to be range-checked first. PLL
 * reads belong to a node instead of a port: on_ppll bundles the pages with their header values and
 * hands them to set_all_ports, which is given set_ppll to do the storing.
 */
#include "fabprobe/export_api/fabprobe_serdes.h"

#include <iterator>
#include <string>
#include <vector>

#include "fabprobe/export_api/fabprobe_callback_frame.h"
#include "fabprobe/export_api/fabprobe_node_records.h"
#include "fabprobe/export_api/fabprobe_page_fields.h"

namespace {

using fabprobe::CopyPlan;
using fabprobe::MakePlans;
using fabprobe::RowNamer;
using fabprobe::RowOffset;
namespace fields = fabprobe::fields;

// Serves both as the number of plans built per page and as the bound that reg->lane is checked
// against, so a lane that passes the check has a plan.
constexpr int kLanes = 4;
constexpr int kSltrLanes = 2;
constexpr int kIbSelections = 4;
// Records with this pnat value are dropped by the SLRP, SLRG and SLTP callbacks before anything is
// stored.
constexpr uint8_t kPnatIgnored = 3;
constexpr int kPll16Entries = 4;
// One plan is built per group, so pll_group values 0 to 24 have a plan and set_ppll checks the
// value before indexing.
constexpr uint8_t kPll5Groups = 25;

// Every field of the page to "<f>_lane<L>" in one section, one plan per lane.
template <size_t N>
std::vector<CopyPlan> LanePlans(const char* member, const fabprobe::PageField (&page)[N], int lanes = kLanes,
                                RowNamer namer = fabprobe::Lanes())
{
    // The vector is indexed by lane: element L holds the plan that writes lane L's rows.
    return MakePlans(member, page, namer, lanes);
}

// grade lands in "Lane<L>Grade", the other fields in "<f>_lane<L>".
RowNamer GradeNames()
{
    return [](const std::string& f, int e, int lane) {
        return f == "grade" ? "Lane" + std::to_string(lane) + "Grade" : fabprobe::Lanes()(f, e, lane);
    };
}

} // namespace

void on_slrip(const counters_src_t* port, const struct slrip_reg* reg, const struct slrip_16nm* page)
{
    if (!page || !reg) return;
    // One plan per ib_sel value and lane: "<f>_ib<I>_lane<L>".
    static const std::vector<CopyPlan> plans = MakePlans(
        "zur_slrip16", fields::k_slrip_16nm,
        [](const std::string& f, int, int i) {
            // Undoes the index made below as ib_sel * kLanes + lane. With ib_sel 2 and lane 3 the
            // plan is number 11, and 11 / 4 = 2 and 11 % 4 = 3 give "<f>_ib2_lane3".
            return f + "_ib" + std::to_string(i / kLanes) + "_lane" + std::to_string(i % kLanes);
        },
        kIbSelections * kLanes);
    // Only lane 0's row is looked up; the lane number is added to it, so the status rows have to
    // lie next to each other in lane order.
    static const uint32_t kStatus = RowOffset("zur_slrip16", "slrip_status_lane0");
    // The lane check guards both the status write and the plan index. An ib_sel outside 0-3 skips
    // the page's fields, but the status of the lane is stored all the same.
    FABPROBE_PORT_FRAME(port, DATA_PERMISSION_READ, zur_slrip16, {
        if (reg->lane >= kLanes) {
            fabprobe::Print(
                "[ExportAPI] Unexpected data for lane: %d, SLRIP data is expected for lanes 0-%d ", reg->lane,
                kLanes - 1);
            return;
        }
        sub[kStatus + reg->lane] = reg->status;
        if (page->ib_sel < kIbSelections) plans[page->ib_sel * kLanes + reg->lane].Apply(page, sub);
    });
}

// The page may be null: the lane is still checked and reported, but nothing is copied. The unnamed
// pointer is ignored.
void on_slrp(const counters_src_t* port, const struct slrp_reg* reg, const void*,
             const struct slrp_16nm* page)
{
    if (!reg || reg->pnat == kPnatIgnored) return;
    static const std::vector<CopyPlan> plans = LanePlans("zur_slrp16", fields::k_slrp_16nm);
    FABPROBE_PORT_FRAME(port, DATA_PERMISSION_READ, zur_slrp16, {
        if (reg->lane >= kLanes) {
            fabprobe::Print("[ExportAPI] Unexpected data for lane: %d, SLRP data is expected for lanes 0-%d ",
                            reg->lane, kLanes - 1);
            return;
        }
        if (page) plans[reg->lane].Apply(page, sub);
    });
}

// The two pages are independent: each is copied when both the page and its own section are
// present, so one call can fill zur_sllm16, zur_sllm7, both or neither.
void on_sllm(const counters_src_t* port, const struct sllm_reg* reg, const struct sllm_16nm* page16,
             const struct sllm_7nm* page7)
{
    if (!reg) return;
    static const std::vector<CopyPlan> plans16 = LanePlans("zur_sllm16", fields::k_sllm_16nm);
    static const std::vector<CopyPlan> plans7 = LanePlans("zur_sllm7", fields::k_sllm_7nm);
    static const uint32_t kBerMon = RowOffset("zur_sllm7", "ber_mon_lane0");
    FABPROBE_EXT_FRAME(port, {
        if (reg->lane >= kLanes) {
            fabprobe::Print("[ExportAPI] Unexpected data for lane: %d, lm data is expected for lanes 0-%d ",
                            reg->lane, kLanes - 1);
            return;
        }
        if (page16 && ext->zur_sllm16) plans16[reg->lane].Apply(page16, ext->zur_sllm16);
        if (page7 && ext->zur_sllm7) {
            plans7[reg->lane].Apply(page7, ext->zur_sllm7);
            // Turns the mantissa and the negative decimal exponent into a plain ratio: mantissa 15
            // with exponent 8 gives 15 * 10^-8 = 1.5e-7. If either part is zero the result is 0.0,
            // so an exponent of 0 does not yield the bare mantissa.
            const double ber = page7->ber_mon_mantissa && page7->ber_mon_exp
                                   ? page7->ber_mon_mantissa * (1.0 / std::pow(10.0, page7->ber_mon_exp))
                                   : 0.0;
            // The rows are doubles, hence 8 bytes per lane: lane 2 is written at kBerMon + 16.
            // This needs the four rows to be adjacent in lane order.
            fabprobe::Store<double>(ext->zur_sllm7, kBerMon + 8 * reg->lane, ber);
        }
    });
}

void on_slrg(const counters_src_t* port, const struct slrg_reg* reg, const struct slrg_40nm_28nm* page40,
             const struct slrg_16nm* page16, const struct slrg_7nm* page7)
{
    if (!reg || reg->pnat == kPnatIgnored) return;
    // Both this set and plans16 write to zur_slrg16 and share the grade names, so the order in
    // which they are applied decides which value stays.
    static const std::vector<CopyPlan> plans40 =
        LanePlans("zur_slrg16", fields::k_slrg_40nm_28nm, kLanes, GradeNames());
    static const std::vector<CopyPlan> plans16 =
        LanePlans("zur_slrg16", fields::k_slrg_16nm, kLanes, GradeNames());
    // Uses the default names, so the "Lane<L>Grade" form is confined to zur_slrg16.
    static const std::vector<CopyPlan> plans7 = LanePlans("zur_slrg7", fields::k_slrg_7nm);
    FABPROBE_EXT_FRAME(port, {
        if (reg->lane >= kLanes) {
            fabprobe::Print(
                "[ExportAPI] [ERROR] Unexpected data for lane: %d, lm data is expected for lanes 0-%d ",
                reg->lane, kLanes - 1);
            return;
        }
        // The 16 nm grade overrides the 40 nm/28 nm one when both come.
        if (page40 && ext->zur_slrg16) plans40[reg->lane].Apply(page40, ext->zur_slrg16);
        if (page16 && ext->zur_slrg16) plans16[reg->lane].Apply(page16, ext->zur_slrg16);
        if (page7 && ext->zur_slrg7) plans7[reg->lane].Apply(page7, ext->zur_slrg7);
    });
}

// A lane out of range is dropped here without a message, unlike in the SLRP, SLLM and SLRG
// callbacks.
void on_slsir(const counters_src_t* port, const struct slsir_reg* reg, const struct slsir_page_set* pages)
{
    if (!reg || !pages || reg->lane >= kLanes) return;
    // Each page has two plan sets over the same field table, one for the common section and one
    // for the node's own. The 5 nm and 3 nm pages share zur_slsir3_5 as their own section.
    static const std::vector<CopyPlan> common7 = LanePlans("zur_slsir_common", fields::k_slsir_7nm);
    static const std::vector<CopyPlan> own7 = LanePlans("zur_slsir7", fields::k_slsir_7nm);
    static const std::vector<CopyPlan> common5 = LanePlans("zur_slsir_common", fields::k_slsir_5nm);
    static const std::vector<CopyPlan> own5 = LanePlans("zur_slsir3_5", fields::k_slsir_5nm);
    static const std::vector<CopyPlan> common3 = LanePlans("zur_slsir_common", fields::k_slsir_3nm);
    static const std::vector<CopyPlan> own3 = LanePlans("zur_slsir3_5", fields::k_slsir_3nm);
    const void* page = nullptr;
    const std::vector<CopyPlan>* common = nullptr;
    const std::vector<CopyPlan>* own = nullptr;
    // The version picks the page, not the pointer that happens to be set. Version 5 with only
    // slsir_7nm filled leaves page null, and the call ends below without storing.
    switch (reg->version) {
    case 4: page = pages->slsir_7nm, common = &common7, own = &own7; break;
    case 5: page = pages->slsir_5nm, common = &common5, own = &own5; break;
    case 6: page = pages->slsir_3nm, common = &common3, own = &own3; break;
    default: FABPROBE_THROTTLED("[ExportAPI] [WARNING] Unknown SLSIR version: %u", reg->version); return;
    }
    if (!page) return;
    FABPROBE_EXT_FRAME(port, {
        // The node's own section first, then the common one; either missing
        // stores nothing.
        uint8_t* own_sub = reg->version == 4 ? ext->zur_slsir7 : ext->zur_slsir3_5;
        if (!own_sub) {
            // The switch has let through versions 4, 5 and 6 only, so anything but 4 means the
            // shared zur_slsir3_5 section.
            if (reg->version == 4)
                FABPROBE_SECTION_WARN(zur_slsir7);
            else
                FABPROBE_SECTION_WARN(zur_slsir3_5);
            return;
        }
        if (!ext->zur_slsir_common) {
            FABPROBE_SECTION_WARN(zur_slsir_common);
            return;
        }
        (*common)[reg->lane].Apply(page, ext->zur_slsir_common);
        (*own)[reg->lane].Apply(page, own_sub);
    });
}

// The five SLTR pages: lanes 0 and 1 only, anything else dropped silently.
#define FABPROBE_SLTR_CALLBACK(callback, page_type, member, ...)                                             \
    void callback(const counters_src_t* port, const struct sltr_reg* reg, const struct page_type* page)      \
    {                                                                                                        \
        if (!reg || !page) return;                                                                           \
        static const std::vector<CopyPlan> plans =                                                           \
            LanePlans(#member, fields::k_##page_type, kSltrLanes __VA_OPT__(, ) __VA_ARGS__);                \
        FABPROBE_PORT_FRAME(port, DATA_PERMISSION_READ, member, {                                            \
            if (reg->lane >= kSltrLanes) return;                                                             \
            plans[reg->lane].Apply(page, sub);                                                               \
        });                                                                                                  \
    }

// The macro derives the section name and the field table from its arguments: here "zur_sltr_pnd"
// and fields::k_sltr_periodic_non_destructive. The first four callbacks use the default lane
// names; the last passes its own namer, which gives two of its fields names ending in _npnd.
FABPROBE_SLTR_CALLBACK(on_sltr_pnd, sltr_periodic_non_destructive, zur_sltr_pnd)
FABPROBE_SLTR_CALLBACK(on_sltr_pnd2, sltr_periodic_non_destructive_2, zur_sltr_pnd2)
FABPROBE_SLTR_CALLBACK(on_sltr_pnd_part2, sltr_periodic_non_destructive_part2, zur_sltr_pnd_part2)
FABPROBE_SLTR_CALLBACK(on_sltr_pnd_part2_2, sltr_periodic_non_destructive_part2_2, zur_sltr_pnd_part2_2)
FABPROBE_SLTR_CALLBACK(on_sltr_npnd, sltr_non_periodic_non_destructive, zur_sltr_npnd,
                       fabprobe::Renamed({{"ab_group_exist", "ab_group_exist_npnd"},
                                          {"ab_group0", "ab_group0_npnd"}},
                                         fabprobe::Lanes()))

#undef FABPROBE_SLTR_CALLBACK

void on_sltp(const counters_src_t* port, const struct sltp_reg* reg, const void*,
             const struct sltp_16nm* page16, const struct sltp_7nm* page7, const struct sltp_5nm* page5)
{
    if (!reg || reg->pnat == kPnatIgnored) return;
    // The 16, 5 and 7 nm tables all rename ob_bad_stat, each with its section's prefix, so the
    // three rows have distinct names.
    static const std::vector<CopyPlan> plans16 =
        LanePlans("zur_sltp16", fields::k_sltp_16nm, kLanes,
                  fabprobe::Renamed({{"ob_bad_stat", "sltp16_ob_bad_stat"}}, fabprobe::Lanes()));
    static const std::vector<CopyPlan> plans5 =
        LanePlans("zur_sltp5", fields::k_sltp_5nm, kLanes,
                  fabprobe::Renamed({{"ob_bad_stat", "sltp5_ob_bad_stat"}}, fabprobe::Lanes()));
    static const std::vector<CopyPlan> plans7 =
        LanePlans("zur_sltp7", fields::k_sltp_7nm, kLanes,
                  fabprobe::Renamed({{"ob_bad_stat", "sltp7_ob_bad_stat"}}, fabprobe::Lanes()));
    static const uint32_t kStatus = RowOffset("zur_sltp16", "sltp_status_lane0");
    FABPROBE_EXT_FRAME(port, {
        if (reg->lane >= kLanes) return;
        if (ext->zur_sltp16) {
            // Stored whether or not a 16 nm page came, so a record carrying just a 5 nm or 7 nm
            // page updates the status here too, as long as the zur_sltp16 section exists.
            ext->zur_sltp16[kStatus + reg->lane] = reg->status;
            if (page16) plans16[reg->lane].Apply(page16, ext->zur_sltp16);
        }
        if (ext->zur_sltp5 && page5) plans5[reg->lane].Apply(page5, ext->zur_sltp5);
        if (ext->zur_sltp7 && page7) plans7[reg->lane].Apply(page7, ext->zur_sltp7);
    });
}

void on_ppll(uint64_t node_guid, const struct ppll_reg* reg, const struct ppll_page_set* pages)
{
    if (!reg || !pages || (!pages->ppll_reg_16nm && !pages->ppll_reg_7nm && !pages->ppll_reg_5nm)) return;
    // Lives on this stack frame and holds only a pointer to the pages, so it is meant for use
    // during the set_all_ports call and must not be kept by set_ppll.
    const fabprobe_ppll_input_t input{pages, reg->num_plls, reg->pll_group};
    if (set_all_ports(node_guid, &input, set_ppll) != 0)
        fabprobe::Print("[ExportAPI] [WARN] %s could not retrieve data for 0x%016lx", __func__,
                        static_cast<unsigned long>(node_guid));
}

// Has the form set_all_ports takes: the port to fill and the shared input as an untyped pointer,
// which must point to a fabprobe_ppll_input_t.
void set_ppll(collected_data_t* port, const void* input_ptr)
{
    const auto* input = static_cast<const fabprobe_ppll_input_t*>(input_ptr);
    if (!port || !input) return;
    collected_data_ext_t* ext = port->data;
    if (!ext) {
        FABPROBE_WARN("[ExportAPI] [WARN] %s could not retrieve data for 0x%016lx:%d", __func__,
                      static_cast<unsigned long>(
                          fabprobe::Load<uint64_t>(port->source, offsetof(counters_src_t, node_guid))),
                      fabprobe::Load<uint16_t>(port->source, offsetof(counters_src_t, port_num)));
        return;
    }
    // The port's PLL index is read from the PMDR section when a 16 nm page is stored. The check
    // comes before the page types are told apart, so 7 nm and 5 nm pages need the section as well.
    if (!ext->zur_pmdr) {
        FABPROBE_THROTTLED("[ExportAPI] Unable to collect PPLL since PMDR collection is disabled");
        return;
    }
    // The page holds an array of status entries. The last two arguments give the entry size and
    // where the array starts, so entry 2 is read 2 * sizeof(pll_status_data) past pll_status,
    // although each plan is applied to the same page pointer.
    static const std::vector<CopyPlan> plans16 =
        MakePlans("zur_ppll16", fields::k_pll_status_data, fabprobe::Plls(), kPll16Entries,
                  sizeof(pll_status_data), offsetof(ppll_reg_16nm, pll_status));
    static const CopyPlan plan7("zur_ppll7", fields::k_ppll_reg_7nm, std::size(fields::k_ppll_reg_7nm),
                                fabprobe::Plain(), 0);
    // No entry size is passed, unlike for plans16: the page describes a single group, and the plan
    // chosen decides which group's rows receive it.
    static const std::vector<CopyPlan> plans5 =
        MakePlans("zur_ppll5", fields::k_ppll_reg_5nm, fabprobe::Plls(), kPll5Groups);
    static const uint32_t kPllIndex = RowOffset("zur_pmdr", "pmdr_pll_index");
    static const uint32_t kNum16 = RowOffset("zur_ppll16", "num_plls_16nm");
    static const uint32_t kNum7 = RowOffset("zur_ppll7", "num_plls_7nm");
    static const uint32_t kNum5 = RowOffset("zur_ppll5", "num_plls_5nm");
    const ppll_page_set* pages = input->pages;
    if (pages->ppll_reg_16nm && ext->zur_ppll16) {
        // A 16 nm read belongs to the ports of its PLL group only.
        if (ext->zur_pmdr[kPllIndex] != input->pll_group) return;
        ext->zur_ppll16[kNum16] = input->num_plls;
        // All four entries go to each port of the group, not just the one for the port's own PLL.
        for (const CopyPlan& plan : plans16)
            plan.Apply(pages->ppll_reg_16nm, ext->zur_ppll16);
    }
    if (pages->ppll_reg_7nm && ext->zur_ppll7) {
        ext->zur_ppll7[kNum7] = input->num_plls;
        plan7.Apply(pages->ppll_reg_7nm, ext->zur_ppll7);
    }
    if (pages->ppll_reg_5nm && ext->zur_ppll5) {
        // The count is stored even if pll_group is 25 or more; in that case the group's fields are
        // left as they were.
        ext->zur_ppll5[kNum5] = input->num_plls;
        if (input->pll_group < kPll5Groups)
            plans5[input->pll_group].Apply(pages->ppll_reg_5nm, ext->zur_ppll5);
    }
}
