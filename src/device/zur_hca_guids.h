#pragma once

// One adapter's name and GUIDs as a fixed byte layout. Six of these close
// every data page header, so the layout is read by other processes and the
// remote peer: no padding, no terminators. Filling and printing arrays of
// them belongs to device discovery.

#include <assert.h>
#include <stddef.h>
#include <stdint.h>

#include "common/zur_export.h"

ZUR_BEGIN_DECLS

#define ZUR_HCA_NAME_LEN 20
#define ZUR_HCA_GUID_LEN 16

typedef struct zur_hca_guids {
    char hca_name[ZUR_HCA_NAME_LEN];  // zero-padded; not terminated when all 20 are used
    char node_guid[ZUR_HCA_GUID_LEN]; // hexadecimal characters, never terminated
    char system_image_guid[ZUR_HCA_GUID_LEN];
    char port_1_guid[ZUR_HCA_GUID_LEN];
    char port_2_guid[ZUR_HCA_GUID_LEN];
} zur_hca_guids_t;

ZUR_END_DECLS

static_assert(sizeof(zur_hca_guids_t) == 84, "zur_hca_guids_t is an 84-byte wire record");
static_assert(offsetof(zur_hca_guids_t, node_guid) == 20, "node_guid offset");
static_assert(offsetof(zur_hca_guids_t, system_image_guid) == 36, "system_image_guid offset");
static_assert(offsetof(zur_hca_guids_t, port_1_guid) == 52, "port_1_guid offset");
static_assert(offsetof(zur_hca_guids_t, port_2_guid) == 68, "port_2_guid offset");
