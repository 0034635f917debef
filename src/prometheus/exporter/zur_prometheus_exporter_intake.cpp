// Page intake into the per-source caches, the ignore lists and the ageing
// sweep.

#include <atomic>

#include "common/zur_log.h"
#include "common/zur_timestamp.h"
#include "data/zur_schema_manager.h"
#include "prometheus/exporter/zur_prometheus_exporter.h"
#include "prometheus/exporter/zur_prometheus_filter_schema.h"

namespace {

std::string FixedText(const char* bytes, size_t capacity)
{
    return std::string(bytes, strnlen(bytes, capacity));
}

} // namespace

void PrometheusExporter::onDataPage(const zur_data_page_t* page, const zur_type_system_t* typeSystem,
                                    zur::SchemaManager* schemaManager)
{
    if (!cacheEnabled_) return;
    // One page at a time per exporter: the tag sets of a Source, the known
    // type systems and the own schema manager assume a single writer.
    std::lock_guard<std::mutex> intake(intakeMutex_);
    PrometheusFilterSchemaCtx context{typeSystem, schemaManager};
    zur_exporter_schema_manager_t lookup{};
    if (typeSystem || schemaManager) lookup = zur::prometheus::MakeFilterSchemaLookup(&context);
    if (!pageFilter_.ShouldExport(page, (typeSystem || schemaManager) ? &lookup : nullptr)) return;
    const std::string sourceId = FixedText(page->source_id, ZUR_SOURCE_ID_SIZE);
    const std::string tag = FixedText(page->source_tag, ZUR_SOURCE_TAG_SIZE);
    if (ignoredTags_.count(tag)) return;

    if (!ownSchemaManager_) ownSchemaManager_ = std::make_unique<zur::SchemaManager>();
    zur::SchemaManager* chosen = schemaManager ? schemaManager : ownSchemaManager_.get();
    // A type system whose listings could not be made is tried again with
    // its next page.
    if (!schemaManager && typeSystem && !knownTypeSystems_.count(typeSystem) &&
        buildSchemasFromMemory(typeSystem)) {
        // Not owned: a type system given to the exporter outlives it.
        ownSchemaManager_->appendTypeSystem(
            std::shared_ptr<const zur_type_system_t>(typeSystem, [](const zur_type_system_t*) {}));
        knownTypeSystems_.insert(typeSystem);
    }
    auto source = getClient(sourceId);
    source->onDataPage(page, typeSystem, schemaManager,
                       [this, source, chosen](const zur::prometheus::BlockIndex& index,
                                              const std::shared_ptr<zur::data::CounterSet>& indexSet) {
                           tracker_.insert(index, source, indexSet, chosen);
                       });
}

std::shared_ptr<zur::prometheus::Source> PrometheusExporter::getClient(const std::string& sourceId)
{
    std::lock_guard<std::mutex> lock(sourcesMutex_);
    auto& slot = sources_[sourceId];
    if (!slot) {
        slot = std::make_shared<zur::prometheus::Source>(sourceId, counterSetStorage_, *statistics_,
                                                         metricsCacheEviction_, cacheCompression_);
        slot->setCacheChanges(&cacheChanges_);
        sourcesSnapshot_.reset();
        tracker_.insertSource(sourceId, slot);
    }
    return slot;
}

std::shared_ptr<const PrometheusExporter::SourceList> PrometheusExporter::sourcesSnapshot()
{
    std::lock_guard<std::mutex> lock(sourcesMutex_);
    if (!sourcesSnapshot_) {
        auto list = std::make_shared<SourceList>();
        list->reserve(sources_.size());
        for (const auto& entry : sources_)
            list->push_back(entry.second);
        sourcesSnapshot_ = std::move(list);
    }
    return sourcesSnapshot_;
}

std::vector<std::shared_ptr<zur::prometheus::Source>> PrometheusExporter::allSources()
{
    std::lock_guard<std::mutex> lock(sourcesMutex_);
    std::vector<std::shared_ptr<zur::prometheus::Source>> result;
    result.reserve(sources_.size());
    for (const auto& entry : sources_)
        result.push_back(entry.second);
    return result;
}

bool PrometheusExporter::setIgnoreTagsPattern(const char* text)
{
    if (!text) throw std::invalid_argument("ignore tags pattern is null");
    // Runs of ',' count as one separator; a leading or trailing one still
    // yields an empty piece, and so does an empty text.
    std::set<std::string> tags;
    const std::string all(text);
    size_t start = 0;
    while (true) {
        const size_t comma = all.find(',', start);
        tags.insert(all.substr(start, comma == std::string::npos ? std::string::npos : comma - start));
        if (comma == std::string::npos) break;
        start = all.find_first_not_of(',', comma);
        if (start == std::string::npos) {
            tags.insert(std::string());
            break;
        }
    }
    std::lock_guard<std::mutex> intake(intakeMutex_);
    ignoredTags_ = std::move(tags);
    return true;
}

bool PrometheusExporter::setIgnoreCountersPattern(const char* text)
{
    if (!text) throw std::invalid_argument("ignore counters pattern is null");
    std::set<std::string> names;
    const std::string all(text);
    size_t start = 0;
    while (start <= all.size()) {
        size_t comma = all.find(',', start);
        if (comma == std::string::npos) comma = all.size();
        if (comma > start) names.insert(all.substr(start, comma - start));
        start = comma + 1;
    }
    std::lock_guard<std::mutex> lock(counterSetStorage_.cacheMutex);
    counterSetStorage_.ignoreNames = std::move(names);
    return true;
}

void PrometheusExporter::clearOutdatedSourceData()
{
    static std::atomic<uint64_t> lastLogged{0};
    const uint64_t now = zur_take_timestamp();
    uint64_t last = lastLogged.load();
    if (now - last >= 10000000 && lastLogged.compare_exchange_strong(last, now))
        zur_log_debug("prometheus clearing outdated data from source cache.");
    std::lock_guard<std::mutex> lock(sourcesMutex_);
    for (const auto& [id, source] : sources_) {
        source->clearOutdatedData(evictionMap_,
                                  [this, source = source](const zur::prometheus::BlockIndex& index) {
                                      tracker_.remove(index, source);
                                  });
    }
}
