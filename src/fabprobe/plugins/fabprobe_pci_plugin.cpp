/*
 * Collects PCIe register and sensor readings and turns them into event records at the end of a
 * sweep. init_pci_plugin builds one context and publishes it in g_pci; init_iter_pci_plugin then
 * sets the sweep timestamp, the on_pci callbacks fill position records and per-node device data,
 * and export_pci_plugin_end writes what the sweep refreshed. That order matters, because the
 * timestamp current during a register callback decides whether its record is written. Records stay
 * in nested maps between sweeps and are reused. A second path hands records arriving through the
 * transfer callback to a cloned context and leaves those maps alone.
 */
#include "fabprobe/plugins/fabprobe_pci_plugin.h"

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <new>

#include "common/zur_convert.h"
#include "fabprobe/export_api/fabprobe_env.h"
#include "fabprobe/plugins/fabprobe_plugin_frame.h"
#include "fabprobe/plugins/fabprobe_plugins.h"

namespace {

constexpr char kTag[] = "[ExportAPI][PCI]";

// Assigned only by init_pci_plugin and destroy_pci_plugin, both under g_pci_mutex. Null means the
// plug-in is not running, and the code that uses the instance tests for that before touching a
// member.
pci_info_context_t* g_pci = nullptr;
// A std::mutex is not recursive, so helpers that run with it held, such as get_pci_data_dst and
// clean_pci_data, must not lock it again.
std::mutex g_pci_mutex;

// Describes collected_pci_data_t field by field, with the same names, order, types and array
// lengths. A change to the struct has to be repeated here at the same position, or the names no
// longer describe the bytes of the record.
const zur_api_event_field_info_t kPciFields[] = {
    {"timestamp", "", "uint64_t", 0, 1},
    {"node_guid", "", "uint64_t", 0, 1},
    {"pci_node", "", "uint8_t", 0, 1},
    {"pcie_index", "", "uint8_t", 0, 1},
    {"depth", "", "uint8_t", 0, 1},
    {"fw_version", "", "char", 0, 32},
    {"device_id", "", "uint16_t", 0, 1},
    {"device_technology", "", "uint8_t", 0, 1},
    {"mvcr_sensor_name", "", "char", 0, 10},
    {"mtmp_sensor_name", "", "char", 0, 10},
    {"switch_voltage", "", "double", 0, 1},
    {"switch_current", "", "uint16_t", 0, 1},
    {"switch_temperature", "", "uint16_t", 0, 1},
    {"switch_serial_number", "", "char", 0, 26},
    {"switch_part_number", "", "char", 0, 22},
    {"capability_mask", "", "uint32_t", 0, 1},
    {"link_speed_enabled", "", "uint16_t", 0, 1},
    {"link_width_enabled", "", "uint8_t", 0, 1},
    {"link_speed_active", "", "uint16_t", 0, 1},
    {"link_width_active", "", "uint8_t", 0, 1},
    {"lane0_physical_position", "", "uint8_t", 0, 1},
    {"num_of_vfs", "", "uint16_t", 0, 1},
    {"num_of_pfs", "", "uint16_t", 0, 1},
    {"bdf0", "", "uint16_t", 0, 1},
    {"lane_reversal", "", "uint8_t", 0, 1},
    {"port_type", "", "uint8_t", 0, 1},
    {"pwr_status", "", "uint8_t", 0, 1},
    {"max_payload_size", "", "uint8_t", 0, 1},
    {"max_read_request_size", "", "uint8_t", 0, 1},
    {"pci_power", "", "uint16_t", 0, 1},
    {"link_peer_max_speed", "", "uint16_t", 0, 1},
    {"port_state", "", "uint8_t", 0, 1},
    {"device_status", "", "uint16_t", 0, 1},
    {"receiver_detect_result", "", "uint16_t", 0, 1},
    {"life_time_counter", "", "uint64_t", 0, 1},
    {"life_time_counter_low", "", "uint32_t", 0, 1},
    {"life_time_counter_high", "", "uint32_t", 0, 1},
    {"rx_errors", "", "uint32_t", 0, 1},
    {"tx_errors", "", "uint32_t", 0, 1},
    {"l0_to_recovery_eieos", "", "uint32_t", 0, 1},
    {"l0_to_recovery_ts", "", "uint32_t", 0, 1},
    {"l0_to_recovery_framing", "", "uint32_t", 0, 1},
    {"l0_to_recovery_retrain", "", "uint32_t", 0, 1},
    {"crc_error_dllp", "", "uint32_t", 0, 1},
    {"crc_error_tlp", "", "uint32_t", 0, 1},
    {"tx_overflow_buffer_pkt", "", "uint64_t", 0, 1},
    {"tx_overflow_buffer_marked_pkt", "", "uint64_t", 0, 1},
    {"outbound_stalled_reads", "", "uint32_t", 0, 1},
    {"outbound_stalled_writes", "", "uint32_t", 0, 1},
    {"outbound_stalled_reads_events", "", "uint32_t", 0, 1},
    {"outbound_stalled_writes_events", "", "uint32_t", 0, 1},
    {"effective_ber_coef", "", "uint8_t", 0, 1},
    {"effective_ber_magnitude", "", "uint8_t", 0, 1},
    {"effective_ber_pci", "", "double", 0, 1},
    {"time_since_last_clear_high", "", "uint32_t", 0, 1},
    {"time_since_last_clear_low", "", "uint32_t", 0, 1},
    {"fec_correctable_error_counter", "", "uint32_t", 0, 1},
    {"fec_uncorrectable_error_counter", "", "uint32_t", 0, 1},
    {"l0_to_recovery", "", "uint32_t", 0, 1},
    {"fber_coef", "", "uint8_t", 0, 1},
    {"fber_magnitude", "", "uint8_t", 0, 1},
    {"fber_pci", "", "double", 0, 1},
    {"life_time_counter_high_lanes", "", "uint32_t", 0, 1},
    {"life_time_counter_low_lanes", "", "uint32_t", 0, 1},
    {"error_counter_lane0", "", "uint32_t", 0, 1},
    {"error_counter_lane1", "", "uint32_t", 0, 1},
    {"error_counter_lane2", "", "uint32_t", 0, 1},
    {"error_counter_lane3", "", "uint32_t", 0, 1},
    {"error_counter_lane4", "", "uint32_t", 0, 1},
    {"error_counter_lane5", "", "uint32_t", 0, 1},
    {"error_counter_lane6", "", "uint32_t", 0, 1},
    {"error_counter_lane7", "", "uint32_t", 0, 1},
    {"error_counter_lane8", "", "uint32_t", 0, 1},
    {"error_counter_lane9", "", "uint32_t", 0, 1},
    {"error_counter_lane10", "", "uint32_t", 0, 1},
    {"error_counter_lane11", "", "uint32_t", 0, 1},
    {"error_counter_lane12", "", "uint32_t", 0, 1},
    {"error_counter_lane13", "", "uint32_t", 0, 1},
    {"error_counter_lane14", "", "uint32_t", 0, 1},
    {"error_counter_lane15", "", "uint32_t", 0, 1},
    {"lane0_fber_coef", "", "uint8_t", 0, 1},
    {"lane1_fber_coef", "", "uint8_t", 0, 1},
    {"lane2_fber_coef", "", "uint8_t", 0, 1},
    {"lane3_fber_coef", "", "uint8_t", 0, 1},
    {"lane4_fber_coef", "", "uint8_t", 0, 1},
    {"lane5_fber_coef", "", "uint8_t", 0, 1},
    {"lane6_fber_coef", "", "uint8_t", 0, 1},
    {"lane7_fber_coef", "", "uint8_t", 0, 1},
    {"lane8_fber_coef", "", "uint8_t", 0, 1},
    {"lane9_fber_coef", "", "uint8_t", 0, 1},
    {"lane10_fber_coef", "", "uint8_t", 0, 1},
    {"lane11_fber_coef", "", "uint8_t", 0, 1},
    {"lane12_fber_coef", "", "uint8_t", 0, 1},
    {"lane13_fber_coef", "", "uint8_t", 0, 1},
    {"lane14_fber_coef", "", "uint8_t", 0, 1},
    {"lane15_fber_coef", "", "uint8_t", 0, 1},
    {"lane0_fber_magnitude", "", "uint8_t", 0, 1},
    {"lane1_fber_magnitude", "", "uint8_t", 0, 1},
    {"lane2_fber_magnitude", "", "uint8_t", 0, 1},
    {"lane3_fber_magnitude", "", "uint8_t", 0, 1},
    {"lane4_fber_magnitude", "", "uint8_t", 0, 1},
    {"lane5_fber_magnitude", "", "uint8_t", 0, 1},
    {"lane6_fber_magnitude", "", "uint8_t", 0, 1},
    {"lane7_fber_magnitude", "", "uint8_t", 0, 1},
    {"lane8_fber_magnitude", "", "uint8_t", 0, 1},
    {"lane9_fber_magnitude", "", "uint8_t", 0, 1},
    {"lane10_fber_magnitude", "", "uint8_t", 0, 1},
    {"lane11_fber_magnitude", "", "uint8_t", 0, 1},
    {"lane12_fber_magnitude", "", "uint8_t", 0, 1},
    {"lane13_fber_magnitude", "", "uint8_t", 0, 1},
    {"lane14_fber_magnitude", "", "uint8_t", 0, 1},
    {"lane15_fber_magnitude", "", "uint8_t", 0, 1},
    {"fber_lane0", "", "double", 0, 1},
    {"fber_lane1", "", "double", 0, 1},
    {"fber_lane2", "", "double", 0, 1},
    {"fber_lane3", "", "double", 0, 1},
    {"fber_lane4", "", "double", 0, 1},
    {"fber_lane5", "", "double", 0, 1},
    {"fber_lane6", "", "double", 0, 1},
    {"fber_lane7", "", "double", 0, 1},
    {"fber_lane8", "", "double", 0, 1},
    {"fber_lane9", "", "double", 0, 1},
    {"fber_lane10", "", "double", 0, 1},
    {"fber_lane11", "", "double", 0, 1},
    {"fber_lane12", "", "double", 0, 1},
    {"fber_lane13", "", "double", 0, 1},
    {"fber_lane14", "", "double", 0, 1},
    {"fber_lane15", "", "double", 0, 1},
    {"life_time_counter_high_timers", "", "uint32_t", 0, 1},
    {"life_time_counter_low_timers", "", "uint32_t", 0, 1},
    {"time_to_boot_image_start", "", "uint32_t", 0, 1},
    {"time_to_link_image", "", "uint32_t", 0, 1},
    {"calibration_time", "", "uint32_t", 0, 1},
    {"time_to_first_perst", "", "uint32_t", 0, 1},
    {"time_to_detect_state", "", "uint32_t", 0, 1},
    {"time_to_l0", "", "uint32_t", 0, 1},
    {"time_to_crs_en", "", "uint32_t", 0, 1},
    {"time_to_plastic_image_start", "", "uint32_t", 0, 1},
    {"time_to_iron_image_start", "", "uint32_t", 0, 1},
    {"perst_handler", "", "uint32_t", 0, 1},
    {"times_in_l1", "", "uint32_t", 0, 1},
    {"times_in_l23", "", "uint32_t", 0, 1},
    {"dl_down", "", "uint32_t", 0, 1},
    {"config_cycle1usec", "", "uint32_t", 0, 1},
    {"config_cycle2to7usec", "", "uint32_t", 0, 1},
    {"config_cycle8to15usec", "", "uint32_t", 0, 1},
    {"config_cycle16to63usec", "", "uint32_t", 0, 1},
    {"config_cycle64usec", "", "uint32_t", 0, 1},
    {"correctable_err_msg_sent", "", "uint32_t", 0, 1},
    {"non_fatal_err_msg_sent", "", "uint32_t", 0, 1},
    {"fatal_err_msg_sent", "", "uint32_t", 0, 1},
};
constexpr size_t kPciFieldCount = sizeof(kPciFields) / sizeof(kPciFields[0]);
// Catches a field added or dropped on one side only by its count; two swapped entries or a wrong
// type would still pass.
static_assert(kPciFieldCount == 151, "PCIInfo has 151 fields");
// These four names together identify a PCIe position. The count 4 is passed by hand in
// pci_event_provider_initialize and must follow any change here.
const char* const kPciIndexFields[] = {"node_guid", "pci_node", "pcie_index", "depth"};

// Byte 19, where the block shared by all records of a node begins; copy_guid_data writes from
// here.
constexpr uint32_t kDeviceOffset = offsetof(collected_pci_data_t, fw_version);

// T cannot be deduced, so the caller names the width to read: At<uint16_t>(b, 8) takes bytes 8 and
// 9.
template <typename T> T At(const uint8_t* bytes, uint32_t offset)
{
    return fabprobe::Load<T>(bytes, offset);
}

// Size lookup handed to CopyReceived, with the context passed as user. It answers 609 for the type
// index held in the first byte of the provider's data, and 0 for another index or while that data
// is absent.
uint32_t OwnTypeSize(uint16_t type_index, const void* user)
{
    const auto* ctx = static_cast<const pci_info_context_t*>(user);
    return ctx->provider && ctx->provider->data &&
                   type_index == *static_cast<const uint8_t*>(ctx->provider->data)
               ? sizeof(collected_pci_data_t)
               : 0;
}

zur_api_params_t* create_pci_params()
{
    // Built on the first call and kept for the life of the process; the params made from it belong
    // to the context and are released in destroy_pci_info_context.
    static const fabprobe::plugin::ParamSettings settings{"pci_info",
                                                          "pci",
                                                          "ZUR_PCI_MAX_FILE_SIZE_MB",
                                                          200,
                                                          nullptr,
                                                          0,
                                                          "ZUR_PCI_BUFFER_SIZE",
                                                          0,
                                                          "ZUR_PCI_DATA_PATH_TEMPLATE"};
    return fabprobe::plugin::CreateParams(settings);
}

void destroy_pci_info_context(pci_info_context_t* ctx)
{
    // Accepts null and half-built contexts: init_pci_plugin comes here after any failed step, and
    // calloc left the members it had not reached null.
    if (!ctx) return;
    if (ctx->guid_to_ports_data) {
        for (auto& [guid, nodes] : *ctx->guid_to_ports_data) {
            // The nesting is GUID, node, depth, index, the same order in which get_pci_data_dst
            // descends.
            for (auto& [node, depths] : *nodes) {
                for (auto& [depth, indexes] : *depths) {
                    for (auto& [index, record] : *indexes)
                        free(record);
                    // Maps come from new and records from calloc, so the maps take delete and the
                    // records take free. Each level is deleted only after its children, which are
                    // reachable through it alone.
                    delete indexes;
                }
                delete depths;
            }
            delete nodes;
        }
        delete ctx->guid_to_ports_data;
    }
    if (ctx->guid_to_device_data) {
        for (auto& [guid, device] : *ctx->guid_to_device_data)
            free(device);
        delete ctx->guid_to_device_data;
    }
    // Teardown runs against the order of creation: the clone before the context it was made from,
    // then the provider and params that context was created with.
    if (ctx->dt_receiver_context) zur_api_destroy_context(ctx->dt_receiver_context);
    if (ctx->context) zur_api_destroy_context(ctx->context);
    fabprobe::plugin::DestroyProvider(ctx->provider);
    if (ctx->params) zur_api_params_delete(ctx->params);
    free(ctx);
}

// The next level's map under `key`, created when missing. The caller holds the PCI lock.
template <typename Map>
typename Map::mapped_type Level(Map& map, typename Map::key_type key, const char* what)
{
    // Looking up first means an existing level is never replaced, which would leak its subtree.
    // Only non-null pointers are inserted, so a null result means that allocation failed.
    auto it = map.find(key);
    if (it != map.end()) return it->second;
    // The nothrow form yields null instead of an exception, so running out of memory here ends in
    // a printed line and a dropped reading.
    auto* next = new (std::nothrow) std::remove_pointer_t<typename Map::mapped_type>();
    if (!next) {
        fabprobe::Print("%s Failed to allocate %s: %s", kTag, what, "out of memory");
        return nullptr;
    }
    map.emplace(key, next);
    return next;
}

// Every register callback stamps the record with the current sweep, so a
// position refreshed in a sweep is written in it.
void update_src_info(collected_pci_data_t* record, const pci_src_t* src, uint64_t timestamp)
{
    // For a reused record the position is already the same; for one fresh from calloc or just
    // zeroed, this is what fills it in.
    record->node_guid = src->node_guid;
    record->pci_node = src->pci_node;
    record->pcie_index = src->pcie_index;
    record->depth = src->depth;
    record->timestamp = timestamp;
}

// The caller holds the PCI lock.
collected_pci_data_t* get_pci_data_dst(const pci_src_t* src)
{
    // Finds or creates the record for a position by walking GUID, node, depth and index. Calling
    // it has the side effect of marking the record as refreshed in the current sweep, so it is
    // meant for writers, not for lookups.
    pci_info_context_t* ctx = g_pci;
    if (!ctx) {
        FABPROBE_THROTTLED("[ExportAPI] [PCI] ERROR plugin is not initialized!");
        return nullptr;
    }
    pci::NodeToDepth* nodes = Level(*ctx->guid_to_ports_data, src->node_guid, "NodeToDepth");
    pci::DepthToIdx* depths = nodes ? Level(*nodes, src->pci_node, "DepthToIdx") : nullptr;
    pci::IdxToPCIData* indexes = depths ? Level(*depths, src->depth, "IdxToPCIData") : nullptr;
    // Levels created before a failure stay in the tree as empty maps. The walks pass over them and
    // the teardown frees them.
    if (!indexes) return nullptr;
    collected_pci_data_t* record = nullptr;
    auto it = indexes->find(src->pcie_index);
    if (it != indexes->end()) {
        record = it->second;
    } else {
        // Zeroed memory matters here: a position that has so far delivered only one kind of
        // register is still written whole, with 0 in the other fields.
        record = static_cast<collected_pci_data_t*>(calloc(1, sizeof(collected_pci_data_t)));
        if (!record) {
            fabprobe::Print("%s Failed to allocate collected_pci_data_t", kTag);
            return nullptr;
        }
        indexes->emplace(src->pcie_index, record);
    }
    // Runs for found and new records alike, since the stamp is what selects a record for writing.
    update_src_info(record, src, ctx->timestamp);
    return record;
}

// The caller holds the PCI lock.
collected_pci_device_data_t* get_pci_device_data_dst(uint64_t node_guid)
{
    pci_info_context_t* ctx = g_pci;
    if (!ctx) {
        // Throttled: the PCI switch is on by default, so every node would print it every sweep.
        FABPROBE_THROTTLED("%s ERROR plugin is not initialized!", kTag);
        return nullptr;
    }
    // There is one entry per node GUID and it carries no timestamp. Its values therefore hold from
    // sweep to sweep until a device callback overwrites them.
    auto it = ctx->guid_to_device_data->find(node_guid);
    if (it != ctx->guid_to_device_data->end()) return it->second;
    // The device callbacks fill different members, so those not yet delivered read as 0 or empty
    // text.
    auto* device = static_cast<collected_pci_device_data_t*>(calloc(1, sizeof(collected_pci_device_data_t)));
    if (!device) {
        fabprobe::Print("%s ERROR memory allocation error", kTag);
        return nullptr;
    }
    ctx->guid_to_device_data->emplace(node_guid, device);
    return device;
}

void WarnRegister(const char* callback, const pci_src_t* src)
{
    // The cast matches the %lx conversion whatever type uint64_t is an alias of; the three uint8_t
    // arguments are promoted to int, as %d needs.
    fabprobe::Print("%s [WARN] %s could not retrieve data for 0x%016lx: pci index-%d, node-%d, depth-%d",
                    kTag, callback, static_cast<unsigned long>(src->node_guid), src->pcie_index,
                    src->pci_node, src->depth);
}

void WarnDevice(const char* callback, uint64_t node_guid)
{
    fabprobe::Print("%s [WARN] %s could not retrieve data for 0x%016lx", kTag, callback,
                    static_cast<unsigned long>(node_guid));
}

void copy_guid_data(pci_info_context_t* ctx, uint64_t node_guid, collected_pci_data_t* record)
{
    // A node without device data leaves the record's device bytes as they were, which is zero for
    // a record that has never received any.
    auto it = ctx->guid_to_device_data->find(node_guid);
    if (it == ctx->guid_to_device_data->end() || !it->second) return;
    // Copies 115 bytes to offset 19, so the last one lands on byte 133, just before
    // capability_mask at 134. This is correct only while both structs list these fields in the
    // same order.
    memcpy(reinterpret_cast<uint8_t*>(record) + kDeviceOffset, it->second,
           sizeof(collected_pci_device_data_t));
}

void clean_pci_data(pci_info_context_t* ctx)
{
    for (auto& [guid, nodes] : *ctx->guid_to_ports_data)
        for (auto& [node, depths] : *nodes)
            for (auto& [depth, indexes] : *depths)
                for (auto& [index, record] : *indexes) {
                    // The position is saved before the memset wipes it. The initializers follow
                    // the member order of pci_src_t, which puts depth first and pci_node last.
                    const pci_src_t key{record->node_guid, record->depth, record->pcie_index,
                                        record->pci_node};
                    memset(record, 0, sizeof(*record));
                    // Every record gets the ending sweep's stamp, even one last refreshed earlier.
                    // It then differs from the next sweep's timestamp, so an emptied record is not
                    // written again until a register callback refills it.
                    update_src_info(record, &key, ctx->timestamp);
                }
    // After a sweep stamped 2000 the records hold 2000 and the context 0, so a repeated export
    // before the next init_iter_pci_plugin finds no match. Device data is not reset here.
    ctx->timestamp = 0;
}

} // namespace

double pci_error_rate(uint8_t coefficient, uint8_t magnitude)
{
    // Without this test a magnitude of 0 would return the coefficient itself, for example 7.0 for
    // the pair 7 and 0.
    if (coefficient == 0 || magnitude == 0) return 0.0;
    // Coefficient 5 with magnitude 12 gives 5e-12. The largest magnitude, 255, still fits a
    // double, so the power does not overflow.
    return coefficient * (1.0 / std::pow(10.0, magnitude));
}

// Passed to CreateProvider as the initializer. It declares the single event type; the rest of the
// plug-in reads that type's index from the first byte of the provider's data.
bool pci_event_provider_initialize(zur_api_context_t* context, zur_api_provider_t* provider)
{
    const fabprobe::plugin::EventType types[] = {{"PCIInfo", kPciFields, kPciFieldCount, kPciIndexFields, 4}};
    return fabprobe::plugin::DeclareTypes(kTag, context, provider, types, 1);
}

// Takes no lock itself. A reader on another thread must hold the mutex from before this call until
// it is done with the pointer, because destroy_pci_plugin frees the instance under that mutex.
pci_info_context_t* export_api_get_pci_context(void)
{
    return g_pci;
}

// The mutex is a static object, so the address stays valid whether or not the plug-in is
// initialised, and a reader can lock it first and test the context for null afterwards.
std::mutex* export_api_get_pci_mutex(void)
{
    return &g_pci_mutex;
}

void init_pci_plugin(void)
{
    // A second call keeps the running instance and its records; replacing the pointer would leak
    // both.
    if (g_pci) {
        fabprobe::Print("%s PCI plugin has been already initialised", kTag);
        return;
    }
    const bool run_receiver = fabprobe::HostBool("ZUR_EXPORT_API_RUN_DT_RECEIVER", false);
    // Zeroed so that destroy_pci_info_context can tell which members were reached if a later step
    // fails.
    auto* ctx = static_cast<pci_info_context_t*>(calloc(1, sizeof(pci_info_context_t)));
    bool ok = false;
    // Runs once; each failed step breaks out to the single teardown below, with ok still false.
    do {
        if (!ctx) {
            fabprobe::Print("%s Failed to allocate pci_info_context_t", kTag);
            break;
        }
        ctx->params = create_pci_params();
        if (!ctx->params) {
            fabprobe::Print("%s Failed to allocate PCI params", kTag);
            break;
        }
        ctx->provider =
            fabprobe::plugin::CreateProvider(kTag, "pci_provider", "PCI", 1, pci_event_provider_initialize);
        if (!ctx->provider) {
            fabprobe::Print("%s Failed to initialize provider", kTag);
            break;
        }
        // Needs both params and provider, hence its place after them.
        ctx->context = zur_api_create_context(ctx->params, ctx->provider);
        if (!ctx->context) {
            fabprobe::Print("%s Failed to create pci event context", kTag);
            break;
        }
        ctx->guid_to_ports_data = new (std::nothrow) pci::GuidToPortsData();
        if (!ctx->guid_to_ports_data) {
            fabprobe::Print("%s Failed to allocate GuidToPortsData", kTag);
            break;
        }
        ctx->guid_to_device_data = new (std::nothrow) pci::GuidToDeviceData();
        if (!ctx->guid_to_device_data) {
            fabprobe::Print("%s Failed to allocate GuidToDeviceData", kTag);
            break;
        }
        ok = true;
    } while (false);
    if (!ok) {
        // ctx may be null here, when its own allocation failed. g_pci has not been assigned yet,
        // so nobody else can hold the pointer being freed.
        destroy_pci_info_context(ctx);
        fabprobe::Print("%s Failed to initialise PIC plugin", kTag);
        return;
    }
    // Registered before g_pci is published. A data message arriving in between finds a null
    // instance and is refused by the callback. The schema_id array given here is the one the data
    // callback later passes to AcceptSchema.
    if (run_receiver)
        fabprobe::plugin::RegisterTransfer(
            kTag, ctx->context, dt::MSG_TYPE_PCI_INFO, export_api_pci_info_dt_data_callback,
            export_api_pci_info_dt_schema_callback, ctx->schema_id, "_register_pci_info_to_dt_receiver",
            "pci_info_context_create", kTag, "PCI info", "PCI info data");
    {
        std::lock_guard<std::mutex> lock(g_pci_mutex);
        g_pci = ctx;
    }
    if (run_receiver) {
        // The clone is made without the lock and only its pointer is stored under it, so the
        // transfer callback is not held up by the cloning. Until then the callback sees a null
        // clone.
        zur_api_context_t* clone =
            fabprobe::plugin::CloneTransferContext(kTag, "Global PCI info context", ctx->context, "pci_info");
        std::lock_guard<std::mutex> lock(g_pci_mutex);
        ctx->dt_receiver_context = clone;
    }
}

// Opens a sweep and has to run before its register callbacks. If this sweep is 2000, a refreshed
// record is stamped 2000 while an untouched one keeps 1000 and is left out by
// export_pci_plugin_end.
void init_iter_pci_plugin(uint64_t iteration_timestamp)
{
    pci_info_context_t* ctx = g_pci;
    if (!ctx) return;
    zur_api_ipc_connect_if_needed(ctx->context);
    // The clone is null when the receiver is switched off or cloning gave nothing.
    if (ctx->dt_receiver_context) zur_api_ipc_connect_if_needed(ctx->dt_receiver_context);
    ctx->timestamp = iteration_timestamp;
}

void on_pci_mpein(const pci_src_t* src, const pci_mpein_t* reg)
{
    if (!src || !reg) return;
    // Records are written under the PCI lock, which the direct CSV readers hold.
    std::lock_guard<std::mutex> lock(g_pci_mutex);
    collected_pci_data_t* r = get_pci_data_dst(src);
    // The lock is still held while the warning prints. The reading is dropped; the next callback
    // for this position tries again.
    if (!r) return WarnRegister(__func__, src);
    // The source has bytes that are not taken (0 to 3, 11, 27 and 33), while the record is packed
    // without gaps, so the fields are moved one by one. The last read covers bytes 36 and 37, the
    // end of the 38-byte buffer.
    const uint8_t* b = reg->bytes;
    r->capability_mask = At<uint32_t>(b, 4);
    r->link_speed_enabled = At<uint16_t>(b, 8);
    r->link_width_enabled = b[10];
    r->link_speed_active = At<uint16_t>(b, 12);
    r->link_width_active = b[14];
    r->lane0_physical_position = b[15];
    r->num_of_vfs = At<uint16_t>(b, 16);
    r->num_of_pfs = At<uint16_t>(b, 18);
    r->bdf0 = At<uint16_t>(b, 20);
    r->lane_reversal = b[22];
    r->port_type = b[23];
    r->pwr_status = b[24];
    r->max_payload_size = b[25];
    r->max_read_request_size = b[26];
    r->pci_power = At<uint16_t>(b, 28);
    r->link_peer_max_speed = At<uint16_t>(b, 30);
    r->port_state = b[32];
    r->device_status = At<uint16_t>(b, 34);
    r->receiver_detect_result = At<uint16_t>(b, 36);
}

void on_pci_mpcnt(const pci_src_t* src, const pci_mpcnt_t* reg)
{
    if (!src || !reg) return;
    std::lock_guard<std::mutex> lock(g_pci_mutex);
    collected_pci_data_t* r = get_pci_data_dst(src);
    if (!r) return WarnRegister(__func__, src);
    const uint8_t* b = reg->bytes;
    const uint32_t high = At<uint32_t>(b, 0), low = At<uint32_t>(b, 4);
    // Widened before the shift, since shifting a 32-bit value by 32 is undefined. High 1 and low 5
    // give 4294967301.
    r->life_time_counter = (uint64_t{high} << 32) + low;
    r->life_time_counter_low = low;
    r->life_time_counter_high = high;
    // u32 fields 8 .. 36, in record order.
    memcpy(&r->rx_errors, b + 8, 32);
    // The two overflow counters are adjacent in the record but sit at 40 and 64 in the source,
    // with the stalled counters at 48 to 63 between them. One block copy over all of them would
    // mix them up.
    r->tx_overflow_buffer_pkt = At<uint64_t>(b, 40);
    r->tx_overflow_buffer_marked_pkt = At<uint64_t>(b, 64);
    // Sixteen bytes fill four consecutive u32 fields, from outbound_stalled_reads to
    // outbound_stalled_writes_events.
    memcpy(&r->outbound_stalled_reads, b + 48, 16);
    r->effective_ber_coef = b[72];
    r->effective_ber_magnitude = b[73];
    // The raw pair is kept beside the computed rate, so a reader can tell a rate of 0.0 caused by
    // a zero magnitude from one caused by a zero coefficient.
    r->effective_ber_pci = pci_error_rate(b[72], b[73]);
    // Source bytes 76 to 95 fill five u32 fields, ending with l0_to_recovery; bytes 74 and 75 are
    // passed over.
    memcpy(&r->time_since_last_clear_high, b + 76, 20);
    r->fber_coef = b[96];
    r->fber_magnitude = b[97];
    r->fber_pci = pci_error_rate(b[96], b[97]);
}

void on_pci_timers(const pci_src_t* src, const pci_timers_t* reg)
{
    if (!src || !reg) return;
    std::lock_guard<std::mutex> lock(g_pci_mutex);
    collected_pci_data_t* r = get_pci_data_dst(src);
    if (!r) return WarnRegister(__func__, src);
    // The 92 bytes are 23 u32 fields and run from offset 517 exactly to the end of the 609-byte
    // record. A longer copy would write past the allocation.
    memcpy(&r->life_time_counter_high_timers, reg->bytes, 92);
}

void on_pci_lanes(const pci_src_t* src, const pci_lanes_t* reg)
{
    if (!src || !reg) return;
    std::lock_guard<std::mutex> lock(g_pci_mutex);
    collected_pci_data_t* r = get_pci_data_dst(src);
    if (!r) return WarnRegister(__func__, src);
    const uint8_t* b = reg->bytes;
    // Two counter words and sixteen lane error counters, 72 bytes in all, land on record offsets
    // 285 to 356.
    memcpy(&r->life_time_counter_high_lanes, b, 8 + 64);
    auto* bytes = reinterpret_cast<uint8_t*>(r);
    for (uint32_t i = 0; i < 16; ++i) {
        // Coefficient and magnitude alternate in the source but form two separate runs in the
        // record. Lane 3 reads bytes 78 and 79 and stores them at 360 and 376.
        const uint8_t coefficient = b[72 + 2 * i], magnitude = b[73 + 2 * i];
        bytes[offsetof(collected_pci_data_t, lane0_fber_coef) + i] = coefficient;
        bytes[offsetof(collected_pci_data_t, lane0_fber_magnitude) + i] = magnitude;
        // The lane doubles start at the odd offset 389, so the value goes through Store with a
        // byte offset. Lane 3 lands at 389 + 24 = 413.
        fabprobe::Store<double>(bytes, offsetof(collected_pci_data_t, fber_lane0) + 8 * i,
                                pci_error_rate(coefficient, magnitude));
    }
}

void on_pci_general_info(uint64_t node_guid, const general_info_t* info)
{
    if (!info) return;
    std::lock_guard<std::mutex> lock(g_pci_mutex);
    // Goes to the per-node entry, not to the position records, so it may arrive before or after
    // the node's register readings; the two meet at export.
    collected_pci_device_data_t* d = get_pci_device_data_dst(node_guid);
    if (!d) return WarnDevice(__func__, node_guid);
    const auto* b = reinterpret_cast<const uint8_t*>(info);
    // Reads the host struct by byte offset: text from 17, a 16-bit id at 0 and one byte at 4. A
    // change to that struct's layout would not be noticed by the compiler here.
    strncpy_visible_ascii(d->fw_version, reinterpret_cast<const char*>(b + 17), sizeof(d->fw_version));
    d->device_id = At<uint16_t>(b, 0);
    d->device_technology = b[4];
}

void on_pci_switch_mvcr(uint64_t node_guid, const port_info_mvcr_t* mvcr)
{
    if (!mvcr) return;
    std::lock_guard<std::mutex> lock(g_pci_mutex);
    collected_pci_device_data_t* d = get_pci_device_data_dst(node_guid);
    if (!d) return WarnDevice(__func__, node_guid);
    // The length passed is that of the destination, 10 bytes, not that of the host's sensor name.
    strncpy_visible_ascii(d->mvcr_sensor_name, mvcr->sensor_name, sizeof(d->mvcr_sensor_name));
    d->switch_voltage = mvcr->voltage;
    d->switch_current = mvcr->current;
}

void on_pci_switch_temperature(uint64_t node_guid, const port_info_mtmp_t* mtmp)
{
    if (!mtmp) return;
    std::lock_guard<std::mutex> lock(g_pci_mutex);
    collected_pci_device_data_t* d = get_pci_device_data_dst(node_guid);
    if (!d) return WarnDevice(__func__, node_guid);
    strncpy_visible_ascii(d->mtmp_sensor_name, mtmp->sensor_name, sizeof(d->mtmp_sensor_name));
    const double t = mtmp->temperature;
    // Converting a double outside the range of uint16_t is undefined, so the value is bounded
    // first. 36.9 becomes 36 and 70000 becomes 65535, while negative, NaN and infinite readings
    // become 0.
    d->switch_temperature = std::isfinite(t) && t > 0 ? static_cast<uint16_t>(t < 65535.0 ? t : 65535.0) : 0;
}

void on_pci_switch_general(uint64_t node_guid, const msgi_reg* msgi)
{
    if (!msgi) return;
    std::lock_guard<std::mutex> lock(g_pci_mutex);
    collected_pci_device_data_t* d = get_pci_device_data_dst(node_guid);
    if (!d) return WarnDevice(__func__, node_guid);
    // Both texts are bounded by the record's own arrays, 26 and 22 bytes, which must match the
    // lengths in kPciFields.
    strncpy_visible_ascii(d->switch_serial_number, msgi->serial_number, sizeof(d->switch_serial_number));
    strncpy_visible_ascii(d->switch_part_number, msgi->part_number, sizeof(d->switch_part_number));
}

// Closes a sweep: walks the tree under the lock, completes each selected record with its node's
// device data and writes it. A failed write is reported and the walk goes on to the next record.
void export_pci_plugin_end(fabprobe_skip_map_t& skip_map)
{
    pci_info_context_t* ctx = g_pci;
    if (!ctx) return;
    // Static, so the setting is read once and later changes to it have no effect. When on, stale
    // records are written as well, with their old timestamps.
    static const bool display = fabprobe::HostBool("ZUR_EXPORT_API_DISPLAY_PCI_CACHED_DATA", false);
    // Tested before the type index is read through this pointer; without it no record could be
    // labelled with its type.
    if (!ctx->provider || !ctx->provider->data) {
        fabprobe::Print("%s Cannot write any PCI Info event", kTag);
        return;
    }
    const uint8_t type_index = *static_cast<const uint8_t*>(ctx->provider->data);
    std::lock_guard<std::mutex> lock(g_pci_mutex);
    // Decided once before the walk, so the whole export uses one way of flushing.
    const bool skipping = !skip_map.empty();
    for (auto& [guid, nodes] : *ctx->guid_to_ports_data) {
        if (fabprobe::plugin::Skipped(skip_map, skipping, guid)) continue;
        for (auto& [node, depths] : *nodes)
            for (auto& [depth, indexes] : *depths)
                for (auto& [index, record] : *indexes) {
                    // Records persist between sweeps, so a position that was not refreshed would
                    // otherwise be sent again with old readings.
                    if (record->timestamp != ctx->timestamp && !display) continue;
                    // Copied this late so that device callbacks from anywhere in the sweep are
                    // included.
                    copy_guid_data(ctx, guid, record);
                    if (!fabprobe::plugin::WriteRecord(ctx->context, record, type_index, guid, 0,
                                                       dt::MSG_TYPE_PCI_INFO))
                        fabprobe::Print("%s Failed to write PCI Info event", kTag);
                    // With a non-empty skip map the flush follows each record; otherwise a single
                    // flush after the walk covers them all.
                    if (skipping) zur_api_force_write(ctx->context);
                }
    }
    if (!skipping) zur_api_force_write(ctx->context);
    static const bool clean = fabprobe::HostBool("ZUR_CLEAN_PCI_DATA_EVERY_ITER", false);
    // Comes after the writes and flushes, since it zeroes the records of every node, including
    // those just skipped.
    if (clean) clean_pci_data(ctx);
}

void destroy_pci_plugin(void)
{
    // Readers and the transfer callback hold the mutex: the instance is
    // unpublished and released under it.
    std::lock_guard<std::mutex> lock(g_pci_mutex);
    // With no instance the pointer is null and the teardown returns at once, so a repeated call
    // does nothing. A transfer message that was waiting for the lock then finds null and is
    // refused.
    pci_info_context_t* ctx = g_pci;
    g_pci = nullptr;
    destroy_pci_info_context(ctx);
}

// Uses only its arguments and the constant tag, so it takes no lock and works before the instance
// is published.
bool export_api_pci_info_dt_schema_callback(uint64_t node_guid, uint16_t port, const uint8_t* schema_id,
                                            uint64_t, uint32_t size, const void* buffer)
{
    return fabprobe::plugin::SchemaMessageShort(kTag, __func__, node_guid, port, schema_id, size, buffer);
}

bool export_api_pci_info_dt_data_callback(uint64_t node_guid, uint16_t port, const uint8_t* schema_id,
                                          uint64_t timestamp, uint32_t size, const void* buffer)
{
    // Held through the copy as well, so that shutdown cannot free the context or its clone in the
    // middle of it.
    std::lock_guard<std::mutex> lock(g_pci_mutex);
    pci_info_context_t* ctx = g_pci;
    if (!ctx) return false;
    // Filled in by AcceptSchema and passed on to CopyReceived, which also gets OwnTypeSize to look
    // up the size of this plug-in's own record type.
    bool foreign = false;
    if (!fabprobe::plugin::AcceptSchema(kTag, __func__, ctx->schema_id, schema_id, node_guid, port, &foreign))
        return false;
    // Without its clone the copy step fails with its line.
    return fabprobe::plugin::CopyReceived(kTag, __func__, ctx->dt_receiver_context, node_guid, port,
                                          schema_id, foreign, timestamp, size, buffer, OwnTypeSize, ctx);
}
