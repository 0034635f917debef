// Field sets against event schemas: flattening, selection, aliases and the
// per-schema caches.

#include <stdio.h>
#include <string.h>

#include "common/zur_log.h"
#include "common/zur_name_filter.h"
#include "data/zur_schema_id.h"
#include "data/zur_schema_manager.h"
#include "sets/zur_field_set.h"

namespace zur {

namespace {

constexpr int kMaxSchemaIndex = ZUR_SCHEMA_BLOCK_MAX_IDS - 1;

std::string JoinName(const std::string& prefix, const char* name)
{
    return prefix.empty() ? std::string(name) : prefix + "." + name;
}

uint32_t FieldTypeId(const zur_type_field_definition_t* field)
{
    return field->type_definition ? field->type_definition->builtin_type : 0;
}

bool StartsWith(const std::string& text, const char* prefix)
{
    return text.compare(0, strlen(prefix), prefix) == 0;
}

} // namespace

bool FieldSet::initializeFromFile(const zur_schema_t* schema, const char* path)
{
    if (path && !LoadFromFile(path)) return false;
    if (schema) updateWithNewSchema(schema);
    return true;
}

bool FieldSet::initializeFromFile(const zur_type_system_t* types, const char* path)
{
    if (path && !LoadFromFile(path)) return false;
    if (types) updateWithNewSchemas(types, false);
    return true;
}

void FieldSet::initializeFromLines(const zur_schema_t* schema, const std::vector<std::string>& lines)
{
    loadFromLines(lines);
    UpdateTypesOfInterest();
    if (schema) updateWithNewSchema(schema);
}

void FieldSet::initializeFromLines(const zur_type_system_t* types, const std::vector<std::string>& lines)
{
    loadFromLines(lines);
    UpdateTypesOfInterest();
    if (types) updateWithNewSchemas(types, false);
}

void FieldSet::GetAllTypeNames(const zur_type_definition_t* type, std::set<std::string>& nested)
{
    field_set_->fields.clear();
    field_set_->num_included = 0;
    field_set_->fields.reserve(type->num_fields);
    type_size_ = type->size;
    ProcessEventType(type, std::string(), 0, nested);
    for (field_t& field : field_set_->fields)
        field.skip = false;
    field_set_->num_included = field_set_->fields.size();
}

void FieldSet::ProcessEventType(const zur_type_definition_t* type, const std::string& prefix,
                                unsigned long baseOffset, std::set<std::string>& nested)
{
    for (uint16_t i = 0; i < type->num_fields; ++i) {
        const zur_type_field_definition_t* field = type->fields[i];
        if (!field) continue;
        if (field->type_definition && field->type_definition->builtin_type == 0 && field->type_name)
            nested.insert(field->type_name);
        ProcessEventField(field, prefix, baseOffset, nested);
    }
}

void FieldSet::ProcessEventField(const zur_type_field_definition_t* field, const std::string& prefix,
                                 unsigned long baseOffset, std::set<std::string>& nested)
{
    if (field->array_length == 1) {
        ProcessEventFieldScalar(field, prefix, baseOffset, nested);
        return;
    }
    const std::string name = JoinName(prefix, field->field_name);
    const uint32_t type_id = FieldTypeId(field);
    if (type_id == ZUR_BUILTIN_CHAR || type_id == ZUR_BUILTIN_UNSIGNED_CHAR)
        AppendField(field, name, baseOffset);
    else
        ProcessEventFieldArray(field, name, baseOffset, nested);
}

void FieldSet::ProcessEventFieldScalar(const zur_type_field_definition_t* field, const std::string& prefix,
                                       unsigned long baseOffset, std::set<std::string>& nested)
{
    const std::string name = JoinName(prefix, field->field_name);
    if (FieldTypeId(field) != 0 || !field->type_definition)
        AppendField(field, name, baseOffset);
    else
        ProcessEventType(field->type_definition, name, baseOffset + field->offset, nested);
}

void FieldSet::ProcessEventFieldArray(const zur_type_field_definition_t* field, const std::string& name,
                                      unsigned long baseOffset, std::set<std::string>& nested)
{
    const zur_type_definition_t* element = field->type_definition;
    for (uint16_t i = 0; i < field->array_length; ++i) {
        const std::string element_name = name + "." + std::to_string(i);
        if (element && element->builtin_type == 0 && element->num_fields > 0)
            ProcessEventType(element, element_name, baseOffset + field->offset + i * field->type_size,
                             nested);
        else
            AppendField(field, element_name, baseOffset + i * field->type_size);
    }
}

void FieldSet::AppendField(const zur_type_field_definition_t* field, const std::string& name,
                           unsigned long baseOffset)
{
    field_t f;
    f.name_len = name.size();
    f.name = name;
    f.description = field->description ? field->description : "";
    f.array_length = field->array_length;
    f.field_type = FieldTypeId(field);
    f.offset = baseOffset + field->offset;
    f.counting_mode = static_cast<uint32_t>(field->counting_mode);
    field_set_->fields.push_back(std::move(f));
}

void FieldSet::Filter(field_set_t* set, const std::vector<std::string>& tokens, bool startUnselected)
{
    set->num_included = 0;
    if (tokens.empty()) {
        for (size_t i = 0; i < set->fields.size(); ++i) {
            set->fields[i].skip = false;
            set->fields[i].index = i + 1;
        }
        set->num_included = set->fields.size();
        return;
    }
    if (startUnselected)
        for (field_t& field : set->fields)
            field.skip = true;

    // Split once; every field is tested against every token.
    struct Parts {
        char incl[common::NameFilter::kMaxTokens][common::NameFilter::kTokenSize];
        char excl[common::NameFilter::kMaxTokens][common::NameFilter::kTokenSize];
        uint64_t num_incl = 0, num_excl = 0;
    };
    std::vector<Parts> parts(tokens.size());
    for (size_t t = 0; t < tokens.size(); ++t)
        zur_filter_get_incl_excl_tokens(tokens[t].c_str(), parts[t].incl, &parts[t].num_incl, parts[t].excl,
                                        &parts[t].num_excl);

    for (field_t& field : set->fields) {
        for (const Parts& p : parts) {
            if (p.num_incl == 0 && p.num_excl > 0) {
                bool all = true;
                for (uint64_t e = 0; e < p.num_excl && all; ++e)
                    all = zur_filter_match_single_token(field.name.c_str(), p.excl[e]);
                if (all) {
                    if (!field.skip && set->num_included > 0) --set->num_included;
                    field.skip = true;
                    break;
                }
            }
            if (zur_filter_have_match(p.incl, p.num_incl, p.excl, p.num_excl, field.name.c_str()) &&
                field.skip) {
                field.skip = false;
                ++set->num_included;
                field.index = set->num_included;
            }
        }
    }
}

void FieldSet::FillAliases(field_set_t* set, const std::string& typeName)
{
    auto entry = meta_fields_aliases_by_type_.find(typeName);
    if (entry == meta_fields_aliases_by_type_.end()) return;
    for (size_t p = 0; p < set->fields.size(); ++p) {
        auto alias = entry->second.find(set->fields[p].name);
        if (alias != entry->second.end())
            field_alias_index_by_type_[typeName][alias->second] = static_cast<int32_t>(p);
    }
    for (const auto& [id, name] : meta_field_names_) {
        auto alias = entry->second.find(name);
        if (alias != entry->second.end()) meta_alias_index_by_type_[typeName][alias->second] = id;
    }
}

int FieldSet::ReserveSlots(size_t count, const char* operation)
{
    if (count > kMaxCachedSchemas) {
        zur_log_error("[%s] cannot cache %zu schemas at once (at most %zu)", operation, count,
                      kMaxCachedSchemas);
        return -1;
    }
    if (fields_cache_.size() + count > kMaxCachedSchemas) {
        if (!cache_reset_logged_) {
            zur_log_warning("[%s] schema cache of field set '%s' is full (%zu schemas); emptying it",
                            operation, name_.c_str(), fields_cache_.size());
            cache_reset_logged_ = true;
        }
        clearSchemaCache();
    }
    const int first = static_cast<int>(fields_cache_.size());
    return first;
}

void FieldSet::ProcessSchema(const zur_schema_t* schema, int index, const char* operation, int schemaPosition,
                             bool markKorvexSmi)
{
    fields_cache_.emplace_back();
    type_names_cache_.emplace_back();
    type_sizes_cache_.emplace_back();
    num_included_cache_.emplace_back();
    schema_ids_[schema->schema_id_str] = index;
    const size_t num_types = schema->num_types;
    fields_cache_[index].resize(num_types);
    type_names_cache_[index].resize(num_types);
    type_sizes_cache_[index].resize(num_types);
    num_included_cache_[index].resize(num_types);

    for (size_t t = 0; t < num_types; ++t) {
        const zur_type_definition_t* type = schema->types[t];
        if (!type) {
            if (schemaPosition == -2)
                zur_log_error("Type definition %u not found for schema %s", static_cast<unsigned>(t),
                              schema->schema_id_str);
            else if (schemaPosition >= 0)
                zur_log_error("Type definition %u:%u not found", static_cast<unsigned>(schemaPosition),
                              static_cast<unsigned>(t));
            else
                zur_log_error("Type definition %u not found", static_cast<unsigned>(t));
            continue;
        }
        const std::string name = type->name ? type->name : "";
        std::set<std::string> nested;
        GetAllTypeNames(type, nested);
        if (zur_log_enabled(ZUR_LOG_LEVEL_DEBUG)) {
            zur_log_debug("types for td=%s", name.c_str());
            for (const std::string& inner : nested)
                zur_log_debug("%s contains %s", name.c_str(), inner.c_str());
        }
        const bool quiet = name == "power";
        if (isTypeOfInterest(name, nested)) {
            if (!quiet) zur_log_debug("type [%s] is type of interest", name.c_str());
            std::vector<std::string> tokens;
            if (auto own = tokens_by_type_.find(name); own != tokens_by_type_.end()) tokens = own->second;
            if (auto fallback = tokens_by_type_.find("default"); fallback != tokens_by_type_.end())
                tokens.insert(tokens.end(), fallback->second.begin(), fallback->second.end());
            FillAliases(field_set_.get(), name);
            Filter(field_set_.get(), tokens, true);
            if (markKorvexSmi && StartsWith(name, "korvex_smi_event")) {
                zur_log_debug("[%s] Fields with empty strings will be skipped", operation);
                field_set_->skip_empty_strings = true;
            }
        } else {
            if (!quiet) zur_log_debug("type [%s] is not type of interest", name.c_str());
            field_set_->num_included = 0;
            for (field_t& field : field_set_->fields)
                field.skip = true;
        }
        type_names_cache_[index][t] = name;
        type_sizes_cache_[index][t] = type_size_;
        num_included_cache_[index][t] = field_set_->num_included;
        fields_cache_[index][t] = field_set_->fields;
    }
}

void FieldSet::updateWithNewSchema(const zur_schema_t* schema)
{
    if (!schema) return;
    if (schema_ids_.count(std::string_view(schema->schema_id_str))) return;
    const int index = ReserveSlots(1, "updateWithNewSchema");
    if (index < 0) return;
    zur_log_debug("[%s] new_schm_id = %d, adding schema = %s", "updateWithNewSchema", index,
                  schema->schema_id_str);
    ProcessSchema(schema, index, "updateWithNewSchema", -1, false);
}

void FieldSet::updateWithNewSchemas(const zur_type_system_t* types, bool force)
{
    static const char* const kOperation = "updateWithNewSchemas";
    if (!types) return;
    std::vector<unsigned> positions;
    for (unsigned i = 0; i < types->num_schemas; ++i) {
        const zur_schema_t* schema = types->schemas[i + 1];
        if (!schema) continue;
        if (!force && schema_ids_.count(std::string_view(schema->schema_id_str))) continue;
        zur_log_debug("[%s] need to add schema '%s'", kOperation, schema->schema_id_str);
        positions.push_back(i);
    }
    if (positions.empty()) return;
    zur_log_debug("[%s] updating fset with %zu new schemas", kOperation, positions.size());
    int index = ReserveSlots(positions.size(), kOperation);
    if (index < 0) return;
    for (unsigned position : positions) {
        ProcessSchema(types->schemas[position + 1], index, kOperation, static_cast<int>(position), true);
        ++index;
    }
}

void FieldSet::updateWithNewSchemas_yrn(zur::SchemaManager* manager)
{
    static const char* const kOperation = "updateWithNewSchemas_yrn";
    if (!manager || !last_schema_block_) {
        zur_log_error("[%s] no %s", kOperation, manager ? "schema block saved" : "schema manager");
        return;
    }
    const unsigned count = last_schema_block_->num_schema_ids < ZUR_SCHEMA_BLOCK_MAX_IDS
                               ? last_schema_block_->num_schema_ids
                               : ZUR_SCHEMA_BLOCK_MAX_IDS;
    std::vector<std::string> texts;
    for (unsigned i = 0; i < count; ++i) {
        char text[ZUR_SCHEMA_ID_STRING_SIZE];
        zur_schema_id_to_schema_string(last_schema_block_->schema_ids[i], text);
        if (schema_ids_.count(std::string_view(text))) continue;
        zur_log_debug("[%s] need to add schema '%s'", kOperation, text);
        texts.emplace_back(text);
    }
    if (texts.empty()) return;
    zur_log_debug("[%s] updating fset with %zu new schemas", kOperation, texts.size());
    int index = ReserveSlots(texts.size(), kOperation);
    if (index < 0) return;
    for (const std::string& text : texts) {
        const zur_schema_t* schema = manager->getEventsSchema(data::SchemaId(text));
        if (!schema) continue; // asked again by the next call
        ProcessSchema(schema, index, kOperation, -2, true);
        ++index;
    }
}

void FieldSet::clearSchemaCache()
{
    schema_ids_.clear();
    fields_cache_.clear();
    type_names_cache_.clear();
    type_sizes_cache_.clear();
    num_included_cache_.clear();
}

int FieldSet::LookupId(std::string_view id_text) const
{
    auto it = schema_ids_.find(id_text);
    return it == schema_ids_.end() ? -1 : it->second;
}

int FieldSet::GetSchemaId(const zur_schema_t* schema) const
{
    return schema ? LookupId(schema->schema_id_str) : -1;
}

int FieldSet::GetSchemaId(const char (&id)[33]) const
{
    return LookupId(std::string_view(id, strnlen(id, 32)));
}

int FieldSet::GetSchemaId(const zur_event_header_t* header, const zur_schema_block_t* block) const
{
    static const char* const kOperation = "GetSchemaId";
    if (!header || !block) return -1;
    const int schema_index = header->schema_index;
    if (schema_index > kMaxSchemaIndex) {
        zur_log_error("[%s] data block schema_index is corrupted = %d, should be less that %d", kOperation,
                      schema_index, kMaxSchemaIndex + 1);
        return -1;
    }
    char text[ZUR_SCHEMA_ID_STRING_SIZE];
    zur_schema_id_to_schema_string(block->schema_ids[schema_index], text);
    const int index = LookupId(std::string_view(text, 32));
    if (index >= 0) return index;
    zur_log_error("[%s] cannot find schema idx! schema_id = %s, event_block_header->schema_index = %d",
                  kOperation, text, schema_index);
    if (zur_log_enabled(ZUR_LOG_LEVEL_DEBUG))
        for (const auto& [id, cached] : schema_ids_)
            zur_log_debug("[%s] schema_id ='%s', cache id = %d", kOperation, id.c_str(), cached);
    return -1;
}

int FieldSet::GetSchemaId(const zur_event_header_t* header) const
{
    return GetSchemaId(header, last_schema_block_);
}

unsigned long FieldSet::GetTypeSize(const zur_event_header_t* header)
{
    return static_cast<const FieldSet*>(this)->GetTypeSize(header, last_schema_block_);
}

unsigned long FieldSet::GetTypeSize(const zur_event_header_t* header, const zur_schema_block_t* block) const
{
    const int index = GetSchemaId(header, block);
    if (index < 0 || static_cast<size_t>(index) >= type_sizes_cache_.size()) return 0;
    const auto& sizes = type_sizes_cache_[index];
    return header->type_index < sizes.size() ? sizes[header->type_index] : 0;
}

std::vector<field_t> FieldSet::getFields(const zur_schema_t* schema, unsigned char typeIndex) const
{
    const int index = GetSchemaId(schema);
    if (index < 0 || index >= static_cast<int>(kMaxCachedSchemas) ||
        static_cast<size_t>(index) >= fields_cache_.size())
        return {};
    zur_log_debug("FieldSet::getFields: schema_id = %d type_id=%d", index, typeIndex);
    const auto& types = fields_cache_[index];
    return typeIndex < types.size() ? types[typeIndex] : std::vector<field_t>{};
}

std::vector<field_t> FieldSet::getFields(const zur_event_header_t* header,
                                         const zur_schema_block_t* block) const
{
    const int index = GetSchemaId(header, block);
    if (index < 0 || static_cast<size_t>(index) >= fields_cache_.size()) return {};
    zur_log_debug("FieldSet::getFields: schema_id = %d type_id=%d", index, header->type_index);
    const auto& types = fields_cache_[index];
    return header->type_index < types.size() ? types[header->type_index] : std::vector<field_t>{};
}

unsigned long FieldSet::PrepareAccess(unsigned char cacheIndex, unsigned short typeIndex)
{
    if (cacheIndex >= num_included_cache_.size() || typeIndex >= num_included_cache_[cacheIndex].size()) {
        field_set_->num_included = 0;
        return 0;
    }
    field_set_->num_included = num_included_cache_[cacheIndex][typeIndex];
    if (field_set_->num_included == 0) return 0;
    // Assignment reuses the working list's capacity: no allocation once warm.
    field_set_->fields = fields_cache_[cacheIndex][typeIndex];
    type_size_ = type_sizes_cache_[cacheIndex][typeIndex];
    return type_size_;
}

void FieldSet::PrintFieldSet(const field_set_t* set)
{
    printf("\n\n[PRINT FIELD SET]:\n");
    if (!set) return;
    printf("num_included = %zu\n", static_cast<size_t>(set->num_included));
    for (const field_t& field : set->fields) {
        printf("field:\n");
        printf("      name         = %s\n", field.name.c_str());
        printf("      skip         = %d\n", field.skip ? 1 : 0);
        printf("      name_len     = %zu\n", static_cast<size_t>(field.name_len));
        printf("      data_str_len = %zu\n", static_cast<size_t>(field.data_str_len));
        printf("      offset       = %zu\n", static_cast<size_t>(field.offset));
        const char* type_name = zur_builtin_type_name(field.field_type);
        printf("      field_type   = %s\n", type_name ? type_name : "(null)");
    }
    printf("\n");
    fflush(stdout);
}

void FieldSet::PrintFieldSet() const
{
    printf("\n\n[PRINT FIELD SET]:\n");
    if (!field_set_) {
        printf("\n\nNULL\n");
        fflush(stdout);
        return;
    }
    PrintFieldSet(field_set_.get());
}

} // namespace zur
