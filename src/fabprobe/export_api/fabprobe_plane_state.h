#pragma once

// Precedence rules of the state and status fields of an aggregated port.
// Each takes one field's values of the plane ports, in plane order, and
// returns the aggregated value (byte fields: its low byte). Pure: any
// thread may call them.

#include <cstdint>

#include "common/zur_export.h"

extern "C" {
ZUR_EXPORT int aggregate_pd_fsm_state(const uint8_t* values, int count);
ZUR_EXPORT int aggregate_phy_mngr_fsm_state(const uint8_t* values, int count);
ZUR_EXPORT int aggregate_eth_an_fsm_state(const uint8_t* values, int count);
ZUR_EXPORT int aggregate_ib_phy_fsm_state(const uint8_t* values, int count);
ZUR_EXPORT int aggregate_phy_hst_fsm_state(const uint8_t* values, int count);
ZUR_EXPORT int aggregate_core_to_phy_state(const uint8_t* values, int count);
ZUR_EXPORT int aggregate_psi_fsm_state(const uint8_t* values, int count);
ZUR_EXPORT int aggregate_local_reason_opcode(const uint8_t* values, int count);
ZUR_EXPORT int aggregate_time_to_link_up(const uint32_t* values, int count);
ZUR_EXPORT int aggregate_phy_manager_link_enabled(const uint32_t* values, int count);
ZUR_EXPORT int aggregate_admin_status(const uint32_t* values, int count);
ZUR_EXPORT int aggregate_oper_status(const uint32_t* values, int count);
ZUR_EXPORT int aggregate_phy_status_admin(const uint32_t* values, int count);
ZUR_EXPORT int aggregate_ib_link_width_oper(const uint8_t* values, int count, int width_code);
}
