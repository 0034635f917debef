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
#include "prometheus/exporter/zur_prometheus_filter_schema.h"
#include "prometheus/store/zur_source.h"
#include "sets/zur_counter_set_storage.h"

namespace {

// A field that fills its whole capacity need not end in a zero, so the length is capped at the
// capacity; shorter text ends at its first zero.
std::string FieldText(const char* field, size_t capacity)
{
    return std::string(field, strnlen(field, capacity));
}

} // namespace

namespace zur::prometheus {

const std::set<std::string>& Source::dictionaryIndexNames(const zur::data::CounterSetStorage& storage)
{
    // The storage passed by the first caller fixes the names for the whole process; the argument
    // of a later call is not read. Initialisation of a local static is thread-safe, so intake and
    // a request may both get here first.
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
    // Both callbacks capture the address of this object, so it must stay where it was built:
    // make_shared constructs it in place and the map keeps only the pointer. The first callback
    // files a record under the tag and passes on whether it was taken; the second sets the flag
    // that handlePythonEvent tests after the first page.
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
    // Reset in the body so that the reader goes while the members declared after it, readerArea
    // and detected, still exist.
    reader.reset();
}

void Source::storeDictionaryEvent(const std::string& tag, CacheContext::CachedEvent event)
{
    // The record moves to the heap so that both forms share one path; if the store refuses it, it
    // is still owned here and must be freed.
    auto* copy = new CacheContext::CachedEvent(std::move(event));
    if (!storeDictionaryEvent(tag, copy)) DictionaryRecordDeleter()(copy);
}

bool Source::storeDictionaryEvent(const std::string& tag, CacheContext::CachedEvent* pooled)
{
    if (!pooled) return false;
    std::lock_guard<std::mutex> lock(mutex);
    std::map<std::string, DictionaryRecord>* records = nullptr;
    // Only the lookup that may add a tag is guarded. On failure nothing has been taken over yet,
    // so false correctly leaves the record with the caller.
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
        // The old record is released here under the mutex. printPythonDictionary holds the same
        // mutex while it walks the records, so none disappears under it.
        found->second.reset(pooled);
    } else {
        zur_log_debug("Saving python dictionary event source:%s index:%s", name.c_str(),
                      pooled->index.c_str());
        records->emplace(pooled->index, DictionaryRecord(pooled));
    }
    return true;
}

// Every path returns true, so the result does not tell whether the page was a dictionary. The
// verdict on a tag is kept in dictionaryReaders or nonDictionaryTags, and clearData and
// clearAllData leave both alone.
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
    const zur_exporter_schema_manager_t resolver = MakeDictionarySchemaLookup(&context);
    auto known = dictionaryReaders.find(tag);
    if (known != dictionaryReaders.end()) {
        zur_log_debug("tag %s is known python dictionary opaque event: processing it...", tag.c_str());
        // The copied pointer keeps the decoder alive for the whole page. The Source mutex must not
        // be held here, since the record callback locks it.
        const std::shared_ptr<TagDictReaderCtx> reader = known->second;
        reader->reader->ReadPage(page, &resolver);
        return true;
    }
    zur_log_debug("tag %s is unknown python dictionary opaque event: checking it...", tag.c_str());
    // The reader decodes only "dict_" pages: another tag needs no decoder
    // to be found no dictionary.
    std::shared_ptr<TagDictReaderCtx> fresh;
    // A search limited to position 0 is a prefix test: "dict_a" passes, "my_dict_a" does not.
    if (tag.rfind("dict_", 0) == 0) {
        fresh = std::make_shared<TagDictReaderCtx>(*this, tag);
        fresh->reader->ReadPage(page, &resolver);
    }
    // The page that probes a new tag is not read a second time: records handed over during the
    // probe have already been filed through the callback. If the flag is still unset, the decoder
    // is dropped and later pages of this tag stop at the first check.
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
