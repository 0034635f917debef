#pragma once

// Renders the cached counter and event blocks of the captured sources
// through a serializer into the response's chunk ring, block after block,
// stopping whenever no spare chunk is left and resuming exactly there.
// Output order: sources by id; per source its counter blocks, then its
// event blocks, each in index order; then the serializer's closing output.
//
// Made by the streamed handler for one request; every call comes from the
// handler under its mutex. The tracker, storage, serializer, buffer and
// logger are not owned and outlive the renderer. Sources and blocks are
// held by shared references while used, so the cache may change between
// calls: blocks evicted meanwhile are skipped.

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "filters/zur_instantiator.h"
#include "prometheus/exporter/zur_streamed_counter_set_template.h"
#include "prometheus/exporter/zur_streamed_renderer.h"
#include "prometheus/store/zur_data_block_index.h"
#include "prometheus/store/zur_source.h"
#include "serializers/zur_render_options.h"

class PrometheusSerializer;

namespace zur::data {

class CounterSetStorage;
class MetadataStorage;

class StreamedCounterSetRenderer : public StreamedRenderer {
public:
    using Key = zur::prometheus::SchemaTypeKey;
    using SetMap = std::map<Key, std::shared_ptr<CounterSet>>;

    // Throws yrn::http errors (404 unknown source, 204 no sources) and the
    // storage's errors while the sets are fetched.
    StreamedCounterSetRenderer(const StreamedRenderRequest& request, const RenderOptions& options,
                               zur::prometheus::DataBlockIndexTracker& tracker, CounterSetStorage& storage,
                               PrometheusSerializer& serializer, SpillingStreambuf& buffer,
                               const Logger& logger, MetadataStorage* metadata);

    void renderNextChunk() override;
    bool isDone() const override { return done_; }
    void logStatistics() const override;

    void captureDataSources(const std::string& sourceId);
    SetMap allCounterSets(const StreamedRenderRequest& request);
    SetMap matchingCounterSets(const StreamedRenderRequest& request);
    bool moreBlocksToRender(const zur::prometheus::Source& source);
    void renderCounterBlock(const std::string& sourceName, const zur::prometheus::CounterDataBlock& block);
    void renderEventBlock(const std::string& sourceName, const zur::prometheus::EventDataBlock& block);
    std::size_t calculateTotalMemoryUsage() const { return sizeof(*this); }
    std::size_t calculateProgressTrackingMemory() const { return 0; }

private:
    StreamedRenderRequest request_;
    RenderOptions options_;
    zur::prometheus::DataBlockIndexTracker& tracker_;
    CounterSetStorage& storage_;
    PrometheusSerializer& serializer_;
    SpillingStreambuf& buffer_;
    const Logger& logger_;
    filter::Instantiator instantiator_;
    std::unique_ptr<StreamedCounterSetTemplate> template_;
    std::vector<std::shared_ptr<zur::prometheus::Source>> sources_;
    std::size_t sourceIndex_ = 0;
    int blockPhase_ = 0;
    std::vector<zur::prometheus::BlockIndex> blockIndexes_;
    std::size_t blockPosition_ = 0;
    bool done_ = false;
};

} // namespace zur::data
