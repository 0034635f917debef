// Dictionary pages of a source: a tag whose events are opaque goes to its
// own decoder, which files the latest record of every index under the tag.
// Intake runs the decoder without the Source mutex; filing a record takes it.

#include <cstring>
#include <new>

#include "common/zur_export.h"
#include "common/zur_log.h"
#include "data/zur_exporter_schema_manager.h"
#include "data/zur_schema_manager.h"
#include "exporters/zur_dictionary_reader.h"
#include "prometheus/store/zur_source.h"
#include "sets/zur_counter_set_storage.h"

// The two lookups a dictionary page's events may be resolved with.
struct schema_ctx_t {
    const zur_type_system_t* type_system;
    zur::SchemaManager* schema_manager;
};

namespace {

std::string FieldText(const char* field, size_t capacity)
{
    return std::string(field, strnlen(field, capacity));
}

const zur_type_definition_t* ResolveType(const void* user_data, const zur_schema_block_t* block,
                                         const zur_event_header_t* header)
{
    const auto* context = static_cast<const schema_ctx_t*>(user_data);
    if (!context || !header) return nullptr;
    if (context->type_system) {
        const zur_type_definition_t* type =
            zur_type_system_exporter_get_type_definition(context->type_system, block, header);
        if (!type)
            zur_log_error("Unable to get type_definition for schema_index:%u type_index:%u",
                          unsigned{header->schema_index}, unsigned{header->type_index});
        return type;
    }
    if (!context->schema_manager) {
        zur_log_error("Unable to obtain zur_type_definition_t: both ts_ and schema_manager_ are NULL");
        return nullptr;
    }
    if (!block || block->num_schema_ids > ZUR_SCHEMA_BLOCK_MAX_IDS ||
        block->block_size < ZUR_SCHEMA_BLOCK_SIZE || header->schema_index >= block->num_schema_ids)
        return nullptr;
    const zur_schema_t* schema = context->schema_manager->getEventsSchema(
        zur::data::SchemaId(block->schema_ids[header->schema_index]));
    if (!schema || header->type_index >= schema->num_types) return nullptr;
    return schema->types[header->type_index];
}

zur_exporter_schema_manager_t Resolver(const schema_ctx_t* context)
{
    zur_exporter_schema_manager_t handle{};
    handle.get_type_definition = ResolveType;
    handle.user_data = context;
    return handle;
}

} // namespace

ZUR_EXTERN_C ZUR_EXPORT zur_exporter_schema_manager_t zur_prometheus_dict_source_esm_for_test(
    schema_ctx_t* context, const zur_type_system_t* type_system, zur::SchemaManager* schema_manager)
{
    context->type_system = type_system;
    context->schema_manager = schema_manager;
    return Resolver(context);
}

namespace zur::prometheus {

const std::set<std::string>& Source::dictionaryIndexNames(const zur::data::CounterSetStorage& storage)
{
    static const std::set<std::string> names = storage.getPythonDictionaryIndexes();
    return names;
}

void Source::DictionaryRecordDeleter::operator()(CacheContext::CachedEvent* event) const
{
    if (!event) return;
    if (event->pool)
        CacheContext::CachedEvent::Deleter()(event);
    else
        delete event;
}

Source::TagDictReaderCtx::TagDictReaderCtx(Source& owner, std::string tag_text)
    : tag(std::move(tag_text)), source(&owner)
{
    auto* context = new CacheContext(
        dictionaryIndexNames(*owner.storage),
        [this](CacheContext::CachedEvent* event) {
            event->log();
            return source->storeDictionaryEvent(tag, event);
        },
        [this] { detected = true; });
    reader = std::make_unique<DataDictionaryReader>(readerArea, context);
    if (!reader->IsReady()) zur_log_error("Error creation of DataDictionaryReader");
}

Source::TagDictReaderCtx::~TagDictReaderCtx()
{
    data_dict_reader_user_destroy(static_cast<data_dict_reader_user_t*>(user));
    reader.reset();
}

void Source::storeDictionaryEvent(const std::string& tag, CacheContext::CachedEvent event)
{
    auto* copy = new CacheContext::CachedEvent(std::move(event));
    if (!storeDictionaryEvent(tag, copy)) DictionaryRecordDeleter()(copy);
}

bool Source::storeDictionaryEvent(const std::string& tag, CacheContext::CachedEvent* pooled)
{
    if (!pooled) return false;
    std::lock_guard<std::mutex> lock(mutex);
    std::map<std::string, DictionaryRecord>* records = nullptr;
    try {
        records = &dictionaryEvents[tag];
    } catch (const std::bad_alloc&) {
        zur_log_error("failed to add tag %s to last data object map", tag.c_str());
        return false;
    }
    auto found = records->find(pooled->index);
    if (found != records->end()) {
        zur_log_debug("Updating python dictionary event source:%s index:%s", name.c_str(),
                      pooled->index.c_str());
        found->second.reset(pooled);
    } else {
        zur_log_debug("Saving python dictionary event source:%s index:%s", name.c_str(),
                      pooled->index.c_str());
        records->emplace(pooled->index, DictionaryRecord(pooled));
    }
    return true;
}

bool Source::handlePythonEvent(const zur_data_page_t* page, const zur_type_system_t* typeSystem,
                               zur::SchemaManager* schemaManager)
{
    const std::string tag = FieldText(page->source_tag, ZUR_SOURCE_TAG_SIZE);
    const std::string sourceId = FieldText(page->source_id, ZUR_SOURCE_ID_SIZE);
    zur_log_debug("handlePythonEvent: data_page:%p source_id:%s tag:%s", static_cast<const void*>(page),
                  sourceId.c_str(), tag.c_str());
    if (nonDictionaryTags.count(tag)) {
        zur_log_debug("tag %s is opaque event but not related to python dictionary: skipping it",
                      tag.c_str());
        return true;
    }
    const schema_ctx_t context{typeSystem, schemaManager};
    const zur_exporter_schema_manager_t resolver = Resolver(&context);
    auto known = dictionaryReaders.find(tag);
    if (known != dictionaryReaders.end()) {
        zur_log_debug("tag %s is known python dictionary opaque event: processing it...", tag.c_str());
        const std::shared_ptr<TagDictReaderCtx> reader = known->second;
        reader->reader->ReadPage(page, &resolver);
        return true;
    }
    zur_log_debug("tag %s is unknown python dictionary opaque event: checking it...", tag.c_str());
    // The reader decodes only "dict_" pages: another tag needs no decoder
    // to be found no dictionary.
    std::shared_ptr<TagDictReaderCtx> fresh;
    if (tag.rfind("dict_", 0) == 0) {
        fresh = std::make_shared<TagDictReaderCtx>(*this, tag);
        fresh->reader->ReadPage(page, &resolver);
    }
    if (fresh && fresh->detected) {
        zur_log_debug(
            "tag %s was detected as python dictionary opaque event: storing it as known opaque event",
            tag.c_str());
        dictionaryReaders.emplace(tag, std::move(fresh));
    } else {
        zur_log_debug("tag %s was not detected as python dictionary opaque event: storing it as known "
                      "non-python opaque "
                      "event",
                      tag.c_str());
        nonDictionaryTags.insert(tag);
    }
    return true;
}

} // namespace zur::prometheus
