#include "prometheus/exporter/zur_prometheus_filter_schema.h"

#include <stdexcept>

#include "data/zur_schema_id.h"
#include "common/zur_log.h"
#include "data/zur_schema_manager.h"

namespace zur::prometheus {

namespace {
constexpr uint16_t kMinSchemaBlockSize = 256;
} // namespace

namespace {

const zur_type_definition_t* SchemaManagerTypeDefinition(zur::SchemaManager* manager,
                                                         const zur_schema_block_t* block,
                                                         const zur_event_header_t* header)
{
    if (!manager || !block || !header) return nullptr;
    if (block->num_schema_ids > ZUR_SCHEMA_BLOCK_MAX_IDS || block->block_size < kMinSchemaBlockSize)
        return nullptr;
    const uint8_t schemaIndex = header->schema_index;
    if (schemaIndex >= block->num_schema_ids) return nullptr;
    // Through the text form, as every other schema id lookup of the manager.
    const zur::data::SchemaId id(zur::data::SchemaId(block->schema_ids[schemaIndex]).str());
    const zur_schema_t* schema = manager->getEventsSchema(id);
    if (!schema) return nullptr;
    const uint16_t typeIndex = header->type_index;
    const unsigned count = schema->num_types < ZUR_MAX_TYPES ? schema->num_types : ZUR_MAX_TYPES;
    return typeIndex < count ? schema->types[typeIndex] : nullptr;
}

// Only the lookup and its context; every other field zero.
zur_exporter_schema_manager_t
LookupRecord(decltype(zur_exporter_schema_manager_t::get_type_definition) lookup, const void* context)
{
    zur_exporter_schema_manager_t record{};
    record.get_type_definition = lookup;
    record.user_data = context;
    return record;
}

} // namespace

const zur_type_definition_t* FilterTypeDefinition(const void* context, const zur_schema_block_t* block,
                                                  const zur_event_header_t* header)
{
    const auto* ctx = static_cast<const PrometheusFilterSchemaCtx*>(context);
    if (!ctx) return nullptr;
    if (ctx->type_system)
        return zur_type_system_exporter_get_type_definition(ctx->type_system, block, header);
    return SchemaManagerTypeDefinition(ctx->schema_manager, block, header);
}

zur_exporter_schema_manager_t MakeFilterSchemaLookup(const PrometheusFilterSchemaCtx* context)
{
    return LookupRecord(&FilterTypeDefinition, context);
}

const zur_type_definition_t* DictionaryTypeDefinition(const void* context, const zur_schema_block_t* block,
                                                      const zur_event_header_t* header)
{
    const auto* ctx = static_cast<const schema_ctx_t*>(context);
    if (!ctx) return nullptr;
    if (ctx->ts_) {
        const zur_type_definition_t* type =
            zur_type_system_exporter_get_type_definition(ctx->ts_, block, header);
        if (!type)
            zur_log_error("Unable to get type_definition for schema_index:%u type_index:%u",
                          header ? unsigned(header->schema_index) : 0u,
                          header ? unsigned(header->type_index) : 0u);
        return type;
    }
    if (!ctx->schema_manager_) {
        zur_log_error("Unable to obtain zur_type_definition_t: both ts_ and schema_manager_ are NULL");
        return nullptr;
    }
    return SchemaManagerTypeDefinition(ctx->schema_manager_, block, header);
}

zur_exporter_schema_manager_t MakeDictionarySchemaLookup(const schema_ctx_t* context)
{
    return LookupRecord(&DictionaryTypeDefinition, context);
}

} // namespace zur::prometheus
