/*
 * Renders counter-set blocks, histogram events, statistics and metrics stores as Prometheus text
 * on one output stream. A counter set passes a size check and a value filter, gets its labels from
 * buildLabels, and then goes either to serializeHistogramEvent or, after its TYPE lines, through
 * writeSample. Labels gather in a LabelList where the first use of a name wins, so the order of
 * the add calls is an order of priority. typedMetricNames is shared by the counter-set, histogram
 * and store paths to keep TYPE lines from repeating, while the cache of TYPE entries serves the
 * whole process.
 */
#include "serializers/zur_prometheus_serializer.h"

#include <boost/functional/hash.hpp>
#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>
#include <cstdio>
#include <list>
#include <memory>
#include <mutex>
#include <sstream>
#include <unordered_map>

#include "common/zur_env.h"
#include "common/zur_log.h"
#include "common/zur_rate_limit.h"
#include "http/http_error.h"
#include "serializers/zur_prometheus_names.h"
#include "sets/zur_histogram.h"
#include "sets/zur_text_escape.h"

using zur::data::Counter;
using zur::data::CounterSet;
using zur::data::Format;

namespace {

// Switches that buildLabels consults for counter sets; the labels of statistics and metrics stores
// do not depend on them.
struct LabelSettings {
    bool allowEmpty;
    bool metadataLabelsOnly;
    bool typeNameAsLabel;
};

// Read once, on the first call, and then kept for the process, so a later change of the
// environment has no effect here. The constructors, in contrast, ask for their own variables each
// time a serializer is built.
const LabelSettings& labelSettings()
{
    static const LabelSettings settings{zur_getenv_bool("PROMETHEUS_ALLOW_EMPTY_LABEL_VALUES", false),
                                        zur_getenv_bool("ZUR_METADATA_LABELS_ONLY", true),
                                        zur_getenv_bool("PROMETHEUS_USE_TYPENAME_AS_LABEL", false)};
    return settings;
}

struct TypeEntry {
    std::string metric;
    // Points at a string literal, so entries can be copied and cached without owning the text.
    const char* line; // " counter\n", " gauge\n" or " histogram\n"
};
using TypeEntries = std::vector<TypeEntry>;

// Process-wide TYPE entries per counter-set id. Streamed renders build
// counter sets with fresh ids for every request, so the map is bounded
// (least recently used out); an entry is derived from its counter set and
// rebuilt on a miss, so eviction never changes an output.
class TypeLinesCache {
public:
    using Build = TypeEntries (*)(const CounterSet&);

    // Looks the set up by id and calls build on a miss. The build runs with the mutex held, so two
    // threads never build the same entry at once, and build must not call back into this cache.
    // The shared pointer keeps the entries alive for the caller even if another thread evicts them
    // meanwhile.
    std::shared_ptr<const TypeEntries> get(const CounterSet& set, Build build)
    {
        std::lock_guard<std::mutex> lock(mutex_);
        auto it = index_.find(set.id_);
        if (it != index_.end()) {
            // splice moves the list node itself, so the iterator stored in index_ stays valid and
            // needs no update.
            order_.splice(order_.begin(), order_, it->second);
            return it->second->second;
        }
        auto entries = std::make_shared<const TypeEntries>(build(set));
        order_.emplace_front(set.id_, entries);
        index_.emplace(set.id_, order_.begin());
        // One insertion can exceed the capacity by one item at most, so removing a single item
        // from the back is enough. The index entry has to go first, because its key is read from
        // that item.
        if (order_.size() > PrometheusSerializer::kTypeLinesCacheCapacity) {
            index_.erase(order_.back().first);
            order_.pop_back();
        }
        return entries;
    }

    size_t size()
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return order_.size();
    }

private:
    using Item = std::pair<boost::uuids::uuid, std::shared_ptr<const TypeEntries>>;
    std::mutex mutex_;
    std::list<Item> order_;
    std::unordered_map<boost::uuids::uuid, std::list<Item>::iterator, boost::hash<boost::uuids::uuid>> index_;
};

TypeLinesCache& typeLinesCache()
{
    static TypeLinesCache cache;
    return cache;
}

// Derives the TYPE entries from the counters that isPrintable accepts, so string counters get
// none. Absolute counting gives a gauge and all other counting types a counter. A metric name used
// by two counters appears twice here; printCounterSetMetadataToStream drops the repeat.
TypeEntries buildCounterTypeEntries(const CounterSet& set)
{
    TypeEntries entries;
    for (const Counter& c : set.counters_) {
        if (!PrometheusSerializer::isPrintable(c)) continue;
        entries.push_back(
            {c.metric_name_, c.counting_type_ == ZUR_COUNTING_ABSOLUTE ? " gauge\n" : " counter\n"});
    }
    return entries;
}

// Sample values use one of these two formats whatever the configured format says, since the
// configured one may yield text that is no number. The second also turns a value at its
// not-available mark into NaN.
const Format kSampleFormat = zur::data::kFormatDecimal | zur::data::kFormatRaw;
const Format kSampleFormatNa = kSampleFormat | zur::data::kFormatMaxAsNa | zur::data::kFormatNaAsNan;

zur::common::RateLimit gConstantValueLimit;
zur::common::RateLimit gHistogramNameLimit;
zur::common::RateLimit gNoBucketsLimit;
zur::common::RateLimit gMetadataNameLimit;

// Appends a blank and the decimal timestamp. A 64-bit number has at most 20 digits, so with the
// blank it takes 21 of the 24 bytes. to_chars writes no terminator, which is why the end comes
// from r.ptr.
void appendTimestamp(std::string& line, uint64_t timestamp)
{
    char buffer[24] = {' '};
    const auto r = std::to_chars(buffer + 1, buffer + sizeof(buffer), timestamp);
    line.append(buffer, r.ptr);
}

} // namespace

// Takes the settings that are not passed as arguments from the environment. The stream is held by
// reference and the metadata storage by pointer, so both must outlive the serializer.
PrometheusSerializer::PrometheusSerializer(bool useLabels_, bool printTimestamps_, bool useTagAsLabel_,
                                           bool usecTimestamps_, zur::data::MetadataStorage* metadataStorage_,
                                           std::ostream& stream_, bool rawValues)
    : useLabels(useLabels_), printTimestamps(printTimestamps_), useTagAsLabel(useTagAsLabel_),
      usecTimestamps(usecTimestamps_), stream(stream_)
{
    addStringCountersAsLabels = zur_getenv_bool("PROMETHEUS_ADD_STRING_COUNTERS_AS_LABELS", false);
    histogramEventConversion = zur_getenv_bool("ZUR_PROMETHEUS_HISTOGRAM_EVENT_CONVERSION", true);
    format = zur::data::RenderOptions::load_format(nullptr, "PROMETHEUS");
    if (usecTimestamps) format |= zur::data::kFormatUsecTimestamps;
    if (rawValues) format |= zur::data::kFormatRaw;
    skipEmptyLabels = zur_getenv_bool("SKIP_EMPTY_LABELS", false);
    metadataStorage = metadataStorage_;
    // Zero means no limit, and it stays zero when the variable is absent or does not start with a
    // number. Otherwise the number counts mebibytes: "2" becomes 2 << 20 = 2097152 bytes.
    payloadSizeLimit = 0;
    if (const char* limit = zur_getenv("PROMETHEUS_PAYLOAD_SIZE_LIMIT")) {
        size_t mebibytes = 0;
        if (std::sscanf(limit, "%zu", &mebibytes) == 1)
            payloadSizeLimit = static_cast<uint64_t>(mebibytes) << 20;
    }
    // The size limit is measured from this position, so what the stream already held before this
    // serializer was built does not count.
    startPosition = stream.tellp();
    if (const char* skip = zur_getenv("PROMETHEUS_SKIP_COUNTER_VALUES")) initCounterFilterValues(skip);
}

// Takes the value format, the raw fields and the skipped values from the options instead of the
// environment. The histogram conversion, the skipping of empty labels and the payload limit still
// come from environment variables, as in the other constructor.
PrometheusSerializer::PrometheusSerializer(const zur::data::RenderOptions& options,
                                           zur::data::MetadataStorage* metadataStorage_,
                                           std::ostream& stream_)
    : useLabels(options.useLabels), printTimestamps(options.printTimestamps),
      useTagAsLabel(options.useTagAsLabel), usecTimestamps(options.usecTimestamp),
      addStringCountersAsLabels(options.addStringCountersAsLabels), stream(stream_)
{
    histogramEventConversion = zur_getenv_bool("ZUR_PROMETHEUS_HISTOGRAM_EVENT_CONVERSION", true);
    format = options.valueFormat;
    if (options.usecTimestamp) format |= zur::data::kFormatUsecTimestamps;
    if (options.rawValues) format |= zur::data::kFormatRaw;
    skipEmptyLabels = zur_getenv_bool("SKIP_EMPTY_LABELS", false);
    metadataStorage = metadataStorage_;
    if (const char* limit = zur_getenv("PROMETHEUS_PAYLOAD_SIZE_LIMIT")) {
        size_t mebibytes = 0;
        if (std::sscanf(limit, "%zu", &mebibytes) == 1)
            payloadSizeLimit = static_cast<uint64_t>(mebibytes) << 20;
    }
    startPosition = stream.tellp();
    rawValueCounters = options.rawValueFields;
    initCounterFilterValues(options.skipCounterValues);
}

// Adds the raw flag for a counter whose caption is in rawValueCounters. The match is exact and
// goes by caption, not by name or metric name. A format that is raw already is returned unchanged
// without a search.
Format PrometheusSerializer::getCounterFormat(const Counter& counter, Format given) const
{
    if ((given & zur::data::kFormatRaw) || rawValueCounters.empty()) return given;
    for (const std::string& caption : rawValueCounters) {
        if (caption == counter.caption_) return given | zur::data::kFormatRaw;
    }
    return given;
}

// Splits the text at commas and adds the pieces to the set. Empty pieces are dropped and blanks
// are kept, so "0,,N/A" gives "0" and "N/A" while "0, 1" gives "0" and " 1".
void PrometheusSerializer::initCounterFilterValues(const std::string& text)
{
    size_t start = 0;
    // The bound includes text.size() so that the last piece is handled too. For "0,N/A" start goes
    // 0, 2, 6, and 6 is past the size of 5, which ends the loop. An empty text takes one pass and
    // adds nothing.
    while (start <= text.size()) {
        size_t comma = text.find(',', start);
        if (comma == std::string::npos) comma = text.size();
        if (comma > start) skipCounterValues.insert(text.substr(start, comma - start));
        start = comma + 1;
    }
}

std::string PrometheusSerializer::counterValueText(const Counter& counter, const zur_counters_data_t* block,
                                                   Format valueFormat)
{
    std::ostringstream out;
    zur::data::counterValueToStream(counter, block, valueFormat, out);
    return out.str();
}

// Compares the value as text, rendered under the configured format and not under the sample format
// that writeSample uses. Entries of the skip list must therefore be spelled the way the configured
// format prints them.
bool PrometheusSerializer::filterOutCounterByValue(const Counter& counter,
                                                   const zur_counters_data_t* block) const
{
    // Leaves before rendering, so a serializer without a skip list does not pay for a string
    // stream per counter.
    if (skipCounterValues.empty()) return false;
    return skipCounterValues.count(counterValueText(counter, block, format)) != 0;
}

// Throws once the bytes written since construction reach the limit. serializeCounterSet calls it
// before writing, so a set is never cut in the middle, but the last one admitted may carry the
// output past the limit. What was written before the throw stays in the stream.
void PrometheusSerializer::checkPayloadSizeLimit() const
{
    if (payloadSizeLimit == 0) return;
    const std::streamoff written = stream.tellp() - startPosition;
    // tellp reports -1 when the stream has no position or has failed. The size cannot be measured
    // then, and the limit is not applied.
    if (startPosition == std::streampos(-1) || written <= 0) return;
    if (static_cast<uint64_t>(written) >= payloadSizeLimit) {
        char message[96];
        std::snprintf(message, sizeof(message), "Payload size %zu exceeded limit %zu",
                      static_cast<size_t>(written), static_cast<size_t>(payloadSizeLimit));
        throw yrn::http::ErrorPayloadSizeLimitExceeded(message);
    }
}

// Tells whether a counter can be a sample. Type 0 and types above the timestamp type are refused;
// the cast to unsigned makes a negative type a large number, so the same test refuses it. A char
// field of two or more bytes is a string and can appear as a label instead, while a single char
// passes.
bool PrometheusSerializer::isPrintable(const Counter& counter)
{
    const uint32_t type = static_cast<uint32_t>(counter.type_);
    if (type == 0 || type > ZUR_BUILTIN_TIMESTAMP) return false;
    return !(type == ZUR_BUILTIN_CHAR && counter.length_ >= 2);
}

void PrometheusSerializer::serializeStringList(const std::vector<std::string>& texts)
{
    for (const std::string& text : texts) {
        stream.write(text.data(), static_cast<std::streamsize>(text.size()));
        stream.put('\n');
    }
}

void PrometheusSerializer::serializePythonEvent(const std::string&, const CacheContext::CachedEvent&)
{
    throw yrn::http::ErrorNotImplemented(
        "Prometheus serialization not yet implemented for the Python events");
}

void PrometheusSerializer::serializeGetCollection(uint64_t, const char*, const char*, size_t, bool)
{
    throw yrn::http::ErrorNotImplemented(
        "Prometheus serialization not yet implemented for the collection requests");
}

// ---- labels ----

bool PrometheusSerializer::LabelList::has(std::string_view name) const
{
    // The names may include reserved ones that have no text. A name found here is therefore taken,
    // but not necessarily printed.
    for (const std::string& n : names)
        if (n == name) return true;
    return false;
}

// Appends name="value" unless the name is already taken, in which case the earlier value stays.
// Adding gpu with 0, host with a and then gpu with 1 leaves gpu="0",host="a". The name is written
// as it is, so the caller must have made sure that it is a valid label name; the value is escaped
// here.
void PrometheusSerializer::LabelList::add(std::string_view name, std::string_view value, bool stripQuotes,
                                          std::string_view key)
{
    if (has(name)) return;
    names.emplace_back(name);
    if (!text.empty()) text += ',';
    // Taken after the comma, so that the item kept below holds the bare pair without a separator.
    const size_t begin = text.size();
    text += name;
    text += "=\"";
    // Takes off one surrounding pair of quotes, because the label gets its own. The size test
    // keeps a value that is a single quote character from counting as both ends of a pair.
    if (stripQuotes && value.size() >= 2 && value.front() == '"' && value.back() == '"')
        value = value.substr(1, value.size() - 2);
    zur::data::appendEscapedLabelValue(text, value);
    text += '"';
    if (keepItems) items.push_back({std::string(key.empty() ? name : key), text.substr(begin)});
}

// Unlike LabelList::add it always strips a surrounding pair of quotes, checks for no duplicates
// and ends with a comma, so whoever joins the pairs has to reckon with a trailing separator.
void PrometheusSerializer::writeQuotedLabel(std::ostream& out, std::string_view name, std::string_view value)
{
    std::string item(name);
    item += "=\"";
    if (value.size() >= 2 && value.front() == '"' && value.back() == '"')
        value = value.substr(1, value.size() - 2);
    zur::data::appendEscapedLabelValue(item, value);
    item += "\",";
    out.write(item.data(), static_cast<std::streamsize>(item.size()));
}

// Collects the labels in order of priority: type name, metadata, source, tag, label counters and,
// if asked for, string counters. When two sources offer the same name the earlier one wins, so
// moving a step changes the output for clashing names. Label values that are not constant are read
// from block, which must therefore be laid out as counterSet describes.
PrometheusSerializer::LabelList
PrometheusSerializer::buildLabels(const std::string& sourceId, const zur::prometheus::Tag& tag,
                                  const CounterSet& counterSet, const zur_counters_data_t* block,
                                  bool stringCounters, bool keepItems, const char* reserved) const
{
    const LabelSettings& settings = labelSettings();
    LabelList labels;
    labels.keepItems = keepItems;
    // Occupies the name without producing text. For a histogram this is "le": a label of that name
    // from the data is dropped, and the one written by the bucket line stays the only one.
    if (reserved) labels.names.emplace_back(reserved);
    if (settings.typeNameAsLabel && (settings.allowEmpty || !counterSet.type_name_.empty()))
        labels.add("data_type", counterSet.type_name_, false);
    if (useLabels && metadataStorage) {
        const std::map<std::string, std::string> metadata =
            metadataStorage->getMetadata(sourceId, counterSet, block);
        for (const auto& [name, value] : metadata) {
            if (value.empty() && !settings.allowEmpty) continue;
            if (!zur::data::isValidLabelName(name)) {
                if (gMetadataNameLimit.Pass(ZUR_LOG_LEVEL_DEBUG))
                    zur_log_debug("[prometheus] metadata label name '%s' is not valid, left out",
                                  name.c_str());
                continue;
            }
            zur_log_debug("[prometheus] metadata : key = '%s', value = '%s'", name.c_str(), value.c_str());
            labels.add(name, value, false);
        }
        // With metadataLabelsOnly, which is on by default, metadata replaces the source, tag and
        // counter labels. The test looks at the map and not at the labels added, so metadata whose
        // entries were all left out still ends the list here.
        if (!metadata.empty() && settings.metadataLabelsOnly) return labels;
    }
    if (!sourceId.empty() || settings.allowEmpty) labels.add("source", sourceId, false);
    if (useTagAsLabel && (settings.allowEmpty || tag.length != 0)) labels.add("tag", tag.text(), false);
    for (const Counter& c : counterSet.label_counters_) {
        const uint32_t type = static_cast<uint32_t>(c.type_);
        // A constant does not depend on the block, so the checks on type and content apply only to
        // counters without one.
        if (c.constant_value_.empty()) {
            if (type > ZUR_BUILTIN_INT128) continue;
            // Drops two kinds of empty value before rendering: a counter of type 0 with no
            // replacement text, and a string whose first byte is zero. This happens ahead of the
            // allowEmpty test below, so for these two skipEmptyLabels has the last word.
            if (skipEmptyLabels) {
                if (type == 0 && c.empty_value_.empty()) continue;
                if (type == ZUR_BUILTIN_CHAR && c.length_ >= 2 &&
                    reinterpret_cast<const char*>(block)[c.offset_] == '\0')
                    continue;
            }
        }
        const std::string value = counterValueText(c, block, format);
        // The label is printed under label_name_, while a kept item is filed under the counter's
        // own name. Rendered strings may come in quotes, hence the stripping.
        if (!value.empty() || settings.allowEmpty) labels.add(c.label_name_, value, true, c.name_);
    }
    if (addStringCountersAsLabels && stringCounters) {
        for (const Counter& c : counterSet.counters_) {
            // The strings that isPrintable refuses as samples; this way their text still reaches
            // the output, as a label on the set's other counters.
            if (!(c.type_ == ZUR_BUILTIN_CHAR && c.length_ >= 2)) continue;
            const std::string value = counterValueText(c, block, format);
            if (!value.empty() || settings.allowEmpty) labels.add(c.label_name_, value, true);
        }
    }
    return labels;
}

std::string PrometheusSerializer::labelSeries(const std::string& sourceId, const zur::prometheus::Tag& tag,
                                              const CounterSet& counterSet, const zur_counters_data_t* block,
                                              const char*) const
{
    return buildLabels(sourceId, tag, counterSet, block).text;
}

// Returns the counter's own label text, leaving out names that the series already has, since a
// label name may appear only once in a sample. Without a clash the text prepared in the counter is
// returned and nothing is built. Otherwise the result refers to scratch, which must live as long
// as the reference is used.
const std::string& PrometheusSerializer::ownLabelText(const Counter& counter, const LabelList& series,
                                                      std::string& scratch)
{
    const auto& pairs = counter.labels_.pairs_;
    bool clash = false;
    for (const auto& pair : pairs) {
        if (series.has(pair.first)) {
            clash = true;
            break;
        }
    }
    if (!clash) return counter.labels_.text_;
    // Rebuilt quoted: a series label of the same name comes first on the line.
    LabelList own;
    // Starting with the series names makes add refuse the clashing pairs. With gpu in the series
    // and the pairs gpu and link in the counter, only link is written. The text itself starts
    // empty, so it has no leading comma, and it stays empty if all pairs clash.
    own.names = series.names;
    for (const auto& [name, value] : pairs)
        own.add(name, value, false);
    scratch = std::move(own.text);
    return scratch;
}

// Checks constants alone: they are free text and may be no number. A value read from the block
// passes unseen, as its number form comes from the sample format.
bool PrometheusSerializer::hasNumericValue(const Counter& counter)
{
    if (counter.constant_value_.empty() || zur::data::isPrometheusNumber(counter.constant_value_))
        return true;
    if (gConstantValueLimit.Pass(ZUR_LOG_LEVEL_DEBUG))
        zur_log_debug("[prometheus] value '%s' of %s is no number, sample left out",
                      counter.constant_value_.c_str(), counter.metric_name_.c_str());
    return false;
}

// Carries over one property of the given format, whether the maximum value means not available,
// and ignores its other flags.
Format PrometheusSerializer::sampleFormat(Format given)
{
    return (given & zur::data::kFormatMaxAsNa) ? kSampleFormatNa : kSampleFormat;
}

// Appends one complete sample line, or nothing when the counter's constant is no number. Series
// labels come first and the counter's own labels follow. The timestamp is printed as given, so the
// caller has already brought it to the unit wanted.
void PrometheusSerializer::writeSample(std::string& line, const Counter& counter, const LabelList& series,
                                       const zur_counters_data_t* block, uint64_t timestamp) const
{
    if (!hasNumericValue(counter)) return;
    std::string scratch;
    const std::string& own = counter.labels_.pairs_.empty() && counter.labels_.text_.empty()
                                 ? counter.labels_.text_
                                 : ownLabelText(counter, series, scratch);
    line += counter.metric_name_;
    // Braces appear only when there is a label to put in them, and the comma only when both parts
    // have text; a series without labels is written as the bare metric name.
    if (!series.text.empty() || !own.empty()) {
        line += '{';
        line += series.text;
        if (!series.text.empty() && !own.empty()) line += ',';
        line += own;
        line += "} ";
    }
    // A labelled sample has two blanks before its value and an unlabelled one has a single blank.
    // The text format accepts a run of blanks between tokens.
    line += ' ';
    zur::data::appendCounterValue(line, counter, block, sampleFormat(format));
    if (printTimestamps) appendTimestamp(line, timestamp);
    line += '\n';
}

// Takes labels that are already rendered. The list gets their text but not their names, so
// ownLabelText can see no clash here, and the caller must not pass a name that the counter's own
// labels contain.
void PrometheusSerializer::printCounterToStream(const Counter& counter, const std::string& labels,
                                                const zur_counters_data_t* block, uint64_t timestamp)
{
    LabelList series;
    series.text = labels;
    std::string line;
    writeSample(line, counter, series, block, timestamp);
    stream.write(line.data(), static_cast<std::streamsize>(line.size()));
}

// Writes the TYPE lines a counter set still needs. The first check, by set id, spares sets already
// seen from the cache lookup and its lock. The second, by metric name, covers different sets that
// share a metric, because the text format allows one TYPE line per name.
void PrometheusSerializer::printCounterSetMetadataToStream(const CounterSet& counterSet)
{
    if (!typedCounterSets.insert(counterSet.id_).second) return;
    const std::shared_ptr<const TypeEntries> entries =
        typeLinesCache().get(counterSet, &buildCounterTypeEntries);
    for (const TypeEntry& entry : *entries) {
        if (!typedMetricNames.insert(entry.metric).second) continue;
        stream.write("# TYPE ", 7);
        stream.write(entry.metric.data(), static_cast<std::streamsize>(entry.metric.size()));
        // The literal brings its own leading blank and newline, which completes the line.
        stream << entry.line;
    }
}

size_t PrometheusSerializer::typeLinesCacheSize()
{
    return typeLinesCache().size();
}

// Writes one block, either as a histogram or as one sample per printable counter. The size limit
// is checked first, so an oversized payload ends the render before more work is done. The value
// filter comes next and drops the whole set when it matches, before labels are built.
void PrometheusSerializer::serializeCounterSet(const std::string& sourceId, const zur::prometheus::Tag& tag,
                                               const CounterSet& counterSet, const zur_counters_data_t* block,
                                               uint64_t timestamp, const char*)
{
    checkPayloadSizeLimit();
    if (counterSet.value_filter_ && counterSet.value_filter_->match(timestamp, block)) {
        zur_log_debug("PrometheusSerializer::filterCounters: counter set was filtered by value");
        return;
    }
    // Turns microseconds into the milliseconds that Prometheus expects, dropping the rest:
    // 1700000000123456 becomes 1700000000123.
    const uint64_t milliseconds = timestamp / 1000;
    const bool histogram = histogramEventConversion && counterSet.is_histogram_;
    // The name "le" is reserved for a histogram only; in a plain set a label of that name is kept.
    const LabelList series =
        buildLabels(sourceId, tag, counterSet, block, true, false, histogram ? "le" : nullptr);
    if (histogram) {
        serializeHistogramEvent(counterSet, counterSet.type_name_, reinterpret_cast<const uint8_t*>(block),
                                milliseconds, series.text);
        return;
    }
    // TYPE lines must come before the samples of their metric, so they go out before the loop.
    // They do not look at values: a counter filtered out below still has its TYPE line.
    printCounterSetMetadataToStream(counterSet);
    // The block's lines go to the stream in one write.
    std::string lines;
    // An estimate to save reallocations: the series labels are repeated on each line, and 48 bytes
    // are allowed for the rest. The string still grows if a line needs more.
    lines.reserve(counterSet.counters_.size() * (series.text.size() + 48));
    for (const Counter& c : counterSet.counters_) {
        if (!isPrintable(c)) continue;
        if (filterOutCounterByValue(c, block)) {
            zur_log_debug("Counter %s (%s) was filtered by value", c.caption_.c_str(), c.name_.c_str());
            continue;
        }
        writeSample(lines, c, series, block, milliseconds);
    }
    stream.write(lines.data(), static_cast<std::streamsize>(lines.size()));
}

// ---- histogram events ----

namespace {

// The end of the set's furthest counter: the bytes one record must hold.
size_t recordSize(const CounterSet& set)
{
    // Takes the maximum instead of the last counter's end, because the counters need not be sorted
    // by offset. Fields at 0 with 8 bytes and at 8 with 16 bytes give 24; a set without counters
    // gives 0. A size_ of 0 means that the size is worked out from type and length.
    size_t end = 0;
    for (const Counter& c : set.counters_) {
        const size_t size = c.size_ ? c.size_ : Counter::calculateSize(c.type_, c.length_);
        end = std::max<size_t>(end, c.offset_ + size);
    }
    return end;
}

} // namespace

// Turns one histogram event into bucket, sum and count lines. The labels arrive as finished text
// without braces and must not contain "le", which serializeCounterSet ensures by reserving it. An
// event with an invalid name, a parse error or no buckets is logged and skipped, so the rest of
// the render goes on.
void PrometheusSerializer::serializeHistogramEvent(const CounterSet& counterSet, const std::string& typeName,
                                                   const uint8_t* bytes, uint64_t timestamp,
                                                   const std::string& labels)
{
    const std::string metric = zur::data::get_event_histogram_name(typeName);
    if (!zur::data::isValidMetricName(metric)) {
        if (gHistogramNameLimit.Pass(ZUR_LOG_LEVEL_DEBUG))
            zur_log_debug("[prometheus] metric name '%s' is not valid, histogram left out", metric.c_str());
        return;
    }
    // The insert succeeds once per name, which keeps a second event of the same type from
    // repeating the line. It comes before parsing, so the TYPE line is out even if the event then
    // yields no buckets.
    if (typedMetricNames.insert(metric).second) stream << "# TYPE " << metric << " histogram\n";
    zur::data::Histogram histogram;
    try {
        // recordSize tells the parser how many bytes the counters of the set reach across.
        histogram = zur::data::parse_histogram_event(counterSet, bytes, recordSize(counterSet));
    } catch (const std::exception& e) {
        zur_log_warning("Failed to parse histogram event for %s: %s", typeName.c_str(), e.what());
        return;
    } catch (...) {
        zur_log_warning("Unknown exception during histogram parsing for %s", typeName.c_str());
        return;
    }
    if (histogram.bucket_counts_.empty()) {
        if (gNoBucketsLimit.Pass(ZUR_LOG_LEVEL_WARNING))
            zur_log_warning("No bucket counts found for %s", typeName.c_str());
        return;
    }
    // Values are numbers: a value at its not-available mark reads NaN.
    const Format valueFormat = (format & zur::data::kFormatMaxAsNa)
                                   ? static_cast<Format>(format | zur::data::kFormatNaAsNan)
                                   : format;
    // The same ending serves all lines of the event, so they carry one timestamp or none.
    std::string tail;
    if (printTimestamps) appendTimestamp(tail, timestamp);
    tail += '\n';
    uint64_t sum = 0;
    for (uint64_t s : histogram.bucket_sums_)
        sum += s;
    // The event stores a count per bucket, whereas Prometheus wants the count of all samples up to
    // the threshold. Counts of 2, 3 and 1 are written as 2, 5 and 6.
    uint64_t cumulative = 0;
    std::ostringstream out;
    for (size_t i = 0; i < histogram.bucket_counts_.size(); ++i) {
        cumulative += histogram.bucket_counts_[i];
        const bool hasThreshold = i < histogram.bucket_max_thresholds_.size();
        // An infinite threshold gets no line in the loop. Its samples are already in cumulative at
        // this point, so they still reach the closing +Inf line and the count.
        if (hasThreshold &&
            std::fabs(histogram.bucket_max_thresholds_[i]) > std::numeric_limits<double>::max())
            continue;
        out << metric << "_bucket{le=\"";
        if (hasThreshold)
            zur::data::printValueAs<double>(histogram.bucket_max_thresholds_[i], valueFormat, out);
        else
            out << "+Inf";
        out << '"';
        if (!labels.empty()) out << ',' << labels;
        out << "} " << cumulative << tail;
    }
    // The closing bucket and the count below both print the final cumulative value, as the format
    // requires the two to be equal.
    out << metric << "_bucket{le=\"+Inf\"";
    if (!labels.empty()) out << ',' << labels;
    out << "} " << cumulative << tail;
    out << metric << "_sum";
    if (!labels.empty()) out << '{' << labels << '}';
    out << ' ';
    zur::data::printValueAs<uint64_t>(sum, valueFormat, out);
    out << tail << metric << "_count";
    if (!labels.empty()) out << '{' << labels << '}';
    out << ' ' << cumulative << tail;
    // Built in full and then written in one call, so the event's sample lines stay together in the
    // stream.
    const std::string text = out.str();
    stream.write(text.data(), static_cast<std::streamsize>(text.size()));
}

// ---- statistics ----

namespace {

zur::common::RateLimit gStatisticNameLimit;
zur::common::RateLimit gStatisticValueLimit;

} // namespace

// Writes the statistics in three passes over a private list: drop what Prometheus cannot read,
// write all TYPE lines, then write the samples. Filtering first means that no TYPE line is written
// for a name whose samples are all dropped. A null storage writes nothing.
void PrometheusSerializer::serializeStatisticStorage(StatisticStorage* storage)
{
    if (!storage) return;
    std::list<StatisticStorage::CounterRepresentation> list;
    // The renderables are asked before the storage's mutex is taken, so it is not held while their
    // code runs.
    for (StatisticStorage::Renderable* renderable : storage->renderables)
        if (renderable) renderable->fillCounterRepList(list);
    {
        // Held just for the copy; checking and formatting then work on the list and do not block
        // threads that update the counters.
        std::lock_guard<std::mutex> lock(storage->mutex);
        list.insert(list.end(), storage->counters.begin(), storage->counters.end());
    }
    // What Prometheus cannot read is left out: a bad metric name or value
    // drops the series, a bad label name the label.
    for (auto it = list.begin(); it != list.end();) {
        if (!zur::data::isValidMetricName(it->name)) {
            if (gStatisticNameLimit.Pass(ZUR_LOG_LEVEL_DEBUG))
                zur_log_debug("[prometheus] statistic name '%s' is not valid, left out", it->name.c_str());
            // erase returns the next element, so the iterator moves on only in the branch that
            // keeps the entry.
            it = list.erase(it);
        } else if (!zur::data::isPrometheusNumber(it->value)) {
            if (gStatisticValueLimit.Pass(ZUR_LOG_LEVEL_DEBUG))
                zur_log_debug("[prometheus] value '%s' of %s is no number, sample left out",
                              it->value.c_str(), it->name.c_str());
            it = list.erase(it);
        } else {
            ++it;
        }
    }
    // Local to this call and separate from typedMetricNames. When entries share a name, the type
    // of the first one in the list decides.
    std::set<std::string> typed;
    std::string text;
    for (const auto& rep : list) {
        if (!typed.insert(rep.name).second) continue;
        if (rep.type == zur::prometheus::Counter) {
            text += "# TYPE " + rep.name + " counter\n";
        } else if (rep.type == zur::prometheus::Gauge) {
            text += "# TYPE " + rep.name + " gauge\n";
        } else {
            // A type that is neither counter nor gauge costs the metric its TYPE line but not its
            // samples, which the next loop still writes.
            zur_log_error("Counter %s has unexpected counter type %d", rep.name.c_str(),
                          static_cast<int>(rep.type));
        }
    }
    for (const auto& rep : list) {
        text += rep.name;
        LabelList labels;
        for (const auto& [name, value] : rep.labels) {
            if (!zur::data::isValidLabelName(name)) {
                if (gStatisticNameLimit.Pass(ZUR_LOG_LEVEL_DEBUG))
                    zur_log_debug("[prometheus] statistic label name '%s' is not valid, left out",
                                  name.c_str());
                continue;
            }
            // Two labels of the same name would make the sample invalid, so add keeps the first.
            labels.add(name, value, false);
        }
        if (!labels.text.empty()) text += '{' + labels.text + '}';
        text += ' ';
        text += rep.value;
        // Zero stands for no timestamp. Other values are printed unscaled, and printTimestamps is
        // not consulted for statistics.
        if (rep.timestamp != 0) appendTimestamp(text, rep.timestamp);
        text += '\n';
    }
    stream.write(text.data(), static_cast<std::streamsize>(text.size()));
}

// ---- metrics stores ----

namespace {

using zur::data::metrics::ValueType;
using MetricsStore = zur::metrics::SingleValueMetricsData;

zur::common::RateLimit gStoreNameLimit;
zur::common::RateLimit gStoreValueLimit;
zur::common::RateLimit gStoreHistogramLimit;

// Returns a reference in either case: into the store, where it is valid while the store is not
// changed, or to a shared empty set when the id is unknown. A series with an unknown label set is
// therefore written without store labels and not lost.
const MetricsStore::LabelSet& labelSetOf(const MetricsStore& store, uint64_t labelSetId)
{
    static const MetricsStore::LabelSet kEmpty;
    auto it = store.label_sets.find(labelSetId);
    return it == store.label_sets.end() ? kEmpty : it->second;
}

// The unsigned and bit-field caches hold uint64_t, the signed one long.
template <typename V> void printStoreValue(const V& value, Format format, std::ostream& out)
{
    zur::data::printValueAs<V>(value, format, out);
}

// Values are numbers to Prometheus: a value at its not-available mark reads NaN.
Format storeValueFormat(Format format)
{
    return (format & zur::data::kFormatMaxAsNa) ? static_cast<Format>(format | zur::data::kFormatNaAsNan)
                                                : format;
}

} // namespace

// Translates pairs of symbol ids into names and values. emplace keeps the first value when a name
// occurs twice, the same choice that LabelList::add makes for the printed labels.
std::unordered_map<std::string, std::string>
PrometheusSerializer::resolveLabelSymbols(const MetricsStore& store, const MetricsStore::LabelSet& labelSet)
{
    std::unordered_map<std::string, std::string> labels;
    for (const auto& [nameId, valueId] : labelSet) {
        const std::string& value = store.symbol_table.get_symbol(valueId);
        labels.emplace(store.symbol_table.get_symbol(nameId), value);
    }
    return labels;
}

// Passes a null storage when labels are switched off, leaving the source id and the store's own
// labels as the input to the lookup.
std::map<std::string, std::string> PrometheusSerializer::levelLabelsOf(const MetricsStore& store,
                                                                       const MetricsStore::LabelSet& labelSet,
                                                                       const std::string& sourceId) const
{
    return zur::data::MetadataStorage::resolveLevelLabels(useLabels ? metadataStorage : nullptr, sourceId,
                                                          resolveLabelSymbols(store, labelSet));
}

// Adds the store's own labels before the level labels, so the store wins when both have a name.
// Names that are not valid are left out one by one and the rest of the series stays. The reserved
// name works as in buildLabels.
PrometheusSerializer::LabelList
PrometheusSerializer::storeLabels(const MetricsStore& store, const MetricsStore::LabelSet& labelSet,
                                  const std::map<std::string, std::string>& levelLabels,
                                  const char* reserved) const
{
    LabelList labels;
    if (reserved) labels.names.emplace_back(reserved);
    auto add = [&labels](const std::string& name, const std::string& value) {
        if (!zur::data::isValidLabelName(name)) {
            if (gStoreNameLimit.Pass(ZUR_LOG_LEVEL_DEBUG))
                zur_log_debug("[prometheus] label name '%s' is not valid, left out", name.c_str());
            return;
        }
        labels.add(name, value, false);
    };
    for (const auto& [nameId, valueId] : labelSet) {
        const std::string& name = store.symbol_table.get_symbol(nameId);
        add(name, store.symbol_table.get_symbol(valueId));
    }
    for (const auto& [name, value] : levelLabels)
        add(name, value);
    return labels;
}

// Writes the braces even around an empty label list, as the store's sample lines do.
void PrometheusSerializer::writeMetricLabelBlock(const MetricsStore& store, std::ostream& out,
                                                 const MetricsStore::LabelSet& labelSet,
                                                 const std::map<std::string, std::string>& levelLabels) const
{
    const LabelList labels = storeLabels(store, labelSet, levelLabels);
    out << '{' << labels.text << '}';
}

// Writes one series from the cache of one value type. False means that this cache does not hold
// the series. True means that it was dealt with, which includes leaving it out for want of a
// value, a valid name or a numeric text, so the caller does not report those cases again.
template <typename Cache>
bool PrometheusSerializer::serializeFromTypedCache(const Cache& cache, const MetricsStore& store,
                                                   uint64_t metricId, uint64_t labelSetId,
                                                   const std::string& metricName, Format valueFormat,
                                                   const std::string& sourceId)
{
    auto metric = cache.series.find(metricId);
    if (metric == cache.series.end()) return false;
    auto series = metric->second.find(labelSetId);
    if (series == metric->second.end()) return false;
    const auto& s = series->second;
    if (!s.has_value()) return true;
    if (!zur::data::isValidMetricName(metricName)) {
        if (gStoreNameLimit.Pass(ZUR_LOG_LEVEL_DEBUG))
            zur_log_debug("[prometheus] metric name '%s' is not valid, series left out", metricName.c_str());
        return true;
    }
    // The value is rendered before it is judged, which lets one test serve all caches: a string
    // series holding "42" is written and one holding "ok" is left out. A number format that gives
    // text like 0x1f is caught as well.
    std::ostringstream value;
    printStoreValue(s.value(), storeValueFormat(valueFormat), value);
    if (!zur::data::isPrometheusNumber(value.str())) {
        if (gStoreValueLimit.Pass(ZUR_LOG_LEVEL_DEBUG))
            zur_log_debug("[prometheus] value '%s' of %s is no number, sample left out", value.str().c_str(),
                          metricName.c_str());
        return true;
    }
    const MetricsStore::LabelSet& labelSet = labelSetOf(store, labelSetId);
    // Resolved before the metric name is marked as typed. If a symbol lookup throws here, a later
    // series of the metric still gets the TYPE line.
    const LabelList labels = storeLabels(store, labelSet, levelLabelsOf(store, labelSet, sourceId));
    // The whole series first: a missing symbol leaves no half line behind.
    std::string text;
    // Uses count and a later insert because the name may be recorded only when a TYPE line is
    // really added. After a series of unknown type, the next series of that metric can still
    // supply the line.
    if (!typedMetricNames.count(metricName)) {
        if (s.metric_type == zur::data::metrics::kMetricTypeCounter) {
            text += "# TYPE " + metricName + " counter\n";
            typedMetricNames.insert(metricName);
        } else if (s.metric_type == zur::data::metrics::kMetricTypeGauge) {
            text += "# TYPE " + metricName + " gauge\n";
            typedMetricNames.insert(metricName);
        } else {
            zur_log_debug("[prometheus] Unknown metric type: %d", static_cast<int>(s.metric_type));
        }
    }
    text += metricName + '{' + labels.text + "} " + value.str();
    // Store timestamps are in microseconds and are divided down to milliseconds unless
    // microseconds were asked for: 5000000 prints as 5000.
    if (printTimestamps && s.has_timestamp())
        appendTimestamp(text, usecTimestamps ? s.timestamp() : s.timestamp() / 1000);
    text += '\n';
    stream.write(text.data(), static_cast<std::streamsize>(text.size()));
    // Flushed per series, so a finished series leaves the stream's buffer before the next one is
    // started.
    stream.flush();
    return true;
}

// Maps the run-time value type to the cache that holds it, since the cache is chosen by a template
// argument. A new value type needs a case here, or its series end in the default branch and are
// reported as not serialized.
bool PrometheusSerializer::serializeTypedMetric(const MetricsStore& store, uint64_t metricId,
                                                uint64_t labelSetId, const std::string& metricName,
                                                Format valueFormat, ValueType type,
                                                const std::string& sourceId)
{
    using namespace zur::data::metrics;
    switch (type) {
    case ValueType::UInt64:
        return serializeFromTypedCache(store.cache<UInt64Tag>(), store, metricId, labelSetId, metricName,
                                       valueFormat, sourceId);
    case ValueType::Double:
        return serializeFromTypedCache(store.cache<double>(), store, metricId, labelSetId, metricName,
                                       valueFormat, sourceId);
    case ValueType::Bit64:
        return serializeFromTypedCache(store.cache<Bit64Tag>(), store, metricId, labelSetId, metricName,
                                       valueFormat, sourceId);
    case ValueType::Int64:
        return serializeFromTypedCache(store.cache<long>(), store, metricId, labelSetId, metricName,
                                       valueFormat, sourceId);
    case ValueType::String:
        return serializeFromTypedCache(store.cache<std::string>(), store, metricId, labelSetId, metricName,
                                       valueFormat, sourceId);
    default:
        zur_log_debug("[prometheus] Unsupported value type %d for metric %s", static_cast<int>(type),
                      metricName.c_str());
        return false;
    }
}

// Writes the single-value series first and the histograms after them. The store is read in place
// with no lock taken here, so the caller must keep it unchanged for the duration. An exception in
// the first loop reaches the caller, while one in the histogram part is logged and ends only the
// histograms.
void PrometheusSerializer::serializeMetricsData(const MetricsStore& store, const zur::metrics::MetricsFilter&,
                                                const std::string& sourceId)
{
    std::vector<std::pair<uint64_t, uint64_t>> pairs;
    store.collect_from_caches_impl(pairs);
    for (const auto& [metricId, labelSetId] : pairs) {
        const std::string& name = store.symbol_table.get_symbol(metricId);
        const ValueType type = store.get_metric_value_type(metricId);
        if (!serializeTypedMetric(store, metricId, labelSetId, name, format, type, sourceId))
            zur_log_debug("[prometheus] Could not serialize metric %s with value type %d", name.c_str(),
                          static_cast<int>(type));
    }

    const auto& histograms = store.cache<zur::metrics::HistogramBuckets>();
    const Format valueFormat = storeValueFormat(format);
    try {
        for (const auto& [metricId, series] : histograms.series) {
            std::string metric;
            // Handled apart from the outer catch so that a metric without a symbol is skipped
            // alone. A throw further down, for example from a label symbol, ends the remaining
            // histograms, while those already written stay.
            try {
                metric = store.symbol_table.get_symbol(metricId);
            } catch (const zur::data::metrics::SymbolTable::SymbolNotFoundError&) {
                continue;
            }
            if (!zur::data::isValidMetricName(metric)) {
                if (gStoreNameLimit.Pass(ZUR_LOG_LEVEL_DEBUG))
                    zur_log_debug("[prometheus] metric name '%s' is not valid, series left out",
                                  metric.c_str());
                continue;
            }
            for (const auto& [labelSetId, s] : series) {
                // A histogram needs a timestamp even when timestamps are not printed, unlike the
                // single-value series, which are written without one.
                if (!s.has_value() || !s.has_timestamp()) continue;
                const zur::metrics::HistogramBuckets& h = s.value();
                const MetricsStore::LabelSet& labelSet = labelSetOf(store, labelSetId);
                const LabelList labels =
                    storeLabels(store, labelSet, levelLabelsOf(store, labelSet, sourceId), "le");
                std::string tail;
                if (printTimestamps)
                    appendTimestamp(tail, usecTimestamps ? s.timestamp() : s.timestamp() / 1000);
                tail += '\n';
                // Carries its own comma because it follows the "le" label; the sum and count lines
                // use the plain text instead.
                const std::string extra = labels.text.empty() ? std::string() : "," + labels.text;
                std::ostringstream out;
                if (typedMetricNames.insert(metric).second) out << "# TYPE " << metric << " histogram\n";
                // Runs one step past the last bucket to add the +Inf line: two buckets give three
                // lines, the last with h.count. The counts are printed as stored, without the
                // summing that serializeHistogramEvent does, so the store must hold them already
                // cumulative.
                for (size_t i = 0; i <= h.buckets.size(); ++i) {
                    out << metric << "_bucket{le=\"";
                    if (i == h.buckets.size())
                        out << "+Inf";
                    else
                        zur::data::printValueAs<double>(h.buckets[i].upper_bound, valueFormat, out);
                    out << '"' << extra << "} " << (i == h.buckets.size() ? h.count : h.buckets[i].count)
                        << tail;
                }
                out << metric << "_sum{" << labels.text << "} ";
                zur::data::printValueAs<double>(h.sum, valueFormat, out);
                out << tail << metric << "_count{" << labels.text << "} ";
                zur::data::printValueAs<uint64_t>(h.count, valueFormat, out);
                out << tail;
                // The text is complete before the stream is touched, so a throw while building it
                // writes nothing of this series.
                const std::string text = out.str();
                stream.write(text.data(), static_cast<std::streamsize>(text.size()));
                stream.flush();
            }
        }
    } catch (const std::exception& e) {
        if (gStoreHistogramLimit.Pass(ZUR_LOG_LEVEL_WARNING))
            zur_log_warning("[prometheus] histograms of source %s not written: %s", sourceId.c_str(),
                            e.what());
    }
}

// ---- block index maps ----

namespace {

// "0_3_12" gives 0, 3 and 12. Two underscores in a row give an empty part between them, but a
// trailing one adds nothing, and an empty text gives no parts.
std::vector<std::string> splitAtUnderscores(const std::string& text)
{
    std::vector<std::string> parts;
    std::istringstream in(text);
    std::string part;
    while (std::getline(in, part, '_'))
        parts.push_back(part);
    return parts;
}

// Matches parts and counters by position, so the order of counters_ must be the order in which the
// index text was put together. The shorter side sets the length and the surplus is ignored. If two
// counters share a name, the later part replaces the earlier one.
std::map<std::string, std::string> pairWithCounters(const CounterSet& set,
                                                    const std::vector<std::string>& parts)
{
    std::map<std::string, std::string> map;
    const size_t n = std::min(parts.size(), set.counters_.size());
    for (size_t i = 0; i < n; ++i)
        map[set.counters_[i].name_] = parts[i];
    return map;
}

} // namespace

// The text starts directly with the first index: for counters named gpu and link, "0_7" gives gpu
// = 0 and link = 7.
std::map<std::string, std::string>
PrometheusSerializer::getCounterBlockIndexesMapFromString(const CounterSet& counterSet,
                                                          const std::string& indexText)
{
    return pairWithCounters(counterSet, splitAtUnderscores(indexText));
}

// Expects the head and an underscore before the indexes. The head is cut off by its length and not
// by splitting, so it may contain underscores itself: with head "a_b", the text "a_b_0_5" leaves
// "0_5".
std::map<std::string, std::string>
PrometheusSerializer::getEventBlockIndexesMapFromString(const CounterSet& counterSet,
                                                        const std::string& indexText, const std::string& head)
{
    const std::string prefix = head + "_";
    // The size test also returns an empty map for a text that is just the prefix, as there is no
    // index after it.
    if (indexText.size() <= prefix.size() || indexText.compare(0, prefix.size(), prefix) != 0) return {};
    return pairWithCounters(counterSet, splitAtUnderscores(indexText.substr(prefix.size())));
}
