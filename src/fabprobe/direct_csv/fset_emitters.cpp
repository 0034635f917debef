// The field-set row emitters.
#include "fabprobe/direct_csv/fset_emitters.h"

#include <algorithm>
#include <map>
#include <memory>
#include <mutex>

#include "fabprobe/direct_csv/fset_cable.h"
#include "fabprobe/direct_csv/header_rename.h"
#include "fabprobe/direct_csv/scrape_tracker.h"
#include "fabprobe/direct_csv/serializer.h"
#include "fabprobe/plugins/fabprobe_cable_plugin.h"
#include "fabprobe/plugins/fabprobe_pci_plugin.h"
#include "metadata/zur_metadata_file.h"
#include "metadata/zur_metadata_labels.h"
#include "metadata/zur_metadata_storage.h"

namespace zur::direct_csv {

namespace {

// Turns cached port, switch, PCI and cable records into CSV rows. Each emitter walks its cache,
// fills a RowContext for every usable record and hands it to acceptRow, which applies change
// tracking, query filters, counting, metadata, header and output in this order. A true from
// acceptRow means a probe has its answer, and it is passed up through the helpers to end the walk.
// A record's address is its identity for the tracker. The switch, PCI and cable walks hold the
// mutex of their cache until the last row is written, so nothing called for a row may lock it
// again.
RowIdentity identityOf(const void* record)
{
    return static_cast<RowIdentity>(reinterpret_cast<uintptr_t>(record));
}

// Reads emit.options without a test, so every context needs options, a probe's too. A probe gets
// false here because its copy has incrementalUpdates cleared.
bool trackingInEffect(const FsetEmitContext& emit)
{
    const SerializerOptions& o = *emit.options;
    return emit.seenRows && o.scrapeTracker && o.incrementalUpdates && !o.scraperId.empty();
}

// One candidate row. Returns true when the emission is to stop (a probe
// found its row). fillMetadata runs only for rows that are written.
template <typename FillMetadata>
bool acceptRow(const FsetEmitContext& emit, const CellWriters& writers, DirectCsvRowKind kind,
               RowIdentity identity, uint64_t version, RowContext& row, FillMetadata&& fillMetadata)
{
    if (trackingInEffect(emit)) {
        // Noted before the tracker decides. A record that is unchanged and therefore not written
        // is still cached; if it were missing from the set, the pruning after the emission would
        // make the tracker forget it.
        emit.seenRows->insert(identity);
        if (!emit.options->scrapeTracker->shouldEmitRow(emit.options->scraperId, kind, identity, version))
            return false;
    }
    // Filters come before the count, so rowCount covers accepted rows only, and a probe's count
    // above zero means a matching row exists.
    if (!passesQueryFilters(emit.evaluator, writers, *emit.options, row)) return false;
    ++*emit.rowCount;
    // A probe leaves before the metadata, header and output steps; the count just raised is its
    // whole result.
    if (emit.probeOnly) return true;
    // Lives outside the if because row keeps a pointer to it until writeCsvRow is done. The
    // pointer is stale once this function returns, so the caller must not use the row's metadata
    // afterwards.
    std::vector<std::string> metadataValues;
    if (emit.metadataFields && !emit.metadataFields->empty()) {
        metadataValues = fillMetadata();
        row.metadataValues = &metadataValues;
    }
    // Reached only for a row that is about to be written, which keeps the header out of an empty
    // result.
    if (emit.beforeFirstRow && *emit.beforeFirstRow) (*emit.beforeFirstRow)();
    writeCsvRow(*emit.out, emit.separator, writers, *emit.options, row);
    return false;
}

// One placeholder per metadata column, so the row has as many cells as the header. Needs a
// non-null metadataFields, which acceptRow checks before it calls fillMetadata.
std::vector<std::string> emptyMetadata(const FsetEmitContext& emit)
{
    return std::vector<std::string>(emit.metadataFields->size(), emit.options->emptyDataField);
}

// Without a mutex the result is an empty lock and the walk runs unlocked. The result has to be
// kept in a named variable, as a temporary would unlock at once.
std::unique_lock<std::mutex> lockIfAny(std::mutex* mutex)
{
    return mutex ? std::unique_lock<std::mutex>(*mutex) : std::unique_lock<std::mutex>();
}

// The kinds stored per index under a node's sensors. General and network records sit in the node
// itself and have their own functions below.
enum class SwitchKind { Temperature, Fan, Power, TotalPowerManaged, PowerSupply };

// Null if the entry is missing or holds no record of this kind; one entry can have a temperature
// record and no fan record, for instance.
const void* sensorRecord(const collected_switch_data_t* data, SwitchKind kind)
{
    if (!data) return nullptr;
    switch (kind) {
    case SwitchKind::Temperature: return data->switch_temperature;
    case SwitchKind::Fan: return data->switch_fan;
    case SwitchKind::Power: return data->switch_power;
    case SwitchKind::TotalPowerManaged: return data->switch_total_power_managed;
    case SwitchKind::PowerSupply: return data->switch_power_supplies;
    }
    return nullptr;
}

// Every switch record starts with its 64-bit timestamp.
uint64_t leadingTimestamp(const void* record)
{
    // Copied bytewise because the record's type is not known here. A new record type has to keep
    // the timestamp as its first member, or a wrong value would serve as both its time and its
    // version.
    uint64_t timestamp;
    std::memcpy(&timestamp, record, sizeof(timestamp));
    return timestamp;
}

// Common to all switch rows. The timestamp is passed as the version too, so the tracker can tell a
// refreshed record from one it has already seen at the same address.
bool switchRow(const FsetEmitContext& emit, const CellWriters& writers, uint64_t guid, const void* record,
               uint8_t sensorIndex, uint8_t psuIndex, bool general, bool milliseconds)
{
    RowContext row{};
    row.rowTimestamp = leadingTimestamp(record);
    row.timestampInMilliseconds = milliseconds;
    row.sourceGuid = guid;
    row.switchNodeGuid = guid;
    row.switchRecord = identityOf(record);
    row.isSwitchGeneral = general;
    row.sensorIndex = sensorIndex;
    row.psuIndex = psuIndex;
    return acceptRow(emit, writers, DirectCsvRowKind::Switch, identityOf(record), row.rowTimestamp, row,
                     [&] { return emptyMetadata(emit); });
}

// The rows of one kind of sensor record of one node; true: stop.
bool emitSensors(const FsetEmitContext& emit, const CellWriters& writers, uint64_t guid,
                 const sensor_data_per_guid_t* node, SwitchKind kind)
{
    if (!node->sensors) return false;
    for (const auto& [index, data] : *node->sensors) {
        const void* record = sensorRecord(data, kind);
        // A zero timestamp marks a record without data; it gives no row and is not entered in the
        // present-set.
        if (!record || leadingTimestamp(record) == 0) continue;
        const bool psu = kind == SwitchKind::PowerSupply;
        // The map index goes to one of two fields or to none. Index 3 gives sensorIndex 3 and
        // psuIndex 0 for a fan, 0 and 3 for a power supply, and 0 and 0 for total managed power.
        // Only power supplies have their time marked as milliseconds.
        const uint8_t sensorIndex = psu || kind == SwitchKind::TotalPowerManaged ? 0 : index;
        if (switchRow(emit, writers, guid, record, sensorIndex, psu ? index : 0, false, psu)) return true;
    }
    return false;
}

// At most one row per node. The record is embedded in the node, so there is no pointer to test and
// the zero timestamp alone shows that it is unset.
bool emitGeneral(const FsetEmitContext& emit, const CellWriters& writers, uint64_t guid,
                 const sensor_data_per_guid_t* node)
{
    if (node->switch_general.timestamp == 0) return false;
    return switchRow(emit, writers, guid, &node->switch_general, 0, 0, true, false);
}

bool emitNetwork(const FsetEmitContext& emit, const CellWriters& writers, uint64_t guid,
                 const sensor_data_per_guid_t* node)
{
    for (const switch_network_t& slot : node->switch_network) {
        // The slots are a fixed part of the node, so unused ones are met too; a zero timestamp or
        // a zero type skips them. The slot's own idx, not its position, becomes the sensor index.
        if (slot.timestamp == 0 || slot.type == 0) continue;
        if (switchRow(emit, writers, guid, &slot, slot.idx, 0, false, false)) return true;
    }
    return false;
}

// Walks the nodes of the switch cache (all, or the one of onlyGuid) under
// the switch mutex.
template <typename PerNode>
void walkSwitches(const switchdata_context_t* switches, const uint64_t* onlyGuid, PerNode&& perNode)
{
    // Stays held while perNode writes its rows, since the records are used in place and not
    // copied.
    const auto lock = lockIfAny(export_api_get_switch_mutex());
    // The plug-in may replace the context pointer; read it under the lock.
    const switchdata_context_t* context = switches ? switches : global_ctx_switchdata;
    if (!context || !context->guid_to_data) return;
    // A lookup instead of a walk. An unknown GUID or a null node gives no rows, and the result of
    // perNode is ignored as there is no further node to stop for.
    if (onlyGuid) {
        const auto node = context->guid_to_data->find(*onlyGuid);
        if (node != context->guid_to_data->end() && node->second) perNode(node->first, node->second);
        return;
    }
    for (const auto& [guid, node] : *context->guid_to_data) {
        if (!node) continue;
        // True comes from a probe that found its row, so the remaining nodes are not visited.
        if (perNode(guid, node)) return;
    }
}

} // namespace

void FsetPortCountersEmitter::emit(const export_api_context_t* context, const CellWriters& writers,
                                   const FsetEmitContext& emit) const
{
    emitNodes(context, writers, nullptr, emit);
}

void FsetPortCountersEmitter::emitForNode(const export_api_context_t* context, const CellWriters& writers,
                                          uint64_t nodeGuid, const FsetEmitContext& emit) const
{
    emitNodes(context, writers, &nodeGuid, emit);
}

// Shared by both public methods; a null onlyGuid means all nodes. Unlike the other walks it takes
// no cache mutex.
void FsetPortCountersEmitter::emitNodes(const export_api_context_t* context, const CellWriters& writers,
                                        const uint64_t* onlyGuid, const FsetEmitContext& emit) const
{
    if (!context || !context->type_to_data_map) return;
    const SerializerOptions& options = *emit.options;
    std::shared_ptr<zur::data::MetadataFile> metadataFile;
    // The metadata file is fetched once per call, and not for a probe, which never writes labels.
    // Without it the label cells are filled with emptyDataField.
    const bool withLabels = emit.metadataFields && !emit.metadataFields->empty() && options.withMetadata &&
                            options.metadataStorage && !emit.probeOnly;
    if (withLabels) metadataFile = options.metadataStorage->getMetadataFileForTypeName("counters");
    for (const auto& [kind, guids] : *context->type_to_data_map) {
        (void)kind;
        if (!guids) continue;
        auto first = guids->begin();
        auto last = guids->end();
        if (onlyGuid) {
            first = guids->find(*onlyGuid);
            // The node may be listed under another kind of the outer map, so the search goes on
            // there instead of returning.
            if (first == guids->end()) continue;
            // Narrows the range to the one node found, so the same loop serves both modes.
            last = std::next(first);
        }
        for (auto node = first; node != last; ++node) {
            if (!node->second || !node->second->ports) continue;
            for (const auto& [portKey, record] : *node->second->ports) {
                if (!record || !record->data || !record->data->source) continue;
                const collected_data_ext_t* ext = record->data;
                const counters_src_t* src = reinterpret_cast<const counters_src_t*>(ext->source);
                if (shouldSkipPortRow(context, record, portKey, src)) continue;
                // Decides where the row's identity columns come from. With port_type 4 they are
                // sys_image_guid and the record's own port_num; otherwise node_guid and the map
                // key, so key 7 gives port 7 whatever src->port_num says.
                const bool aggregated = src->port_type == 4;
                RowContext row{};
                row.rowTimestamp = recordTimestamp(record);
                row.sourceGuid = aggregated ? src->sys_image_guid : src->node_guid;
                row.portNum =
                    aggregated ? static_cast<int32_t>(src->port_num) : static_cast<int32_t>(portKey);
                row.portData = ext;
                row.portSource = src;
                // Called by acceptRow for written rows only, which spares skipped and filtered
                // rows the lookup.
                auto labels = [&] {
                    std::vector<std::string> values = emptyMetadata(emit);
                    if (!metadataFile) return values;
                    // Built from node_guid and the map key for every row, even where the row
                    // itself shows sys_image_guid and port_num.
                    const std::string sourceId = Serializer::buildMetadataSourceId(src->node_guid, portKey);
                    std::map<std::string, std::string> found;
                    {
                        // Covers the search alone. The result is held in a local map, so the
                        // values can be put in column order after the mutex is released.
                        std::lock_guard<std::mutex> lock(metadataFile->mutex_);
                        found = metadataFile->find(sourceId, sourceId, "counters");
                    }
                    return metadataValuesOrdered(*emit.metadataFields, found, options.emptyDataField);
                };
                if (acceptRow(emit, writers, DirectCsvRowKind::Port, identityOf(ext), row.rowTimestamp, row,
                              labels))
                    return;
            }
        }
    }
}

// Writes all rows of one node, in the order temperature, fan, general, network, before the next
// node begins. A null writer list leaves its kind out, and the || chain stops at the first kind in
// which a probe finds a row.
void FsetSwitchEmitter::emitInterleavedTemperatureFanGeneral(
    const switchdata_context_t* switches, const CellWriters* temperature, const CellWriters* fan,
    const CellWriters* general, const CellWriters* network, bool* done, const FsetEmitContext& emit) const
{
    walkSwitches(switches, nullptr, [&](uint64_t guid, const sensor_data_per_guid_t* node) {
        return (temperature && emitSensors(emit, *temperature, guid, node, SwitchKind::Temperature)) ||
               (fan && emitSensors(emit, *fan, guid, node, SwitchKind::Fan)) ||
               (general && emitGeneral(emit, *general, guid, node)) ||
               (network && emitNetwork(emit, *network, guid, node));
    });
    // Set even when no row came out, so the driver does not repeat the pass for the other three
    // types.
    if (done) *done = true;
}

// A full pass over all nodes for this kind alone, like the two methods below; these rows are not
// mixed with those of the interleaved pass.
void FsetSwitchEmitter::emitPowerRows(const switchdata_context_t* switches, const CellWriters& writers,
                                      const FsetEmitContext& emit) const
{
    walkSwitches(switches, nullptr, [&](uint64_t guid, const sensor_data_per_guid_t* node) {
        return emitSensors(emit, writers, guid, node, SwitchKind::Power);
    });
}

void FsetSwitchEmitter::emitPowerSupplyRows(const switchdata_context_t* switches, const CellWriters& writers,
                                            const FsetEmitContext& emit) const
{
    walkSwitches(switches, nullptr, [&](uint64_t guid, const sensor_data_per_guid_t* node) {
        return emitSensors(emit, writers, guid, node, SwitchKind::PowerSupply);
    });
}

void FsetSwitchEmitter::emitTotalPowerManagedRows(const switchdata_context_t* switches,
                                                  const CellWriters& writers,
                                                  const FsetEmitContext& emit) const
{
    walkSwitches(switches, nullptr, [&](uint64_t guid, const sensor_data_per_guid_t* node) {
        return emitSensors(emit, writers, guid, node, SwitchKind::TotalPowerManaged);
    });
}

// The order within a node differs from the interleaved pass: temperature, power supplies, general,
// network, fan, power. Changing it changes the order of rows in the metrics output. The mutex is
// taken anew for each node.
void FsetSwitchEmitter::emitForNode(const switchdata_context_t* switches, uint64_t nodeGuid,
                                    const CellWriters* temperature, const CellWriters* powerSupplies,
                                    const CellWriters* general, const CellWriters* network,
                                    const CellWriters* fan, const CellWriters* power,
                                    const FsetEmitContext& emit) const
{
    walkSwitches(switches, &nodeGuid, [&](uint64_t guid, const sensor_data_per_guid_t* node) {
        (temperature && emitSensors(emit, *temperature, guid, node, SwitchKind::Temperature)) ||
            (powerSupplies && emitSensors(emit, *powerSupplies, guid, node, SwitchKind::PowerSupply)) ||
            (general && emitGeneral(emit, *general, guid, node)) ||
            (network && emitNetwork(emit, *network, guid, node)) ||
            (fan && emitSensors(emit, *fan, guid, node, SwitchKind::Fan)) ||
            (power && emitSensors(emit, *power, guid, node, SwitchKind::Power));
        return true;
    });
}

void FsetPciEmitter::emit(const CellWriters& writers, const FsetEmitContext& emit) const
{
    emitRecords(writers, nullptr, emit);
}

void FsetPciEmitter::emitForNode(const CellWriters& writers, uint64_t nodeGuid,
                                 const FsetEmitContext& emit) const
{
    emitRecords(writers, &nodeGuid, emit);
}

// First gathers pointers to all usable records, then sorts and writes them. The pointers are valid
// only while the mutex is held, so the lock has to last through the output loop.
void FsetPciEmitter::emitRecords(const CellWriters& writers, const uint64_t* onlyGuid,
                                 const FsetEmitContext& emit) const
{
    const auto lock = lockIfAny(export_api_get_pci_mutex());
    const pci_info_context_t* context = export_api_get_pci_context();
    if (!context || !context->guid_to_ports_data) return;
    std::vector<const collected_pci_data_t*> records;
    auto first = context->guid_to_ports_data->begin();
    auto last = context->guid_to_ports_data->end();
    if (onlyGuid) {
        first = context->guid_to_ports_data->find(*onlyGuid);
        // For an unknown GUID find returns the end, and the range is left empty; stepping past the
        // end would be undefined.
        last = first == last ? last : std::next(first);
    }
    for (auto it = first; it != last; ++it) {
        const auto* nodes = it->second;
        if (!nodes) continue;
        for (const auto& [node, depths] : *nodes) {
            (void)node;
            if (!depths) continue;
            for (const auto& [depth, indexes] : *depths) {
                (void)depth;
                if (!indexes) continue;
                for (const auto& [index, record] : *indexes) {
                    (void)index;
                    if (record && record->timestamp != 0) records.push_back(record);
                }
            }
        }
    }
    // The maps nest depth above index, while rows are ordered by index before depth: for the same
    // node, index 1 at depth 2 comes before index 2 at depth 0. The timestamp settles what is
    // still equal.
    std::sort(records.begin(), records.end(),
              [](const collected_pci_data_t* a, const collected_pci_data_t* b) {
                  if (a->node_guid != b->node_guid) return a->node_guid < b->node_guid;
                  if (a->pci_node != b->pci_node) return a->pci_node < b->pci_node;
                  if (a->pcie_index != b->pcie_index) return a->pcie_index < b->pcie_index;
                  if (a->depth != b->depth) return a->depth < b->depth;
                  return a->timestamp < b->timestamp;
              });
    for (const collected_pci_data_t* record : records) {
        RowContext row{};
        row.rowTimestamp = record->timestamp;
        // PCI times are marked as milliseconds, which the cable and port rows do not do.
        row.timestampInMilliseconds = true;
        row.isPciRow = true;
        row.pciRecord = record;
        if (acceptRow(emit, writers, DirectCsvRowKind::Pci, identityOf(record), record->timestamp, row,
                      [&] { return emptyMetadata(emit); }))
            return;
    }
}

// The cable context is read after the mutex is taken, and the lock lasts through the loop because
// the collector returns pointers to cached records. Selection and order of the rows are the
// collector's work.
void FsetCableEmitter::emit(const CellWriters& writers, const FsetEmitContext& emit) const
{
    const auto lock = lockIfAny(export_api_get_cable_mutex());
    for (const collected_cable_data_t* record :
         FsetCableRowCollector().collectSortedRows(export_api_get_cable_context())) {
        RowContext row{};
        row.rowTimestamp = record->timestamp;
        row.isCableRow = true;
        row.cableRecord = record;
        if (acceptRow(emit, writers, DirectCsvRowKind::Cable, identityOf(record), record->timestamp, row,
                      [&] { return emptyMetadata(emit); }))
            return;
    }
}

} // namespace zur::direct_csv
