#pragma once

// The page serializer interface: one data page in, a list of texts out
// (InfluxDB lines, Elasticsearch documents). Implementations keep no state
// that a call changes, so one object may serve concurrent calls; the page
// and the type system are the caller's and must not change during a call.
// An object is destroyed through its concrete type.

#include <map>
#include <string>
#include <vector>

#include "common/zur_export.h"
#include "data/zur_data_page.h"
#include "data/zur_type_system.h"

namespace zur::data {

class ZUR_EXPORT Serializer {
public:
    using Tags = std::map<std::string, std::string>;

    virtual std::vector<std::string> SerializeDataPage(const Tags& tags, const zur_data_page_t* page,
                                                       const zur_type_system_t* type_system) = 0;

protected:
    Serializer() = default;
    Serializer(const Serializer&) = default;
    Serializer& operator=(const Serializer&) = default;
    ~Serializer() = default;
};

} // namespace zur::data
