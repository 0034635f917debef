#pragma once

// Field sets made only of cable sections: one table straight from the
// cable cache, key columns first, rows in port GUID and port order. The
// row collector is shared with the field-set cable emitter.
//
// Runs on the exporter's HTTP thread under zur_api_data_write_lock; the
// callers hold the cable mutex while they use the collected rows.

#include <list>
#include <vector>

#include "fabprobe/direct_csv/query_filter.h"
#include "fabprobe/plugins/fabprobe_cable_plugin.h"

namespace zur::direct_csv {

class FsetCableRowCollector {
public:
    // Records with a timestamp, ordered by the bytes of port_guid and Port
    // as they lie in memory, then timestamp, node_guid and Lid.
    std::vector<const collected_cable_data_t*> collectSortedRows(const cableinfo_context_t* context) const;
};

class FsetCableQueryFilterSupport {
public:
    // Exact names, case kept: the accessors' names plus the fixed ones.
    static bool filtersTargetKnownFields(const AccessorsByName& accessorsByName,
                                         const std::list<zur::data::filter::FilterSpec>& filters);
};

} // namespace zur::direct_csv
