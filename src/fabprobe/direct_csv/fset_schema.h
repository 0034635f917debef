#pragma once

// The one column list of a field-set table, the cell writers that bind
// every plan's rows to it, the row record the emitters fill, and the
// writing and filtering of one row.
//
// Built and used on one rendering call's thread; nothing is kept between
// calls. The records a row points at belong to the fabric caches: the
// emitters hold the locks that guard them while rows are written. The
// empty-data text reaches the writers through SerializerOptions
// (emptyDataField), the NA text through getNAIndicatorText().

#include <cstdint>
#include <ostream>
#include <string>
#include <unordered_map>
#include <vector>

#include "fabprobe/direct_csv/direct_csv.h"
#include "fabprobe/direct_csv/fset_plan.h"
#include "fabprobe/direct_csv/query_filter.h"
#include "fabprobe/plugins/fabprobe_cable_plugin.h"
#include "fabprobe/plugins/fabprobe_pci_plugin.h"

namespace zur::direct_csv {

enum class WriterKind : int32_t {
    Empty = 0,
    Timestamp = 1,
    SourceId = 2,
    Tag = 3,
    PortNodeGuid = 4,
    PortGuid = 5,
    PortNum = 6,
    CableNodeGuid = 7,
    CablePortGuid = 8,
    CablePortNum = 9,
    CableLid = 10,
    PciNodeGuid = 11,
    PciNode = 12,
    PcieIndex = 13,
    PciDepth = 14,
    SwitchNodeGuid = 15,
    SwitchSensorIndex = 16,
    SwitchPsuIndex = 17,
    PortCounter = 18,
    CableCounter = 19,
    PciCounter = 20,
    SwitchCounter = 21,
    SwitchGeneralCounter = 22,
    MetadataValue = 23,
    SysImageGuid = 24,
    Aport = 25,
    PortType = 26,
    CableSysImageGuid = 27,
    CableAport = 28,
    CablePortType = 29,
};

struct CellWriter {
    WriterKind kind = WriterKind::Empty;
    CounterAccessor accessor;
    uint64_t metadataIndex = 0;
};

using CellWriters = std::vector<CellWriter>;
using FsetWriters = CellWriters;

// One row, filled by an emitter on its stack; pointers are not owned.
struct RowContext {
    uint64_t rowTimestamp = 0; // microseconds unless the next is set
    bool timestampInMilliseconds = false;
    uint64_t sourceGuid = 0;
    bool isCableRow = false;
    bool isPciRow = false;
    const collected_cable_data_t* cableRecord = nullptr;
    const collected_pci_data_t* pciRecord = nullptr;
    const collected_data_ext_t* portData = nullptr;
    const counters_src_t* portSource = nullptr;
    int32_t portNum = 0;
    RowIdentity switchRecord = 0; // address of the switch record; 0 on other rows
    bool isSwitchGeneral = false;
    uint64_t switchNodeGuid = 0;
    uint8_t sensorIndex = 0;
    uint8_t psuIndex = 0;
    const std::vector<std::string>* metadataValues = nullptr;
};

struct FsetSchema {
    std::vector<std::string> columns;
    std::unordered_map<std::string, uint64_t> columnIndex;
    std::vector<CellWriters> planWriters; // one list per plan, one writer per column
    std::vector<std::string> metadataFields;
    bool hasSwitchTemperature = false;
    bool hasSwitchFan = false;
    bool hasSwitchGeneral = false;
    bool hasSwitchNetwork = false;
    uint64_t switchTemperaturePlan = 0;
    uint64_t switchFanPlan = 0;
    uint64_t switchGeneralPlan = 0;
    uint64_t switchNetworkPlan = 0;

    // The writers of the last plan of that switch kind, or null.
    const CellWriters* writersForSwitchTemperature() const;
    const CellWriters* writersForSwitchFan() const;
    const CellWriters* writersForSwitchGeneral() const;
    const CellWriters* writersForSwitchNetwork() const;
};

class FsetSchemaBuilder {
public:
    // plans: in rendering order, accessors filled.
    FsetSchema buildSchema(const std::vector<FsetPlan>& plans, bool useTagAsLabel,
                           bool addStringCountersAsLabels, bool isMetricsTarget,
                           const std::vector<std::string>& metadataFields,
                           const std::vector<std::string>& indexPatterns) const;
};

// Appends one whole line (cells in column order, then '\n').
void writeCsvRow(std::ostream& out, char separator, const CellWriters& writers,
                 const SerializerOptions& options, const RowContext& row);
// True when the row is to be written (no evaluator, no rule, or all pass).
bool passesQueryFilters(const QueryFilterEvaluator* evaluator, const CellWriters& writers,
                        const SerializerOptions& options, const RowContext& row);

std::ostream& writeSwitchCounterValue(std::ostream& out, const RowIdentity& record,
                                      const counter_data* counter, bool asHex);
void writePciCounterValue(std::ostream& out, const collected_pci_data_t* record, const counter_data* counter,
                          bool asHex);
std::ostream& writeCounter(std::ostream& out, const void* record, const counter_data* counter, bool asHex);
std::ostream& writePortCounterDefault(std::ostream& out, const counter_data* counter);

} // namespace zur::direct_csv
