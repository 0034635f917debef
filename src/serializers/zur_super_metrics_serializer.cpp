/*
 * Writes Prometheus text in which label sets are replaced by a CRC-32 label, with an info series
 * that ties each hash to its labels. serializeCounterSet drives the work: labelSeries splits the
 * set's labels into kept and hashed text, the TYPE lines come next, and then the counters are
 * written one by one. A counter with labels of its own goes through makeCounterLabels, whose
 * result is cached in seriesLabels. labelHashes records which info series are already out and
 * lasts as long as the object, so an object reused for a second output would not repeat them.
 */
#include "serializers/zur_super_metrics_serializer.h"

#include <array>
#include <cstdio>

#include "common/zur_env.h"
#include "common/zur_log.h"
#include "common/zur_plugin_options.h"
#include "sets/zur_text_escape.h"

namespace zur::data {
namespace {

// Each entry is its index after eight steps of the reflected CRC, low bit first. Index 128 shifts
// down to 1 in seven steps, and the eighth yields 0xEDB88320.
constexpr std::array<uint32_t, 256> makeCrcTable()
{
    std::array<uint32_t, 256> table{};
    for (uint32_t i = 0; i < 256; ++i) {
        uint32_t c = i;
        for (int k = 0; k < 8; ++k)
            c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
        table[i] = c;
    }
    return table;
}

constexpr std::array<uint32_t, 256> kCrcTable = makeCrcTable();

// Drops the comma that the loops add after their last item. The test is needed because pop_back on
// an empty string is undefined.
void trimLast(std::string& text)
{
    if (!text.empty()) text.pop_back();
}

bool contains(const std::vector<std::string>& names, std::string_view name)
{
    for (const std::string& n : names)
        if (n == name) return true;
    return false;
}

} // namespace

uint32_t crc32(std::string_view text)
{
    // The register starts as all ones and is inverted at the end, so an empty text gives 0.
    uint32_t c = 0xFFFFFFFFu;
    for (unsigned char b : text)
        c = kCrcTable[(c ^ b) & 0xFF] ^ (c >> 8);
    return c ^ 0xFFFFFFFFu;
}

SuperMetricsPrometheusSerializer::SuperMetricsPrometheusSerializer(bool useLabels_, bool printTimestamps_,
                                                                   bool useTagAsLabel_, bool usecTimestamps_,
                                                                   MetadataStorage* metadataStorage_,
                                                                   std::ostream& stream_)
    : PrometheusSerializer(useLabels_, printTimestamps_, useTagAsLabel_, usecTimestamps_, metadataStorage_,
                           stream_, false)
{
    const char* metric = zur_getenv("ZUR_PROMETHEUS_HASH_METRIC");
    // An unset and an empty variable both give "entity".
    hashMetricName = metric && *metric ? metric : "entity";
    if (const char* exclude = zur_getenv("ZUR_PROMETHEUS_HASH_EXCLUDE")) {
        const std::string text = exclude;
        size_t start = 0;
        // The bound includes text.size() so that the piece after the last comma is visited too.
        // For "a,b," the pieces are "a", "b" and an empty one that is skipped; start then becomes
        // 5, past the size of 4, and the loop ends.
        while (start <= text.size()) {
            size_t comma = text.find(',', start);
            if (comma == std::string::npos) comma = text.size();
            std::string name = text.substr(start, comma - start);
            zur::string::trim(name);
            if (!name.empty()) hashExcludedLabels.insert(name);
            start = comma + 1;
        }
    }
}

SuperMetricsPrometheusSerializer::Hash SuperMetricsPrometheusSerializer::hashOf(std::string_view text)
{
    Hash hash;
    hash.value = crc32(text);
    // Eight zero-padded digits and the terminator fill the nine bytes exactly: 0x1a2b becomes
    // "00001a2b".
    std::snprintf(hash.text, sizeof(hash.text), "%08x", hash.value);
    return hash;
}

std::string SuperMetricsPrometheusSerializer::hashLabelOf(const Hash& hash) const
{
    // With the default metric name this gives entity_hash="00001a2b".
    return hashMetricName + "_hash=\"" + hash.text + "\"";
}

void SuperMetricsPrometheusSerializer::writeInfoSeries(const Hash& hash, const std::string& hashed)
{
    // Creates an unprinted entry for a text seen for the first time. The reference stays valid
    // because nothing else is inserted into the flat_map before the function returns.
    LabelHash& entry = labelHashes[hashed];
    if (entry.printed) return;
    entry.printed = true;
    // Stored so that a later labelSeries call with the same text can reuse the hash and label
    // without computing them again.
    entry.hash = hash;
    entry.hashLabel = hashLabelOf(hash);
    std::string line = hashMetricName + "{hash=\"" + hash.text + "\"," + hashed + "}  1\n";
    stream.write(line.data(), static_cast<std::streamsize>(line.size()));
}

SuperMetricsPrometheusSerializer::Labels
SuperMetricsPrometheusSerializer::labelSeries(const std::string& sourceId, const zur::prometheus::Tag& tag,
                                              const CounterSet& counterSet,
                                              const zur_counters_data_t* block) const
{
    const LabelList list = buildLabels(sourceId, tag, counterSet, block, false, true);
    Labels labels;
    labels.names = list.names;
    for (const LabelList::Item& item : list.items) {
        // The text is split by label name alone. The order from buildLabels is kept, and it
        // matters: the same labels in another order would hash differently and get an info series
        // of their own.
        std::string& target = hashExcludedLabels.count(item.key) ? labels.kept : labels.hashed;
        target += item.text;
        target += ',';
    }
    trimLast(labels.kept);
    trimLast(labels.hashed);
    if (!labels.hashed.empty()) {
        auto it = labelHashes.find(labels.hashed);
        if (it != labelHashes.end()) {
            labels.printed = it->second.printed;
            labels.hash = it->second.hash;
            labels.hashLabel = it->second.hashLabel;
        } else {
            // hashLabel stays empty for a text not seen before. serializeCounterSet fills it in
            // when it writes the info series, so a sample line does not carry a hash that has not
            // been explained.
            labels.hash = hashOf(labels.hashed);
        }
    }
    return labels;
}

SuperMetricsPrometheusSerializer::LabelSeries
SuperMetricsPrometheusSerializer::makeCounterLabels(const Counter& counter, const Labels& labels)
{
    LabelSeries series;
    std::string hashed;
    std::vector<std::string> used;
    for (const auto& [name, value] : counter.labels_.pairs_) {
        // A name the set's labels carry, or one the counter repeats, is
        // written once: the first stands.
        if (contains(labels.names, name) || contains(used, name)) continue;
        used.push_back(name);
        std::string item = name + "=\"";
        appendEscapedLabelValue(item, value);
        item += "\",";
        if (hashExcludedLabels.count(name)) {
            series.kept += item;
        } else {
            // The set's hashed labels go in front once the counter has a hashed label of its own:
            // a="1" from the set and b="2" from the counter are hashed as a="1",b="2". If all the
            // counter's labels are excluded from hashing, hashed stays empty and the sample line
            // uses the set's hash label.
            if (hashed.empty() && !labels.hashed.empty()) hashed = labels.hashed + ",";
            hashed += item;
        }
    }
    trimLast(series.kept);
    trimLast(hashed);
    if (!hashed.empty()) {
        const Hash hash = hashOf(hashed);
        writeInfoSeries(hash, hashed);
        series.hashLabel = hashLabelOf(hash);
    }
    return series;
}

void SuperMetricsPrometheusSerializer::printCounterSetMetadataToStream(const CounterSet& counterSet,
                                                                       const Labels& labels)
{
    if (typedCounterSets.count(counterSet.id_)) return;
    PrometheusSerializer::printCounterSetMetadataToStream(counterSet);
    if (typedMetricNames.count(hashMetricName)) return;
    // Without hashed set labels and without a counter that has its own labels, this set cannot
    // produce an info series, so the metric's TYPE line is left for a later set.
    if (labels.hashed.empty()) {
        bool anyPairs = false;
        for (const Counter& c : counterSet.counters_)
            anyPairs = anyPairs || !c.labels_.pairs_.empty();
        if (!anyPairs) return;
    }
    // Remembered in the object, so that the TYPE line is written once however many sets share the
    // metric.
    typedMetricNames.insert(hashMetricName);
    const std::string line = "# TYPE " + hashMetricName + " counter\n";
    stream.write(line.data(), static_cast<std::streamsize>(line.size()));
}

void SuperMetricsPrometheusSerializer::printCounterToStream(const Counter& counter, const Labels& labels,
                                                            const LabelSeries* series,
                                                            const zur_counters_data_t* block,
                                                            uint64_t timestamp)
{
    // Tested before anything is built, so a counter without a numeric value leaves no partial
    // line.
    if (!hasNumericValue(counter)) return;
    std::string line = counter.metric_name_;
    if (!labels.kept.empty() || !labels.hashed.empty() || series) {
        // The counter's own hash covers the set's hashed labels too, so a
        // line carries one hash label: the counter's when it has one.
        std::string items;
        // Puts commas only between non-empty parts, since the hash label and either kept text may
        // be missing.
        auto add = [&items](const std::string& text) {
            if (text.empty()) return;
            if (!items.empty()) items += ',';
            items += text;
        };
        if (series && !series->hashLabel.empty())
            add(series->hashLabel);
        else
            add(labels.hashLabel);
        add(labels.kept);
        if (series) add(series->kept);
        line += '{';
        line += items;
        line += "} ";
    }
    // After the closing "} " this makes two spaces before the value, as in the info series; a
    // metric without labels gets one.
    line += ' ';
    appendCounterValue(line, counter, block, sampleFormat(format));
    if (printTimestamps) {
        line += ' ';
        line += std::to_string(timestamp);
    }
    line += '\n';
    stream.write(line.data(), static_cast<std::streamsize>(line.size()));
}

void SuperMetricsPrometheusSerializer::serializeCounterSet(const std::string& sourceId,
                                                           const zur::prometheus::Tag& tag,
                                                           const CounterSet& counterSet,
                                                           const zur_counters_data_t* block,
                                                           uint64_t timestamp, const char*)
{
    // A match drops the whole set before any output, so its TYPE lines are not written either. The
    // filter sees the undivided timestamp.
    if (counterSet.value_filter_ && counterSet.value_filter_->match(timestamp, block)) {
        zur_log_debug("PrometheusSerializerSM::filterCounters: counter set was filtered by value");
        return;
    }
    // Sample lines carry the timestamp divided by 1000: 1700000000123456 becomes 1700000000123.
    const uint64_t milliseconds = timestamp / 1000;
    Labels labels = labelSeries(sourceId, tag, counterSet, block);
    printCounterSetMetadataToStream(counterSet, labels);
    for (uint64_t i = 0; i < counterSet.counters_.size(); ++i) {
        const Counter& c = counterSet.counters_[i];
        if (!isPrintable(c)) continue;
        if (filterOutCounterByValue(c, block)) {
            zur_log_debug("Counter %s (%s) was filtered by value", c.caption_.c_str(), c.name_.c_str());
            continue;
        }
        const LabelSeries* series = nullptr;
        if (!c.labels_.pairs_.empty()) {
            auto& perSet = seriesLabels[counterSet.id_];
            // The hashed text is part of the key because the cached hash covers the set's labels:
            // the same counter under another source needs another entry.
            const auto key = std::make_pair(labels.hashed, i);
            auto it = perSet.find(key);
            // The perSet reference survives makeCounterLabels, which inserts into labelHashes and
            // not into seriesLabels.
            if (it == perSet.end()) it = perSet.emplace(key, makeCounterLabels(c, labels)).first;
            series = &it->second;
        }
        // The set's info series is needed only by a line that carries the set's hash, that is, for
        // a counter without a hash label of its own. It must come before printCounterToStream,
        // which reads the labels.hashLabel set here.
        if ((!series || series->hashLabel.empty()) && !labels.hashed.empty() && !labels.printed) {
            writeInfoSeries(labels.hash, labels.hashed);
            labels.printed = true;
            labels.hashLabel = hashLabelOf(labels.hash);
        }
        printCounterToStream(c, labels, series, block, milliseconds);
    }
}

} // namespace zur::data
