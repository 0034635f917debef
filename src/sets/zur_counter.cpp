// Counter construction and the derivation of captions and labels from
// source names.

#include "sets/zur_counter.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <set>

#include "common/zur_convert.h"
#include "common/zur_env.h"
#include "common/zur_log.h"
#include "common/zur_utf8_text.h"
#include "sets/zur_cset_file.h"
#include "sets/zur_field_set.h"
#include "sets/zur_lookup.h"

namespace zur::string {

// PrefixKeyAccepted refuses these names as label prefixes in a counter name; some of them, such as
// bdf, orvperf, if and port, are labels that initCaption writes itself. The comparison is exact,
// including case.
bool isReservedCounterLabelName(std::string_view name)
{
    static constexpr std::array<std::string_view, 12> kReserved = {
        "bdf",       "orvperf", "data_type", "device_id", "hca",       "if",
        "numa_node", "pci",     "port",      "source",    "source_id", "tag"};
    return std::find(kReserved.begin(), kReserved.end(), name) != kReserved.end();
}

bool isValidPrometheusLabelName(std::string_view name)
{
    if (name.empty()) return false;
    for (size_t i = 0; i < name.size(); ++i) {
        const char c = name[i];
        const bool letter = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_';
        // Digits are allowed from the second character on: "a1" passes, "1a" does not. A colon is
        // refused.
        if (!letter && !(i > 0 && c >= '0' && c <= '9')) return false;
    }
    return true;
}

} // namespace zur::string

namespace zur::data {

// These switches are read when the statics are initialized, so a later change of the environment
// has no effect on them.
bool Counter::short_hca_label_ = zur_getenv_bool("PROMETHEUS_SHORT_HCA_LABEL", true);
bool Counter::port_as_string_ = zur_getenv_bool("PROMETHEUS_PORT_LABEL_AS_STRING", true);
bool Counter::enable_sysfs_eth_if_labels_ = zur_getenv_bool("ZUR_ENABLE_SYSFS_ETH_INTERFACE_LABELS", false);
std::string Counter::hca_label_name_ = "hca";

namespace {

bool IsAsciiAlnum(unsigned char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

bool StartsWith(const std::string& text, std::string_view prefix)
{
    // compare limits the length to what text has, so a text shorter than the prefix is just
    // unequal.
    return text.compare(0, prefix.size(), prefix) == 0;
}

// The search goes on behind the inserted text, so a replacement is not searched again and matches
// that overlap are not all replaced: ":1:1:" with ":1:" to ":" ends as ":1:". An empty from would
// match at every step and the loop would not end.
void ReplaceAll(std::string& text, std::string_view from, std::string_view to)
{
    size_t pos = 0;
    while ((pos = text.find(from, pos)) != std::string::npos) {
        text.replace(pos, from.size(), to);
        pos += to.size();
    }
}

void RemoveAll(std::string& text, char c)
{
    text.erase(std::remove(text.begin(), text.end(), c), text.end());
}

// Joins the half-open range from begin to end, where end must not exceed parts.size(). An empty
// range gives an empty text.
std::string Join(const std::vector<std::string>& parts, size_t begin, size_t end, const char* separator)
{
    std::string text;
    for (size_t i = begin; i < end; ++i) {
        if (i > begin) text += separator;
        text += parts[i];
    }
    return text;
}

// Turns a caption into a metric or label name. A run of other bytes, underscores included, becomes
// one underscore, so "a--b" and "a__b" both give "a_b". A leading digit gets an underscore in
// front: "9x" becomes "_9x". An empty caption stays empty.
std::string Sanitize(const std::string& caption, bool keep_colons)
{
    std::string out;
    out.reserve(caption.size() + 1);
    for (unsigned char c : caption) {
        if (IsAsciiAlnum(c) || (keep_colons && c == ':'))
            out.push_back(static_cast<char>(c));
        else if (out.empty() || out.back() != '_')
            out.push_back('_');
    }
    if (!out.empty() && out[0] >= '0' && out[0] <= '9') out.insert(out.begin(), '_');
    return out;
}

bool IsPortNumber(const std::string& text)
{
    // The empty test is needed because all_of is true for an empty range.
    return !text.empty() &&
           std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

bool PrefixKeyAccepted(const std::string& key)
{
    if (key.empty()) return false;
    const char first = key[0];
    if (!((first >= 'a' && first <= 'z') || (first >= 'A' && first <= 'Z') || first == '_')) return false;
    for (unsigned char c : key)
        if (!IsAsciiAlnum(c) && c != '_') return false;
    // Prometheus keeps label names that start with two underscores for internal use.
    if (StartsWith(key, "__")) return false;
    return !zur::string::isReservedCounterLabelName(key);
}

// An equal sign is accepted: the prefix "k=a=b:" has the value "a=b", because initCaption splits
// at the first one. Empty values must be refused here, since applyPrefixLabels takes an empty
// result of get to mean that the label is absent.
bool PrefixValueAccepted(const std::string& value)
{
    if (value.empty()) return false;
    for (char c : value)
        if (c == '\0' || c == ':' || c == '"' || c == '\\' || c == '\n' || c == '\r') return false;
    return true;
}

zur_builtin_type_t BuiltinOfDataType(uint32_t data_type)
{
    switch (data_type) {
    case ZUR_DATA_TYPE_UINT64:
    case ZUR_DATA_TYPE_BIT64: return ZUR_BUILTIN_UINT64;
    case ZUR_DATA_TYPE_FP64: return ZUR_BUILTIN_DOUBLE;
    case ZUR_DATA_TYPE_INT64: return ZUR_BUILTIN_INT64;
    case ZUR_DATA_TYPE_STRING: return ZUR_BUILTIN_CHAR;
    case ZUR_DATA_TYPE_UINT128: return ZUR_BUILTIN_UINT128;
    case ZUR_DATA_TYPE_INT128: return ZUR_BUILTIN_INT128;
    // An unlisted data type gives 0 and no error.
    default: return static_cast<zur_builtin_type_t>(0);
    }
}

zur_counting_type_t CountingOfField(uint32_t mode)
{
    // Checked before the cast, so that only 0, 1 and 2 reach the enum; other modes are logged and
    // count as absolute.
    if (mode > 2) {
        zur_log_error("Unknown zur_value_type_t %d", static_cast<int>(mode));
        return ZUR_COUNTING_ABSOLUTE;
    }
    return static_cast<zur_counting_type_t>(mode);
}

} // namespace

// Keeps each label twice: the raw value in pairs_ and the rendered form in text_. Unquoted values
// go into text_ without escaping, as for the port number, where port=1 stands for port="1".
// Repeated keys are not detected here; applyPrefixLabels checks before it calls.
void Counter::Labels::append(const std::string& key, const std::string& value, bool quoted)
{
    pairs_.emplace_back(key, value);
    if (!text_.empty()) text_.push_back(',');
    text_ += key;
    text_.push_back('=');
    if (!quoted) {
        text_ += value;
        return;
    }
    text_.push_back('"');
    zur::common::appendEscapedLabelValue(text_, value);
    text_.push_back('"');
}

// Returns the first match. An absent key and an empty value look the same to the caller, and a
// reference into pairs_ may dangle after the next append.
const std::string& Counter::Labels::get(const std::string& key) const
{
    static const std::string kEmpty;
    for (const auto& pair : pairs_)
        if (pair.first == key) return pair.second;
    return kEmpty;
}

Counter::Counter(const std::string& name, const std::string& caption, const std::string& description,
                 unsigned long offset, unsigned long length, zur_builtin_type_t type,
                 zur_counting_type_t countingType)
    : caption_(caption), name_(name), description_(description), offset_(offset), length_(length),
      size_(calculateSize(type, length)), type_(type), counting_type_(countingType),
      is_hex_(isHexCounter(name)), lookup_name_(name)
{
    // A variable that is set but empty still replaces the default.
    if (const char* empty = zur_getenv("PROMETHEUS_EMPTY_DATA_FIELD")) empty_value_ = empty;
    if (caption_.empty()) {
        initCaption();
    } else {
        // initCaption also fills labels_ from the name, so it runs even when a caption was given.
        // It overwrites caption_, which is why the given text is saved and put back.
        const std::string given = caption_;
        initCaption();
        caption_ = given;
    }
    // Needs the final caption. The metric name may keep colons and the label name may not: "a:b"
    // gives "a:b" and "a_b".
    metric_name_ = Sanitize(caption_, true);
    label_name_ = Sanitize(caption_, false);
}

// Null strings are passed on as empty ones; an empty caption is then derived from the name.
Counter::Counter(const zur_counter_set_element_t* element)
    : Counter(element->name ? element->name : "", element->caption ? element->caption : "",
              element->description ? element->description : "", element->offset, element->length,
              BuiltinOfDataType(element->field_type),
              static_cast<zur_counting_type_t>(element->counting_type))
{
    string_format_ = element->string_format;
    is_index_ = element->index;
}

// The alias serves as the caption, so an empty alias leaves the caption to be derived from the
// field's name.
Counter::Counter(const field_t* field, const std::string& alias)
    : Counter(field->name, alias, field->description, field->offset, field->array_length,
              static_cast<zur_builtin_type_t>(field->field_type), CountingOfField(field->counting_mode))
{
}

unsigned long Counter::calculateSize(zur_builtin_type_t type, unsigned long length)
{
    // Only character fields longer than one use their length; for the other types the result is
    // the size of one element, whatever the length.
    if (type == ZUR_BUILTIN_CHAR && length > 1) return length;
    return zur_builtin_type_size(type);
}

std::string& Counter::hcaLabelName()
{
    // A mutable reference to a static. A change reaches counters built afterwards, while those
    // already built keep the label they have.
    return hca_label_name_;
}

bool Counter::isHexCounter(const std::string& name)
{
    static const std::set<std::string> kHexNames = {"port_guid",
                                                    "node_guid",
                                                    "guid",
                                                    "sys_image_guid",
                                                    "link_partner_node_guid",
                                                    "link_partner_port_guid"};
    // Lower-cased in ASCII, so "Port_GUID" matches; the whole name must match, not a part of it.
    std::string lower = name;
    for (char& c : lower)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return kHexNames.count(lower) != 0;
}

void Counter::log() const
{
    zur_log_debug("caption: %s label: %s name:%s offset: %zu data_type: %d str_len: %zu type: %d hex: %s",
                  caption_.c_str(), labels_.text_.c_str(), name_.c_str(), static_cast<size_t>(offset_),
                  static_cast<int>(type_), static_cast<size_t>(length_), static_cast<int>(counting_type_),
                  is_hex_ ? "true" : "false");
}

// Runs after the labels derived from the name have been added, so those win over a prefix with the
// same key. Of two prefixes with one key, the first stays. A refused prefix is logged and dropped,
// and the counter is still built.
void Counter::applyPrefixLabels(const std::vector<std::pair<std::string, std::string>>& prefixes)
{
    for (const auto& [key, value] : prefixes) {
        if (!PrefixKeyAccepted(key) || !PrefixValueAccepted(value)) {
            zur_log_warning("[prometheus counter] ignoring unsupported label prefix in counter name '%s'",
                            name_.c_str());
            continue;
        }
        if (!labels_.get(key).empty()) {
            zur_log_warning(
                "[prometheus counter] label prefix '%s' conflicts with another label in counter name "
                "'%s'; keeping the existing value",
                key.c_str(), name_.c_str());
            continue;
        }
        labels_.append(key, value, true);
    }
}

// "brx5_0:p0:eth_x" gives the caption "eth_x", the adapter label "brx5_0" and if="p0". Parts after
// the third are not used.
bool Counter::initSysfsEthCaption(std::vector<std::string>& parts)
{
    if (!enable_sysfs_eth_if_labels_ || parts.size() < 3 || !StartsWith(parts[0], "brx5_") ||
        !StartsWith(parts[2], "eth_"))
        return false;
    caption_ = parts[2];
    labels_.append(hca_label_name_, parts[0], true);
    labels_.append("if", parts[1], true);
    return true;
}

// Takes exactly three parts: "a:b:fw_pages" gives the caption "fw_pages" and bdf="a:b".
bool Counter::initFirmwarePagesCaption(std::vector<std::string>& parts)
{
    if (parts.size() != 3 || parts[2].find("fw_pages") == std::string::npos) return false;
    caption_ = parts[2];
    labels_.append("bdf", parts[0] + ":" + parts[1], true);
    return true;
}

// The last part is the caption and all parts before it are joined again: "pmc0:x:y" gives "y" and
// orvperf="pmc0:x".
bool Counter::initOrvperfCaption(const std::vector<std::string>& parts)
{
    if (parts.size() < 3 || parts[0].find("pmc") == std::string::npos) return false;
    caption_ = parts.back();
    labels_.append("orvperf", Join(parts, 0, parts.size() - 1, ":"), true);
    return true;
}

// Derives the caption and labels_ from name_. Leading "key=value:" prefixes are taken off first,
// then the special forms are tried, and what remains is read as adapter, optional port and
// caption. Labels are appended and not reset, so this must run once per counter.
void Counter::initCaption()
{
    std::vector<std::pair<std::string, std::string>> prefixes;
    auto cleanup = [this]() {
        if (StartsWith(caption_, "korvex_smi_log.")) {
            // The longer prefix goes first, as removing the shorter one would leave "gpu." behind.
            // "korvex_smi_log.gpu.temp.max" becomes "temp_max".
            ReplaceAll(caption_, "korvex_smi_log.gpu.", "");
            ReplaceAll(caption_, "korvex_smi_log.", "");
            std::replace(caption_.begin(), caption_.end(), '.', '_');
        }
        // Dots that are left are removed, while dashes become underscores: "a.b-c" gives "ab_c".
        RemoveAll(caption_, '.');
        std::replace(caption_.begin(), caption_.end(), '-', '_');
    };
    if (name_.find(':') == std::string::npos) {
        caption_ = name_;
        cleanup();
        return;
    }
    std::string rest = name_;
    while (!rest.empty()) {
        const size_t colon = rest.find(':');
        const size_t equal = rest.find('=');
        // An equal sign behind the first colon belongs to a later part, so the prefixes end there.
        // "k=v:brx5_0:2:rx" yields the pair k, v and leaves "brx5_0:2:rx"; an empty key also ends
        // the loop.
        if (colon == std::string::npos || equal == std::string::npos || equal == 0 || equal > colon) break;
        prefixes.emplace_back(rest.substr(0, equal), rest.substr(equal + 1, colon - equal - 1));
        rest.erase(0, colon + 1);
    }
    if (rest.find(':') == std::string::npos) {
        caption_ = rest;
        applyPrefixLabels(prefixes);
        cleanup();
        return;
    }
    // Port 1 is left out of the short form: "brx5_0:1:rx" becomes "brx5_0:rx", so the adapter
    // label is "brx5_0" without a port.
    if (short_hca_label_ && StartsWith(rest, "brx5_")) ReplaceAll(rest, ":1:", ":");
    std::vector<std::string> parts;
    for (std::string& part : zur::string::split(rest, ':'))
        if (!part.empty()) parts.push_back(std::move(part));

    // The first form that matches wins. Each one tests before it changes anything, so a failed try
    // leaves caption_ and labels_ as they were for the next. These captions skip cleanup.
    if (initSysfsEthCaption(parts) || initFirmwarePagesCaption(parts) || initOrvperfCaption(parts)) {
        applyPrefixLabels(prefixes);
        return;
    }
    // Fewer than two parts ("abc:", ":abc", "::"): the part is the caption,
    // no adapter label.
    if (parts.size() < 2) {
        caption_ = parts.empty() ? std::string() : parts[0];
        applyPrefixLabels(prefixes);
        cleanup();
        return;
    }
    size_t adapter_end = 1;
    std::string port;
    if (IsPortNumber(parts[1])) {
        if (short_hca_label_) {
            // The port becomes part of the adapter label: "brx5_0:2:rx" gives "brx5_0_2" and the
            // caption "rx".
            adapter_end = 2;
        } else {
            port = parts[1];
            // Removing the port leaves the adapter in parts[0] and the caption behind it, so
            // adapter_end stays 1: "brx5_0:2:rx" gives "brx5_0", port 2 and "rx".
            parts.erase(parts.begin() + 1);
        }
    }
    caption_ = Join(parts, adapter_end, parts.size(), "_");
    labels_.append(hca_label_name_, Join(parts, 0, adapter_end, "_"), true);
    if (!port.empty()) labels_.append("port", port, port_as_string_);
    // Must follow the adapter and port labels, so that the conflict check sees them.
    applyPrefixLabels(prefixes);
    cleanup();
}

} // namespace zur::data
