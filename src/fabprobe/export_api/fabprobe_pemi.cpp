/*
 * Copies module monitoring pages into the sections of a cached port. A CopyPlan, built once per
 * page type from the page's field table and a function that names the target rows, does the
 * copying; the frame macro supplies the section as sub and the port's extended record as ext.
 * Pages whose meaning depends on the module kind hold two plans and choose between them on each
 * call. The SNR callback goes further: it derives decibel values from the rows it has just copied
 * and may then apply the module's lane mask.
 */
#include "fabprobe/export_api/fabprobe_pemi.h"

#include <cmath>
#include <iterator>
#include <string>

#include "fabprobe/export_api/fabprobe_callback_frame.h"
#include "fabprobe/export_api/fabprobe_page_fields.h"

namespace {

using fabprobe::CopyPlan;
using fabprobe::RowNamer;
using fabprobe::Store;
namespace fields = fabprobe::fields;

constexpr int kExternalLaserSource = 2;

// The mask drops the bits above the low byte, so 0x102 counts as a laser source just like 2.
bool IsLaserSource(int module_kind)
{
    return (module_kind & 0xFF) == kExternalLaserSource;
}

// "<f><N>" becomes "<f>_lane<N>" for the listed families.
RowNamer NumberedLanes(std::vector<std::string> families)
{
    return [families = std::move(families)](const std::string& f, int, int) {
        // The size test comes first so that a name without a number is not given an empty lane
        // suffix.
        for (const std::string& family : families)
            if (f.size() > family.size() && f.compare(0, family.size(), family) == 0 &&
                f.find_first_not_of("0123456789", family.size()) == std::string::npos)
                return family + "_lane" + f.substr(family.size());
        return f;
    };
}

// r / 256 cut, not rounded, to two decimals.
double Decibels(uint16_t raw)
{
    return std::trunc(raw * 0.00390625 * 100) / 100;
}

// For pages whose fields need no renaming. N is deduced from the array, so the plan follows the
// field table when that grows.
template <size_t N> CopyPlan PlainPlan(const char* member, const fabprobe::PageField (&page)[N])
{
    return CopyPlan(member, page, N, fabprobe::Plain(), 0);
}

} // namespace

// The same temperature field lands in pemi_els_temperature or pemi_oe_temperature depending on the
// module kind, which keeps the two readings apart for whoever exports them. A call writes the rows
// of one plan and leaves those of the other alone.
void on_pemi_module_status_samples(const counters_src_t* port, int module_kind,
                                   const struct pemi_Module_Status_Samples* page)
{
    if (!page) return;
    // An external laser source reports only its temperature and TEC power.
    static const CopyPlan els(
        "zur_pemi_module_status_samples", fields::k_pemi_Module_Status_Samples,
        std::size(fields::k_pemi_Module_Status_Samples),
        [](const std::string& f, int, int) -> std::string {
            if (f == "temperature") return "pemi_els_temperature";
            if (f == "max_tec_power") return "pemi_max_tec_power";
            return "";
        },
        0);
    // Mirrors the plan above: max_tec_power belongs to the laser source, and the remaining fields
    // take the pemi_ prefix.
    static const CopyPlan oe(
        "zur_pemi_module_status_samples", fields::k_pemi_Module_Status_Samples,
        std::size(fields::k_pemi_Module_Status_Samples),
        [](const std::string& f, int, int) -> std::string {
            if (f == "temperature") return "pemi_oe_temperature";
            if (f == "max_tec_power") return "";
            return "pemi_" + f;
        },
        0);
    // Both plans are static because building them costs string work per field; the kind must
    // therefore be tested here and not inside a namer, which runs while a plan is built.
    FABPROBE_PORT_FRAME(port, DATA_PERMISSION_READ, zur_pemi_module_status_samples,
                        { (IsLaserSource(module_kind) ? els : oe).Apply(page, sub); });
}

// Stores the raw SNR values and, per lane, their decibel form. Bit 1 of flags marks the values
// valid: flags 2 or 3 convert them, flags 0 or 1 put -1.0 in the decibel fields. The conversion
// reads the raw values back from sub, so the copy has to come first. The lane mask is applied
// last, for port type 1, because it overwrites decibel values written by the loop; invalid pages
// skip it as their lanes already hold -1.0.
void on_pemi_snr_samples(const counters_src_t* port, int flags, const struct pemi_SNR_Samples* page)
{
    if (!page) return;
    static const CopyPlan raw = PlainPlan("zur_pemi_snr_samples", fields::k_pemi_SNR_Samples);
    // Just lane 0 is looked up by name. The loop reaches the others in steps of two bytes, so the
    // eight rows of a side must stay adjacent and in lane order.
    static const uint32_t kSnrMedia = fabprobe::RowOffset("zur_pemi_snr_samples", "snr_media_lane0");
    static const uint32_t kSnrHost = fabprobe::RowOffset("zur_pemi_snr_samples", "snr_host_lane0");
    FABPROBE_PORT_FRAME(port, DATA_PERMISSION_READ, zur_pemi_snr_samples, {
        // The raw values as copied into their rows.
        raw.Apply(page, sub);
        const bool valid = (flags & 2) != 0;
        for (uint32_t lane = 0; lane < 8; ++lane) {
            // -1.0 marks values the module flags invalid.
            const double media_db =
                valid ? Decibels(fabprobe::Load<uint16_t>(sub, kSnrMedia + 2 * lane)) : -1.0;
            const double host_db =
                valid ? Decibels(fabprobe::Load<uint16_t>(sub, kSnrHost + 2 * lane)) : -1.0;
            // The decibel fields are doubles, hence eight bytes per lane: lane 3 lies 24 bytes
            // after lane 0.
            Store<double>(sub, fabprobe_field::kSnrMediaDb + 8 * lane, media_db);
            Store<double>(sub, fabprobe_field::kSnrHostDb + 8 * lane, host_db);
        }
        if (!valid || !ext->source) return;
        if (fabprobe::Load<uint16_t>(ext->source, offsetof(counters_src_t, port_type)) == 1)
            apply_snr_lane_mask(ext);
    });
}

void on_pemi_temperature_samples(const counters_src_t* port, const struct pemi_temperature_samples* page)
{
    if (!page) return;
    static const CopyPlan plan =
        PlainPlan("zur_pemi_temperature_samples", fields::k_pemi_temperature_samples);
    FABPROBE_PORT_FRAME(port, DATA_PERMISSION_READ, zur_pemi_temperature_samples, { plan.Apply(page, sub); });
}

// Splits one page by module kind. The cooled laser temperature is taken for both kinds, with an
// els_ or oe_ prefix, while ages, TEC currents and frequency errors go with the laser source and
// input powers and channel temperatures with the optical engine.
void on_pemi_laser_monitors_samples(const counters_src_t* port, int module_kind,
                                    const struct pemi_Laser_Monitors_Samples* page)
{
    if (!page) return;
    static const CopyPlan els(
        "zur_pemi_laser_samples", fields::k_pemi_Laser_Monitors_Samples,
        std::size(fields::k_pemi_Laser_Monitors_Samples),
        [](const std::string& f, int, int) -> std::string {
            // Each count must equal the length of its literal. compare() sets that many characters
            // of the name against the whole literal, so a wrong count makes the test fail for
            // every field.
            if (f.compare(0, 10, "laser_age_") == 0 || f.compare(0, 17, "tec_current_laser") == 0 ||
                f.compare(0, 22, "laser_frequency_error_") == 0)
                return f;
            if (f.compare(0, 24, "cooled_laser_temperature") == 0) return "els_" + f;
            return "";
        },
        0);
    static const CopyPlan oe(
        "zur_pemi_laser_samples", fields::k_pemi_Laser_Monitors_Samples,
        std::size(fields::k_pemi_Laser_Monitors_Samples),
        [](const std::string& f, int, int) -> std::string {
            if (f.compare(0, 16, "els_input_power_") == 0) return f;
            if (f.compare(0, 24, "cooled_laser_temperature") == 0) return "oe_" + f;
            // Takes the lane number between the 15-character prefix and the next underscore: a
            // name such as optical_channel3_x gives optical_channel_temperature_lane3. Without a
            // later underscore the count is huge and substr stops at the end of the name.
            if (f.compare(0, 15, "optical_channel") == 0)
                return "optical_channel_temperature_lane" + f.substr(15, f.find('_', 15) - 15);
            return "";
        },
        0);
    FABPROBE_PORT_FRAME(port, DATA_PERMISSION_READ, zur_pemi_laser_samples,
                        { (IsLaserSource(module_kind) ? els : oe).Apply(page, sub); });
}

void on_pemi_pam4_samples(const counters_src_t* port, const struct pemi_PAM4_Level_Transition_Samples* page)
{
    if (!page) return;
    static const CopyPlan plan =
        PlainPlan("zur_pemi_pam4_samples", fields::k_pemi_PAM4_Level_Transition_Samples);
    FABPROBE_PORT_FRAME(port, DATA_PERMISSION_READ, zur_pemi_pam4_samples, { plan.Apply(page, sub); });
}

void on_pemi_pre_fec_ber_samples(const counters_src_t* port, const struct pemi_Pre_FEC_BER_Samples* page)
{
    if (!page) return;
    static const CopyPlan plan =
        PlainPlan("zur_pemi_pre_fec_ber_samples", fields::k_pemi_Pre_FEC_BER_Samples);
    FABPROBE_PORT_FRAME(port, DATA_PERMISSION_READ, zur_pemi_pre_fec_ber_samples, { plan.Apply(page, sub); });
}

void on_pemi_ferc_samples(const counters_src_t* port, const struct pemi_FERC_Samples* page)
{
    if (!page) return;
    static const CopyPlan plan = PlainPlan("zur_pemi_ferc_samples", fields::k_pemi_FERC_Samples);
    FABPROBE_PORT_FRAME(port, DATA_PERMISSION_READ, zur_pemi_ferc_samples, { plan.Apply(page, sub); });
}

// The listed families put the lane number straight after the name in the page, so NumberedLanes
// inserts the _lane part that the rows carry.
void on_pemi_laser_source_essential(const counters_src_t* port,
                                    const struct pemi_laser_source_module_essential_samples* page)
{
    if (!page) return;
    static const CopyPlan plan(
        "zur_pemi_laser_source_essential", fields::k_pemi_laser_source_module_essential_samples,
        std::size(fields::k_pemi_laser_source_module_essential_samples),
        NumberedLanes({"voltage_monitor", "bias_current_monitor", "opt_power_monitor", "opt_power_setpoint"}),
        0);
    FABPROBE_PORT_FRAME(port, DATA_PERMISSION_READ, zur_pemi_laser_source_essential,
                        { plan.Apply(page, sub); });
}

// Voltage names need two steps. NumberedLanes alone would leave tec_voltage_laser0 as it is,
// because the text after the family is not purely digits; the rename first makes it tec_voltage0,
// which then becomes tec_voltage_lane0.
void on_pemi_laser_source_advanced(const counters_src_t* port,
                                   const struct pemi_laser_source_module_advanced_samples* page)
{
    if (!page) return;
    // tec_voltage_laser<N> exports as tec_voltage_lane<N>.
    static const CopyPlan plan(
        "zur_pemi_laser_source_advanced", fields::k_pemi_laser_source_module_advanced_samples,
        std::size(fields::k_pemi_laser_source_module_advanced_samples),
        fabprobe::Renamed({{"tec_voltage_laser0", "tec_voltage0"},
                           {"tec_voltage_laser1", "tec_voltage1"},
                           {"tec_voltage_laser2", "tec_voltage2"},
                           {"tec_voltage_laser3", "tec_voltage3"},
                           {"tec_voltage_laser4", "tec_voltage4"},
                           {"tec_voltage_laser5", "tec_voltage5"},
                           {"tec_voltage_laser6", "tec_voltage6"},
                           {"tec_voltage_laser7", "tec_voltage7"}},
                          NumberedLanes({"tec_voltage", "health_value_tec", "health_value_laser"})),
        0);
    FABPROBE_PORT_FRAME(port, DATA_PERMISSION_READ, zur_pemi_laser_source_advanced,
                        { plan.Apply(page, sub); });
}

void on_pemi_pre_fec_ber_properties(const counters_src_t* port,
                                    const struct pemi_Pre_FEC_BER_Properties* page)
{
    if (!page) return;
    static const CopyPlan plan =
        PlainPlan("zur_pemi_pre_fec_ber_properties", fields::k_pemi_Pre_FEC_BER_Properties);
    FABPROBE_PORT_FRAME(port, DATA_PERMISSION_READ, zur_pemi_pre_fec_ber_properties,
                        { plan.Apply(page, sub); });
}

void on_pemi_module_status_properties(const counters_src_t* port, int module_kind,
                                      const struct pemi_Module_Status_Properties* page)
{
    if (!page) return;
    static const CopyPlan plan =
        PlainPlan("zur_pemi_module_status_properties", fields::k_pemi_Module_Status_Properties);
    // The section is checked before the kind: a laser source still warns.
    FABPROBE_PORT_FRAME(port, DATA_PERMISSION_READ, zur_pemi_module_status_properties, {
        if (!IsLaserSource(module_kind)) plan.Apply(page, sub);
    });
}
