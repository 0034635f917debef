#pragma once

// InfluxDB line protocol from data pages: per counters block one line per
// series (node, each CPU, each adapter port, each adapter), per event one
// line. Millisecond timestamps, no line ends.
//
// InfluxDB refuses a whole line for one bad field, so fields it cannot
// store (integers of 2^63 and more, NaN and infinities) and names that
// would break the line (a line feed or carriage return, a trailing
// backslash) are left out, and a line left without fields is dropped; each
// such case logs a warning, at most one per 10 s.
//
// The object holds only its escape lists: any thread, concurrent calls
// allowed.

#include <stdint.h>

#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "common/zur_export.h"
#include "data/zur_counter_info.h"
#include "data/zur_counters_schema.h"
#include "data/zur_data_page.h"
#include "data/zur_schema.h"
#include "data/zur_type_system.h"
#include "serializers/zur_serializer.h"

namespace zur::data {

class ZUR_EXPORT InfluxSerializer : public Serializer {
public:
    // One counter of a series. `index` is the byte offset of its value from
    // the first value of a counters block (the schema's layout). The name
    // is a view into the counter's name, borrowed like `info`.
    struct CounterValueTemplate {
        std::string_view name;
        uint64_t index = 0;
        const zur_counter_info_t* info = nullptr;
    };
    struct TimeSeriesTemplate {
        std::string measurement;
        Tags tags;
        std::string prefix;
        std::vector<CounterValueTemplate> counters;
    };

    InfluxSerializer();
    ~InfluxSerializer();

    std::vector<std::string> SerializeDataPage(const Tags& tags, const zur_data_page_t* page,
                                               const zur_type_system_t* type_system) override;

    std::vector<TimeSeriesTemplate> BuildTimeSeriesTemplate(const Tags& tags, const zur_data_page_t* page,
                                                            const zur_counters_schema_t* schema);
    // `values_size`: bytes of the block's values area; a value beyond it is
    // left out. Empty when the line is dropped.
    std::string SerializedBlockValues(const TimeSeriesTemplate& series, const zur_counters_data_t* block,
                                      uint64_t values_size);
    // Per group: the block must hold the schema's whole values area.
    std::vector<std::string> SerializeDataBlock(const Tags& tags, const zur_counters_data_t* block,
                                                const zur_counters_schema_t* schema);
    // `values`: the block's values area; each counter is read at its offset,
    // counter set s one set's bytes further on. Lines without timestamp.
    std::vector<std::string> SerializeCounterGroup(const Tags& tags, const uint8_t* values,
                                                   uint64_t values_size, const zur_counter_group_t* group);
    // Field set of `count` counters of one counter set starting `shift`
    // bytes past their offsets.
    std::string SerializeCounterSet(size_t count, const uint8_t* values, uint64_t values_size, uint64_t shift,
                                    zur_counter_info_t* const* infos);
    // `available`: bytes from the value to the end of the values area. Empty
    // when the field is to be left out.
    std::string SerializeCounterValue(const uint8_t* value, const zur_counter_info_t* info,
                                      uint64_t available);
    std::string SerializeTags(const Tags& tags) const;

    std::vector<std::string> SerializeEvents(const Tags& tags, const zur_event_header_t* header,
                                             const zur_type_system_t* type_system, uint64_t remaining,
                                             uint64_t* consumed);
    // Empty when the line is dropped.
    std::string SerializeEvent(const Tags& tags, const zur_type_definition_t* type, const uint8_t* record,
                               uint64_t timestamp);
    std::vector<std::string> SerializeEventType(const zur_type_definition_t* type, const uint8_t* record,
                                                const std::string& prefix);
    std::vector<std::string> SerializeEventField(const zur_type_field_definition_t* field,
                                                 const uint8_t* data, const std::string& prefix);
    std::vector<std::string> SerializeEventFieldScalar(const zur_type_field_definition_t* field,
                                                       const uint8_t* data, const std::string& prefix);
    std::vector<std::string> SerializeEventFieldArray(const zur_type_field_definition_t* field,
                                                      const uint8_t* data, const std::string& prefix);
    std::string SerializeEventFieldString(const zur_type_field_definition_t* field, const uint8_t* data,
                                          const std::string& prefix);
    // Empty for types InfluxDB cannot hold (128-bit, unknown ids) and for
    // values out of its range.
    std::string SerializeBuiltinType(uint32_t type, const uint8_t* data);
    // "0x" and the GUID characters; empty for a GUID that was not read.
    std::string GuidString(const char* guid);

private:
    std::vector<std::string> key_escapes_;
    std::vector<std::string> measurement_escapes_;
    std::vector<std::string> string_escapes_;
};

// A backslash before every occurrence of each listed character.
ZUR_EXPORT std::string EscapeSpecialCharacters(const std::string& text,
                                               const std::vector<std::string>& escapes);

} // namespace zur::data
