/*
 * Turns the blocks found under each join value into joined rows for the serializer, in steps that
 * pause when the output buffer has no room. Construction loads the extended set, checks the
 * mandatory types, builds the row template and fixes the list of join values. A step takes a join
 * value, groups its blocks by type and counts through the combinations, passing each through the
 * row template to the fragments renderer. The position is kept in members, so the next step
 * resumes at the combination where the last one stopped.
 */
#include "prometheus/exporter/zur_streamed_extended_counter_set_renderer.h"

#include "common/zur_env.h"
#include "data/zur_schema_id.h"
#include "http/http_error.h"
#include "metadata/zur_metadata_label_counters.h"
#include "metadata/zur_metadata_labels.h"
#include "prometheus/exporter/zur_spilling_streambuf.h"
#include "prometheus/store/zur_source.h"
#include "serializers/zur_prometheus_serializer.h"
#include "sets/zur_counter_set_storage.h"

namespace zur::data {

using zur::prometheus::DataSetName;

namespace {

// Estimates the bytes of a string's text as its capacity, but at least 15, so an empty string
// still counts 15. Callers add the size of the string object where no enclosing object has counted
// it.
std::size_t TextMemory(const std::string& text)
{
    return text.capacity() > 15 ? text.capacity() : 15;
}

// Every combination of one entry per group, the first group varying
// slowest.
void Product(const std::vector<const std::vector<zur::prometheus::BlockIndex>*>& groups, std::size_t depth,
             std::vector<zur::prometheus::BlockIndex>& current,
             std::vector<std::vector<zur::prometheus::BlockIndex>>& out)
{
    // A row is complete when it has one entry per group: {a, b} and {x, y} give ax, ay, bx, by.
    // With no groups this holds at depth 0 and yields one empty combination, while a single empty
    // group yields none at all.
    if (depth == groups.size()) {
        out.push_back(current);
        return;
    }
    for (const auto& index : *groups[depth]) {
        current.push_back(index);
        Product(groups, depth + 1, current, out);
        current.pop_back();
    }
}

} // namespace

// Join fields and mandatory types are copied from the tracker. fragmentsRenderer_ is built from
// the member mandatoryTypes_, which must therefore stay declared before it in the class, since
// members are initialised in declaration order.
StreamedExtendedCounterSetRenderer::StreamedExtendedCounterSetRenderer(
    const StreamedRenderRequest& request, const RenderOptions& options,
    zur::prometheus::DataBlockIndexTracker& tracker, CounterSetStorage& storage,
    PrometheusSerializer& serializer, SpillingStreambuf& buffer, const Logger& logger,
    MetadataStorage* metadata)
    : request_(request), options_(options), tracker_(tracker), storage_(storage), serializer_(serializer),
      buffer_(buffer), logger_(logger), instantiator_(request.filters), joinFields_(tracker.joinFields),
      mandatoryTypes_(tracker.mandatoryTypes), fragmentsRenderer_(mandatoryTypes_)
{
    options_.useLabels = request_.useLabels;
    extendedSet_ = storage_.getExtendedCounterSet(request_.dataSetName);
    if (!extendedSet_)
        throw yrn::http::ErrorNotFound("failed to get extended counter set " + request_.dataSetName.str());
    typeNames_ = extendedCounterSetTypeNames(*extendedSet_, joinFields_);
    // Collects every absent type before throwing, so one error names them all: with b and c absent
    // the text holds "b, c".
    std::string missing;
    for (const std::string& type : mandatoryTypes_)
        if (!typeNames_.count(type)) missing += (missing.empty() ? "" : ", ") + type;
    if (!missing.empty())
        throw yrn::http::ErrorBadRequest("Missing mandatory types " + missing +
                                         " in the requested counter set " + request_.dataSetName.str());
    CounterSetTemplateOptions templateOptions;
    // For the other output types the template options keep their defaults and the environment
    // variable is not read.
    if (request_.outputType == kOutputPrometheus) {
        templateOptions.skipEmptyCounters = options_.addStringCountersAsLabels;
        templateOptions.textAndLookupAsLabels = options_.addStringCountersAsLabels;
        templateOptions.legacyLabelSemantics = zur_getenv_bool("PROMETHEUS_LEGACY_LABEL_SEMANTICS", false);
    }
    extendedTemplate_ =
        std::make_unique<ExtendedCounterSetTemplate>(*extendedSet_, joinFields_, templateOptions);
    if (metadata && request_.useLabels)
        extendedTemplate_->appendMetadataLabelCounters(
            makeMetadataLabelCounters(*metadata, typeNames_, true));
    // The iterator points into the renderer's own set, which must not be reassigned afterwards. A
    // join value the tracker gains later is not rendered, whereas the blocks of a value are looked
    // up only when its turn comes.
    joinValues_ = tracker_.getAllJoinIndexValues();
    currentJoinValue_ = joinValues_.begin();
}

// Collecting into a set keeps a block reached through both the value and a secondary value from
// being rendered twice. Secondary values are followed one level deep only.
std::vector<std::vector<zur::prometheus::BlockIndex>>
StreamedExtendedCounterSetRenderer::groupBlocksByType(const zur::data::index::Value& value)
{
    std::set<BlockIndex> blocks = tracker_.getDataBlockIndexesForJoinIndex(value);
    for (const auto& secondary : tracker_.getSecondaryIndexesForPrimaryIndex(value)) {
        const auto more = tracker_.getDataBlockIndexesForJoinIndex(secondary);
        blocks.insert(more.begin(), more.end());
    }
    std::map<std::string, std::vector<BlockIndex>> byType;
    for (const BlockIndex& index : blocks) {
        const std::string type = tracker_.getTypeName(index);
        // Blocks of types that the set and the join fields do not mention would multiply the
        // combinations without adding a column. Lists are created only on the push below, so no
        // group is ever empty.
        if (type.empty() || !typeNames_.count(type)) continue;
        byType[type].push_back(index);
    }
    std::vector<std::vector<BlockIndex>> groups;
    groups.reserve(byType.size());
    for (auto& entry : byType)
        groups.push_back(std::move(entry.second));
    return groups;
}

std::vector<StreamedExtendedCounterSetRenderer::Combination>
StreamedExtendedCounterSetRenderer::getBlockIndexCombinations(const zur::data::index::Value& value)
{
    const auto groups = groupBlocksByType(value);
    std::vector<Combination> result;
    // Without this return, Product would give one empty combination for a value that has no
    // blocks.
    if (groups.empty()) return result;
    std::vector<const std::vector<BlockIndex>*> pointers;
    for (const auto& group : groups)
        pointers.push_back(&group);
    Combination current;
    current.reserve(groups.size());
    Product(pointers, 0, current, result);
    return result;
}

// Loads the block and the default set of each index, joins them into one row and serializes it
// with the request's filters. An index whose source, block or set is missing is left out and the
// row goes on with the rest; false comes back when nothing remains or the template gives no joined
// set.
bool StreamedExtendedCounterSetRenderer::renderCombination(const Combination& indexes,
                                                           ExtendedCounterSetTemplate& rowTemplate)
{
    if (indexes.empty()) return false;
    static const DataSetName kDefault("default");
    // The vector is a member so that its capacity is reused from row to row. Its fragments stay
    // alive until the next combination clears them.
    fragments_.clear();
    // Reserved whole: the pointers taken below must stay valid.
    fragments_.reserve(indexes.size());
    for (const BlockIndex& index : indexes) {
        const auto sources = tracker_.getSourcesForDataBlockIndex(index);
        if (sources.empty()) continue;
        const auto& source = *sources.begin();
        // Type index 255 selects the counter block path; every other index is read as an event
        // block, whose set also depends on the type index and schema.
        if (index.typeIndex() == 255) {
            const auto block = source->getCounterDataBlock(index);
            if (!block) continue;
            auto set = storage_.getCounterSet(SchemaId(block->schemaId), block->countersSchema, kDefault);
            if (!set) continue;
            fragments_.push_back({block->timestamp, block, std::move(set)});
        } else {
            const auto block = source->getEventDataBlock(index);
            if (!block || !block->schema) continue;
            const SchemaId id{std::string(block->schema->schema_id_str)};
            auto set = storage_.getFieldSet(id, block->typeIndex, block->schema, kDefault);
            if (!set) continue;
            fragments_.push_back({block->timestamp, block, std::move(set)});
        }
    }
    if (fragments_.empty()) return false;
    std::vector<const DataFragment*> row;
    row.reserve(fragments_.size());
    for (const DataFragment& fragment : fragments_)
        row.push_back(&fragment);
    const auto joined = rowTemplate.joinedCounterSet(row);
    if (!joined) return false;
    return fragmentsRenderer_.serializeCounterSet(row, *joined, instantiator_, &serializer_);
}

// Each pass either takes the next join value or renders one combination, and the room check comes
// before both, so a long run of values without blocks also stops when the buffer fills.
void StreamedExtendedCounterSetRenderer::renderNextChunk()
{
    for (;;) {
        // Completion is tested before the room check, so finishing does not wait for a free chunk.
        // Both conditions are needed: the iterator already stands at the end while the last
        // value's combinations are still being walked.
        if (currentJoinValue_ == joinValues_.end() && combinationPosition_ >= combinationCount_) break;
        if (!mayRenderMore(buffer_, logger_)) return;
        if (combinationPosition_ >= combinationCount_) {
            groups_ = groupBlocksByType(*currentJoinValue_);
            ++currentJoinValue_;
            // Multiplies the group sizes: 2 and 3 blocks give 1, 2, then 6. The product sticks at
            // SIZE_MAX instead of wrapping, as a wrapped count could be small or zero and drop
            // rows. A value without groups counts 0, so the next pass moves on to the following
            // value.
            combinationCount_ = groups_.empty() ? 0 : 1;
            for (const auto& group : groups_)
                combinationCount_ = group.size() != 0 && combinationCount_ > SIZE_MAX / group.size()
                                        ? SIZE_MAX
                                        : combinationCount_ * group.size();
            odometer_.assign(groups_.size(), 0);
            combinationPosition_ = 0;
            continue;
        }
        // The row is read from the odometer before it is advanced, so the first one uses position
        // 0 of every group.
        current_.clear();
        for (std::size_t i = 0; i < groups_.size(); ++i)
            current_.push_back(groups_[i][odometer_[i]]);
        // Advances the last group and carries to the left on wrap: with sizes 2 and 3, (0,2)
        // becomes (1,0). After (1,2) all positions return to 0, so the end is known only from the
        // combination count.
        for (std::size_t i = groups_.size(); i-- > 0;) {
            if (++odometer_[i] < groups_[i].size()) break;
            odometer_[i] = 0;
        }
        // Counted before rendering, so a combination that throws is not repeated by a later call.
        // One that produces no row counts as well.
        ++combinationPosition_;
        renderCombination(current_, *extendedTemplate_);
    }
    // Later calls reach this point again; the flag keeps the closing output from being generated
    // twice.
    if (!done_) {
        serializer_.generateOutput();
        done_ = true;
    }
}

// Grows with the blocks of the current join value, not with its combinations, because those are
// never stored. It is an estimate: the overhead of set nodes is not counted.
std::size_t StreamedExtendedCounterSetRenderer::calculateProgressTrackingMemory() const
{
    std::size_t bytes = 0;
    for (const auto& value : joinValues_)
        bytes += sizeof(value) + TextMemory(value.text);
    for (const auto& group : groups_)
        for (const auto& index : group)
            bytes += sizeof(index) + index.bytes.capacity();
    bytes += odometer_.capacity() * sizeof(std::size_t) + current_.capacity() * sizeof(BlockIndex);
    bytes += fragments_.capacity() * sizeof(DataFragment);
    return bytes;
}

// The object's own size covers its members, so only what they hold outside it is added. The
// progress memory is part of this sum, so the two logged figures overlap.
std::size_t StreamedExtendedCounterSetRenderer::calculateTotalMemoryUsage() const
{
    std::size_t bytes = sizeof(*this) + calculateProgressTrackingMemory();
    bytes += TextMemory(request_.sourceId) + TextMemory(request_.dataSetName.str());
    bytes += TextMemory(options_.emptyDataField) + TextMemory(options_.skipCounterValues);
    for (const auto& field : options_.rawValueFields)
        bytes += sizeof(field) + TextMemory(field);
    if (extendedSet_)
        bytes += (extendedSet_->counters().size() + extendedSet_->labelCounters().size()) * sizeof(Counter);
    for (const auto& group : joinFields_)
        for (const auto& field : group)
            bytes += sizeof(field) + TextMemory(field);
    for (const auto& type : mandatoryTypes_)
        bytes += sizeof(type) + TextMemory(type);
    for (const auto& type : typeNames_)
        bytes += sizeof(type) + TextMemory(type);
    bytes += fragmentsRenderer_.rowData.capacity();
    return bytes;
}

void StreamedExtendedCounterSetRenderer::logStatistics() const
{
    logger_.info("StreamedExtendedCounterSetRenderer statistics:");
    logger_.info("  Number of join fields      : %zu", joinFields_.size());
    logger_.info("  Number of mandatory types  : %zu", mandatoryTypes_.size());
    logger_.info("  Number of join index values: %zu", joinValues_.size());
    // Count and position belong to the join value taken last, not to the whole response; the
    // position is the number of its combinations already started.
    logger_.info("  Number of combinations     : %zu", combinationCount_);
    logger_.info("  Current combination index  : %zu", combinationPosition_);
    logger_.info("  Temporary data size        : %zu", fragmentsRenderer_.rowData.size());
    logger_.info("  Total memory usage         : %.2f KB",
                 static_cast<double>(calculateTotalMemoryUsage()) / 1024);
    logger_.info("  Progress tracking memory   : %.2f KB",
                 static_cast<double>(calculateProgressTrackingMemory()) / 1024);
}

} // namespace zur::data
