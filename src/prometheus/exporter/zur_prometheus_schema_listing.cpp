// Placeholder: the texts of the schema listing (metadata records, provider
// names, creation times) come with the management interface. Until then
// every listing operation fails as its contract allows: a warning, false,
// nothing written.

#include "common/zur_log.h"
#include "prometheus/exporter/zur_prometheus_schema.h"

bool PrometheusSchema::getProviders(const json_value_t*, std::set<std::string>& providers) const
{
    providers.clear();
    zur_log_warning("Could not get providers for schema_%s: schema listing is not available",
                    schemaId_.c_str());
    return false;
}

bool PrometheusSchema::getCreationTimeString(std::string&) const
{
    zur_log_warning("Could not get the creation time of schema_%s: schema listing is not available",
                    schemaId_.c_str());
    return false;
}

bool PrometheusSchemaFromMemory::serialize(bool, bool, std::ostream&) const
{
    zur_log_warning("Could not serialize schema_%s: schema listing is not available", schemaId_.c_str());
    return false;
}

void PrometheusSchemaFromMemory::serializeMetadataImpl(std::ostream&) const {}
