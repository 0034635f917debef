#pragma once

// The entry points of the maker's device SDK that the host-index lookup
// binds by name. The SDK is loaded at run time, never linked; its handles
// are opaque and its status codes are 0 for success.

#include <stddef.h>
#include <stdint.h>
#include <stdio.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct peltra_devinfo* peltra_devinfo_t;
typedef struct peltra_dev* peltra_dev_t;
typedef struct peltra_devinfo_rep* peltra_devinfo_rep_t;
typedef struct peltra_clock* peltra_clock_t;
typedef struct peltra_log_backend* peltra_log_backend_t;

// A timestamp of a cross-timestamp reading: seconds then nanoseconds (for
// the host cycle counter, the first word is the cycle count).
typedef struct peltra_timestamp {
    int64_t words[2];
} peltra_timestamp_t;

// Buffers for PCI address texts are this long, zeroed before each call.
#define PELTRA_PCI_ADDR_BUFFER_SIZE 13
// Representor filter: NET representors.
#define PELTRA_REP_FILTER_NET 2

typedef const char* (*peltra_error_get_name_fn)(int status);
typedef int (*peltra_devinfo_create_list_fn)(peltra_devinfo_t** list, uint32_t* count);
typedef int (*peltra_devinfo_destroy_list_fn)(peltra_devinfo_t* list);
typedef int (*peltra_dev_open_fn)(peltra_devinfo_t info, peltra_dev_t* device);
typedef int (*peltra_dev_close_fn)(peltra_dev_t device);
typedef int (*peltra_devinfo_get_pci_addr_str_fn)(peltra_devinfo_t info, char* buffer);
typedef int (*peltra_devinfo_rep_create_list_fn)(peltra_dev_t device, int filter, peltra_devinfo_rep_t** list,
                                                 uint32_t* count);
typedef int (*peltra_devinfo_rep_destroy_list_fn)(peltra_devinfo_rep_t* list);
typedef int (*peltra_devinfo_rep_get_pci_addr_str_fn)(peltra_devinfo_rep_t rep, char* buffer);
typedef int (*peltra_devinfo_rep_get_host_index_fn)(peltra_devinfo_rep_t rep, uint32_t* host_index);

// The clock calls of the cross-timestamp endpoint.
#define PELTRA_IBDEV_NAME_BUFFER_SIZE 64
typedef int (*peltra_devinfo_get_ibdev_name_fn)(peltra_devinfo_t info, char* buffer, size_t size);
typedef int (*peltra_clock_create_fn)(peltra_dev_t device, peltra_clock_t* clock);
typedef int (*peltra_clock_destroy_fn)(peltra_clock_t clock);
typedef int (*peltra_clock_get_crosstimestamp_fn)(peltra_clock_t clock, int32_t primary_source,
                                                  int32_t nic_source, peltra_timestamp_t* primary,
                                                  peltra_timestamp_t* nic, uint64_t* error_margin_ns);
typedef int (*peltra_log_backend_create_with_file_sdk_fn)(FILE* stream, peltra_log_backend_t* backend);
typedef int (*peltra_log_backend_set_sdk_level_fn)(peltra_log_backend_t backend, int level);

#ifdef __cplusplus
}
#endif
