#pragma once

// Plain-function interface of the telemetry-transfer sender (the UMAD
// exporter): one per producer process, fed pages by its writing thread.

#include <stdbool.h>
#include <stdint.h>

#include "common/zur_export.h"
#include "data/zur_data_page.h"
#include "data/zur_type_system.h"

ZUR_BEGIN_DECLS

typedef struct zur_umad_export zur_umad_export_t;

ZUR_EXPORT zur_umad_export_t* zur_umad_export_create(int dst_lid, int dst_qpn, uint32_t qkey);
ZUR_EXPORT bool zur_umad_export_start(zur_umad_export_t* exporter);
ZUR_EXPORT bool zur_umad_export_on_data_page(zur_umad_export_t* exporter, const zur_data_page_t* page,
                                             const zur_type_system_t* type_system);
ZUR_EXPORT void zur_umad_export_set_msg_ctx(zur_umad_export_t* exporter, uint64_t node_guid, uint16_t port,
                                            uint32_t record_kind);
// Null is ignored.
ZUR_EXPORT void zur_umad_export_destroy(zur_umad_export_t* exporter);

ZUR_END_DECLS
