// Stand-in body of the telemetry-transfer sender until the sender itself
// is built: it keeps its destination and message context, sends nothing.
// Weak so that tests can link a fake in its place.

#include "transport/zur_umad_export.h"

#include <new>

struct zur_umad_export {
    int dst_lid = 0;
    int dst_qpn = 0;
    uint32_t qkey = 0;
    uint64_t node_guid = 0;
    uint16_t port = 0;
    uint32_t record_kind = 0;
};

__attribute__((weak)) zur_umad_export_t* zur_umad_export_create(int dst_lid, int dst_qpn, uint32_t qkey)
{
    auto* exporter = new (std::nothrow) zur_umad_export();
    if (!exporter) return nullptr;
    exporter->dst_lid = dst_lid;
    exporter->dst_qpn = dst_qpn;
    exporter->qkey = qkey;
    return exporter;
}

__attribute__((weak)) bool zur_umad_export_start(zur_umad_export_t* exporter)
{
    return exporter != nullptr;
}

__attribute__((weak)) bool zur_umad_export_on_data_page(zur_umad_export_t* exporter,
                                                        const zur_data_page_t* page, const zur_type_system_t*)
{
    return exporter && page;
}

__attribute__((weak)) void zur_umad_export_set_msg_ctx(zur_umad_export_t* exporter, uint64_t node_guid,
                                                       uint16_t port, uint32_t record_kind)
{
    if (!exporter) return;
    exporter->node_guid = node_guid;
    exporter->port = port;
    exporter->record_kind = record_kind;
}

__attribute__((weak)) void zur_umad_export_destroy(zur_umad_export_t* exporter)
{
    delete exporter;
}
