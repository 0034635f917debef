/*
 * Declares the entry points through which module monitoring pages reach the cached record of a
 * port. The port handle picks the record and the page struct supplies the values, with each page
 * type stored in a section of its own. Calls for different pages don't depend on each other, apart
 * from the SNR page, whose result also depends on the lane mask already cached for the port.
 */
#pragma once

// Module monitoring (PEMI) page callbacks of the host tool. Host thread
// only; read-only lookups, stored under zur_api_data_write_lock. A module
// kind of 2 (low 8 bits) is an external laser source, any other an optical
// engine. Null page pointers store nothing.

#include <cstdint>

#include "fabprobe/export_api/fabprobe_port_cache.h"
#include "fabsweep_plugin/pages/register_records.h"

extern "C" {
ZUR_EXPORT void on_pemi_module_status_samples(const counters_src_t* port, int module_kind,
                                              const struct pemi_Module_Status_Samples* page);
// Bit 1 of flags tells whether the SNR values are valid; without it the decibel fields become
// -1.0. The module lane mask comes from the cached PMDR section, so that section should be stored
// before this call for unused lanes to be blanked.
ZUR_EXPORT void on_pemi_snr_samples(const counters_src_t* port, int flags,
                                    const struct pemi_SNR_Samples* page);
ZUR_EXPORT void on_pemi_temperature_samples(const counters_src_t* port,
                                            const struct pemi_temperature_samples* page);
ZUR_EXPORT void on_pemi_laser_monitors_samples(const counters_src_t* port, int module_kind,
                                               const struct pemi_Laser_Monitors_Samples* page);
ZUR_EXPORT void on_pemi_pam4_samples(const counters_src_t* port,
                                     const struct pemi_PAM4_Level_Transition_Samples* page);
ZUR_EXPORT void on_pemi_pre_fec_ber_samples(const counters_src_t* port,
                                            const struct pemi_Pre_FEC_BER_Samples* page);
ZUR_EXPORT void on_pemi_ferc_samples(const counters_src_t* port, const struct pemi_FERC_Samples* page);
ZUR_EXPORT void on_pemi_laser_source_essential(const counters_src_t* port,
                                               const struct pemi_laser_source_module_essential_samples* page);
ZUR_EXPORT void on_pemi_laser_source_advanced(const counters_src_t* port,
                                              const struct pemi_laser_source_module_advanced_samples* page);
ZUR_EXPORT void on_pemi_pre_fec_ber_properties(const counters_src_t* port,
                                               const struct pemi_Pre_FEC_BER_Properties* page);
// For a laser source the section keeps its earlier content.
ZUR_EXPORT void on_pemi_module_status_properties(const counters_src_t* port, int module_kind,
                                                 const struct pemi_Module_Status_Properties* page);
}
