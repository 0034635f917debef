/*
 * Answers false to both port-counter callbacks without reading an argument, so nothing from the
 * buffer is kept and the caller sees the record as refused.
 */
#include "common/zur_export.h"
#include "fabprobe/export_api/fabprobe_placeholders.h"

__attribute__((weak)) bool export_api_port_counters_dt_schema_callback(uint64_t, uint16_t, const uint8_t*,
                                                                       uint64_t, uint32_t, const void*)
{
    return false;
}

__attribute__((weak)) bool export_api_port_counters_dt_data_callback(uint64_t, uint16_t, const uint8_t*,
                                                                     uint64_t, uint32_t, const void*)
{
    return false;
}
