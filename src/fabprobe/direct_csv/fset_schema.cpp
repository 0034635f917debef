#include "fabprobe/direct_csv/fset_schema.h"

#include <algorithm>
#include <cstring>
#include <unordered_set>

#include "fabprobe/direct_csv/counter_registry.h"

namespace zur::direct_csv {

namespace {

using T = FsetSectionType;

bool isPortPlan(T type)
{
    return type == T::Counters || type == T::Unrecognized;
}

class ColumnList {
public:
    explicit ColumnList(std::vector<std::string>& columns) : columns_(columns) { columns_.reserve(256); }
    void add(const std::string& name)
    {
        if (seen_.insert(name).second) columns_.push_back(name);
    }

private:
    std::vector<std::string>& columns_;
    std::unordered_set<std::string> seen_;
};

WriterKind valueKindForPlan(T type)
{
    switch (type) {
    case T::Unrecognized:
    case T::Counters: return WriterKind::PortCounter;
    case T::CableInfo: return WriterKind::CableCounter;
    case T::PciInfo: return WriterKind::PciCounter;
    case T::SwitchGeneral: return WriterKind::SwitchGeneralCounter;
    case T::SwitchTemperature:
    case T::SwitchFan:
    case T::SwitchNetwork:
    case T::SwitchPower:
    case T::SwitchPowerSupplies:
    case T::SwitchTotalPowerManaged: return WriterKind::SwitchCounter;
    }
    return WriterKind::Empty;
}

CellWriters bindWriters(const FsetPlan& plan, const std::vector<std::string>& metadataFields,
                        size_t columnCount, const std::unordered_map<std::string, uint64_t>& columnIndex)
{
    CellWriters writers(columnCount);
    auto put = [&](const char* column, WriterKind kind) {
        const auto it = columnIndex.find(column);
        if (it != columnIndex.end()) writers[it->second] = CellWriter{kind, {}, 0};
    };
    put("timestamp", WriterKind::Timestamp);
    put("source_id", WriterKind::SourceId);
    put("tag", WriterKind::Tag);
    if (isPortPlan(plan.type)) {
        put("node_guid", WriterKind::PortNodeGuid);
        put("port_guid", WriterKind::PortGuid);
        put("sys_image_guid", WriterKind::SysImageGuid);
        put("port_num", WriterKind::PortNum);
        put("aport", WriterKind::Aport);
        put("port_type", WriterKind::PortType);
    }
    std::unordered_set<std::string> metadataNames;
    for (size_t i = 0; i < metadataFields.size(); ++i) {
        const auto it = columnIndex.find(metadataFields[i]);
        if (it != columnIndex.end()) writers[it->second] = CellWriter{WriterKind::MetadataValue, {}, i};
        metadataNames.insert(metadataFields[i]);
    }
    const WriterKind valueKind = valueKindForPlan(plan.type);
    for (const CounterAccessor& accessor : plan.accessors) {
        if (metadataNames.count(accessor.displayName)) continue;
        const auto it = columnIndex.find(accessor.displayName);
        // Of two accessors with one title the first writes the column.
        if (it == columnIndex.end() || writers[it->second].kind != WriterKind::Empty) continue;
        writers[it->second] = CellWriter{
            accessor.isSwitchGeneralField ? WriterKind::SwitchGeneralCounter : valueKind, accessor, 0};
    }
    return writers;
}

const uint8_t* switchBytes(RowIdentity record)
{
    return reinterpret_cast<const uint8_t*>(static_cast<uintptr_t>(record));
}

float readFloatAt(const uint8_t* record, uint32_t offset)
{
    float value;
    std::memcpy(&value, record + offset, sizeof(value));
    return value;
}

// Text, floating-point (widened by the caller) or integer cell of a record.
void appendText(std::string& out, const uint8_t* record, const counter_data* counter)
{
    const std::string_view text = readStringValue(record, counter);
    if (isStringSentinel(text.data(), text.size()))
        out += getNAIndicatorText();
    else
        writeText(out, text);
}

void appendDouble(std::string& out, double value)
{
    if (isConvertMaxToNAEnabled() && isDoubleSentinel(value))
        out += getNAIndicatorText();
    else
        writeDouble(out, value);
}

void appendRecordCounter(std::string& out, const uint8_t* record, const counter_data* counter, bool asHex,
                         bool float32)
{
    if (isStringType(counter)) {
        appendText(out, record, counter);
    } else if (isDoubleType(counter)) {
        appendDouble(out, float32 ? static_cast<double>(readFloatAt(record, counter->offset))
                                  : readDoubleValue(record, counter));
    } else {
        writeValue(out, readCounterValue(record, counter), asHex, counter);
    }
}

void appendPortCounterDefault(std::string& out, const counter_data* counter)
{
    if (isConvertMaxToNAEnabled())
        out += getNAIndicatorText();
    else if (!isStringType(counter))
        out += '0';
}

void appendGuid(std::string& out, uint64_t guid)
{
    writeValue(out, guid, true, nullptr);
}

void appendNumber(std::string& out, int64_t value)
{
    out += std::to_string(value);
}

void appendCell(std::string& out, const CellWriter& writer, const SerializerOptions& options,
                const RowContext& row)
{
    const std::string& empty = options.emptyDataField;
    auto absent = [&] {
        if (!empty.empty()) writeText(out, empty);
    };
    const counters_src_t* src = row.portSource;
    const collected_cable_data_t* cable = row.cableRecord;
    const collected_pci_data_t* pci = row.pciRecord;
    const bool isSwitch = row.switchRecord != 0;
    const CounterAccessor& a = writer.accessor;
    switch (writer.kind) {
    case WriterKind::Empty: absent(); return;
    case WriterKind::Timestamp:
        writeValue(out,
                   row.timestampInMilliseconds || options.timestampMicroseconds ? row.rowTimestamp
                                                                                : row.rowTimestamp / 1000,
                   false, nullptr);
        return;
    case WriterKind::SourceId:
        if (row.isCableRow)
            out += "cable_info";
        else if (row.isPciRow)
            out += "pci_info";
        else
            appendGuid(out, row.sourceGuid);
        return;
    case WriterKind::Tag:
        if (row.isCableRow)
            out += "cables";
        else if (row.isPciRow)
            out += "pci";
        else if (isSwitch)
            out += "switch";
        return;
    case WriterKind::PortNodeGuid: return src ? appendGuid(out, src->node_guid) : absent();
    case WriterKind::PortGuid: return src ? appendGuid(out, src->port_guid) : absent();
    case WriterKind::PortNum: return src ? appendNumber(out, row.portNum) : absent();
    case WriterKind::CableNodeGuid: return cable ? appendGuid(out, cable->node_guid) : absent();
    case WriterKind::CablePortGuid: return cable ? appendGuid(out, cable->port_guid) : absent();
    case WriterKind::CablePortNum: return cable ? appendNumber(out, cable->Port) : absent();
    case WriterKind::CableLid: return cable ? appendNumber(out, cable->Lid) : absent();
    case WriterKind::PciNodeGuid: return pci ? appendGuid(out, pci->node_guid) : absent();
    case WriterKind::PciNode: return pci ? appendNumber(out, pci->pci_node) : absent();
    case WriterKind::PcieIndex: return pci ? appendNumber(out, pci->pcie_index) : absent();
    case WriterKind::PciDepth: return pci ? appendNumber(out, pci->depth) : absent();
    case WriterKind::SwitchNodeGuid: return isSwitch ? appendGuid(out, row.switchNodeGuid) : absent();
    case WriterKind::SwitchSensorIndex: return isSwitch ? appendNumber(out, row.sensorIndex) : absent();
    case WriterKind::SwitchPsuIndex: return isSwitch ? appendNumber(out, row.psuIndex) : absent();
    case WriterKind::PortCounter: {
        if (a.isSectionDisabled) return appendPortCounterDefault(out, a.counter);
        if (!row.portData) return absent();
        const uint8_t* record = getStructPointer(row.portData, a.meta);
        if (!record) return appendPortCounterDefault(out, a.counter);
        writePortCounter(out, record, a.counter, a.asHex);
        return;
    }
    case WriterKind::CableCounter:
        if (!cable) return absent();
        writeCableCounter(out, cable, a.counter, a.asHex);
        return;
    case WriterKind::PciCounter:
        if (!pci) return absent();
        if (a.counter)
            appendRecordCounter(out, reinterpret_cast<const uint8_t*>(pci), a.counter, a.asHex, false);
        return;
    case WriterKind::SwitchCounter:
    case WriterKind::SwitchGeneralCounter:
        if (!isSwitch || (writer.kind == WriterKind::SwitchGeneralCounter && !row.isSwitchGeneral))
            return absent();
        appendRecordCounter(out, switchBytes(row.switchRecord), a.counter, a.asHex, true);
        return;
    case WriterKind::MetadataValue:
        if (!row.metadataValues || writer.metadataIndex >= row.metadataValues->size()) return absent();
        writeText(out, (*row.metadataValues)[writer.metadataIndex]);
        return;
    case WriterKind::SysImageGuid: return src ? appendGuid(out, src->sys_image_guid) : absent();
    case WriterKind::Aport: return src ? appendNumber(out, src->aport) : absent();
    case WriterKind::PortType:
        return src ? appendNumber(out, static_cast<int32_t>(src->port_type)) : absent();
    case WriterKind::CableSysImageGuid: return cable ? appendGuid(out, cable->sys_image_guid) : absent();
    case WriterKind::CableAport: return cable ? appendNumber(out, cable->aport) : absent();
    case WriterKind::CablePortType: return cable ? appendNumber(out, cable->port_type) : absent();
    }
}

// The typed value of one accessor's cell for the query filters (no NA rule).
bool resolveWriterValue(const CellWriter& writer, const RowContext& row, QueryValue& value)
{
    const counter_data* counter = writer.accessor.counter;
    auto fromRecord = [&](const uint8_t* record, bool float32) {
        if (!record) {
            if (isStringType(counter))
                value.setString("");
            else
                value.setUnsigned(0);
        } else if (isStringType(counter)) {
            value.setString(std::string(readStringValue(record, counter)));
        } else if (isDoubleType(counter)) {
            value.setDouble(float32 ? static_cast<double>(readFloatAt(record, counter->offset))
                                    : readDoubleValue(record, counter));
        } else {
            value.setUnsigned(readCounterValue(record, counter));
        }
        return true;
    };
    switch (writer.kind) {
    case WriterKind::PortCounter:
        if (writer.accessor.isSectionDisabled) {
            value.setUnsigned(0);
            return true;
        }
        return fromRecord(getStructPointer(row.portData, writer.accessor.meta), false);
    case WriterKind::CableCounter:
        if (!row.cableRecord) return fromRecord(nullptr, false);
        if (isStringType(counter))
            value.setString(std::string(readCableStringValue(row.cableRecord, counter)));
        else if (isDoubleType(counter))
            value.setDouble(readCableFloatValue(row.cableRecord, counter));
        else
            value.setUnsigned(readCableCounterValue(row.cableRecord, counter));
        return true;
    case WriterKind::PciCounter: return fromRecord(reinterpret_cast<const uint8_t*>(row.pciRecord), false);
    case WriterKind::SwitchGeneralCounter:
        if (!row.isSwitchGeneral) return fromRecord(nullptr, true);
        [[fallthrough]];
    case WriterKind::SwitchCounter:
        return fromRecord(row.switchRecord ? switchBytes(row.switchRecord) : nullptr, true);
    default: return false;
    }
}

void flush(std::ostream& out, const std::string& text)
{
    out.write(text.data(), static_cast<std::streamsize>(text.size()));
}

} // namespace

const CellWriters* FsetSchema::writersForSwitchTemperature() const
{
    return hasSwitchTemperature ? &planWriters[switchTemperaturePlan] : nullptr;
}

const CellWriters* FsetSchema::writersForSwitchFan() const
{
    return hasSwitchFan ? &planWriters[switchFanPlan] : nullptr;
}

const CellWriters* FsetSchema::writersForSwitchGeneral() const
{
    return hasSwitchGeneral ? &planWriters[switchGeneralPlan] : nullptr;
}

const CellWriters* FsetSchema::writersForSwitchNetwork() const
{
    return hasSwitchNetwork ? &planWriters[switchNetworkPlan] : nullptr;
}

FsetSchema FsetSchemaBuilder::buildSchema(const std::vector<FsetPlan>& plans, bool useTagAsLabel,
                                          bool addStringCountersAsLabels, bool isMetricsTarget,
                                          const std::vector<std::string>& metadataFields,
                                          const std::vector<std::string>& indexPatterns) const
{
    FsetSchema schema;
    schema.metadataFields = metadataFields;
    const std::unordered_set<std::string> metadataNames(metadataFields.begin(), metadataFields.end());
    const FsetPatternList patterns(indexPatterns);

    ColumnList columns(schema.columns);
    columns.add("timestamp");
    columns.add("source_id");
    if (useTagAsLabel) columns.add("tag");
    for (const FsetPlan& plan : plans) {
        const bool portPlan = isPortPlan(plan.type);
        if (portPlan) {
            columns.add("node_guid");
            columns.add("port_guid");
            if (patterns.selectsAny("sys_image_guid")) columns.add("sys_image_guid");
            columns.add("port_num");
            if (patterns.selectsAny("aport")) columns.add("aport");
            if (patterns.selectsAny("port_type")) columns.add("port_type");
        }
        for (const CounterAccessor& a : plan.accessors) {
            const bool taken = a.isKeyColumn || (addStringCountersAsLabels && a.valueKind == 2) ||
                               (portPlan && patterns.selectsAny(a.name));
            if (taken && !metadataNames.count(a.displayName)) columns.add(a.displayName);
        }
        for (const std::string& name : metadataFields)
            columns.add(name);
        if (isMetricsTarget && portPlan) {
            for (const char* name : {"sys_image_guid", "aport", "node_type", "node_type_ext", "port_type",
                                     "node_description", "host_name", "chassis_id", "link_partner_node_guid",
                                     "link_partner_port_num", "link_partner_lid"})
                columns.add(name);
            for (const CounterAccessor& a : plan.accessors)
                if (!a.isKeyColumn) columns.add(a.displayName);
            continue;
        }
        if (!addStringCountersAsLabels)
            for (const CounterAccessor& a : plan.accessors)
                if (!a.isKeyColumn && a.valueKind == 2) columns.add(a.displayName);
        for (const CounterAccessor& a : plan.accessors)
            if (!a.isKeyColumn && a.valueKind != 2) columns.add(a.displayName);
    }
    for (size_t i = 0; i < schema.columns.size(); ++i)
        schema.columnIndex.emplace(schema.columns[i], i);
    schema.planWriters.reserve(plans.size());
    for (const FsetPlan& plan : plans)
        schema.planWriters.push_back(
            bindWriters(plan, metadataFields, schema.columns.size(), schema.columnIndex));
    for (size_t i = 0; i < plans.size(); ++i) {
        switch (plans[i].type) {
        case T::SwitchTemperature:
            schema.hasSwitchTemperature = true;
            schema.switchTemperaturePlan = i;
            break;
        case T::SwitchFan:
            schema.hasSwitchFan = true;
            schema.switchFanPlan = i;
            break;
        case T::SwitchGeneral:
            schema.hasSwitchGeneral = true;
            schema.switchGeneralPlan = i;
            break;
        case T::SwitchNetwork:
            schema.hasSwitchNetwork = true;
            schema.switchNetworkPlan = i;
            break;
        default: break;
        }
    }
    return schema;
}

void writeCsvRow(std::ostream& out, char separator, const CellWriters& writers,
                 const SerializerOptions& options, const RowContext& row)
{
    std::string line;
    line.reserve(writers.size() * 8 + 1);
    for (size_t i = 0; i < writers.size(); ++i) {
        if (i) line += separator;
        appendCell(line, writers[i], options, row);
    }
    line += '\n';
    flush(out, line);
}

bool passesQueryFilters(const QueryFilterEvaluator* evaluator, const CellWriters& writers,
                        const SerializerOptions& /*options*/, const RowContext& row)
{
    if (!evaluator || evaluator->empty()) return true;
    return evaluator->passes([&](const std::string& field, QueryValue& value) {
        if (equalsIgnoreCase(field, "timestamp")) {
            value.setUnsigned(row.rowTimestamp);
            return true;
        }
        if (row.portSource &&
            QueryValueResolver::resolvePortSourceFixedField(field, row.portSource, row.portNum, value))
            return true;
        if (row.cableRecord && QueryValueResolver::resolveCableFixedField(field, row.cableRecord, value))
            return true;
        if (row.switchRecord && QueryValueResolver::resolveSwitchFixedField(
                                    field, row.switchNodeGuid, row.sensorIndex, row.psuIndex, value))
            return true;
        if (row.pciRecord && QueryValueResolver::resolvePciFixedField(field, row.pciRecord, value))
            return true;
        for (const CellWriter& writer : writers)
            if (!writer.accessor.name.empty() && writer.accessor.name == field)
                return resolveWriterValue(writer, row, value);
        return false;
    });
}

std::ostream& writeSwitchCounterValue(std::ostream& out, const RowIdentity& record,
                                      const counter_data* counter, bool asHex)
{
    std::string cell;
    if (record && counter) appendRecordCounter(cell, switchBytes(record), counter, asHex, true);
    flush(out, cell);
    return out;
}

void writePciCounterValue(std::ostream& out, const collected_pci_data_t* record, const counter_data* counter,
                          bool asHex)
{
    if (record && counter) writeCounter(out, record, counter, asHex);
}

std::ostream& writeCounter(std::ostream& out, const void* record, const counter_data* counter, bool asHex)
{
    std::string cell;
    if (record && counter)
        appendRecordCounter(cell, static_cast<const uint8_t*>(record), counter, asHex, false);
    flush(out, cell);
    return out;
}

std::ostream& writePortCounterDefault(std::ostream& out, const counter_data* counter)
{
    std::string cell;
    appendPortCounterDefault(cell, counter);
    flush(out, cell);
    return out;
}

} // namespace zur::direct_csv
