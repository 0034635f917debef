#pragma once

// A small client of the InfiniBand subnet administrator for service
// records: query by name, register, unregister, over one umad port. Not
// thread-safe: one handle is used by one thread at a time, and every call
// blocks for its MAD exchanges and retry pauses.

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#include "common/zur_export.h"

ZUR_BEGIN_DECLS

#define SERVICE_RECORD_MAX_DATA_LEN 63
#define SERVICE_RECORD_CACHE_SLOTS 4

// What queries return (160 bytes).
typedef struct service_record_out {
    uint64_t service_id; // host order
    char service_name[64];
    uint8_t service_data[64]; // Data8..Data64 in wire order
    uint8_t service_gid[16];  // network order
    uint32_t lease;           // the handle's configured lease
    uint8_t reserved[4];
} service_record_out_t;

typedef struct service_record_params {
    uint32_t lease_sec;
    uint32_t query_retries;
    uint32_t retry_interval_usec;
    uint64_t sm_key;
    uint16_t service_pkey;
    uint32_t mad_timeout_ms;
    uint16_t pkey_index;
} service_record_params_t;

typedef struct services_dev {
    char dev_name[20];
    int port_num;
    uint64_t subnet_prefix; // network order
    uint64_t port_guid;     // network order
    uint16_t lid;
    uint16_t sm_lid;
    int umad_port_id;
    int agent_id;
    unsigned int tid_seed;
    service_record_out_t cache[SERVICE_RECORD_CACHE_SLOTS];
    uint32_t mad_timeout_ms;
    uint32_t retry_interval_usec;
    uint64_t sm_key;
    uint16_t service_pkey;
    uint16_t pkey_index;
} services_dev_t;

typedef struct service_record {
    services_dev_t* dev;
    uint32_t lease_sec;
    uint32_t query_retries;
    char* service_name;
    uint64_t service_id;
} service_record_t;

ZUR_EXPORT int service_record_init(service_record_t** out, const char* service_name, uint64_t service_id,
                                   const char* dev_name, int port, const service_record_params_t* params);
ZUR_EXPORT int service_record_init_via_guid(service_record_t** out, const char* service_name,
                                            uint64_t service_id, uint64_t port_guid,
                                            const service_record_params_t* params);
ZUR_EXPORT int service_record_query_service(service_record_t* handle, service_record_out_t* out, int capacity,
                                            int retries);
ZUR_EXPORT int service_record_register_service(service_record_t* handle, const void* data, size_t data_len,
                                               const uint8_t* service_key, bool remove_others);
ZUR_EXPORT int service_record_unregister_service(service_record_t* handle, const uint8_t* service_key);
ZUR_EXPORT void service_record_printout_service(const service_record_out_t* records, int count);
ZUR_EXPORT int service_record_cleanup(service_record_t* handle);

ZUR_EXPORT int services_dev_init(services_dev_t* dev, const char* dev_name, int port);
ZUR_EXPORT int services_dev_update(services_dev_t* dev);
ZUR_EXPORT void services_dev_cleanup(services_dev_t* dev);

ZUR_END_DECLS

#ifdef __cplusplus
static_assert(sizeof(service_record_out_t) == 160, "output record");
#endif
