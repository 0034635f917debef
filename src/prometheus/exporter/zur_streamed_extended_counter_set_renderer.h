#pragma once

// Renders an extended counter set streamed: join value by join value (in
// the tracker's order) it gathers the blocks of the value and of its
// secondary values by type, forms every combination of one block per type
// (types sorted by name, the first varying slowest) and renders each as one
// joined row, stopping whenever no spare chunk is left.
//
// Made by the streamed handler for one request; every call comes from the
// handler under its mutex. The tracker, storage, serializer, buffer and
// logger are not owned and outlive the renderer.

#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "filters/zur_instantiator.h"
#include "prometheus/exporter/zur_streamed_renderer.h"
#include "prometheus/store/zur_data_block_index.h"
#include "serializers/zur_data_fragments_renderer.h"
#include "serializers/zur_render_options.h"
#include "sets/zur_counter_set.h"
#include "sets/zur_counter_set_template.h"

class PrometheusSerializer;

namespace zur::data {

class CounterSetStorage;
class MetadataStorage;

class StreamedExtendedCounterSetRenderer : public StreamedRenderer {
public:
    using BlockIndex = zur::prometheus::BlockIndex;
    using Combination = std::vector<BlockIndex>;

    // Throws 404 "failed to get extended counter set %s", 400 for missing
    // mandatory types, and the storage's errors while the set is loaded.
    StreamedExtendedCounterSetRenderer(const StreamedRenderRequest& request, const RenderOptions& options,
                                       zur::prometheus::DataBlockIndexTracker& tracker,
                                       CounterSetStorage& storage, PrometheusSerializer& serializer,
                                       SpillingStreambuf& buffer, const Logger& logger,
                                       MetadataStorage* metadata);

    void renderNextChunk() override;
    bool isDone() const override { return done_; }
    void logStatistics() const override;

    // The part of every counter name (value counters, then label counters,
    // then every join field name) before its first '.', or "counters".
    static std::set<std::string>
    extendedCounterSetTypeNames(const CounterSet& extendedSet,
                                const std::vector<std::vector<std::string>>& joinFields)
    {
        std::set<std::string> names;
        auto add = [&](const std::string& name) {
            const size_t dot = name.find('.');
            names.insert(dot == std::string::npos ? std::string("counters") : name.substr(0, dot));
        };
        for (const auto& counter : extendedSet.counters())
            add(counter.name());
        for (const auto& counter : extendedSet.labelCounters())
            add(counter.name());
        for (const auto& group : joinFields)
            for (const auto& field : group)
                add(field);
        return names;
    }

    // Every combination of the value, materialised (for callers that want
    // the list; the renderer walks the same order lazily).
    std::vector<Combination> getBlockIndexCombinations(const zur::data::index::Value& value);
    // The blocks of the value and of its secondary values, one list per
    // type of the set, the types in name order.
    std::vector<std::vector<BlockIndex>> groupBlocksByType(const zur::data::index::Value& value);
    bool renderCombination(const Combination& indexes, ExtendedCounterSetTemplate& rowTemplate);
    std::size_t calculateTotalMemoryUsage() const;
    std::size_t calculateProgressTrackingMemory() const;

private:
    StreamedRenderRequest request_;
    RenderOptions options_;
    zur::prometheus::DataBlockIndexTracker& tracker_;
    CounterSetStorage& storage_;
    PrometheusSerializer& serializer_;
    SpillingStreambuf& buffer_;
    const Logger& logger_;
    filter::Instantiator instantiator_;
    std::shared_ptr<CounterSet> extendedSet_;
    std::set<zur::data::index::Value> joinValues_;
    std::set<zur::data::index::Value>::const_iterator currentJoinValue_;
    std::vector<std::vector<std::string>> joinFields_;
    std::set<std::string> mandatoryTypes_;
    DataFragmentsRenderer fragmentsRenderer_;
    std::set<std::string> typeNames_;
    std::unique_ptr<ExtendedCounterSetTemplate> extendedTemplate_;
    // The combinations of the join value taken last, walked without being
    // materialised (4 types of 40 blocks are 2.56 million of them): the
    // groups, the position in each (the last type fastest), their count.
    std::vector<std::vector<BlockIndex>> groups_;
    std::vector<std::size_t> odometer_;
    std::size_t combinationCount_ = 0;
    std::size_t combinationPosition_ = 0;
    Combination current_;
    std::vector<DataFragment> fragments_;
    bool done_ = false;
};

} // namespace zur::data
