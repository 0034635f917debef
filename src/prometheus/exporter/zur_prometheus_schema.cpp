// Schema listing entries: their data, construction and schema JSON.

#include "prometheus/exporter/zur_prometheus_schema.h"

#include "common/zur_log.h"
#include "data/zur_schema_json.h"

PrometheusSchema::PrometheusSchema(std::string schemaId, uint64_t creationTime)
    : schemaId_(std::move(schemaId)), creationTime_(creationTime)
{
}

PrometheusSchema::~PrometheusSchema() = default;

// Sets only the events pointer; the counters pointer keeps its null default, and getSchemaJson
// relies on that to tell the two kinds apart.
PrometheusSchemaFromMemory::PrometheusSchemaFromMemory(std::string schemaId, uint64_t creationTime,
                                                       const zur_schema_t* schema)
    : PrometheusSchema(std::move(schemaId), creationTime), events_schema_(schema)
{
}

PrometheusSchemaFromMemory::PrometheusSchemaFromMemory(std::string schemaId, uint64_t creationTime,
                                                       const zur_counters_schema_t* schema)
    : PrometheusSchema(std::move(schemaId), creationTime), counters_schema_(schema)
{
}

// Picks the converter by whichever pointer is set, looking at counters first. Each constructor
// sets one pointer, so the order decides nothing today. An entry built with a null schema falls
// through to the warning and returns null, which callers must check.
json_value_t* PrometheusSchemaFromMemory::getSchemaJson() const
{
    if (counters_schema_) return zur_counters_schema_jsonify(counters_schema_);
    if (events_schema_) return zur_schema_jsonify(events_schema_);
    zur_log_warning(
        "Could not get schema JSON for schema_%s : events_schema_ and counters_schema_ are nullptr",
        schemaId_.c_str());
    return nullptr;
}
