#pragma once

// Link and physical-layer diagnostic callbacks of the host tool (data rate,
// port histograms, troubleshooting). Host thread only; read-only lookups,
// stored under zur_api_data_write_lock.

#include <cstdint>

#include "fabprobe/export_api/fabprobe_port_cache.h"
#include "fabsweep_plugin/pages/register_records.h"

extern "C" {
ZUR_EXPORT void on_ptys(const counters_src_t* port, const struct ptys_reg* reg);
ZUR_EXPORT void on_arhc(const counters_src_t* port, const struct arhc_reg* reg);
ZUR_EXPORT void on_arhr(const counters_src_t* port, const struct arhr_reg* reg);
ZUR_EXPORT void on_trouble_shooting(const counters_src_t* port, int status_opcode,
                                    const struct pddr_troubleshooting_page* page);
}
