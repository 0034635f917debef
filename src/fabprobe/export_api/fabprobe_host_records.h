#pragma once

// Records the host tool hands to the callbacks. Only the offsets and widths
// named here are read; the rest of each record is the host's.

#include <cstddef>
#include <cstdint>
#include <vector>

// The system identity register is the generated layout record.
#include "fabsweep_plugin/registers/management_registers.h"
static_assert(offsetof(msgi_reg, part_number) == 25, "msgi");

#pragma pack(push, 1)

typedef struct port_info_mvcr {
    char sensor_name[16];
    double voltage;
    uint16_t current;
} port_info_mvcr_t;
static_assert(offsetof(port_info_mvcr_t, voltage) == 16 && offsetof(port_info_mvcr_t, current) == 24, "mvcr");

typedef struct port_info_msps {
    uint16_t psu0;
    uint16_t psu1;
    uint16_t sum;
} port_info_msps_t;

typedef struct port_info_mtmp {
    char sensor_name[16];
    double temperature;
} port_info_mtmp_t;
static_assert(offsetof(port_info_mtmp_t, temperature) == 16, "mtmp");

// One MAD's send and receive times.
typedef struct mad_times_record {
    int64_t send_sec;
    int64_t send_nsec;
    int64_t recv_sec;
    int64_t recv_nsec;
} mad_times_record_t;

#pragma pack(pop)

typedef std::vector<mad_times_record_t*> fabprobe_mad_stats_t;
