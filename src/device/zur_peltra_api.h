#pragma once

// The entry points of the maker's device SDK that the host-index lookup
// binds by name. The SDK is loaded at run time, never linked; its handles
// are opaque and its status codes are 0 for success.

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct peltra_devinfo* peltra_devinfo_t;
typedef struct peltra_dev* peltra_dev_t;
typedef struct peltra_devinfo_rep* peltra_devinfo_rep_t;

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

#ifdef __cplusplus
}
#endif
