/*
 * Decodes the labels block of a metrics batch and answers label queries over the batch's
 * dictionaries. parse_labels_block turns bytes into EncodedLabel entries, each an id into the
 * container's label values or an inline string. decode_label_values resolves those entries to
 * text, and MetricsBlock::get_labels pairs such text with the names of a label set. The
 * MetricsBlock constructor fills the dictionaries that its query methods read. A malformed labels
 * block ends in a std::runtime_error, logged before it is thrown.
 */
#include "metrics/zur_labels_block.h"

#include <boost/container_hash/hash.hpp>
#include <stdexcept>

#include "common/zur_log.h"
#include "metrics/zur_metrics_parser.h"

namespace zur::metrics {

namespace {

[[noreturn]] void Fail(const char* what)
{
    zur_log_error("[zur labels block] parse_labels_block: %s", what);
    throw std::runtime_error(what);
}

// Works on a local copy because hash_combine updates its first argument in place. The result
// depends on the order of folding, so callers must keep their argument order fixed to get the same
// key again.
uint64_t Combine(uint64_t seed, uint64_t v)
{
    size_t s = seed;
    boost::hash_combine(s, v);
    return s;
}

uint64_t Hash(const std::string& text)
{
    return boost::hash_range(text.begin(), text.end());
}

} // namespace

uint64_t LabelsBlock::parse_labels_block(const uint8_t* begin, const uint8_t* end, uint64_t start,
                                         uint64_t& label_set_id, std::vector<EncodedLabel>& out,
                                         const char* caller)
{
    // An empty range is refused along with null pointers, so size below is at least 1 and the cast
    // from a pointer difference never sees a negative number.
    if (!begin || !end || begin >= end) {
        zur_log_error("[zur labels block] parse_labels_block: invalid data pointers");
        throw std::runtime_error("invalid data pointers in parse_labels_block");
    }
    const uint64_t size = static_cast<uint64_t>(end - begin);
    if (start >= size) {
        zur_log_error("[zur labels block] parse_labels_block: start_offset (%lu) exceeds data size (%lu)",
                      start, size);
        throw std::runtime_error("start_offset exceeds data size");
    }
    // start < size holds here, so the subtraction cannot wrap. The header is three single bytes:
    // set id, label count and encoding letter, which limits a block to 255 labels.
    if (size - start < 3) Fail("insufficient data for header");
    const uint8_t* p = begin + start;
    label_set_id = p[0];
    const uint64_t m = p[1];
    const char encoding = static_cast<char>(p[2]);
    zur_log_debug("[zur labels block] parse_labels_block: header - label_set_id=%lu, "
                  "encoded_label_value_count=%lu, encoding_type=%c, called by %s",
                  label_set_id, m, encoding, caller ? caller : "unknown");
    if (encoding != 'L' && encoding != 'I' && encoding != 'M') {
        zur_log_error("[zur labels block] parse_labels_block: invalid encoding type '%c'", encoding);
        throw std::runtime_error("invalid encoding type");
    }
    // Cleared only after the header has passed: an earlier failure leaves out as it was, while a
    // later one leaves the labels decoded so far in it.
    out.clear();
    out.reserve(m);
    uint64_t pos = start + 3;
    // Reads a length byte and that many characters, then moves pos past them. The room left is
    // computed by subtraction, after lengthAt is known to be below size. With size 10 and lengthAt
    // 6, a length of 3 fits and sets pos to 10, while 4 fails.
    auto inlineString = [&](uint64_t lengthAt, const char* lengthError, const char* stringError) {
        if (lengthAt >= size) Fail(lengthError);
        const uint64_t len = begin[lengthAt];
        if (len > size - lengthAt - 1) Fail(stringError);
        EncodedLabel label;
        label.kind = EncodedLabel::label_value;
        label.value.assign(reinterpret_cast<const char*>(begin + lengthAt + 1), len);
        pos = lengthAt + 1 + len;
        return label;
    };
    if (encoding == 'L') {
        // One check covers all m one-byte ids, so the loop needs none. The bytes 5, 2, 'L', 7, 9
        // read from start 0 give set 5 with ids 7 and 9, and the result is 5.
        if (m > size - pos) Fail("insufficient data for 'L' encoding");
        for (uint64_t i = 0; i < m; ++i) {
            EncodedLabel label;
            label.id = begin[pos + i];
            zur_log_debug("[zur labels block] L label value id [%lu]: %lu", i, label.id);
            out.push_back(std::move(label));
        }
        pos += m;
        zur_log_debug("[zur labels block] after decoding L: %lu", pos);
    } else if (encoding == 'I') {
        for (uint64_t i = 0; i < m; ++i) {
            // pos goes in by value and is advanced inside inlineString, so each round starts at
            // the next length byte.
            out.push_back(inlineString(pos, "insufficient data for 'I' encoding length",
                                       "insufficient data for 'I' encoding string"));
            zur_log_debug("[zur labels block] I label value [%lu]: '%s'", i, out.back().value.c_str());
        }
        zur_log_debug("[zur labels block] after decoding I: %lu", pos);
    } else {
        for (uint64_t i = 0; i < m; ++i) {
            // Each 'M' entry carries its own letter, so bounds are checked entry by entry. 'L', 4,
            // 'I', 2, 'a', 'b' gives id 4 and then the text "ab", moving pos by 2 and then by 4.
            if (pos >= size) Fail("insufficient data for 'M' encoding sub-type");
            const char kind = static_cast<char>(begin[pos]);
            if (kind == 'L') {
                if (pos + 1 >= size) Fail("insufficient data for 'M/L' encoding id");
                EncodedLabel label;
                label.id = begin[pos + 1];
                zur_log_debug("[zur labels block] parsed M/L label value id [%lu]: %lu", i, label.id);
                out.push_back(std::move(label));
                pos += 2;
            } else if (kind == 'I') {
                out.push_back(inlineString(pos + 1, "insufficient data for 'M/I' encoding length",
                                           "insufficient data for 'M/I' encoding string"));
                zur_log_debug("[zur labels block] parsed M/I label value [%lu]: '%s'", i,
                              out.back().value.c_str());
            } else {
                zur_log_error("[zur labels block] parse_labels_block: invalid sub-encoding type '%c'", kind);
                throw std::runtime_error("invalid sub-encoding type");
            }
        }
        zur_log_debug("[zur labels block] after decoding M: %lu", pos);
    }
    return pos;
}

std::string LabelsBlock::EncodedLabel::decode_value(const std::vector<std::string>& label_values) const
{
    // Inline text is returned as it is, even when empty; only text looked up by id must be
    // non-empty.
    if (kind == label_value) return value;
    if (kind != label_value_id) {
        zur_log_error("[zur labels block] decode_label_value: unknown label key type: '%s'", "unknown");
        throw std::runtime_error("unknown label key type");
    }
    // inner holds the exact cause for the log. The exception carries one general message for all
    // three causes, so callers cannot tell them apart by its text.
    const char* inner = nullptr;
    if (label_values.empty()) {
        zur_log_error("[zur labels block] decode_label_value: empty label_values array");
        inner = "empty label_values array";
    } else if (id >= label_values.size()) {
        zur_log_error("[zur labels block] decode_label_value: invalid label id: %lu (max=%lu)", id,
                      static_cast<uint64_t>(label_values.size() - 1));
        inner = "invalid label id";
    } else if (label_values[id].empty()) {
        zur_log_error("[zur labels block] decode_label_value: empty string at label_values[%lu]", id);
        inner = "invalid label value";
    } else {
        return label_values[id];
    }
    zur_log_error("[zur labels block] decode_label_value: failed to parse label_id '%lu': %s", id, inner);
    throw std::runtime_error("invalid label id format");
}

std::vector<std::string> LabelsBlock::decode_label_values(const std::vector<EncodedLabel>& labels,
                                                          const std::vector<std::string>& label_values)
{
    std::vector<std::string> out;
    out.reserve(labels.size());
    for (size_t i = 0; i < labels.size(); ++i) {
        // All or nothing: the first label that fails ends the call, and the new exception adds its
        // index to the original message.
        try {
            out.push_back(labels[i].decode_value(label_values));
        } catch (const std::exception& e) {
            zur_log_error("[zur labels block] decode_label_values: failed to decode label %lu: %s",
                          static_cast<uint64_t>(i), e.what());
            throw std::runtime_error("Failed to decode label value at index " + std::to_string(i) + ": " +
                                     e.what());
        }
    }
    return out;
}

MetricsBlock::MetricsBlock(const uint8_t* begin, const uint8_t* end)
{
    // Each step starts where the one before it stopped, so the order must follow the layout.
    // Histograms come after the label values because they are parsed against them; constant labels
    // are searched for from begin again.
    const uint8_t* limit = ZurMetricsParser::dictionary_end(begin, end);
    const uint8_t* p = ZurMetricsParser::extract_and_parse_label_names(begin, limit, label_name_sets);
    p = ZurMetricsParser::extract_and_parse_label_values(p, limit, label_values);
    p = ZurMetricsParser::extract_and_parse_metric_names(p, limit, metric_names);
    ZurMetricsParser::extract_and_parse_histograms(p, limit, label_values, histograms);
    constant_labels = ZurMetricsParser::parse_constant_labels(begin, limit);
}

const std::vector<std::string>& MetricsBlock::label_names(uint64_t label_set_id) const
{
    // An unknown set yields the empty_names member, so the returned reference is valid for as long
    // as the block is, and the lookup adds no entry.
    auto it = label_name_sets.find(label_set_id);
    return it == label_name_sets.end() ? empty_names : it->second;
}

bool MetricsBlock::has_names_for(uint64_t label_set_id, size_t count) const
{
    // An unknown set has no names, so it passes only for a count of 0.
    return count <= label_names(label_set_id).size();
}

std::unordered_map<std::string, std::string>
MetricsBlock::get_labels(uint64_t label_set_id, const std::vector<std::string>& values) const
{
    // Starts from a copy of the constant labels, so a set name equal to a constant one replaces
    // its value. With names {a, b} and the single value 1, only a is set.
    std::unordered_map<std::string, std::string> labels = constant_labels;
    const std::vector<std::string>& names = label_names(label_set_id);
    for (size_t i = 0; i < values.size() && i < names.size(); ++i)
        labels[names[i]] = values[i];
    return labels;
}

std::unordered_map<std::string, std::string> MetricsBlock::get_labels(const Histogram& histogram) const
{
    return get_labels(histogram.label_set_id, histogram.label_values);
}

void MetricsBlock::verify_metric_type(uint8_t type)
{
    if (type != 'C' && type != 'G') throw std::runtime_error("invalid metric type");
}

uint64_t MetricsBlock::unique_key(const std::vector<std::string>& names)
{
    // An empty list gives 0. The same names in another order are folded differently, so callers
    // must pass them in a stable order.
    uint64_t seed = 0;
    for (const std::string& name : names)
        seed = Combine(seed, Hash(name));
    return seed;
}

uint64_t MetricsBlock::get_metric_name_label_set_unique_combination(uint64_t a, const std::string& name,
                                                                    uint64_t b) const
{
    return Combine(Combine(a, b), Hash(name));
}

} // namespace zur::metrics
