#pragma once

// Where an extended counter-set column reads from: the port-counter
// registry, the cable record or the switch general record, chosen by the
// line's type prefix. Static tables only; callers hold
// zur_api_data_write_lock (the registry reads section statuses).

#include <string>
#include <vector>

#include "fabprobe/direct_csv/direct_csv.h"
#include "fabprobe/export_api/fabprobe_export_api.h"

namespace zur::direct_csv {

class TypeMapper {
public:
    struct ResolvedCounter {
        std::string name;
        const meta_entry_t* meta = nullptr;
        const counter_data* counter = nullptr;
        bool isCable = false;
        bool isSwitchGeneral = false;
    };

    static const char* defaultTypeName() { return "counters"; }
    static bool isSupportedType(const std::string& type);
    static bool isKnownType(const std::string& type);
    // Fills out only on success; its two flags are cleared in any case.
    static bool find(const std::string& name, const std::string& type, ResolvedCounter* out);
    static const uint8_t* getStructPointer(const collected_data_ext_t* ext, const meta_entry_t* meta);
    static std::vector<std::string> getAllFieldsForType(const std::string& type);
};

// isIndex of one column from the request's lower-cased join field names.
void computeIsIndex(CounterAccessor& accessor, const std::unordered_set<std::string>& indexNames);

} // namespace zur::direct_csv
