/*
 * Renders cached blocks in resumable steps. The constructor captures the sources, collects the
 * counter sets that may occur and builds a template from their union. renderNextChunk then walks
 * sources and blocks, and each block is serialized with its type's adjusted set from that
 * template. `sourceIndex_`, `blockPhase_` and `blockPosition_` form a cursor that survives between
 * calls, so a full buffer only pauses the walk.
 */
#include "prometheus/exporter/zur_streamed_counter_set_renderer.h"

#include <stdexcept>

#include "common/zur_timestamp.h"
#include "data/zur_schema_id.h"
#include "data/zur_schema_manager.h"
#include "http/http_error.h"
#include "prometheus/exporter/zur_spilling_streambuf.h"
#include "serializers/zur_prometheus_serializer.h"
#include "sets/zur_counter_set_storage.h"

namespace zur::data {

using zur::prometheus::BlockAccessor;

namespace {

// The set of an event block: parsed from its schema's id text.
std::shared_ptr<CounterSet> EventSetOf(CounterSetStorage& storage,
                                       const zur::prometheus::EventDataBlock& block,
                                       const zur::prometheus::DataSetName& name)
{
    // A missing schema is an error and not a skipped block: the exception leaves the constructor
    // or renderNextChunk, whichever asked for the set.
    if (!block.schema) throw std::runtime_error("EventDataBlock: schema is null");
    const SchemaId id{std::string(block.schema->schema_id_str)};
    return storage.getFieldSet(id, block.typeIndex, block.schema, name);
}

bool HasCounters(const std::shared_ptr<CounterSet>& set)
{
    return set && !set->counters().empty();
}

} // namespace

StreamedCounterSetRenderer::StreamedCounterSetRenderer(const StreamedRenderRequest& request,
                                                       const RenderOptions& options,
                                                       zur::prometheus::DataBlockIndexTracker& tracker,
                                                       CounterSetStorage& storage,
                                                       PrometheusSerializer& serializer,
                                                       SpillingStreambuf& buffer, const Logger& logger,
                                                       MetadataStorage* metadata)
    : request_(request), options_(options), tracker_(tracker), storage_(storage), serializer_(serializer),
      buffer_(buffer), logger_(logger), instantiator_(request.filters)
{
    // Must come first: matchingCounterSets walks `sources_`, and an unknown source should fail
    // before any set is fetched.
    captureDataSources(request_.sourceId);
    // Without filters the sets come from the known schemas, whether or not a block is cached. With
    // filters a type is taken only if at least one cached block passes, so the template holds no
    // counters of types that cannot appear.
    const SetMap sets = request_.filters.empty() ? allCounterSets(request_) : matchingCounterSets(request_);
    const uint32_t type = request_.outputType;
    CounterSetTemplateOptions templateOptions;
    // Prometheus and JSON name each value, so a type may list just its own counters. Other outputs
    // get the whole union for every type, which keeps CSV columns aligned between rows.
    templateOptions.skipEmptyCounters = type == kOutputPrometheus || type == kOutputJson;
    templateOptions.textAndLookupAsLabels = type != kOutputSparseCsv && type != kOutputCsv;
    templateOptions.legacyLabelSemantics = false;
    template_ = std::make_unique<StreamedCounterSetTemplate>(sets, templateOptions, metadata);
}

void StreamedCounterSetRenderer::captureDataSources(const std::string& sourceId)
{
    if (!sourceId.empty()) {
        auto source = tracker_.getSource(sourceId);
        if (!source) throw yrn::http::ErrorNotFound("Unknown source id '" + sourceId + "'");
        sources_.push_back(std::move(source));
    } else {
        sources_ = tracker_.getAllSources();
    }
    // Reached only for a request without a source id, as an unknown id has already thrown above.
    if (sources_.empty()) throw yrn::http::ErrorNoContent("No sources to render");
}

StreamedCounterSetRenderer::SetMap
StreamedCounterSetRenderer::allCounterSets(const StreamedRenderRequest& request)
{
    SetMap sets;
    for (const auto& [key, manager] : tracker_.getSchemaManagers()) {
        if (!manager) continue;
        const SchemaId id(key.schemaId);
        std::shared_ptr<CounterSet> set;
        // Type index 255 marks a key for a counter set; any other value is the index of an event
        // type within its schema.
        if (key.typeIndex == 255) {
            if (!(request.dataSetKinds & kKindCounterSets)) continue;
            const zur_counters_schema_t* schema = manager->getCountersSchema(id);
            if (!schema) continue;
            set = storage_.getCounterSet(id, schema, request.dataSetName);
        } else {
            if (!(request.dataSetKinds & kKindFieldSets)) continue;
            const zur_schema_t* schema = manager->getEventsSchema(id);
            if (!schema) continue;
            set = storage_.getFieldSet(id, key.typeIndex, schema, request.dataSetName);
        }
        // A type left out here gets no bindings in the template, so its adjusted set is null and
        // its blocks are skipped while rendering.
        if (HasCounters(set)) sets[key] = set;
    }
    return sets;
}

StreamedCounterSetRenderer::SetMap
StreamedCounterSetRenderer::matchingCounterSets(const StreamedRenderRequest& request)
{
    const uint64_t start = zur_take_timestamp();
    SetMap sets;
    // Chooses the set of a block when the block passes the request's filter.
    auto offer = [&](const Key& key, const std::shared_ptr<CounterSet>& set, const void* record,
                     uint64_t timestamp) {
        if (!HasCounters(set)) return;
        const DataFilter* filter = instantiator_(*set);
        // No filter for this set counts as a match. A type whose block fails is not ruled out: its
        // next block is offered again.
        if (!filter || filter->match(timestamp, record)) sets[key] = set;
    };
    for (const auto& source : sources_) {
        if (request.dataSetKinds & kKindCounterSets) {
            for (const auto& index : source->getAllCounterDataBlockIndexes()) {
                const auto block = source->getCounterDataBlock(index);
                if (!block) continue;
                const Key key = block->getSchemaTypeKey();
                // One matching block is enough to choose a type, so further blocks of it need no
                // lookup or filter run.
                if (sets.count(key)) continue;
                const BlockAccessor access = block->getData();
                if (!access.data) continue;
                const auto* record = reinterpret_cast<const zur_counters_data_t*>(access.data);
                offer(key,
                      storage_.getCounterSet(SchemaId(block->schemaId), block->countersSchema,
                                             request.dataSetName),
                      record, record->timestamp);
            }
        }
        if (request.dataSetKinds & kKindFieldSets) {
            for (const auto& index : source->getAllEventDataBlockIndexes()) {
                const auto block = source->getEventDataBlock(index);
                if (!block) continue;
                const Key key = block->getSchemaTypeKey();
                if (sets.count(key)) continue;
                auto set = EventSetOf(storage_, *block, request.dataSetName);
                const BlockAccessor access = block->getData();
                if (!access.data) continue;
                // An event's time comes from its block, whereas a counter record carries its own
                // timestamp.
                offer(key, set, access.data, block->timestamp);
            }
        }
    }
    logger_.debug("Matching counter sets for request took %lu usec",
                  static_cast<unsigned long>(zur_take_timestamp() - start));
    return sets;
}

// Tells whether the cursor stands on a block of this source, moving from the counter to the event
// phase when needed. With 2 counter blocks and 1 event block, and the caller advancing after each
// true, the calls return true, true, true, false. The third call drops the counter list and copies
// the event list.
bool StreamedCounterSetRenderer::moreBlocksToRender(const zur::prometheus::Source& source)
{
    // One phase: the list of its kind is copied when empty (not copied yet,
    // or copied empty); false, with the list dropped, once it is used up.
    auto phase = [&](uint16_t kind, auto copy) {
        // A kind that was not requested leaves the list empty, so its phase ends at once. The
        // indexes are copied, so later cache changes do not shift the position.
        if (blockIndexes_.empty() && (request_.dataSetKinds & kind)) {
            blockIndexes_ = copy();
            blockPosition_ = 0;
        }
        if (blockPosition_ < blockIndexes_.size()) return true;
        blockIndexes_.clear();
        blockPosition_ = 0;
        return false;
    };
    if (blockPhase_ == 0) {
        if (phase(kKindCounterSets, [&] { return source.getAllCounterDataBlockIndexes(); })) return true;
        blockPhase_ = 1;
    }
    if (phase(kKindFieldSets, [&] { return source.getAllEventDataBlockIndexes(); })) return true;
    // The next source has to start with its counter blocks again.
    blockPhase_ = 0;
    return false;
}

void StreamedCounterSetRenderer::renderNextChunk()
{
    while (sourceIndex_ < sources_.size()) {
        // Tested before each block and before the cursor moves, so returning here loses nothing
        // and the next call goes on with the same block.
        if (!mayRenderMore(buffer_, logger_)) return;
        const auto& source = sources_[sourceIndex_];
        if (!moreBlocksToRender(*source)) {
            ++sourceIndex_;
            continue;
        }
        // The position moves on before the lookup, so a block that has been evicted is passed over
        // and not tried again. `blockPhase_` is read only after moreBlocksToRender, which may have
        // changed it.
        const auto& index = blockIndexes_[blockPosition_++];
        if (blockPhase_ == 0) {
            if (const auto block = source->getCounterDataBlock(index))
                renderCounterBlock(source->getName(), *block);
        } else {
            if (const auto block = source->getEventDataBlock(index))
                renderEventBlock(source->getName(), *block);
        }
    }
    // The closing output must be written once, even if renderNextChunk is called again after the
    // end.
    if (!done_) {
        serializer_.generateOutput();
        done_ = true;
    }
}

void StreamedCounterSetRenderer::renderCounterBlock(const std::string& sourceName,
                                                    const zur::prometheus::CounterDataBlock& block)
{
    const BlockAccessor access = block.getData();
    if (!access.data) return;
    const auto* record = reinterpret_cast<const zur_counters_data_t*>(access.data);
    const auto set =
        storage_.getCounterSet(SchemaId(block.schemaId), block.countersSchema, request_.dataSetName);
    if (!HasCounters(set)) return;
    // The template caches by key, so `set` shapes the result only for the first block of a type.
    const auto adjusted = template_->adjustedCounterSet(block.getSchemaTypeKey(), *set);
    if (!HasCounters(adjusted)) return;
    if (!request_.filters.empty()) {
        const DataFilter* filter = instantiator_(*adjusted);
        // Needed although the types were already filtered: a type is chosen by one matching block,
        // and its other blocks may still fail.
        if (filter && !filter->match(record->timestamp, record)) return;
    }
    serializer_.serializeCounterSet(sourceName, block.tag(), *adjusted, record, record->timestamp, nullptr);
}

void StreamedCounterSetRenderer::renderEventBlock(const std::string& sourceName,
                                                  const zur::prometheus::EventDataBlock& block)
{
    // Fetched first because it throws on a null schema, which the lines below dereference.
    const auto set = EventSetOf(storage_, block, request_.dataSetName);
    // An index beyond the schema's types gives null instead of a read past the end of the array.
    const zur_type_definition_t* type =
        block.typeIndex < block.schema->num_types ? block.schema->types[block.typeIndex] : nullptr;
    // Log events are left out of the output, whatever the filters say.
    if (zur::prometheus::isLogEventType(block.schema, type)) return;
    if (!HasCounters(set)) return;
    const auto adjusted = template_->adjustedCounterSet(block.getSchemaTypeKey(), *set);
    if (!HasCounters(adjusted)) return;
    const BlockAccessor access = block.getData();
    if (!access.data) return;
    if (!request_.filters.empty()) {
        const DataFilter* filter = instantiator_(*adjusted);
        if (filter && !filter->match(block.timestamp, access.data)) return;
    }
    // The event data is passed under the counter record's pointer type, so the time is given
    // separately from the block and not read through that pointer.
    serializer_.serializeCounterSet(sourceName, block.tag(), *adjusted,
                                    reinterpret_cast<const zur_counters_data_t*>(access.data),
                                    block.timestamp, nullptr);
}

// After the last block the source index equals the number of sources, and the block type, count
// and index are 0, because moreBlocksToRender has dropped its list.
void StreamedCounterSetRenderer::logStatistics() const
{
    logger_.info("StreamedCounterSetRenderer statistics:");
    logger_.info("  Number of sources      : %zu", sources_.size());
    logger_.info("  Current source index   : %zu", sourceIndex_);
    logger_.info("  Current block type     : %d", blockPhase_);
    logger_.info("  Number of source blocks: %zu", blockIndexes_.size());
    logger_.info("  Current block index    : %zu", blockPosition_);
    logger_.info("  Total memory usage         : %.2f KB",
                 static_cast<double>(calculateTotalMemoryUsage()) / 1024);
    logger_.info("  Progress tracking memory   : %.2f KB",
                 static_cast<double>(calculateProgressTrackingMemory()) / 1024);
}

} // namespace zur::data
