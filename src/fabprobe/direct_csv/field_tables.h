#pragma once

// Field descriptions of the switch and PCI plug-ins' packed records, in the
// form of the port-counter meta tables: name, empty description, byte
// offset, var_type_t and element count. Static data, built into the
// library and never changed; any thread may read them.

#include <cstddef>

#include "fabprobe/export_api/fabprobe_export_api.h"

namespace zur::direct_csv {

struct FieldTable {
    const counter_data* rows;
    size_t count;
};

FieldTable getSwitchTemperatureMeta();
FieldTable getSwitchFanMeta();
FieldTable getSwitchPowerMeta();
FieldTable getSwitchPowerSuppliesMeta();
FieldTable getSwitchTotalPowerManagedMeta();
FieldTable getSwitchGeneralMeta();
FieldTable getSwitchNetworkMeta();
FieldTable getPciInfoMeta();

} // namespace zur::direct_csv
