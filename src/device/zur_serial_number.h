#pragma once

// The board serial number of an adapter, read from the read-only area of
// its vital product data through the maker's register-access library
// (vopri.so), which is loaded by file name at run time. The function slots
// are process-wide and rewritten by every load, so serial numbers are read
// on one thread at a time.

#include <stddef.h>
#include <stdint.h>

#include "common/zur_export.h"
#include "device/zur_vopri_api.h"

ZUR_BEGIN_DECLS

// Location of the read-only resource inside the VPD: its offset and its
// total length including the header; both 0 until found.
typedef struct zur_vpd_ro_area {
    uint32_t offset;
    uint32_t length;
} zur_vpd_ro_area_t;

// Filled by load_so from the most recently loaded library.
ZUR_EXPORT extern vopri_mopen_fn f_mopen;
ZUR_EXPORT extern vopri_mclose_fn f_mclose;
ZUR_EXPORT extern vopri_mread4_fn f_mread4;
ZUR_EXPORT extern vopri_kvpd_read4_fn f_kvpd_read4;

// The serial number in malloc memory (the caller frees it), or null.
ZUR_EXPORT char* get_serial_number(const char* device_name);
// Loads the library and fills the slots; the handle, or null.
ZUR_EXPORT void* load_so(const char* path);
ZUR_EXPORT char* kvpd_get_sn(vopri_device_t* device);
// 0 on success, 1 on failure.
ZUR_EXPORT int read_ro_tags_info(vopri_device_t* device, zur_vpd_ro_area_t* area);
// Reads `size` bytes from the VPD offset; the destination holds the size
// rounded up to a multiple of 4. 0 on success, 1 on failure.
ZUR_EXPORT int vpd_read_block(vopri_device_t* device, void* destination, uint32_t offset, uint32_t size);
// The "SN" keyword of a read-only resource as read (header first), or null.
// The buffer must hold the whole resource its header describes.
ZUR_EXPORT char* extract_sn(const uint8_t* resource);

ZUR_END_DECLS
