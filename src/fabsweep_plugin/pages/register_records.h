#pragma once

// Unpacked records of the access registers and diagnostic pages that the
// fabric library's callbacks read, as the tool hands them over. The
// diagnostic, module and counter pages and the port mapping, histogram, PLL
// and recovery registers are the generated layout records (included here);
// the other register headers below declare only the fields those callbacks
// read, under the layouts' names and at their record widths, for the
// register layouts to complete. The callbacks read fields by name only.

#include <stdint.h>

#include "fabsweep_plugin/pages/pddr_pages.h"
#include "fabsweep_plugin/pages/pemi_pages.h"
#include "fabsweep_plugin/pages/plu_ppcl_pages.h"
#include "fabsweep_plugin/pages/ppcnt_groups.h"
#include "fabsweep_plugin/pages/link_pages.h"
#include "fabsweep_plugin/pages/page_unions.h"
#include "fabsweep_plugin/pages/ppll_pages.h"
#include "fabsweep_plugin/pages/register_blocks.h"
#include "fabsweep_plugin/pages/serdes_pages.h"
#include "fabsweep_plugin/pages/sltr_pages.h"
#include "fabsweep_plugin/registers/management_registers.h"
#include "fabsweep_plugin/registers/port_phy_registers.h"
#include "fabsweep_plugin/registers/ppll_fec_registers.h"

// Page sets: one page pointer per process node, null where the device is of
// another node. Only the pointers named are read.
struct slsir_page_set {
    const void* node0;
    const void* node1;
    const struct slsir_7nm* slsir_7nm;
    const struct slsir_5nm* slsir_5nm;
    const struct slsir_3nm* slsir_3nm;
};
typedef struct slsir_page_set slsir_page_set;

struct ppll_page_set {
    const void* ppll_28nm;
    const struct ppll_reg_16nm* ppll_reg_16nm;
    const struct ppll_reg_7nm* ppll_reg_7nm;
    const struct ppll_reg_5nm* ppll_reg_5nm;
};
typedef struct ppll_page_set ppll_page_set;

// Access-register headers of the per-lane SerDes registers: the fields in
// register order, the page data handed over apart.
struct slrip_reg {
    uint8_t port_type;
    uint8_t lane;
    uint8_t lp_msb;
    uint8_t pnat;
    uint8_t local_port;
    uint8_t version;
    uint8_t status;
};
typedef struct slrip_reg slrip_reg;

struct slrp_reg {
    uint8_t port_type;
    uint8_t lane;
    uint8_t lp_msb;
    uint8_t pnat;
    uint8_t local_port;
    uint8_t version;
    uint8_t status;
};
typedef struct slrp_reg slrp_reg;

struct slsir_reg {
    uint8_t port_type;
    uint8_t lane;
    uint8_t lp_msb;
    uint8_t pnat;
    uint8_t local_port;
    uint8_t version;
    uint8_t status;
};
typedef struct slsir_reg slsir_reg;

struct sllm_reg {
    uint8_t c_db;
    uint8_t br_lanes;
    uint8_t br_lanes_cap;
    uint8_t port_type;
    uint8_t lane;
    uint8_t lp_msb;
    uint8_t pnat;
    uint8_t local_port;
    uint8_t version;
    uint8_t status;
};
typedef struct sllm_reg sllm_reg;

struct slrg_reg {
    uint8_t test_mode;
    uint8_t all_lanes;
    uint8_t port_type;
    uint8_t lane;
    uint8_t lp_msb;
    uint8_t pnat;
    uint8_t local_port;
    uint8_t version;
    uint8_t status;
};
typedef struct slrg_reg slrg_reg;

struct sltp_reg {
    uint8_t c_db;
    uint8_t port_type;
    uint8_t lane_speed;
    uint8_t lane;
    uint8_t conf_mod;
    uint8_t tx_policy;
    uint8_t pnat;
    uint8_t local_port;
    uint8_t version;
    uint8_t status;
    uint8_t lane_broadcast;
    uint8_t lp_msb;
};
typedef struct sltp_reg sltp_reg;

struct sltr_reg {
    uint8_t meas_type;
    uint8_t port_type;
    uint8_t lane;
    uint8_t pnat;
    uint16_t local_port;
    uint8_t status;
    uint16_t group_cap_mask;
    uint8_t version;
};
typedef struct sltr_reg sltr_reg;

struct ptys_reg {
    uint16_t data_rate_oper;
};
typedef struct ptys_reg ptys_reg;

// Elements of arhr_reg histogram_bin.
#define ARHR_REG_HISTOGRAM_BINS 25
