// Type systems given to the exporter: their schema listings and the field-set
// index pattern derived from their event schemas; the index values of all
// sources.

#include <cstdlib>
#include <cstring>
#include <new>

#include "common/zur_log.h"
#include "common/zur_timestamp.h"
#include "data/zur_schema_json.h"
#include "data/zur_type_system.h"
#include "prometheus/exporter/zur_prometheus_exporter.h"

namespace {

bool IsEmptyId(const char* text)
{
    // A schema that never got an id keeps a zeroed text.
    if (!*text) return true;
    for (const char* c = text; *c; ++c)
        if (*c != '0') return false;
    return true;
}

} // namespace

void PrometheusExporter::addTypeSystem(const zur_type_system_t* typeSystem)
{
    if (!typeSystem) {
        zur_log_warning(
            "Prometheus type-system wasn't added. GET requests to /management/schema may not return the "
            "associated schemas");
        return;
    }
    buildSchemasFromMemory(typeSystem);
    buildPatternFromSchema(typeSystem);
}

bool PrometheusExporter::buildSchemasFromMemory(const zur_type_system_t* typeSystem)
{
    // False only when memory ran out; a duplicate id is logged and skipped.
    auto insert = [this](const char* kind, const std::string& id, auto makeEntry) {
        try {
            std::unique_ptr<PrometheusSchema> entry = makeEntry();
            std::lock_guard<std::mutex> lock(schemaListingsMutex_);
            if (!schemasFromMemory_.insert(std::move(entry)).second)
                zur_log_debug(
                    "Failed to add %s schema_%s to schemas from memory set: Element already exists in "
                    "the set",
                    kind, id.c_str());
            return true;
        } catch (const std::bad_alloc& e) {
            zur_log_debug("Failed to add %s schema_%s to schemas from memory set: %s", kind, id.c_str(),
                          e.what());
            return false;
        }
    };
    for (unsigned i = 0; i < typeSystem->num_schemas; ++i) {
        const zur_schema_t* schema = typeSystem->schemas[i + 1];
        if (!schema) {
            zur_log_debug("Failed to add events schema number: %u to schemas from memory set: Schema is NULL",
                          i);
            continue;
        }
        if (IsEmptyId(schema->schema_id_str)) {
            zur_log_debug("Event schema was not added to schemas from memory set: The schema_id is empty");
            continue;
        }
        const std::string id(schema->schema_id_str,
                             strnlen(schema->schema_id_str, ZUR_SCHEMA_ID_STRING_SIZE));
        if (!insert("events", id, [&] {
                return std::make_unique<PrometheusSchemaFromMemory>(id, zur_take_timestamp(), schema);
            }))
            return false;
    }

    zur_counters_schema_t* counters = typeSystem->counters_schema;
    if (!counters || counters->num_groups == 0) {
        zur_log_debug(
            "Counters schema was not added to schemas from memory set: ts->counters_schema is NULL or "
            "ts->counters_schema->num_groups is 0");
        return true;
    }
    static const uint8_t kZeroId[ZUR_SCHEMA_ID_SIZE] = {};
    if (memcmp(counters->schema_id, kZeroId, sizeof kZeroId) == 0) {
        // The cached id is filled in place, as every later reader expects it.
        if (!zur_calc_counters_schema_id(counters->schema_id, counters)) {
            zur_log_debug(
                "Counters schema was not added to schemas from memory set: cached_counters_schema_id is "
                "all zeros and could not be computed");
            return false;
        }
        zur_log_debug("Computed missing counters schema id on the fly");
    }
    char* text = zur_schema_id_string(counters->schema_id);
    if (!text) {
        zur_log_debug("Failed to get counters schema id string");
        return false;
    }
    const std::string id(text);
    free(text);
    return insert("counters", id, [&] {
        return std::make_unique<PrometheusSchemaFromMemory>(id, zur_take_timestamp(), counters);
    });
}

void PrometheusExporter::buildPatternFromSchema(const zur_type_system_t* typeSystem)
{
    if (zur::data::CounterSetStorage::ignoreSchemaIndexes()) {
        zur_log_info("PROMETHEUS_IGNORE_SCHEMA_INDEXES is set to true, ignoring field indexes of schema");
        return;
    }
    if (!counterSetStorage_.fsetIndexPattern.empty()) {
        zur_log_info("Skipping field indexes from schemas, as fset index pattern is already set to %s.",
                     counterSetStorage_.fsetIndexPattern.c_str());
        return;
    }
    std::vector<std::string> pieces;
    for (unsigned i = 0; i < typeSystem->num_schemas; ++i)
        zur::data::CounterSetStorage::constructFsetIndexPattern(typeSystem->schemas[i + 1], pieces);
    std::string pattern;
    for (size_t n = 0; n < pieces.size(); ++n)
        pattern += (n ? "," : "") + pieces[n];
    counterSetStorage_.setFsetIndexPattern(pattern.c_str());
    zur_log_info("Generated fset_index_pattern from schema: %s", pattern.c_str());
}

zur::prometheus::Source::IndexValues PrometheusExporter::aggregateIndexValues()
{
    zur::prometheus::Source::IndexValues result;
    for (const auto& source : allSources()) {
        if (!source) {
            zur_log_debug("Unable to get source");
            continue;
        }
        for (auto& [category, names] : source->aggregateIndexValues()) {
            auto& merged = result[category];
            for (auto& [name, values] : names)
                merged[name].merge(values);
        }
    }
    return result;
}
