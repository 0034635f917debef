#include "metrics/zur_histogram.h"

#include <stdexcept>

#include "metrics/zur_labels_block.h"
#include "metrics/zur_metrics_bytes.h"

namespace zur::metrics {

namespace {

struct Suffix {
    const char* text;
    size_t length;
};
constexpr Suffix kSuffixes[] = {{"_bucket", 7}, {"_sum", 4}, {"_count", 6}};

// The suffix the name ends in, with at least one character before it.
const Suffix* SuffixOf(const std::string& name)
{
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
    return s ? name.substr(0, name.size() - s->length) : name;
}

const uint8_t* Histogram::parse(const uint8_t* p, const uint8_t* end, const std::vector<std::string>& values)
{
    using bytes::read;
    // Every fixed field must fit before it is read.
    auto need = [&](uint64_t offset) {
        if (p > end || static_cast<uint64_t>(end - p) < offset)
            throw std::runtime_error("insufficient data for header");
    };
    need(13);
    const uint64_t ts = read<uint64_t>(p + 4);
    const uint64_t nameLength = p[12];
    need(14 + nameLength);
    std::string parsedName(reinterpret_cast<const char*>(p + 13), nameLength);
    const uint64_t n = p[13 + nameLength];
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

    timestamp = ts;
    name = std::move(parsedName);
    buckets = std::move(parsed);
    sum = parsedSum;
    count = parsedCount;
    label_set_id = setId;
    label_values = std::move(decoded);
    return p + after + 4;
}

uint64_t Histograms::next_id() const
{
    if (histograms.empty()) return 0;
    uint64_t largest = 0;
    for (const auto& [id, h] : histograms)
        largest = std::max(largest, id);
    return largest + 1;
}

const uint8_t* Histograms::parse(const uint8_t* begin, const uint8_t* end,
                                 const std::vector<std::string>& values)
{
    if (begin == end) return begin;
    const uint8_t* result = end;
    const uint8_t* scan = begin;
    while (const uint8_t* tag = bytes::find_tag(scan, end, "HIST")) {
        Histogram h;
        result = h.parse(tag, end, values);
        histograms.emplace(next_id(), std::move(h));
        if (result == end) break;
        scan = result;
    }
    return result;
}

} // namespace zur::metrics
