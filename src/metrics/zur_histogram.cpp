/*
 * Keeps a table of cumulative histograms and converts them to and from binary HIST records.
 * add_histogram() gives a time series its id, histogram_observe() counts values under that id, and
 * get_histogram() appends the record that Histogram::parse() can read back. Two maps carry the
 * state: histograms by id, and ids by time series; adding and removing must keep them in step.
 * Histograms read from a batch enter just the first map. The NativeHistogram functions translate
 * between a base name and its bucket, sum and count names.
 */
#include "metrics/zur_histogram.h"

#include <cinttypes>
#include <limits>
#include <stdexcept>

#include "common/zur_float_text.h"
#include "common/zur_log.h"
#include "common/zur_timestamp.h"

#include "metrics/zur_labels_block.h"
#include "metrics/zur_metrics_bytes.h"

namespace zur::metrics {

namespace {

struct Suffix {
    const char* text;
    size_t length;
};
// The order must match DerivativeType (BUCKET 0, SUM 1, COUNT 2), since the position here is cast
// to the enum and the enum is used as an index. Each length must equal its text's length.
constexpr Suffix kSuffixes[] = {{"_bucket", 7}, {"_sum", 4}, {"_count", 6}};

// The suffix the name ends in, with at least one character before it.
const Suffix* SuffixOf(const std::string& name)
{
    // The strict comparison keeps a bare "_sum" from counting as a derivative with an empty base
    // name. No ending is the tail of another, so at most one can match.
    for (const Suffix& s : kSuffixes)
        if (name.size() > s.length && name.compare(name.size() - s.length, s.length, s.text) == 0) return &s;
    return nullptr;
}

} // namespace

bool NativeHistogram::is_derivative_metric(const std::string& name)
{
    return SuffixOf(name) != nullptr;
}

std::string NativeHistogram::extract_base_name(const std::string& name)
{
    const Suffix* s = SuffixOf(name);
    // Removes one ending only: "a_sum_count" gives "a_sum".
    return s ? name.substr(0, name.size() - s->length) : name;
}

NativeHistogram::DerivativeType NativeHistogram::get_derivative_type(const std::string& name)
{
    const Suffix* s = SuffixOf(name);
    if (!s) {
        zur_log_error(
            "[zur native histogram] get_derivative_type() reached unreachable code path for metric: %s",
            name.c_str());
        throw std::logic_error("get_derivative_type() reached unreachable code path for metric: " + name);
    }
    // The distance from the array start is the enum value: "lat_sum" matches entry 1, which is
    // SUM.
    return static_cast<DerivativeType>(s - kSuffixes);
}

std::string NativeHistogram::get_derivative_name(const std::string& base, DerivativeType type)
{
    // The unsigned cast also turns negative values into large ones, so this one test guards the
    // array index below.
    if (static_cast<uint32_t>(type) > COUNT) {
        zur_log_error("[zur native histogram] get_derivative_name() received invalid DerivativeType: %d",
                      static_cast<int>(type));
        throw std::logic_error("get_derivative_name() received invalid DerivativeType: " +
                               std::to_string(static_cast<int>(type)));
    }
    return base + kSuffixes[type].text;
}

std::string NativeHistogram::upper_bound_to_string(double bound)
{
    if (bound > std::numeric_limits<double>::max()) return "+Inf";
    if (bound < -std::numeric_limits<double>::max()) return "-Inf";
    std::string out;
    zur::common::appendFixedFloat(out, bound, 6);
    return out;
}

std::vector<NativeHistogram::DerivativeType>
NativeHistogram::get_derivative_types_for_query(const std::string& query)
{
    // Testing first keeps get_derivative_type() from throwing on a base name.
    if (!is_derivative_metric(query)) return {BUCKET, SUM, COUNT};
    return {get_derivative_type(query)};
}

bool NativeHistogram::matches_derivative_request(const std::string& requested) const
{
    // A histogram named "lat" answers to "lat_sum" but not to plain "lat", as an ending is
    // required.
    return is_derivative_metric(requested) && extract_base_name(requested) == name;
}

// Offsets count from p: timestamp at 4, name length at 12, name at 13, then the bucket count, 16
// bytes per bucket, sum, count, labels block and four closing bytes. get_histogram() writes the
// same order, so both must change together.
const uint8_t* Histogram::parse(const uint8_t* p, const uint8_t* end, const std::vector<std::string>& values)
{
    using bytes::read;
    // Every fixed field must fit before it is read.
    auto need = [&](uint64_t offset) {
        // Checking p > end first matters: a negative distance would turn into a huge unsigned one
        // and pass.
        if (p > end || static_cast<uint64_t>(end - p) < offset)
            throw std::runtime_error("insufficient data for header");
    };
    // Each check covers just what the next reads need: 13 bytes reach the name length, 14 +
    // nameLength reach the bucket count.
    need(13);
    const uint64_t ts = read<uint64_t>(p + 4);
    const uint64_t nameLength = p[12];
    need(14 + nameLength);
    std::string parsedName(reinterpret_cast<const char*>(p + 13), nameLength);
    const uint64_t n = p[13 + nameLength];
    // For a 3-byte name and 2 buckets this is 30 + 3 + 32 = 65. Both lengths are single bytes, so
    // the sum cannot overflow.
    const uint64_t labelsAt = 30 + nameLength + 16 * n;
    need(labelsAt);
    std::vector<Bucket> parsed(n);
    for (uint64_t i = 0; i < n; ++i) {
        parsed[i].upper_bound = read<double>(p + 14 + nameLength + 16 * i);
        parsed[i].count = read<uint64_t>(p + 22 + nameLength + 16 * i);
    }
    const double parsedSum = read<double>(p + 14 + nameLength + 16 * n);
    const uint64_t parsedCount = read<uint64_t>(p + 22 + nameLength + 16 * n);
    uint64_t setId = 0;
    std::vector<LabelsBlock::EncodedLabel> encoded;
    const uint64_t after =
        LabelsBlock::parse_labels_block(p, end, labelsAt, setId, encoded, "Histogram::parse");
    need(after + 4);
    std::vector<std::string> decoded = LabelsBlock::decode_label_values(encoded, values);

    // Members are assigned only after every step that can reject the record, so a throw leaves
    // this histogram as it was.
    timestamp = ts;
    name = std::move(parsedName);
    buckets = std::move(parsed);
    sum = parsedSum;
    count = parsedCount;
    label_set_id = setId;
    label_values = std::move(decoded);
    return p + after + 4;
}

uint64_t Histogram::get_binary_size(uint64_t labels_block_size) const
{
    // The 34 fixed bytes are tag 4, timestamp 8, two length bytes, sum 8, count 8 and closing tag
    // 4.
    return 34 + name.size() + 16 * buckets.size() + labels_block_size;
}

uint64_t Histogram::get_histogram(uint64_t, const std::vector<uint8_t>& labels_block,
                                  PreallocatedVector& out) const
{
    // The length and count fields are one byte each: a record that cannot
    // say its own size is never started.
    if (name.size() > 255 || buckets.size() > 255)
        throw std::length_error("histogram '" + name.substr(0, 64) + "' does not fit a HIST record");
    out.insert("HIST", 4);
    out.push_back<uint64_t>(timestamp);
    out.push_back<uint8_t>(static_cast<uint8_t>(name.size()));
    out.insert(name.data(), name.size());
    out.push_back<uint8_t>(static_cast<uint8_t>(buckets.size()));
    for (const Bucket& b : buckets) {
        out.push_back<double>(b.upper_bound);
        out.push_back<uint64_t>(b.count);
    }
    out.push_back<double>(sum);
    out.push_back<uint64_t>(count);
    out.append(labels_block);
    out.insert("hist", 4);
    return out.size();
}

void Histogram::reset()
{
    // Bucket bounds, name, labels, timestamp and flush target stay, so the histogram can go on
    // counting under the same id.
    for (Bucket& b : buckets)
        b.count = 0;
    sum = 0;
    count = 0;
    interval_start = 0;
}

bool Histogram::time_to_flush() const
{
    if (flush_interval_target == 0 || label_values.empty()) return false;
    // Timestamps are in microseconds and the target in milliseconds: a target of 5000 is due after
    // 5,000,000.
    return zur_take_timestamp() - interval_start >= flush_interval_target * 1000;
}

void Histogram::optional_timestamp_update(uint64_t timestamp_us)
{
    if (timestamp_us == UINT64_MAX) return;
    const uint64_t previous = timestamp;
    timestamp = timestamp_us == 0 ? zur_take_timestamp() : timestamp_us;
    zur_log_debug("[zur metrics histograms] Histogram '%s' timestamp changed from %lu to %lu", name.c_str(),
                  static_cast<unsigned long>(previous), static_cast<unsigned long>(timestamp));
}

uint64_t Histograms::add_histogram(uint64_t timestamp, const std::string& name, const TimeSeriesId& series,
                                   const std::vector<double>& upper_bounds, uint64_t label_set_id,
                                   const std::vector<std::string>& label_values)
{
    // Equal neighbours pass. The check comes before the lookup, so bad bounds throw even for a
    // known series.
    for (size_t i = 1; i < upper_bounds.size(); ++i) {
        if (upper_bounds[i - 1] > upper_bounds[i]) {
            zur_log_error("[zur metrics histograms] Histogram buckets must be monotonically increasing");
            throw std::runtime_error("Histogram buckets must be monotonically increasing");
        }
    }
    auto known = ids_by_timeseries.find(series);
    if (known != ids_by_timeseries.end()) {
        zur_log_debug(
            "[zur metrics histograms] Histogram with timeseries_id for '%s' already exists with id %lu",
            name.c_str(), static_cast<unsigned long>(known->second));
        // The existing histogram keeps its own name, bounds and labels; the arguments are not
        // merged into it.
        return known->second;
    }
    const uint64_t id = next_id();
    Histogram h;
    h.buckets.reserve(upper_bounds.size());
    for (double bound : upper_bounds)
        h.buckets.push_back({bound, 0});
    h.name = name;
    h.timestamp = timestamp;
    h.label_set_id = label_set_id;
    h.label_values = label_values;
    histograms.emplace(id, std::move(h));
    ids_by_timeseries.emplace(series, id);
    zur_log_debug("[zur metrics histograms] Added new histogram with id %lu for '%s'",
                  static_cast<unsigned long>(id), name.c_str());
    return id;
}

void Histograms::histogram_observe(uint64_t id, double value)
{
    auto it = histograms.find(id);
    if (it == histograms.end()) {
        zur_log_error("[zur metrics histograms] Histogram id: %lu does not exist",
                      static_cast<unsigned long>(id));
        throw std::runtime_error("Histogram id does not exist");
    }
    Histogram& h = it->second;
    // Zero means no time set yet, so the first observation supplies it.
    if (h.timestamp == 0) h.timestamp = zur_take_timestamp();
    h.count += 1;
    h.sum += value;
    // Walks down from the largest bound and stops at the first one below the value, which relies
    // on the sorted bounds. With bounds 1, 5, 10 a value of 3 raises the buckets 10 and 5; a value
    // of 12 raises only count and sum.
    for (auto b = h.buckets.rbegin(); b != h.buckets.rend() && value <= b->upper_bound; ++b)
        ++b->count;
}

void Histograms::histogram_reset(uint64_t id)
{
    auto it = histograms.find(id);
    // An unknown id is ignored here, whereas histogram_observe() throws.
    if (it != histograms.end()) it->second.reset();
}

bool Histograms::histogram_remove(uint64_t id)
{
    auto it = histograms.find(id);
    if (it == histograms.end()) return false;
    // The map is keyed by series, so the id has to be searched for. A leftover entry would make
    // add_histogram() return the id of a removed histogram. Parsed histograms have no entry, and
    // the loop then finds nothing for them.
    for (auto s = ids_by_timeseries.begin(); s != ids_by_timeseries.end(); ++s) {
        if (s->second == id) {
            ids_by_timeseries.erase(s);
            break;
        }
    }
    histograms.erase(it);
    return true;
}

bool Histograms::get_histogram(uint64_t id, const std::vector<uint8_t>& labels_block,
                               PreallocatedVector& out) const
{
    auto it = histograms.find(id);
    if (it == histograms.end()) return false;
    it->second.get_histogram(id, labels_block, out);
    return true;
}

bool Histograms::time_to_flush(uint64_t id) const
{
    auto it = histograms.find(id);
    return it != histograms.end() && it->second.time_to_flush();
}

bool Histograms::set_flush_interval_target(uint64_t target_ms)
{
    const uint64_t now = zur_take_timestamp();
    // Reaches only the histograms present now; one added later starts with target 0 and is not due
    // until a target is set.
    for (auto& [id, h] : histograms) {
        h.flush_interval_target = target_ms;
        h.interval_start = now;
    }
    return true;
}

bool Histograms::set_histogram_flush_interval_target(uint64_t id, uint64_t target_ms)
{
    auto it = histograms.find(id);
    if (it == histograms.end()) return false;
    it->second.flush_interval_target = target_ms;
    it->second.interval_start = zur_take_timestamp();
    return true;
}

uint64_t Histograms::next_id() const
{
    // Handled apart because the formula below would give 1 for an empty table.
    if (histograms.empty()) return 0;
    uint64_t largest = 0;
    for (const auto& [id, h] : histograms)
        largest = std::max(largest, id);
    // Gaps are not refilled: ids 0 and 5 give 6. Removing the largest id makes its number
    // available again.
    return largest + 1;
}

const uint8_t* Histograms::parse(const uint8_t* begin, const uint8_t* end,
                                 const std::vector<std::string>& values)
{
    if (begin == end) return begin;
    const uint8_t* result = end;
    const uint8_t* scan = begin;
    // The search resumes after each record, so bytes between records are skipped.
    while (const uint8_t* tag = bytes::find_tag(scan, end, "HIST")) {
        Histogram h;
        result = h.parse(tag, end, values);
        // Stored only once the whole record has parsed.
        histograms.emplace(next_id(), std::move(h));
        if (result == end) break;
        scan = result;
    }
    return result;
}

} // namespace zur::metrics
