/*
 * Carries isolation verdicts from the QVN collector's handoff into the cached ports at the end of
 * an iteration. export_generic_qvn_plugin_end acquires the handoff, checks that it holds new data,
 * takes the write lock and lets ApplyFullPicture deliver verdicts through on_unhealthy_ports.
 * Before the first application, cached verdicts are set to 0 so that ports start from a known
 * state. Once acquired, the handoff is released on both ways out.
 */
#include "fabprobe/export_api/fabprobe_verdicts.h"

#include "common/zur_log.h"
#include "common/zur_proc_stats.h"
#include "fabprobe/export_api/fabprobe_env.h"
#include "fabprobe/export_api/fabprobe_export_api.h"
#include "fabprobe/export_api/fabprobe_port_cache.h"

using namespace zur::fabprobe::qvn;

namespace {

// Every cached port of type ports that has the sub-record: not isolated.
void ClearAllVerdicts(export_api_context_t* ctx)
{
    if (!ctx->type_to_data_map) return;
    const auto type = ctx->type_to_data_map->find(ZUR_PORT_DATA_PORTS);
    if (type == ctx->type_to_data_map->end() || !type->second) return;
    for (auto& [guid, node] : *type->second) {
        if (!node || !node->ports) continue;
        for (auto& [number, port] : *node->ports) {
            if (!port || !port->data || !port->data->unhealthy_ports) continue;
            // Clearing also stamps the port with the current iteration, just as a delivered
            // verdict does.
            port->data->unhealthy_ports[0] = 0;
            port->updated_iteration = ctx->iteration;
        }
    }
}

} // namespace

void on_unhealthy_ports(uint64_t node_guid, uint16_t port, const qvn_port_data_t& data)
{
    export_api_context_t* ctx = global_context_api_export;
    if (!ctx) return;
    data_per_guid_t* node = get_data_per_guid(ZUR_PORT_DATA_PORTS, node_guid, DATA_PERMISSION_READ);
    collected_data_t* record = node ? get_data_per_port(node, port, DATA_PERMISSION_READ) : nullptr;
    collected_data_ext_t* ext = record ? get_ext_data_per_port(record, DATA_PERMISSION_READ) : nullptr;
    if (!ext || !ext->unhealthy_ports) return;
    // The first byte of the structure is what gets stored, so the layout of qvn_port_data_t is
    // part of the stored format.
    ext->unhealthy_ports[0] = reinterpret_cast<const uint8_t&>(data);
    record->updated_iteration = ctx->iteration;
}

void export_generic_qvn_plugin_end(void)
{
    if (!g_generic_qvn_collection) {
        zur_log_error("g_generic_qvn_collection is nullptr");
        return;
    }
    QVNUnhealthyPortsHandoff* handoff = g_generic_qvn_collection->handoff();
    if (!handoff) {
        zur_log_error("handoff is nullptr");
        return;
    }
    // A failed acquire returns without a release; after a successful one, both exits below must
    // call releaseData.
    if (!handoff->acquireData()) {
        FABPROBE_THROTTLED("[ExportAPI] acquire data is not available for QVNUnhealthyPortsHandoff");
        return;
    }
    if (!handoff->isDataReady()) {
        FABPROBE_THROTTLED("[ExportAPI] handoff not isDataReady: no successful QVN fetch yet, collector is "
                           "updating, or current handoff was already applied");
        handoff->releaseData();
        return;
    }
    {
        // This scope closes before releaseData, so the write lock is given up first, in the
        // reverse order of taking.
        std::lock_guard<std::mutex> lock(zur_api_data_write_lock);
        export_api_context_t* ctx = global_context_api_export;
        QVNPortApplyState* state = get_qvn_port_apply_state();
        // Needs a context, so `active` stays false until one exists and the clearing is then still
        // done. Afterwards the flag keeps later handoffs from clearing again.
        if (ctx && !state->active) {
            ClearAllVerdicts(ctx);
            state->active = true;
            FABPROBE_THROTTLED(
                "[ExportAPI] first iteration of QVN export, stamping all ports to is_isolated = 0");
        }
        const QVNPortVerdictMap* map = handoff->unhealthy_ports_last_handoff_map();
        if (map) {
            static const bool debug = fabprobe::HostBool("QVN_COLLECTION_DEBUG_LOG", false);
            const uint64_t start = __builtin_ia32_rdtsc();
            const QVNPortCallback callbacks[] = {&on_unhealthy_ports};
            state->ApplyFullPicture(*map, callbacks, 1);
            if (debug)
                fabprobe::Print("[ExportAPI] [GENERIC_QVN] [DEBUG] ApplyFullPicture time=%5.6f sec, "
                                "handoff_ports=%zu, iteration=%u",
                                zur_convert_cycles_to_sec(__builtin_ia32_rdtsc() - start), map->size(),
                                ctx ? ctx->iteration : 0);
            // Set only after the verdicts are stored, so the collector is not told of an update
            // that has yet to happen.
            if (!handoff->set_is_main_updated_unhealthy_ports(true))
                FABPROBE_THROTTLED("[ExportAPI] Failed to set is_main_updated_unhealthy_ports.");
        } else {
            zur_log_error("last handoff map is nullptr");
        }
    }
    handoff->releaseData();
}
