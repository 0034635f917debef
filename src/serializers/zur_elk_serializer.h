#pragma once

// Elasticsearch documents from data pages: one compact JSON object per
// event and one per counter set of every counter group of a counters
// block, members in the order timestamp, @timestamp, tags, value(s).
// No state: any thread, concurrent calls allowed.

#include <stdint.h>

#include <string>
#include <vector>

#include "common/zur_export.h"
#include "data/zur_counters_schema.h"
#include "data/zur_data_page.h"
#include "data/zur_schema.h"
#include "data/zur_type_system.h"
#include "serializers/zur_serializer.h"

namespace zur::data {

class ZUR_EXPORT ElkSerializer : public Serializer {
public:
    // Throws std::runtime_error when a document cannot be made; the texts
    // made so far for the page are dropped with it.
    std::vector<std::string> SerializeDataPage(const Tags& tags, const zur_data_page_t* page,
                                               const zur_type_system_t* type_system) override;
    std::vector<std::string> SerializeDataBlock(const Tags& tags, const zur_counters_data_t* block,
                                                const zur_counters_schema_t* schema);
    std::vector<std::string> SerializeEventData(const Tags& tags, const zur_event_header_t* header,
                                                const zur_type_system_t* type_system, uint64_t remaining,
                                                uint64_t* consumed);
    std::string SerializeEvent(const Tags& tags, const zur_type_definition_t* type, const uint8_t* record,
                               uint64_t timestamp);
};

// ISO 8601 extended text of a microsecond timestamp, UTC unless `local`;
// six fraction digits only when the microseconds are not zero. A time the
// date library cannot represent gives "1970-01-01T00:00:00" and a warning
// at most once per 10 s.
ZUR_EXPORT std::string TimestampToIsoString(uint64_t timestamp, bool local);

} // namespace zur::data
