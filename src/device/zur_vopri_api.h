#pragma once

// The entry points of the maker's register-access library (vopri.so) that
// the serial-number reader binds by name. The library is loaded at run
// time, never linked; a device handle is opaque.

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct vopri_device vopri_device_t;

// Null on failure, with errno set.
typedef vopri_device_t* (*vopri_mopen_fn)(const char* device_name);
typedef int (*vopri_mclose_fn)(vopri_device_t* device);
typedef int (*vopri_mread4_fn)(vopri_device_t* device, uint32_t offset, uint32_t* value);
// Stores the four VPD bytes at the offset in VPD order; 0 on success.
typedef int (*vopri_kvpd_read4_fn)(vopri_device_t* device, uint32_t offset, uint32_t* value);

#ifdef __cplusplus
}
#endif
