#pragma once

// Unpacked records of the access registers and diagnostic pages that the
// fabric library's callbacks read, as the tool hands them over: the
// generated layout records, whole (included here). The callbacks read
// fields by name only.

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
#include "fabsweep_plugin/registers/lane_registers.h"
#include "fabsweep_plugin/registers/port_tuning_registers.h"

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

// Elements of arhr_reg histogram_bin.
#define ARHR_REG_HISTOGRAM_BINS 25
