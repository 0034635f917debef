// Register and page callbacks against the section tables: every row a
// callback family owns is written by some read, so a field whose name does
// not reach its row shows here.
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "fabprobe/export_api/fabprobe_link_diag.h"
#include "fabprobe/export_api/fabprobe_pemi.h"
#include "fabprobe/export_api/fabprobe_register_copy.h"
#include "fabprobe/export_api/fabprobe_serdes.h"
#include "fabprobe/fabprobe_in_process.h"

namespace {

using fabprobe_test::InProcess;
using fabsweep::Record;

// Checks that reads reach each table row by overwriting a sub-record and looking for bytes that
// stay unchanged. For each family the test takes a new port, fills the family's sub-record with
// kFill, runs its callbacks on records made of kPattern, and has Unwritten walk the section tables
// for rows that still hold nothing but kFill. The two values must differ, or a copied field would
// look untouched. The helpers named after registers repeat a callback over its lanes or groups,
// because one read fills only part of such a sub-record.
constexpr uint8_t kFill = 0xEE;
constexpr uint8_t kPattern = 0x5A;

// Sets each byte, padding included, so no field is left at zero and a field of one repeated byte
// reads the same in either byte order. The cast to void* keeps the compiler from warning about
// memset on a class type.
template <typename T> T Patterned()
{
    T record;
    memset(static_cast<void*>(&record), kPattern, sizeof(record));
    return record;
}

// One sub-record and the reads that must fill it. The untouched names are compared as a vector, so
// they have to stand in table order; an empty list demands that every row is written.
struct Family {
    const char* member;
    // Rows the family leaves to others (computed elsewhere or by another
    // callback), checked as untouched.
    std::vector<std::string> untouched;
    std::function<void(const counters_src_t*)> reads;
};

// Both pages go into each call, so the same helper serves the zur_sllm16 and zur_sllm7 families.
// Only the lane changes between calls, and it selects which lane's rows are filled.
void Sllm(const counters_src_t* p)
{
    const auto page16 = Patterned<sllm_16nm>();
    const auto page7 = Patterned<sllm_7nm>();
    for (uint8_t lane = 0; lane < 4; ++lane) {
        sllm_reg reg{};
        reg.lane = lane;
        on_sllm(p, &reg, &page16, &page7);
    }
}

// Passes all three pages on each of the four lanes, and is shared by the zur_slrg16 and zur_slrg7
// families.
void Slrg(const counters_src_t* p)
{
    const auto page40 = Patterned<slrg_40nm_28nm>();
    const auto page16 = Patterned<slrg_16nm>();
    const auto page7 = Patterned<slrg_7nm>();
    for (uint8_t lane = 0; lane < 4; ++lane) {
        slrg_reg reg{};
        reg.lane = lane;
        on_slrg(p, &reg, &page40, &page16, &page7);
    }
}

// The 7 nm and 5 nm pages are both present in each call, so the version is all that differs
// between families: 4 for zur_slsir_common and zur_slsir7, 5 for zur_slsir3_5. The other page
// pointers stay null.
void Slsir(const counters_src_t* p, uint8_t version)
{
    const auto page7 = Patterned<slsir_7nm>();
    const auto page5 = Patterned<slsir_5nm>();
    const slsir_page_set pages{nullptr, nullptr, &page7, &page5, nullptr};
    for (uint8_t lane = 0; lane < 4; ++lane) {
        slsir_reg reg{};
        reg.lane = lane;
        reg.version = version;
        on_slsir(p, &reg, &pages);
    }
}

// Works for any callback that takes an sltr_reg and one page; the caller names the page type,
// which must match the callback's last parameter. Lanes 0 and 1 alone have to reach every row, as
// the families using this leave nothing untouched.
template <typename Page>
void Sltr(const counters_src_t* p, void (*callback)(const counters_src_t*, const sltr_reg*, const Page*))
{
    const auto page = Patterned<Page>();
    for (uint8_t lane = 0; lane < 2; ++lane) {
        sltr_reg reg{};
        reg.lane = lane;
        callback(p, &reg, &page);
    }
}

void Sltp(const counters_src_t* p)
{
    const auto page16 = Patterned<sltp_16nm>();
    const auto page7 = Patterned<sltp_7nm>();
    const auto page5 = Patterned<sltp_5nm>();
    for (uint8_t lane = 0; lane < 4; ++lane) {
        sltp_reg reg{};
        reg.lane = lane;
        // The status sits in the register, not in a page, so it is given the pattern separately;
        // the rest of reg is zero.
        reg.status = kPattern;
        on_sltp(p, &reg, nullptr, &page16, &page7, &page5);
    }
}

// Every PLL group of the node; a 16 nm page comes only with the port's own
// group (another group's 16 nm read stops the whole read).
void Ppll(const counters_src_t* p)
{
    // Runs before the group reads to set the port's own PLL group to 0. That has to agree with the
    // group == 0 test below, which decides when the 16 nm page is passed.
    auto pmdr = Patterned<pmdr_reg>();
    pmdr.pll_index = 0;
    on_pmdr(p, &pmdr);
    const auto page16 = Patterned<ppll_reg_16nm>();
    const auto page7 = Patterned<ppll_reg_7nm>();
    const auto page5 = Patterned<ppll_reg_5nm>();
    for (uint8_t group = 0; group < 25; ++group) {
        const ppll_page_set pages{nullptr, group == 0 ? &page16 : nullptr, &page7, &page5};
        ppll_reg reg{};
        reg.num_plls = kPattern;
        reg.pll_group = group;
        // Takes the node's GUID instead of the port's source, so the read applies to the node.
        // Each family has a GUID of its own, which keeps these reads off the other families'
        // ports.
        on_ppll(p->node_guid, &reg, &pages);
    }
}

// Adds the table walk to the in-process fixture, which supplies the iteration, the ports and their
// swept records.
class RegisterCopyTest : public InProcess {
protected:
    // Names of the rows kept in a member's sub-record that no read reached.
    static std::vector<std::string> Unwritten(const uint8_t* sub, uint32_t member)
    {
        std::vector<std::string> names;
        for (int s = 0; s < get_all_counters_meta_count(); ++s) {
            const meta_entry_t& entry = all_counters_meta[s];
            // Goes on to the next section instead of stopping at a match, so several sections that
            // keep rows in the same sub-record are all checked.
            if (entry.member != member) continue;
            for (int i = 0; i < entry.count; ++i) {
                const counter_data& row = entry.counters[i];
                // Any type not named here counts as 8 bytes wide. A U16 row at offset 10, for
                // example, is checked at bytes 10 and 11.
                const uint32_t width = row.type == VAR_TYPE_U8    ? 1
                                       : row.type == VAR_TYPE_U16 ? 2
                                       : row.type == VAR_TYPE_U32 ? 4
                                                                  : 8;
                // One changed byte is enough. The comparison is with kFill and not with the
                // pattern, so a row that a callback computes or sets to zero also counts as
                // written.
                bool changed = false;
                for (uint32_t b = 0; b < width; ++b)
                    changed |= sub[row.offset + b] != kFill;
                if (!changed) names.push_back(row.name);
            }
        }
        return names;
    }
};

TEST_F(RegisterCopyTest, EveryRowOfEachFamilyIsWrittenByItsReads)
{
    // Where a family makes several reads, the rows are checked once after the last of them, so the
    // reads have to cover the sub-record together, not one by one.
    const std::vector<Family> families = {
        {"zur_pmdr",
         {},
         [](const counters_src_t* p) {
             const auto r = Patterned<pmdr_reg>();
             on_pmdr(p, &r);
         }},
        {"zur_pphcr",
         {},
         [](const counters_src_t* p) {
             const auto r = Patterned<pphcr_reg>();
             on_pphcr(p, &r);
         }},
        {"zur_pprm",
         {},
         [](const counters_src_t* p) {
             auto r = Patterned<pprm_reg>();
             // Replaces the pattern in the selector, which would otherwise be 0x5A, while the
             // other fields keep it.
             r.param_select = 1;
             on_pprm(p, &r);
         }},
        {"operation_info",
         {},
         [](const counters_src_t* p) {
             const auto r = Patterned<pddr_operation_info_page>();
             on_operation_info(p, &r);
         }},
        {"link_down_info",
         {},
         [](const counters_src_t* p) {
             const auto r = Patterned<pddr_link_down_info_page>();
             on_link_down_info(p, &r);
         }},
        {"link_up_info",
         {},
         [](const counters_src_t* p) {
             const auto r = Patterned<pddr_link_up_info_page>();
             on_link_up_info(p, &r);
         }},
        {"zur_plr_counters",
         {},
         [](const counters_src_t* p) {
             const auto r = Patterned<ppcnt_plr_counters>();
             on_plr_counters(p, &r);
         }},
        {"zur_plu_general_tracer_page",
         {},
         [](const counters_src_t* p) {
             const auto r = Patterned<plu_general_tracer_page>();
             on_plu_general_tracer_page(p, &r);
         }},
        {"zur_plu_latched_counters_page",
         {},
         [](const counters_src_t* p) {
             const auto r = Patterned<plu_latched_counters_page>();
             on_plu_latched_counters_page(p, &r);
         }},
        {"zur_phy_cntrs",
         {},
         [](const counters_src_t* p) {
             const auto r = Patterned<phys_layer_cntrs>();
             on_data_phy_cntrs(p, &r);
         }},
        {"zur_phy_statistics",
         {},
         [](const counters_src_t* p) {
             const auto r = Patterned<phys_layer_stat_cntrs>();
             on_data_phy_stats(p, &r);
         }},
        {"zur_phy_ib_general_counters",
         {},
         [](const counters_src_t* p) {
             const auto r = Patterned<ppcnt_infiniband_general_counter>();
             on_data_phy_ib_general_cntrs(p, &r);
         }},
        {"zur_pemi_module_status_samples",
         {},
         [](const counters_src_t* p) {
             const auto r = Patterned<pemi_Module_Status_Samples>();
             // The same record is handed over as kind 1 and then as kind 2, and the rows that
             // either kind writes count toward the one sub-record.
             on_pemi_module_status_samples(p, 1, &r);
             on_pemi_module_status_samples(p, 2, &r);
         }},
        {"zur_pemi_snr_samples",
         {},
         [](const counters_src_t* p) {
             const auto r = Patterned<pemi_SNR_Samples>();
             on_pemi_snr_samples(p, 2, &r);
         }},
        {"zur_pemi_temperature_samples",
         {},
         [](const counters_src_t* p) {
             const auto r = Patterned<pemi_temperature_samples>();
             on_pemi_temperature_samples(p, &r);
         }},
        {"zur_pemi_laser_samples",
         {},
         [](const counters_src_t* p) {
             const auto r = Patterned<pemi_Laser_Monitors_Samples>();
             on_pemi_laser_monitors_samples(p, 0, &r);
             on_pemi_laser_monitors_samples(p, 2, &r);
         }},
        {"zur_pemi_pam4_samples",
         {},
         [](const counters_src_t* p) {
             const auto r = Patterned<pemi_PAM4_Level_Transition_Samples>();
             on_pemi_pam4_samples(p, &r);
         }},
        {"zur_pemi_pre_fec_ber_samples",
         {},
         [](const counters_src_t* p) {
             const auto r = Patterned<pemi_Pre_FEC_BER_Samples>();
             on_pemi_pre_fec_ber_samples(p, &r);
         }},
        {"zur_pemi_ferc_samples",
         {},
         [](const counters_src_t* p) {
             const auto r = Patterned<pemi_FERC_Samples>();
             on_pemi_ferc_samples(p, &r);
         }},
        {"zur_pemi_laser_source_essential",
         {},
         [](const counters_src_t* p) {
             const auto r = Patterned<pemi_laser_source_module_essential_samples>();
             on_pemi_laser_source_essential(p, &r);
         }},
        {"zur_pemi_laser_source_advanced",
         {},
         [](const counters_src_t* p) {
             const auto r = Patterned<pemi_laser_source_module_advanced_samples>();
             on_pemi_laser_source_advanced(p, &r);
         }},
        {"zur_pemi_pre_fec_ber_properties",
         {},
         [](const counters_src_t* p) {
             const auto r = Patterned<pemi_Pre_FEC_BER_Properties>();
             on_pemi_pre_fec_ber_properties(p, &r);
         }},
        {"zur_pemi_module_status_properties",
         {},
         [](const counters_src_t* p) {
             const auto r = Patterned<pemi_Module_Status_Properties>();
             on_pemi_module_status_properties(p, 1, &r);
         }},
        {"zur_slrip16",
         {},
         [](const counters_src_t* p) {
             auto page = Patterned<slrip_16nm>();
             slrip_reg reg{};
             // The ib selector is a field of the page and the lane a field of the register, so
             // both change between calls: 4 * 4 = 16 reads. This is why the page is not const
             // here, unlike in the other lane loops.
             for (uint8_t ib = 0; ib < 4; ++ib)
                 for (uint8_t lane = 0; lane < 4; ++lane) {
                     page.ib_sel = ib;
                     reg.lane = lane;
                     reg.status = kPattern;
                     on_slrip(p, &reg, &page);
                 }
         }},
        {"zur_slrp16",
         {},
         [](const counters_src_t* p) {
             const auto page = Patterned<slrp_16nm>();
             for (uint8_t lane = 0; lane < 4; ++lane) {
                 slrp_reg reg{};
                 reg.lane = lane;
                 on_slrp(p, &reg, nullptr, &page);
             }
         }},
        {"zur_sllm16", {}, [](const counters_src_t* p) { Sllm(p); }},
        {"zur_sllm7", {}, [](const counters_src_t* p) { Sllm(p); }},
        {"zur_slrg16", {}, [](const counters_src_t* p) { Slrg(p); }},
        {"zur_slrg7", {}, [](const counters_src_t* p) { Slrg(p); }},
        {"zur_slsir_common", {}, [](const counters_src_t* p) { Slsir(p, 4); }},
        {"zur_slsir7", {}, [](const counters_src_t* p) { Slsir(p, 4); }},
        {"zur_slsir3_5", {}, [](const counters_src_t* p) { Slsir(p, 5); }},
        {"zur_sltr_pnd",
         {},
         [](const counters_src_t* p) { Sltr<sltr_periodic_non_destructive>(p, on_sltr_pnd); }},
        {"zur_sltr_pnd2",
         {},
         [](const counters_src_t* p) { Sltr<sltr_periodic_non_destructive_2>(p, on_sltr_pnd2); }},
        {"zur_sltr_pnd_part2",
         {},
         [](const counters_src_t* p) { Sltr<sltr_periodic_non_destructive_part2>(p, on_sltr_pnd_part2); }},
        {"zur_sltr_pnd_part2_2",
         {},
         [](const counters_src_t* p) {
             Sltr<sltr_periodic_non_destructive_part2_2>(p, on_sltr_pnd_part2_2);
         }},
        {"zur_sltr_npnd",
         {},
         [](const counters_src_t* p) { Sltr<sltr_non_periodic_non_destructive>(p, on_sltr_npnd); }},
        {"zur_sltp16", {}, [](const counters_src_t* p) { Sltp(p); }},
        {"zur_sltp5", {}, [](const counters_src_t* p) { Sltp(p); }},
        {"zur_sltp7", {}, [](const counters_src_t* p) { Sltp(p); }},
        {"zur_ppll16", {}, [](const counters_src_t* p) { Ppll(p); }},
        {"zur_ppll7", {}, [](const counters_src_t* p) { Ppll(p); }},
        {"zur_ppll5", {}, [](const counters_src_t* p) { Ppll(p); }},
    };
    NewIteration(9100);
    uint64_t guid = 0x9100;
    for (const Family& family : families) {
        SCOPED_TRACE(family.member);
        // The GUID is raised first, so the first family uses 0x9101, and no family sees what
        // another one wrote.
        const Record port = Port(++guid, 1);
        collected_data_ext_t* ext = Swept(port);
        ASSERT_NE(ext, nullptr);
        const uint32_t member = fabprobe::MemberOffsetByName(family.member);
        ASSERT_NE(member, UINT32_MAX);
        // Turns the member's byte offset into a number counted from 1, with members 8 bytes apart
        // from offset 82: offset 82 gives 1, 90 gives 2 and 98 gives 3.
        uint8_t* sub = fabprobe::Member(ext, (member - 82) / 8 + 1);
        ASSERT_NE(sub, nullptr);
        uint32_t size = 0;
        for (uint32_t i = 0; i < FABPROBE_MEMBERS; ++i)
            if (strcmp(fabprobe_members[i].name, family.member) == 0) size = fabprobe_members[i].size;
        // Must come after Swept and before the reads. Whatever the sweep has already stored would
        // otherwise pass for a row written by the callbacks.
        memset(sub, kFill, size);
        family.reads(Src(port));
        // A non-fatal check, so one run lists the unwritten rows of each family; the ASSERTs above
        // end the whole test instead.
        EXPECT_EQ(Unwritten(sub, member), family.untouched);
    }
}

} // namespace
