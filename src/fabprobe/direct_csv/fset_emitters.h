#pragma once

// The row emitters of the field-set views: which cached records make rows
// and in which order, per kind of record. Stateless; everything a call
// needs comes in an FsetEmitContext built by the driver.
//
// They run under zur_api_data_write_lock (port caches). The switch
// emitters hold the switch mutex while they walk the switch cache, the PCI
// emitter the PCI mutex and the cable emitter the cable mutex; never two
// cache mutexes at once. A null switch context means the plug-in's own
// cache: global_ctx_switchdata is read only under the switch mutex, since
// the plug-in frees it under that mutex.

#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "fabprobe/direct_csv/direct_csv.h"
#include "fabprobe/direct_csv/fset_schema.h"
#include "fabprobe/direct_csv/query_filter.h"
#include "fabprobe/plugins/fabprobe_switch_plugin.h"

namespace zur::direct_csv {

struct FsetEmitContext {
    std::ostream* out = nullptr;
    char separator = ',';
    const SerializerOptions* options = nullptr;
    int32_t* rowCount = nullptr;
    const std::function<void()>* beforeFirstRow = nullptr;
    const QueryFilterEvaluator* evaluator = nullptr;
    RowIdentitySet* seenRows = nullptr;
    const std::vector<std::string>* metadataFields = nullptr;
    bool probeOnly = false;
};

class FsetPortCountersEmitter {
public:
    void emit(const export_api_context_t* context, const CellWriters& writers,
              const FsetEmitContext& emit) const;
    void emitForNode(const export_api_context_t* context, const CellWriters& writers, uint64_t nodeGuid,
                     const FsetEmitContext& emit) const;

private:
    void emitNodes(const export_api_context_t* context, const CellWriters& writers, const uint64_t* onlyGuid,
                   const FsetEmitContext& emit) const;
};

class FsetSwitchEmitter {
public:
    void emitInterleavedTemperatureFanGeneral(const switchdata_context_t* switches,
                                              const CellWriters* temperature, const CellWriters* fan,
                                              const CellWriters* general, const CellWriters* network,
                                              bool* done, const FsetEmitContext& emit) const;
    void emitPowerRows(const switchdata_context_t* switches, const CellWriters& writers,
                       const FsetEmitContext& emit) const;
    void emitPowerSupplyRows(const switchdata_context_t* switches, const CellWriters& writers,
                             const FsetEmitContext& emit) const;
    void emitTotalPowerManagedRows(const switchdata_context_t* switches, const CellWriters& writers,
                                   const FsetEmitContext& emit) const;
    void emitForNode(const switchdata_context_t* switches, uint64_t nodeGuid, const CellWriters* temperature,
                     const CellWriters* powerSupplies, const CellWriters* general, const CellWriters* network,
                     const CellWriters* fan, const CellWriters* power, const FsetEmitContext& emit) const;
};

class FsetPciEmitter {
public:
    void emit(const CellWriters& writers, const FsetEmitContext& emit) const;
    void emitForNode(const CellWriters& writers, uint64_t nodeGuid, const FsetEmitContext& emit) const;

private:
    void emitRecords(const CellWriters& writers, const uint64_t* onlyGuid, const FsetEmitContext& emit) const;
};

class FsetCableEmitter {
public:
    void emit(const CellWriters& writers, const FsetEmitContext& emit) const;
};

} // namespace zur::direct_csv
