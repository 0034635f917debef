/*
 * Finds "CNTX" containers in a buffer, decodes the dictionaries inside them and turns their sample
 * batches into typed series, sample counts per metric name or plain records. The path into a store
 * runs from walkInto through parse_metrics_to_cache to parseInto, which stores histograms first
 * and then the batches. Batches lie end to end, and the length returned by parse_labels_block
 * leads from one to the next, so counting has to parse the labels too. parse_full_block chains the
 * extract functions instead, the pointer returned by one being the start for the next. The limiter
 * for skip warnings is the sole state kept between calls.
 */
#include "metrics/zur_metrics_parser.h"

#include <algorithm>
#include <cinttypes>
#include <cstring>
#include <stdexcept>

#include "common/zur_log.h"
#include "common/zur_rate_limit.h"
#include "metrics/zur_metrics_bytes.h"
#include "metrics/zur_metrics_data.h"
#include "metrics/zur_metrics_filter.h"

namespace zur::metrics {

using bytes::find_tag;
using bytes::read;

namespace {

// The closings of the data section and of the container, side by side as they end the buffer. The
// array has nine bytes with its terminator, so comparisons name 8 and not sizeof.
constexpr char kClosing[] = "cntdcntx";
// Bytes before the first sample of a batch: length (2), timestamp (8), metric type (1), value type
// (1) and sample count (2).
constexpr uint64_t kBatchHeader = 14;
// A two-byte metric id and an eight-byte value. Sample i starts at 14 + 10 * i, so the third one
// is at byte 34 of its batch.
constexpr uint64_t kSample = 10;

// Shared by the histogram and the batch path of parseInto, so both kinds of skip draw on one
// warning budget when a producer repeats the same mismatch.
zur::common::RateLimit gUnnamedValuesLimit;

// Also called when a dictionary header is cut short or a string does not fit, since the suffix
// can't be reached then either. The suffix appears in the log; the exception text is the same for
// all sections. Being noreturn, it lets callers go on using their pointers after the check.
[[noreturn]] void MissingSuffix(const char* suffix)
{
    zur_log_error("[zur metrics parser] Invalid binary data format: Missing '%s' suffix", suffix);
    throw std::runtime_error("Invalid binary data format: Missing suffix");
}

// Raised when fewer than 14 bytes are left for a batch, before a field of its header is read.
[[noreturn]] void ShortHeader()
{
    zur_log_error("[zur metrics parser] insufficient data for a metrics batch header");
    throw std::runtime_error("insufficient data for header");
}

// Reads n length-prefixed strings from p, nothing at or past end; null when
// one does not fit.
const uint8_t* ReadStrings(const uint8_t* p, const uint8_t* end, uint64_t n, std::vector<std::string>& out)
{
    // Callers take n from a one-byte or two-byte count, so a false count reserves at most 65535
    // entries before the bounds checks stop the loop.
    out.reserve(n);
    for (uint64_t i = 0; i < n; ++i) {
        if (p >= end) return nullptr;
        const uint64_t len = *p;
        // Compares with the bytes left after the length byte, before p moves. With 3 bytes left
        // from p, a length of 2 fits and a length of 3 does not. A length of 0 is valid and yields
        // an empty string.
        if (len > static_cast<uint64_t>(end - p - 1)) return nullptr;
        out.emplace_back(reinterpret_cast<const char*>(p + 1), len);
        p += 1 + len;
    }
    // The first byte after the strings, where callers expect the suffix. For n = 0 this is p
    // unchanged, even if p equals end.
    return p;
}

// The data section of [begin, end): its "CNTD" tag, checked closing and block size.
struct DataSection {
    const uint8_t* d = nullptr; // 4 bytes after the tag
    uint64_t length = 0;        // L: from d to the closing "cntdcntx"
    uint32_t block_size = 0;    // B
};

// Throws unless the range holds the tag and ends exactly with the closing, so the caller must pass
// the container's own end and not that of a longer buffer. The pointer in the result refers to the
// caller's bytes and owns nothing.
DataSection FindDataSection(const uint8_t* begin, const uint8_t* end)
{
    const uint8_t* tag = find_tag(begin, end, "CNTD");
    if (!tag) {
        zur_log_error("[zur metrics parser] Invalid binary data format: Missing 'CNTD' magic number");
        throw std::runtime_error("Missing 'CNTD' magic number in the binary data");
    }
    zur_log_debug("[zur metrics parser] data_len = %lu", static_cast<unsigned long>(end - tag));
    // The tag takes 4 bytes and the closing 8, so 12 is the least that keeps them from
    // overlapping. The size test must come first, as it keeps end - 8 inside the range.
    if (end - tag < 12 || std::memcmp(end - 8, kClosing, 8) != 0)
        throw std::runtime_error("Invalid magic numbers in the binary data");
    DataSection s;
    s.d = tag + 4;
    // Counted from the block size field, not from the first batch: a section with one batch of 60
    // bytes has length 64, and its batches start at offset 4.
    s.length = static_cast<uint64_t>((end - 8) - s.d);
    s.block_size = read<uint32_t>(s.d);
    zur_log_debug("[zur metrics parser] End of data at %lu", static_cast<unsigned long>(s.length));
    zur_log_debug("[zur metrics parser] blocksize= %u", s.block_size);
    return s;
}

// Bytes a batch at `offset` may use for its samples and labels block: B,
// but never past the closing of the data section.
uint64_t BatchBound(const DataSection& s, uint64_t offset)
{
    // With B = 4096, a length of 100 and an offset of 60 the bound is 40; with B = 32 it is 32.
    // The offset must not exceed the length, or the unsigned subtraction wraps to a huge bound.
    return std::min<uint64_t>(s.block_size, s.length - offset);
}

template <typename V, size_t I, typename Store, typename Raw>
void StoreValue(Store& store, uint64_t key, uint64_t labels, uint8_t metricType, uint64_t ts,
                const Raw& value, const MetricsFilter* filter)
{
    auto& series = store.template get_timeseries_impl<V, I>(key, labels);
    series.metric_type = static_cast<MetricType>(metricType);
    // Compares with the series' current value, so a run of 5, 5, 7 appends 5 and 7 and the skipped
    // sample leaves no timestamp. A double NaN is unequal to itself and gets appended each time.
    // The metric type is set above even when the value is skipped.
    if (filter && filter->skip_unchanged && series.has_value() && series.value() == value) return;
    series.append(ts, value);
}

} // namespace

// Callers use the result as the limit for tag searches and string reads, so a dictionary that
// claims to reach into the data section fails its bounds check.
const uint8_t* ZurMetricsParser::dictionary_end(const uint8_t* begin, const uint8_t* end)
{
    const uint8_t* tag = find_tag(begin, end, "CNTD");
    return tag ? tag : end;
}

// Decodes the dictionaries once through MetricsBlock, then stores histograms and samples as it
// meets them. Nothing is rolled back: an exception in the third batch leaves the histograms and
// the first two batches in the store.
template <typename Store>
void ZurMetricsParser::parseInto(const uint8_t* begin, const uint8_t* end, const MetricsFilter* filter,
                                 Store& store)
{
    if (!begin || begin > end) throw std::runtime_error("invalid data pointers");
    const MetricsBlock block(begin, end);

    // Histograms in record order, so a ring stays in time order.
    std::vector<uint64_t> order;
    order.reserve(block.histograms.histograms.size());
    for (const auto& [id, h] : block.histograms.histograms)
        order.push_back(id);
    std::sort(order.begin(), order.end());
    for (uint64_t id : order) {
        const Histogram& h = block.histograms.histograms.at(id);
        // Values are paired with the names of their label set, so a histogram with more values
        // than names is left out whole. The remaining histograms and the batches still go in.
        if (!block.has_names_for(h.label_set_id, h.label_values.size())) {
            if (gUnnamedValuesLimit.Pass(ZUR_LOG_LEVEL_WARNING))
                zur_log_warning(
                    "[zur metrics parser] Labels block of histogram %s has %zu values for label set "
                    "%lu with %zu names, skipped",
                    h.name.c_str(), h.label_values.size(), static_cast<unsigned long>(h.label_set_id),
                    block.label_names(h.label_set_id).size());
            continue;
        }
        NativeHistogram native;
        native.buckets = h.buckets;
        native.sum = h.sum;
        native.count = h.count;
        native.name = h.name;
        native.timestamp = h.timestamp;
        // The id from the container is valid for its own dictionaries alone. The store gets the
        // resolved labels and returns the id under which it knows them.
        native.label_set_id = store.add_labels(block.get_labels(h));
        store.add_histogram_data_point(native);
    }

    // Checked after the histograms are stored, so a container with a missing or damaged data
    // section still delivers them before this throws.
    const DataSection section = FindDataSection(begin, end);
    const std::vector<std::string>& names = block.metric_names;
    // Per metric id of this container: its symbol's reference count, found
    // once, so a sample costs no text lookup. Nothing erases symbols while
    // a container is parsed, so the counts stay where they are.
    std::vector<uint64_t> keys(names.size());
    // A null entry means that the metric id has not been met yet in this container; keys holds a
    // usable value only where this pointer is set.
    std::vector<uint64_t*> refs(names.size(), nullptr);
    std::vector<LabelsBlock::EncodedLabel> encoded;
    // Skips the four-byte block size at the start of the section.
    uint64_t offset = 4;
    while (offset < section.length) {
        const uint8_t* batch = section.d + offset;
        zur_log_debug("[zur metrics parser] offset=%lu end=%lu", static_cast<unsigned long>(offset),
                      static_cast<unsigned long>(section.length));
        // Leftover bytes too few for a header are an error here: with length 30 and offset 20, the
        // 10 bytes left throw. Counting simply stops at such a tail.
        if (section.length - offset < kBatchHeader) ShortHeader();
        // Starts at byte 2 because a two-byte length comes first. That field is not used here; the
        // step to the next batch comes from the labels block.
        const uint64_t ts = read<uint64_t>(batch + 2);
        const uint8_t metricType = batch[10];
        const uint8_t valueType = batch[11];
        const uint64_t n = read<uint16_t>(batch + 12);
        // A zero timestamp is logged and nothing more; the samples are stored with timestamp 0.
        if (ts == 0) zur_log_error("[zur metrics parser] invalid timestamp in the metrics batch");
        MetricsBlock::verify_metric_type(metricType);
        if (n == 0) zur_log_warning("[zur metrics parser] no samples in the metrics batch");

        // The labels block bounds the samples too: they end where it starts.
        const uint64_t bound = BatchBound(section, offset);
        uint64_t setId = 0;
        // Must run before the sample loop, which reads 10 bytes per sample with no bounds check of
        // its own. The labels start after the samples: for n = 3 at 14 + 30 = 44. The result is
        // the length of the whole batch, counted from its header.
        const uint64_t length = LabelsBlock::parse_labels_block(
            batch, batch + bound, kBatchHeader + kSample * n, setId, encoded, "unknown");
        const std::vector<std::string> values = LabelsBlock::decode_label_values(encoded, block.label_values);
        if (!block.has_names_for(setId, values.size())) {
            // Dropping the extra values would fold distinct series into one.
            if (gUnnamedValuesLimit.Pass(ZUR_LOG_LEVEL_WARNING))
                zur_log_warning("[zur metrics parser] Labels block has %zu values for label set %lu with %zu "
                                "names, batch skipped",
                                values.size(), static_cast<unsigned long>(setId),
                                block.label_names(setId).size());
            // The skipped batch must still be stepped over, or the loop would meet it again
            // without end.
            offset += length;
            continue;
        }
        // Resolved once per batch, because all its samples share one label set.
        const uint64_t labels = store.add_labels(block.get_labels(setId, values));

        for (uint64_t i = 0; i < n; ++i) {
            const uint8_t* sample = batch + kBatchHeader + kSample * i;
            const uint64_t id = read<uint16_t>(sample);
            const uint64_t raw = read<uint64_t>(sample + 2);
            // An id outside the name dictionary ends the whole container, unlike a failure to
            // store a value, which costs one sample. With 10 names the valid ids are 0 to 9. The
            // check has to precede the use of names, refs and keys, which share this index.
            if (id >= names.size()) {
                zur_log_error("[zur metrics parser] invalid metric id: %lu, total metric names size: %lu",
                              static_cast<unsigned long>(id), static_cast<unsigned long>(names.size()));
                throw std::runtime_error("invalid metric id");
            }
            const std::string& name = names[id];
            // The first sample of an id goes through the symbol table and remembers where the
            // count lives; later ones raise that count directly. This happens before the filter is
            // asked, so samples it rejects are counted as references too.
            if (refs[id]) {
                ++*refs[id];
            } else {
                keys[id] = store.symbol_table.get_or_add_symbol(name);
                refs[id] = &store.symbol_table.ref_counts[keys[id]];
            }
            const uint64_t key = keys[id];
            // With a filter, a sample passes if the store already has the metric name or the
            // filter lists it. A metric once in the store therefore keeps getting samples even if
            // the filter does not name it. A null filter lets everything through.
            if (filter && !store.metric_name_exists(key) && !filter->exists(name)) continue;
            zur_log_debug("[zur metrics parser] metric id: %lu, ts: %lu, name: %s, value: %lu",
                          static_cast<unsigned long>(id), static_cast<unsigned long>(ts), name.c_str(),
                          static_cast<unsigned long>(raw));
            bool stored = true;
            try {
                // The value type belongs to the batch and says how the same 64 bits are read: 1
                // unsigned, 2 double, 3 bit field, 4 signed, 5 string.
                switch (valueType) {
                case 2: {
                    double v;
                    // Takes over the bit pattern, which a numeric cast would not:
                    // 0x3FF0000000000000 becomes 1.0 here, while a cast would give about 4.6e18.
                    std::memcpy(&v, &raw, sizeof v);
                    zur_log_debug("[zur metrics parser] Storing double metric %s: %f", name.c_str(), v);
                    StoreValue<double, 2>(store, key, labels, metricType, ts, v, filter);
                    break;
                }
                case 3:
                    zur_log_debug("[zur metrics parser] Storing bit64 metric %s: 0x%lx", name.c_str(),
                                  static_cast<unsigned long>(raw));
                    StoreValue<zur::data::metrics::Bit64Tag, 5>(store, key, labels, metricType, ts, raw,
                                                                filter);
                    break;
                case 4: {
                    // Reads the bits as two's complement: with a 64-bit long, raw
                    // 0xFFFFFFFFFFFFFFFF becomes -1.
                    const long v = static_cast<long>(raw);
                    zur_log_debug("[zur metrics parser] Storing int64 metric %s: %ld", name.c_str(), v);
                    StoreValue<long, 1>(store, key, labels, metricType, ts, v, filter);
                    break;
                }
                // Eight raw bytes can't carry a string, so the sample is dropped with a warning
                // and the loop goes on.
                case 5:
                    zur_log_warning(
                        "[zur metrics parser] String value type in numeric metrics path for metric %s",
                        name.c_str());
                    stored = false;
                    break;
                // Type 1 arrives here as the normal case. An unknown type such as 9 takes the same
                // path after a warning, so its bits are kept as an unsigned number rather than
                // lost.
                default:
                    if (valueType != 1)
                        zur_log_warning(
                            "[zur metrics parser] Unknown/unsupported value type %d for metric %s, "
                            "falling back to UInt64",
                            static_cast<int>(valueType), name.c_str());
                    zur_log_debug("[zur metrics parser] Storing uint64 metric %s: %lu", name.c_str(),
                                  static_cast<unsigned long>(raw));
                    StoreValue<zur::data::metrics::UInt64Tag, 0>(store, key, labels, metricType, ts, raw,
                                                                 filter);
                    break;
                }
            } catch (const std::exception& e) {
                // Caught per sample, so a series that refuses a value, for instance by throwing on
                // append, does not cost the rest of the batch.
                zur_log_error(
                    "[zur metrics parser] Failed to store typed value for metric %s (type=%d, value=%lu): "
                    "%s",
                    name.c_str(), static_cast<int>(valueType), static_cast<unsigned long>(raw), e.what());
                stored = false;
            } catch (...) {
                zur_log_error(
                    "[zur metrics parser] Unknown exception while storing typed value for metric %s "
                    "(type=%d, value=%lu)",
                    name.c_str(), static_cast<int>(valueType), static_cast<unsigned long>(raw));
                stored = false;
            }
            if (!stored)
                zur_log_warning(
                    "[zur metrics parser] Could not store metric %s (id=%lu, value=%lu) - continuing "
                    "with next metrics",
                    name.c_str(), static_cast<unsigned long>(id), static_cast<unsigned long>(raw));
        }
        // Moves past header, samples and labels block together, to the header of the next batch.
        offset += length;
    }
}

// Returns where the search stopped: the end of the last container handled, or begin if none was
// found. Bytes after that point, such as a tag with its size field cut off, are left to the
// caller.
template <typename Store>
const uint8_t* ZurMetricsParser::walkInto(const uint8_t* begin, const uint8_t* end,
                                          const MetricsFilter* filter, Store& store)
{
    const uint8_t* cursor = begin;
    size_t parsed = 0;
    while (cursor && cursor < end) {
        const uint8_t* tag = find_tag(cursor, end, "CNTX");
        // The tag and the size field after it need 8 bytes; without them the size can't be read.
        if (!tag || end - tag < 8) break;
        const uint64_t total = read<uint32_t>(tag + 4);
        // The size counts from the tag itself. One that runs past the buffer is cut to end: a size
        // of 500 with 300 bytes left gives 300, and the check of the closing then decides whether
        // the container is complete.
        const uint8_t* last = total > static_cast<uint64_t>(end - tag) ? end : tag + total;
        try {
            // The type of store picks the overload, which leads back into parseInto for the same
            // store.
            parse_metrics_to_cache(tag, last, filter, store);
            ++parsed;
        } catch (const std::exception& e) {
            zur_log_warning("[zur metrics parser] Could not parse CNTX block %zu: %s", parsed + 1, e.what());
        }
        // A size of 0 puts last on the tag, and the search would find the same tag forever. Moving
        // at least one byte on guarantees progress after both success and failure.
        cursor = std::max(last, tag + 1);
    }
    zur_log_debug("[zur metrics parser] Processed %zu CNTX blocks", parsed);
    return cursor;
}

// Adds to counts without clearing it, so totals can build up over several buffers. What it counts
// is samples, not series: a metric with three samples in a batch adds 3. No store and no filter
// are involved.
bool ZurMetricsParser::count_metrics_from_cntx_blocks(const uint8_t* begin, const uint8_t* end,
                                                      std::unordered_map<std::string, uint64_t>& counts)
{
    const uint8_t* cursor = begin;
    size_t counted = 0;
    while (cursor && cursor < end) {
        const uint8_t* tag = find_tag(cursor, end, "CNTX");
        if (!tag) break;
        if (end - tag < 8) {
            zur_log_warning("[zur metrics parser] Insufficient data for CNTX block header");
            break;
        }
        const uint32_t total = read<uint32_t>(tag + 4);
        // Rejects 0 and sizes above 1 GiB, then resumes the search right after the eight header
        // bytes, so a container later in the buffer is still found.
        if (total == 0 || total > 0x40000000u) {
            zur_log_warning("[zur metrics parser] Invalid block size %u in CNTX block", total);
            cursor = tag + 8;
            continue;
        }
        const uint8_t* last = total > static_cast<uint64_t>(end - tag) ? end : tag + total;
        // Set before the container is examined, so the continue statements and exceptions below
        // all move on to the next one.
        cursor = std::max(last, tag + 1);
        try {
            const MetricsBlock block(tag, last);
            const uint8_t* cntd = find_tag(tag, last, "CNTD");
            if (!cntd) {
                zur_log_debug("[zur metrics parser] No CNTD section found in CNTX block, skipping");
                continue;
            }
            if (last - cntd < 8 || std::memcmp(last - 8, kClosing, 8) != 0) {
                zur_log_warning("[zur metrics parser] Invalid magic numbers in CNTX block");
                continue;
            }
            DataSection s;
            s.d = cntd + 4;
            const int64_t length = (last - 8) - s.d;
            // The block size field needs four bytes. A length of 3 is rejected, while 4 passes as
            // a section without batches and the container still counts as handled. The signed type
            // keeps the comparison valid below zero.
            if (length <= 3) {
                zur_log_warning("[zur metrics parser] Insufficient data for blocksize in CNTX block");
                continue;
            }
            s.length = static_cast<uint64_t>(length);
            s.block_size = read<uint32_t>(s.d);
            std::vector<LabelsBlock::EncodedLabel> encoded;
            uint64_t offset = 4;
            // One batch header needs 4 + 14 = 18 bytes of section. The second condition also keeps
            // the subtraction for the sample limit below from wrapping.
            while (s.length > 17 && offset + kBatchHeader <= s.length) {
                const uint8_t* batch = s.d + offset;
                const uint64_t n = read<uint16_t>(batch + 12);
                if (n == 0) {
                    zur_log_debug("[zur metrics parser] Empty metrics batch, skipping");
                    break;
                }
                // Whole samples that fit between this header and the closing: length 100 and
                // offset 4 leave 82 bytes, so 8. The sample loop relies on this check, as it runs
                // before the labels block is parsed.
                const uint64_t most = (s.length - kBatchHeader - offset) / kSample;
                if (n > most) {
                    zur_log_warning("[zur metrics parser] num_samples %zu exceeds available data (max: %zu)",
                                    static_cast<size_t>(n), static_cast<size_t>(most));
                    break;
                }
                for (uint64_t i = 0; i < n; ++i) {
                    // An id without a name loses just this sample, where parseInto would give up
                    // the container.
                    const uint64_t id = read<uint16_t>(batch + kBatchHeader + kSample * i);
                    if (id < block.metric_names.size())
                        ++counts[block.metric_names[id]];
                    else
                        zur_log_warning("[zur metrics parser] Invalid metric_id %zu (max: %zu), skipping",
                                        static_cast<size_t>(id), block.metric_names.size());
                }
                uint64_t setId = 0;
                // Needed for its returned length, the way to the next batch; the decoded labels
                // are not used. If it throws, the samples of this batch are already in counts and
                // stay there.
                offset += LabelsBlock::parse_labels_block(batch, batch + BatchBound(s, offset),
                                                          kBatchHeader + kSample * n, setId, encoded,
                                                          "ZurMetricsParser::count_metrics_from_cntx_blocks");
            }
            ++counted;
            zur_log_debug("[zur metrics parser] Counted metrics from CNTX block %zu", counted);
        } catch (const std::exception& e) {
            zur_log_warning("[zur metrics parser] Could not count metrics from CNTX block %zu: %s",
                            counted + 1, e.what());
        }
    }
    zur_log_debug("[zur metrics parser] Counted metrics from %zu CNTX blocks, found %zu unique metrics",
                  counted, counts.size());
    // True once one container was walked through without an exception, even if it held no samples.
    // An empty counts map is therefore possible with a true result.
    return counted > 0;
}

// The sections must come in the order label names, label values, metric names, data, because each
// step starts where the one before ended. A missing "LBLV" or "CNTI" section makes its step return
// end, and parse_metrics then throws for want of a data section. By that time the dictionaries are
// already filled; records is assigned last.
void ZurMetricsParser::parse_full_block(const uint8_t* begin, const uint8_t* end,
                                        std::map<uint64_t, std::vector<std::string>>& label_names,
                                        std::vector<std::string>& label_values,
                                        std::vector<std::string>& metric_names,
                                        std::vector<MetricRecord>& records)
{
    zur_log_debug("[zur metrics parser] total_size: %lu",
                  static_cast<unsigned long>(parse_full_block_size(begin, end)));
    const uint8_t* p = extract_and_parse_label_names(begin, end, label_names);
    log_label_names(label_names);
    p = extract_and_parse_label_values(p, end, label_values);
    zur_log_debug("[zur metrics parser] Label values count: %lu",
                  static_cast<unsigned long>(label_values.size()));
    log_values(label_values);
    p = extract_and_parse_metric_names(p, end, metric_names);
    zur_log_debug("[zur metrics parser] Metric names count: %lu",
                  static_cast<unsigned long>(metric_names.size()));
    log_values(metric_names);
    records = parse_metrics(p, end);
    log_metrics(records, label_values);
}

// Keeps samples and labels in encoded form: metric ids are not checked against names, and labels
// are not resolved. An exception in a batch discards the records read before it.
std::vector<ZurMetricsParser::MetricRecord> ZurMetricsParser::parse_metrics(const uint8_t* begin,
                                                                            const uint8_t* end)
{
    std::vector<MetricRecord> records;
    const DataSection section = FindDataSection(begin, end);
    uint64_t offset = 4;
    while (offset < section.length) {
        const uint8_t* batch = section.d + offset;
        if (section.length - offset < kBatchHeader) ShortHeader();
        const uint64_t bound = BatchBound(section, offset);
        // Also confirms that the samples fit the bound, before the labels block behind them is
        // parsed.
        const auto header = parse_samples_batch(batch, batch + bound);
        MetricRecord record;
        // any_cast needs the exact type that parse_samples_batch put in. The timestamp and the
        // sample count are uint64_t; "length" is stored as read from two bytes and would throw if
        // cast to uint64_t.
        record.timestamp = boost::any_cast<uint64_t>(header.at("timestamp"));
        record.metrics = boost::any_cast<MetricsBatch>(header.at("metrics")).metrics;
        const uint64_t n = boost::any_cast<uint64_t>(header.at("num_samples"));
        offset += LabelsBlock::parse_labels_block(batch, batch + bound, kBatchHeader + kSample * n,
                                                  record.label_set_id, record.labels,
                                                  "ZurMetricsParser::parse_metrics");
        records.push_back(std::move(record));
    }
    return records;
}

// Decodes one batch up to the end of its samples. The value type at byte 11 is not passed on, so
// the values remain bit patterns that a reader of the map can't classify.
std::map<std::string, boost::any> ZurMetricsParser::parse_samples_batch(const uint8_t* begin,
                                                                        const uint8_t* end)
{
    if (!begin || begin > end || static_cast<uint64_t>(end - begin) < kBatchHeader) ShortHeader();
    const uint8_t type = begin[10];
    if (type != 'C' && type != 'G') {
        zur_log_error("[zur metrics parser] invalid metric type");
        throw std::runtime_error("invalid metric type");
    }
    const uint64_t n = read<uint16_t>(begin + 12);
    // Three samples need 14 + 30 = 44 bytes, so a batch of 43 throws. The largest count, 65535,
    // gives 655364 and can't overflow the 64-bit sum.
    if (kBatchHeader + kSample * n > static_cast<uint64_t>(end - begin)) {
        zur_log_error("[zur metrics parser] %lu samples run past the batch", static_cast<unsigned long>(n));
        throw std::runtime_error("start_offset exceeds data size");
    }
    MetricsBatch batch;
    batch.metrics.resize(n);
    // One copy serves for all samples because Metric is packed to the 10 bytes of the encoded
    // form; padding would break this. An empty vector may have a null data pointer, which memcpy
    // must not get even for zero bytes.
    if (n) std::memcpy(batch.metrics.data(), begin + kBatchHeader, kSample * n);
    std::map<std::string, boost::any> header;
    header["length"] = read<uint16_t>(begin);
    header["timestamp"] = read<uint64_t>(begin + 2);
    header["num_samples"] = n;
    header["metrics"] = std::move(batch);
    header["type"] = std::string(1, static_cast<char>(type));
    return header;
}

// Returns the size as written, without comparing it to the bytes present. A result of 0 can mean
// no tag, a cut header or a written size of 0.
uint64_t ZurMetricsParser::parse_full_block_size(const uint8_t* begin, const uint8_t* end)
{
    const uint8_t* tag = find_tag(begin, end, "CNTX");
    if (!tag) {
        zur_log_debug("[zur metrics parser] Missing 'CNTX' magic number in the binary data");
        return 0;
    }
    if (end - tag < 8) {
        zur_log_debug("[zur metrics parser] Truncated 'CNTX' header in the binary data");
        return 0;
    }
    return read<uint32_t>(tag + 4);
}

// The section lists names and values in turn: a, 1, b, 2 gives a=1 and b=2. If a name occurs
// twice, the later value replaces the earlier. A missing section gives an empty map, a damaged one
// throws.
std::unordered_map<std::string, std::string> ZurMetricsParser::parse_constant_labels(const uint8_t* begin,
                                                                                     const uint8_t* end)
{
    std::vector<std::string> strings;
    extract_and_parse_pascal_strings_array(begin, end, "CLBL", "clbl", strings);
    std::unordered_map<std::string, std::string> labels;
    // An unpaired last name is dropped.
    for (size_t i = 0; i + 1 < strings.size(); i += 2)
        labels[strings[i]] = strings[i + 1];
    return labels;
}

// Reads each "LBLN" section up to the data section and numbers them 0, 1, 2 by position; that
// number is the key in out. Entries already in out are overwritten or kept, not cleared. The
// result is the position after the last section, where the label values are looked for next.
const uint8_t*
ZurMetricsParser::extract_and_parse_label_names(const uint8_t* begin, const uint8_t* end,
                                                std::map<uint64_t, std::vector<std::string>>& out)
{
    if (!begin || begin >= end) return end;
    const uint8_t* limit = dictionary_end(begin, end);
    const uint8_t* after = nullptr;
    const uint8_t* p = begin;
    uint64_t k = 0;
    while (const uint8_t* tag = find_tag(p, limit, "LBLN")) {
        // Four bytes of tag and one for the count of names, which limits a label set to 255 names.
        if (limit - tag < 5) MissingSuffix("lbln");
        std::vector<std::string> names;
        const uint8_t* q = ReadStrings(tag + 5, limit, tag[4], names);
        if (!q || limit - q < 4) MissingSuffix("lbln");
        out[k++] = std::move(names);
        // The search resumes behind the whole section, so a name that happens to contain the tag's
        // letters does not start another one.
        after = p = q + 4;
        if (p == limit) break;
    }
    if (after) return after;
    // Without label names, the next search starts behind the first four bytes, the container's own
    // tag when begin points at it, but not beyond the limit.
    return limit - begin < 4 ? limit : begin + 4;
}

// Common reader for sections made of a four-letter tag, a two-byte count, the strings and a
// four-letter suffix. For "a" and "bc" that is 4 + 2 + 2 + 3 + 4 = 15 bytes, and the result points
// 15 past the tag. Both prefix and suffix must have four characters.
const uint8_t* ZurMetricsParser::extract_and_parse_pascal_strings_array(const uint8_t* begin,
                                                                        const uint8_t* end,
                                                                        const char* prefix,
                                                                        const char* suffix,
                                                                        std::vector<std::string>& out)
{
    out.clear();
    if (!begin || begin >= end) return end;
    const uint8_t* limit = dictionary_end(begin, end);
    const uint8_t* tag = find_tag(begin, limit, prefix);
    // An absent section is not an error: out stays empty and the caller gets end, which leaves
    // nothing for a following section to be found in.
    if (!tag) return end;
    if (limit - tag < 6) MissingSuffix(suffix);
    std::vector<std::string> strings;
    const uint8_t* p = ReadStrings(tag + 6, limit, read<uint16_t>(tag + 4), strings);
    // The suffix must stand exactly where the strings stop, which exposes a wrong count or length
    // that still fits the buffer.
    if (!p || limit - p < 4 || std::memcmp(p, suffix, 4) != 0) MissingSuffix(suffix);
    // Filled after the suffix is confirmed, so after an exception out is empty rather than half
    // read.
    out = std::move(strings);
    return p + 4;
}

const uint8_t* ZurMetricsParser::extract_and_parse_label_values(const uint8_t* begin, const uint8_t* end,
                                                                std::vector<std::string>& out)
{
    return extract_and_parse_pascal_strings_array(begin, end, "LBLV", "lblv", out);
}

const uint8_t* ZurMetricsParser::extract_and_parse_metric_names(const uint8_t* begin, const uint8_t* end,
                                                                std::vector<std::string>& out)
{
    return extract_and_parse_pascal_strings_array(begin, end, "CNTI", "cnti", out);
}

// Reports a failure through the log and by returning begin, so a caller can try the next section
// from the same place. Reading stops at the data section, as for the other dictionaries.
const uint8_t* ZurMetricsParser::extract_and_parse_histograms(const uint8_t* begin, const uint8_t* end,
                                                              const std::vector<std::string>& label_values,
                                                              Histograms& out)
{
    if (!begin || begin > end) return begin;
    try {
        return out.parse(begin, dictionary_end(begin, end), label_values);
    } catch (const std::exception& e) {
        zur_log_error("[zur metrics parser] Error parsing histograms: %s", e.what());
        return begin;
    }
}

void ZurMetricsParser::log_values(const std::vector<std::string>& values)
{
    // Leaves before the strings are joined, work that would otherwise be done for each block with
    // debug logging off.
    if (!zur_log_enabled(ZUR_LOG_LEVEL_DEBUG)) return;
    std::string joined;
    for (size_t i = 0; i < values.size(); ++i) {
        if (i) joined += ',';
        joined += values[i];
    }
    zur_log_debug("[zur metrics parser] Values: '%s', Size: %lu", joined.c_str(),
                  static_cast<unsigned long>(values.size()));
}

void ZurMetricsParser::log_label_names(const std::map<uint64_t, std::vector<std::string>>& label_names)
{
    if (!zur_log_enabled(ZUR_LOG_LEVEL_DEBUG)) return;
    for (const auto& [id, names] : label_names) {
        if (names.empty()) zur_log_debug("[zur metrics parser] empty label names vector");
        std::string joined;
        for (size_t i = 0; i < names.size(); ++i) {
            if (i) joined += ',';
            joined += names[i];
        }
        zur_log_debug("[zur metrics parser] Label Names [%lu] %s", static_cast<unsigned long>(id),
                      joined.c_str());
    }
}

// Label values are needed because a record's labels may hold ids into that dictionary instead of
// text.
void ZurMetricsParser::log_metrics(const std::vector<MetricRecord>& records,
                                   const std::vector<std::string>& label_values)
{
    if (!zur_log_enabled(ZUR_LOG_LEVEL_DEBUG)) return;
    for (const MetricRecord& record : records) {
        zur_log_debug("[zur metrics parser] Metrics Batch: ");
        zur_log_debug("[zur metrics parser] Timestamp: %lu", static_cast<unsigned long>(record.timestamp));
        for (const MetricsBatch::Metric& m : record.metrics) {
            // Copies the fields out of the packed struct, where value sits at offset 2 and may be
            // unaligned.
            const uint64_t id = m.id, value = m.value;
            zur_log_debug("[zur metrics parser]   sample_id: %lu, sample_value: %lu",
                          static_cast<unsigned long>(id), static_cast<unsigned long>(value));
        }
        for (size_t i = 0; i < record.labels.size(); ++i) {
            const LabelsBlock::EncodedLabel& label = record.labels[i];
            const char* kind = label.kind == 0   ? "label_value_id"
                               : label.kind == 1 ? "label_value"
                                                 : "unknown";
            std::string decoded;
            try {
                // Decoding may throw, for instance on an id outside the dictionary. The error text
                // then takes the place of the value, so turning on debug output does not make a
                // parse fail.
                decoded = label.decode_value(label_values);
            } catch (const std::exception& e) {
                decoded = e.what();
            }
            zur_log_debug("[zur metrics parser] encoded label: %s: %lu, decoded label[%lu]: %s", kind,
                          static_cast<unsigned long>(label.id), static_cast<unsigned long>(i),
                          decoded.c_str());
        }
    }
}

// The overloads are plain functions, so parseInto can stay a template defined in this source file
// and is instantiated here for both stores.
void ZurMetricsParser::parse_metrics_to_cache(const uint8_t* begin, const uint8_t* end,
                                              const MetricsFilter* filter, SingleValueMetricsData& store)
{
    parseInto(begin, end, filter, store);
}

void ZurMetricsParser::parse_metrics_to_cache(const uint8_t* begin, const uint8_t* end,
                                              const MetricsFilter* filter, MetricsData& store)
{
    parseInto(begin, end, filter, store);
}

// Exceptions derived from std::exception stop at the container that raised them, unlike in
// parse_metrics_to_cache. The returned position does not tell whether a container failed; that
// shows in the log.
const uint8_t* ZurMetricsParser::parse_metrics_blocks_to_cache(const uint8_t* begin, const uint8_t* end,
                                                               const MetricsFilter* filter,
                                                               SingleValueMetricsData& store)
{
    return walkInto(begin, end, filter, store);
}

const uint8_t* ZurMetricsParser::parse_metrics_blocks_to_cache(const uint8_t* begin, const uint8_t* end,
                                                               const MetricsFilter* filter,
                                                               MetricsData& store)
{
    return walkInto(begin, end, filter, store);
}

} // namespace zur::metrics
