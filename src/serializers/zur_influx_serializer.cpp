/*
 * Turns counter blocks and event records into InfluxDB line protocol: measurement, tags, fields
 * and the source timestamp divided by 1000. For a data page, a walker hands over event buffers and
 * counter blocks; the counters of a block are first sorted into node, CPU, port and adapter
 * series, and each series with counters can give one line. SerializeDataBlock instead writes a
 * line per counter set of each group. Nested event types are flattened by recursion into dotted
 * keys. Unstorable values and line-breaking names are left out, a line without fields is dropped,
 * and the warnings share process-wide rate limits.
 */
#include "serializers/zur_influx_serializer.h"

#include <atomic>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "common/zur_convert.h"
#include "common/zur_log.h"
#include "common/zur_timestamp.h"
#include "serializers/zur_influx_serializer_api.h"
#include "serializers/zur_page_walk.h"

namespace zur::data {

namespace {

constexpr uint64_t kWarningIntervalUs = 10000000;
// The first value that no longer fits a signed 64-bit integer, which is what an InfluxDB "i" field
// holds.
constexpr uint64_t kInt64Limit = uint64_t{1} << 63;
// Array sizes, used to bound strnlen, so a name or GUID that fills its array without a terminator
// is still read correctly.
constexpr size_t kHcaNameSize = sizeof(zur_hca_guids_t::hca_name);
constexpr size_t kGuidSize = sizeof(zur_hca_guids_t::node_guid);

// One limiter per kind of warning, process-wide, by the timestamp clock.
enum WarningKind { kValueWarning, kNameWarning, kMeasurementWarning, kEmptyLineWarning, kWarningKinds };
// Starts zeroed; 0 stands for "never warned", which is why WarningDue stores 1 should the clock
// ever read 0.
std::atomic<uint64_t> g_last_warning[kWarningKinds];

// True for one caller per kind and interval. With the last warning at 5000000, a call at 12000000
// is refused (7000000 elapsed) and one at 15000000 passes. A clock that went backwards also
// passes, so a time stored in the future cannot silence the warnings.
bool WarningDue(WarningKind kind)
{
    // Tested first, so that a disabled log level neither reads the clock nor uses up the interval.
    if (!zur_log_enabled(ZUR_LOG_LEVEL_WARNING)) return false;
    const uint64_t now = zur_take_timestamp();
    uint64_t last = g_last_warning[kind].load(std::memory_order_relaxed);
    if (last != 0 && now >= last && now - last < kWarningIntervalUs) return false;
    // Of several threads that read the same last time, one wins the exchange and logs; the others
    // get false.
    return g_last_warning[kind].compare_exchange_strong(last, now ? now : 1, std::memory_order_relaxed);
}

void WarnValue(std::string_view what, std::string_view value)
{
    if (WarningDue(kValueWarning))
        zur_log_warning("[influx] Leaving out %.*s: InfluxDB cannot store the value %.*s",
                        static_cast<int>(what.size()), what.data(), static_cast<int>(value.size()),
                        value.data());
}

// A line feed or carriage return ends an InfluxDB line; a final backslash
// escapes the separator after it. Neither can be escaped in InfluxDB 1.x.
bool BreaksLine(std::string_view name)
{
    if (!name.empty() && name.back() == '\\') return true;
    for (char c : name)
        if (c == '\n' || c == '\r') return true;
    return false;
}

// True means the caller must skip the name. The warning is rate limited but the refusal is not, so
// names can be dropped without a log entry.
bool RefusedName(const char* what, std::string_view name)
{
    if (!name.empty() && !BreaksLine(name)) return false;
    if (WarningDue(kNameWarning))
        zur_log_warning(
            "[influx] Leaving out %s '%.*s': an empty name, a line break or a final backslash would "
            "break the line",
            what, static_cast<int>(name.size()), name.data());
    return true;
}

// Unlike RefusedName, this drops the whole line, since a line cannot exist without its
// measurement.
bool RefusedMeasurement(std::string_view name)
{
    if (!BreaksLine(name)) return false;
    if (WarningDue(kMeasurementWarning))
        zur_log_warning(
            "[influx] Dropping a line of measurement '%.*s': a line break or a final backslash would "
            "break the line",
            static_cast<int>(name.size()), name.data());
    return true;
}

void WarnEmptyLine(std::string_view measurement)
{
    if (WarningDue(kEmptyLineWarning))
        zur_log_warning("[influx] Dropping a line of measurement '%.*s': no field left",
                        static_cast<int>(measurement.size()), measurement.data());
}

// Copies instead of casting the pointer, because the data may not be aligned for T.
template <typename T> T Load(const uint8_t* data)
{
    T value;
    std::memcpy(&value, data, sizeof value);
    return value;
}

template <typename Int> void AppendInteger(std::string& out, Int value)
{
    // A 64-bit integer needs at most 20 characters, sign included, so to_chars cannot run out of
    // room. It writes 8-bit types as numbers, not as characters.
    char buffer[24];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
    out.append(buffer, result.ptr);
}

// "%f": six decimals.
void AppendFixed(std::string& out, double value)
{
    // The largest double has 309 digits before the point; with the sign, the point and six
    // decimals that makes 317 characters.
    char buffer[400];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed, 6);
    out.append(buffer, result.ptr);
}

// Takes ownership of the text and releases it with free(), so it must come from malloc. The text
// is copied unescaped and must therefore hold no quote or backslash.
void AppendQuoted(std::string& out, char* text)
{
    out += '"';
    out += text;
    out += '"';
    free(text);
}

// A string field value: every backslash doubled, then the quotes escaped,
// so InfluxDB reads the text back unchanged.
void AppendStringField(std::string& out, std::string_view text)
{
    out += '"';
    for (char c : text) {
        if (c == '\\' || c == '"') out += '\\';
        out += c;
    }
    out += '"';
}

// The two escape lists of names, as flags per byte.
enum EscapeList { kKeyEscapes, kMeasurementEscapes };

// An equals sign separates key from value in tags and fields, but has no such role in a
// measurement, so there it stays as it is.
bool Escaped(char c, EscapeList list)
{
    return c == ' ' || c == ',' || (list == kKeyEscapes && c == '=');
}

void AppendEscaped(std::string& out, std::string_view text, EscapeList list)
{
    size_t plain = 0; // most names need no escape: copy runs whole
    for (size_t i = 0; i < text.size(); ++i) {
        if (!Escaped(text[i], list)) continue;
        out.append(text.data() + plain, i - plain);
        out += '\\';
        plain = i;
    }
    out.append(text.data() + plain, text.size() - plain);
}

void AppendEscapedAny(std::string& out, std::string_view text, std::string_view escapes)
{
    for (char c : text) {
        if (escapes.find(c) != std::string_view::npos) out += '\\';
        out += c;
    }
}

// Every format other than these three counts as decimal, unknown values included.
bool IsDecimal(int format)
{
    return format != ZUR_STRING_FORMAT_HEXADECIMAL && format != ZUR_STRING_FORMAT_UUID &&
           format != ZUR_STRING_FORMAT_BINARY;
}

// Unsigned integer field: "i" form below 2^63, left out above.
bool AppendUnsignedField(std::string& out, uint64_t value, std::string_view what)
{
    // 9223372036854775807 is written with its "i"; 9223372036854775808 is reported, nothing is
    // appended and the caller gets false.
    if (value >= kInt64Limit) {
        char text[24];
        const auto result = std::to_chars(text, text + sizeof text, value);
        WarnValue(what, std::string_view(text, result.ptr - text));
        return false;
    }
    AppendInteger(out, value);
    out += 'i';
    return true;
}

bool AppendFloatField(std::string& out, double value, std::string_view what)
{
    // Line protocol has no form for NaN or infinity. Nothing has been appended at this point, so
    // the caller has only its own key to undo.
    if (!std::isfinite(value)) {
        WarnValue(what, std::isnan(value) ? "nan" : (value > 0 ? "inf" : "-inf"));
        return false;
    }
    // Six fixed decimals: 1.5 becomes 1.500000, while 0.0000001 is written as 0.000000.
    AppendFixed(out, value);
    return true;
}

// Declared ahead because SerializedBlockValues uses it before its definition; unnamed namespaces
// within one source file are the same namespace.
bool AppendCounterValue(std::string& out, const uint8_t* value, const zur_counter_info_t* info,
                        uint64_t available);

// ASCII only and independent of the locale, unlike std::isalpha.
bool IsLetter(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

} // namespace

std::string EscapeSpecialCharacters(const std::string& text, const std::vector<std::string>& escapes)
{
    // The entries are merged into one set of characters, so an entry "ab" escapes every a and
    // every b, not the pair.
    std::string list;
    for (const std::string& e : escapes)
        list += e;
    std::string out;
    out.reserve(text.size() + 8);
    AppendEscapedAny(out, text, list);
    return out;
}

InfluxSerializer::InfluxSerializer()
    : key_escapes_{" ", "=", ","}, measurement_escapes_{" ", ","}, string_escapes_{"\""}
{
}

InfluxSerializer::~InfluxSerializer() = default;

// ---------------------------------------------------------------- page

std::vector<std::string> InfluxSerializer::SerializeDataPage(const Tags& tags, const zur_data_page_t* page,
                                                             const zur_type_system_t* type_system)
{
    std::vector<std::string> lines;
    // A page filled no further than its header has nothing to walk.
    if (!page || page->filled_bytes <= ZUR_DATA_PAGE_HEADER_SIZE) return lines;
    // Without a type system the schema is null, and BuildTimeSeriesTemplate then yields series
    // without counters, so counter blocks give no lines.
    const zur_counters_schema_t* schema = type_system ? type_system->counters_schema : nullptr;
    detail::WalkPage(
        page, schema,
        [&](const zur_event_header_t* header, uint64_t remaining) {
            uint64_t consumed = 0;
            for (std::string& line : SerializeEvents(tags, header, type_system, remaining, &consumed))
                lines.push_back(std::move(line));
            // Tells the walker how many bytes the event records took up.
            return consumed;
        },
        [&](const zur_counters_data_t* block, uint64_t values_size) {
            for (const TimeSeriesTemplate& series : BuildTimeSeriesTemplate(tags, page, schema)) {
                // A series no counter was assigned to, such as a port absent from the schema, is
                // skipped quietly; passing it on would log a warning about an empty line.
                if (series.counters.empty()) continue;
                std::string line = SerializedBlockValues(series, block, values_size);
                if (!line.empty()) lines.push_back(std::move(line));
            }
        });
    return lines;
}

std::string InfluxSerializer::GuidString(const char* guid)
{
    // An empty result means the GUID is not set, and callers then leave the tag out. Otherwise the
    // stored digits get a prefix: "00ab" becomes "0x00ab".
    const size_t length = strnlen(guid, kGuidSize);
    if (length == 0) return {};
    return "0x" + std::string(guid, length);
}

// Works in two steps: it first creates the empty series with their tags from the page's adapter
// records and the CPU groups, then assigns each node-level counter to one series by its name. The
// result is ordered node, CPUs, ports, adapters. Each series starts from a copy of the caller's
// tags, and its own tags replace those of the same key.
std::vector<InfluxSerializer::TimeSeriesTemplate>
InfluxSerializer::BuildTimeSeriesTemplate(const Tags& tags, const zur_data_page_t* page,
                                          const zur_counters_schema_t* schema)
{
    std::vector<TimeSeriesTemplate> adapters;
    std::vector<TimeSeriesTemplate> ports;
    std::string node_guid;
    std::string system_guid;
    // The first named adapter record supplies the GUID tags of the node and CPU series; later
    // records do not change them.
    bool guids_taken = false;
    // An unread GUID leaves its tag out rather than writing NUL characters.
    auto set_guid = [](Tags& into, const char* key, const std::string& text) {
        if (!text.empty()) into[key] = text;
    };

    // Per adapter its name and the positions of its port series, so that a
    // counter is matched by the text before its first ':' (valid while no
    // adapter name holds a ':'; otherwise every prefix is tried in turn).
    std::vector<std::string> adapter_names;
    std::vector<std::vector<size_t>> adapter_ports;
    bool plain_names = true;

    for (const zur_hca_guids_t& record : page->hca_infos) {
        // A record without a name is an unused slot. Skipping it also guarantees non-empty adapter
        // names, which the look at the last character further down relies on.
        if (record.hca_name[0] == '\0') continue;
        const std::string name(record.hca_name, strnlen(record.hca_name, kHcaNameSize));
        plain_names = plain_names && name.find(':') == std::string::npos;
        adapter_names.push_back(name);
        // This is the position port 1 is about to take in ports, so it must be recorded before
        // that push. Positions are kept rather than pointers because ports reallocates as it
        // grows.
        adapter_ports.push_back({ports.size()});
        const std::string own_node_guid = GuidString(record.node_guid);
        if (!guids_taken) {
            node_guid = own_node_guid;
            system_guid = GuidString(record.system_image_guid);
            guids_taken = true;
        }
        // The prefix decides which counters belong here and is cut off their names. For an adapter
        // "brx0", "brx0:temp" becomes the field "temp" of the adapter, and "brx0:1:rx" the field
        // "rx" of its port 1.
        TimeSeriesTemplate adapter{"hca_counters", tags, name + ":", {}};
        adapter.tags["hca_name"] = name;
        set_guid(adapter.tags, "node_guid", own_node_guid);
        set_guid(adapter.tags, "system_image_guid", GuidString(record.system_image_guid));
        adapters.push_back(std::move(adapter));

        // Port 1 gets a series even without a GUID; only its port_guid tag is then left out.
        TimeSeriesTemplate port1{"hca_port_counters", tags, name + ":1:", {}};
        port1.tags["hca_name"] = name;
        set_guid(port1.tags, "node_guid", own_node_guid);
        port1.tags["port_num"] = "1";
        set_guid(port1.tags, "port_guid", GuidString(record.port_1_guid));
        ports.push_back(std::move(port1));

        // Port 2 exists only if its GUID is set. Counters named for a port without a series end up
        // in the node series under their full name.
        if (record.port_2_guid[0] != '\0') {
            TimeSeriesTemplate port2{"hca_port_counters", tags, name + ":2:", {}};
            port2.tags["hca_name"] = name;
            set_guid(port2.tags, "node_guid", own_node_guid);
            port2.tags["port_num"] = "2";
            set_guid(port2.tags, "port_guid", GuidString(record.port_2_guid));
            adapter_ports.back().push_back(ports.size());
            ports.push_back(std::move(port2));
        }
    }

    std::vector<TimeSeriesTemplate> cpus;
    const uint32_t num_groups = schema ? schema->num_groups : 0;
    for (uint32_t g = 0; g < num_groups; ++g) {
        const zur_counter_group_t* group = schema->groups[g];
        if (!group || group->granularity != ZUR_GRANULARITY_CPU) continue;
        // One series per counter set of the first CPU group, with the set's position as the CPU
        // number.
        for (uint32_t s = 0; s < group->num_counter_sets; ++s) {
            TimeSeriesTemplate cpu{"cpu_counters", tags, "", {}};
            set_guid(cpu.tags, "node_guid", node_guid);
            set_guid(cpu.tags, "system_image_guid", system_guid);
            cpu.tags["cpu_num"] = std::to_string(s);
            cpus.push_back(std::move(cpu));
        }
        break; // later CPU groups add no series
    }
    TimeSeriesTemplate node{"node_counters", tags, "", {}};
    set_guid(node.tags, "node_guid", node_guid);
    set_guid(node.tags, "system_image_guid", system_guid);

    for (uint32_t g = 0; g < num_groups; ++g) {
        const zur_counter_group_t* group = schema->groups[g];
        if (!group) continue;
        if (group->granularity == ZUR_GRANULARITY_NODE) {
            for (uint32_t c = 0; c < group->num_counters; ++c) {
                const zur_counter_info_t* info = group->counters[c];
                if (!info) continue;
                const std::string_view name = info->name ? info->name : "";
                bool placed = false;
                const size_t colon = name.find(':');
                // Fast path: only adapters whose name equals the text before the colon are
                // considered. Names not starting with "brx" skip both searches and go to the node
                // series.
                if (plain_names && name.starts_with("brx")) {
                    // The adapters of that name, in record order (usually one).
                    size_t same[ZUR_PAGE_NUM_HCA_INFOS];
                    size_t count = 0;
                    for (size_t i = 0; colon != std::string_view::npos && i < adapters.size(); ++i) {
                        const std::string& adapter = adapter_names[i];
                        // Length and last character are compared first because adapter names often
                        // differ only at the end, as in "brx0" and "brx1"; the full comparison
                        // then runs for few candidates.
                        if (adapter.size() == colon && adapter.back() == name[colon - 1] &&
                            name.compare(0, colon, adapter) == 0)
                            same[count++] = i;
                    }
                    for (size_t k = 0; !placed && k < count; ++k) {
                        // Ports are tried before the adapter, so the port number never becomes
                        // part of an adapter's field name.
                        for (size_t index : adapter_ports[same[k]]) {
                            TimeSeriesTemplate& port = ports[index];
                            if (!name.starts_with(port.prefix)) continue;
                            port.counters.push_back({name.substr(port.prefix.size()), info->offset, info});
                            placed = true;
                            break;
                        }
                    }
                    // Only a letter after the colon marks a counter of the adapter itself.
                    // "brx0:2:rx" on an adapter without port 2 fails here and goes to the node
                    // series. When several records share the name, the first takes the counter.
                    if (!placed && count > 0 && name.size() > colon + 1 && IsLetter(name[colon + 1])) {
                        adapters[same[0]].counters.push_back({name.substr(colon + 1), info->offset, info});
                        placed = true;
                    }
                } else if (name.starts_with("brx")) {
                    // General path for adapter names that hold a colon themselves: the first colon
                    // no longer ends the adapter name, so each full prefix is tried in record
                    // order, again ports before adapters.
                    for (TimeSeriesTemplate& port : ports) {
                        if (!name.starts_with(port.prefix)) continue;
                        port.counters.push_back({name.substr(port.prefix.size()), info->offset, info});
                        placed = true;
                        break;
                    }
                    for (size_t a = 0; !placed && a < adapters.size(); ++a) {
                        TimeSeriesTemplate& adapter = adapters[a];
                        if (!name.starts_with(adapter.prefix) || name.size() <= adapter.prefix.size() ||
                            !IsLetter(name[adapter.prefix.size()]))
                            continue;
                        adapter.counters.push_back({name.substr(adapter.prefix.size()), info->offset, info});
                        placed = true;
                    }
                }
                // Whatever matched no port or adapter keeps its full name as a node counter, so no
                // counter of a node group is lost here.
                if (!placed) node.counters.push_back({name, info->offset, info});
            }
        } else if (group->granularity == ZUR_GRANULARITY_CPU) {
            const uint64_t set_bytes = detail::CounterSetBytes(group);
            // The sets of a group lie one after another, set_bytes apart: with offset 16 and a
            // stride of 64, set 2 has this counter at 144. The first CPU group fixed the number of
            // series, so if it has 4 sets and a later group 8, sets 4 to 7 of the later one are
            // left out.
            for (uint32_t s = 0; s < group->num_counter_sets && s < cpus.size(); ++s) {
                for (uint32_t c = 0; c < group->num_counters; ++c) {
                    const zur_counter_info_t* info = group->counters[c];
                    if (!info) continue;
                    cpus[s].counters.push_back(
                        {info->name ? info->name : "", info->offset + s * set_bytes, info});
                }
            }
        }
    }

    std::vector<TimeSeriesTemplate> result;
    result.reserve(1 + cpus.size() + ports.size() + adapters.size());
    result.push_back(std::move(node));
    // Iterates over pointers because an initializer list of the vectors would copy them and offer
    // only const elements, which cannot be moved from.
    for (auto* list : {&cpus, &ports, &adapters})
        for (TimeSeriesTemplate& series : *list)
            result.push_back(std::move(series));
    return result;
}

// Writes one complete line for a series, or returns an empty string if no field could be written.
// Counter positions are relative to the values area behind the block header, and values_size
// bounds every read.
std::string InfluxSerializer::SerializedBlockValues(const TimeSeriesTemplate& series,
                                                    const zur_counters_data_t* block, uint64_t values_size)
{
    if (RefusedMeasurement(series.measurement)) return {};
    const uint8_t* values = reinterpret_cast<const uint8_t*>(block) + ZUR_COUNTERS_DATA_HEADER_SIZE;
    std::string line;
    line.reserve(64 + series.counters.size() * 32);
    AppendEscaped(line, series.measurement, kMeasurementEscapes);
    const std::string tag_set = SerializeTags(series.tags);
    if (!tag_set.empty()) {
        line += ',';
        line += tag_set;
    }
    line += ' ';
    // The length up to and including the space before the fields. A line still this long has no
    // field yet, which decides both the comma and whether the line is dropped.
    const size_t fields_start = line.size();
    for (const CounterValueTemplate& counter : series.counters) {
        if (RefusedName("field", counter.name)) continue;
        // A counter that would start behind the values of this block is skipped, which also keeps
        // the subtraction below from wrapping.
        if (counter.index >= values_size) continue;
        // Taken before the comma, so that resizing to it removes comma, key and equals sign
        // together. After "m a=1i", a NaN counter b first gives "m a=1i,b=" and is cut back to "m
        // a=1i".
        const size_t mark = line.size();
        if (mark != fields_start) line += ',';
        AppendEscaped(line, counter.name, kKeyEscapes);
        line += '=';
        if (!AppendCounterValue(line, values + counter.index, counter.info, values_size - counter.index))
            line.resize(mark);
    }
    if (line.size() == fields_start) {
        WarnEmptyLine(series.measurement);
        return {};
    }
    line += ' ';
    AppendInteger(line, detail::CountersTimestamp(block) / 1000);
    return line;
}

// ---------------------------------------------------------------- counter values

namespace {

// Appends the field value of one counter; false (nothing appended) when the
// field is to be left out.
bool AppendCounterValue(std::string& out, const uint8_t* value, const zur_counter_info_t* info,
                        uint64_t available)
{
    // The append helpers may refuse a value, so the result is read off the length of the text
    // rather than tracked in each branch.
    const size_t start = out.size();
    const int format = info->string_format;
    const char* name = info->name ? info->name : "";
    if (info->data_type == ZUR_DATA_TYPE_STRING) {
        // Never past the values area, whatever the length says.
        const uint64_t limit = info->length ? std::min<uint64_t>(info->length, available) : available;
        const char* text = reinterpret_cast<const char*>(value);
        // The text ends at the first NUL or at the limit: with length 64 and 40 bytes available,
        // at most 40 are read. An empty text is still a field, written as two quotes.
        AppendStringField(out, std::string_view(text, strnlen(text, limit)));
        return out.size() != start;
    }
    if (info->data_type == ZUR_DATA_TYPE_UINT128 || info->data_type == ZUR_DATA_TYPE_INT128) {
        // A value cut off by the end of the area is left out instead of being read in part.
        if (available < 16) return out.size() != start;
        // The 128-bit values go out as quoted strings even in decimal, as they can exceed an
        // InfluxDB integer.
        char* text = zur_format_uint128_string(value, IsDecimal(format) ? ZUR_STRING_FORMAT_DECIMAL : format);
        if (text) {
            AppendQuoted(out, text);
        } else {
            // Fallback when the formatter returns no text: 32 hexadecimal digits in memory order,
            // high half of each byte first, so a byte 0xa5 gives "a5".
            static constexpr char kHex[] = "0123456789abcdef";
            out += '"';
            for (int i = 0; i < 16; ++i) {
                out += kHex[value[i] >> 4];
                out += kHex[value[i] & 0xf];
            }
            out += '"';
        }
        return out.size() != start;
    }
    // All remaining types are read as one 8-byte word.
    if (available < 8) return out.size() != start;
    const uint64_t word = Load<uint64_t>(value);
    switch (info->data_type) {
    case ZUR_DATA_TYPE_UINT64:
    case ZUR_DATA_TYPE_BIT64: {
        // A bit field is written as a number only if decimal is asked for explicitly; under any
        // other decimal-like format it becomes a hexadecimal string, whereas a UINT64 becomes an
        // integer.
        const bool bit_default = info->data_type == ZUR_DATA_TYPE_BIT64 &&
                                 format != ZUR_STRING_FORMAT_DECIMAL && IsDecimal(format);
        if (IsDecimal(format) && !bit_default) {
            AppendUnsignedField(out, word, std::string("counter ") + name);
            return out.size() != start;
        }
        char* text = zur_format_uint64_string(word, bit_default ? ZUR_STRING_FORMAT_HEXADECIMAL : format);
        if (text)
            AppendQuoted(out, text);
        else
            AppendUnsignedField(out, word, std::string("counter ") + name);
        return out.size() != start;
    }
    case ZUR_DATA_TYPE_FP64: {
        double number;
        // Reinterprets the bits of the word as a double; a cast would convert its numeric value
        // instead.
        std::memcpy(&number, &word, sizeof number);
        if (IsDecimal(format)) {
            AppendFloatField(out, number, std::string("counter ") + name);
            return out.size() != start;
        }
        char* text = zur_format_f64_string(format, number);
        if (text)
            AppendQuoted(out, text);
        else
            AppendFloatField(out, number, std::string("counter ") + name);
        return out.size() != start;
    }
    // Signed integers, and any type not listed above, are taken as int64. These always fit an "i"
    // field, so no range check is needed.
    default: {
        const int64_t number = static_cast<int64_t>(word);
        if (IsDecimal(format)) {
            AppendInteger(out, number);
            out += 'i';
            return out.size() != start;
        }
        char* text = zur_format_int64_string(number, format);
        if (text) {
            AppendQuoted(out, text);
        } else {
            AppendInteger(out, number);
            out += 'i';
        }
        return out.size() != start;
    }
    }
}

} // namespace

// An empty result means the field is to be left out. It cannot be confused with an empty string
// counter, which yields two quotes.
std::string InfluxSerializer::SerializeCounterValue(const uint8_t* value, const zur_counter_info_t* info,
                                                    uint64_t available)
{
    std::string out;
    AppendCounterValue(out, value, info, available);
    return out;
}

// Joins the tags as key=value pairs without a leading comma; callers add that comma only if the
// result is not empty. A tag that would break the line is dropped alone, and the line keeps its
// other tags.
std::string InfluxSerializer::SerializeTags(const Tags& tags) const
{
    std::string out;
    for (const auto& [key, value] : tags) {
        if (RefusedName("tag key", key) || BreaksLine(value)) {
            // Called for its warning only; the tag is skipped whatever it returns.
            if (BreaksLine(value)) RefusedName("tag value", value);
            continue;
        }
        if (!out.empty()) out += ',';
        AppendEscaped(out, key, kKeyEscapes);
        out += '=';
        AppendEscaped(out, value, kKeyEscapes);
    }
    return out;
}

// ---------------------------------------------------------------- per group

std::vector<std::string> InfluxSerializer::SerializeDataBlock(const Tags& tags,
                                                              const zur_counters_data_t* block,
                                                              const zur_counters_schema_t* schema)
{
    std::vector<std::string> lines;
    if (!block || !schema) return lines;
    // Formatted once, since all lines of a block carry the same time.
    std::string timestamp;
    AppendInteger(timestamp, detail::CountersTimestamp(block) / 1000);
    const uint8_t* values = reinterpret_cast<const uint8_t*>(block) + ZUR_COUNTERS_DATA_HEADER_SIZE;
    for (uint32_t g = 0; g < schema->num_groups; ++g) {
        if (!schema->groups[g]) continue;
        // The schema's size serves as the bound for all reads, so the block must really hold that
        // many bytes of values behind its header. Unlike the page path, no separate size is passed
        // in.
        for (std::string& line : SerializeCounterGroup(tags, values, schema->size, schema->groups[g])) {
            line += ' ';
            line += timestamp;
            lines.push_back(std::move(line));
        }
    }
    return lines;
}

// Returns lines that still lack their timestamp, which SerializeDataBlock appends. A refused
// measurement drops the lines of all sets at once.
std::vector<std::string> InfluxSerializer::SerializeCounterGroup(const Tags& tags, const uint8_t* values,
                                                                 uint64_t values_size,
                                                                 const zur_counter_group_t* group)
{
    std::vector<std::string> lines;
    const std::string measurement = group->name ? group->name : "counters";
    if (RefusedMeasurement(measurement)) return lines;
    // Measurement and tags are the same for all sets of the group, so they are built once and
    // copied into each line.
    std::string head;
    AppendEscaped(head, measurement, kMeasurementEscapes);
    const std::string tag_set = SerializeTags(tags);
    if (!tag_set.empty()) {
        head += ',';
        head += tag_set;
    }
    const uint64_t set_bytes = detail::CounterSetBytes(group);
    for (uint32_t s = 0; s < group->num_counter_sets; ++s) {
        std::string line = head;
        // With two or more sets, a tag named after the granularity and holding the set's position
        // keeps the lines apart; otherwise they would share series and time, and InfluxDB would
        // merge them into one point. A single set needs no such tag.
        if (group->num_counter_sets >= 2) {
            line += ',';
            AppendEscaped(line, zur_granularity_string(static_cast<int>(group->granularity)), kKeyEscapes);
            line += '=';
            AppendInteger(line, s);
        }
        const std::string fields =
            SerializeCounterSet(group->num_counters, values, values_size, s * set_bytes, group->counters);
        if (fields.empty()) {
            WarnEmptyLine(measurement);
            continue;
        }
        line += ' ';
        line += fields;
        lines.push_back(std::move(line));
    }
    return lines;
}

// Joins the fields of one set, whose values start shift bytes into the area. An empty result tells
// the caller to drop the line.
std::string InfluxSerializer::SerializeCounterSet(size_t count, const uint8_t* values, uint64_t values_size,
                                                  uint64_t shift, zur_counter_info_t* const* infos)
{
    std::string out;
    for (size_t c = 0; c < count; ++c) {
        const zur_counter_info_t* info = infos[c];
        if (!info) continue;
        const std::string_view name = info->name ? info->name : "";
        if (RefusedName("field", name)) continue;
        const uint64_t at = uint64_t{info->offset} + shift;
        if (at >= values_size) continue;
        // The value is built before comma and key are written, so a refused one needs no rollback
        // here.
        const std::string value = SerializeCounterValue(values + at, info, values_size - at);
        if (value.empty()) continue;
        if (!out.empty()) out += ',';
        AppendEscaped(out, name, kKeyEscapes);
        out += '=';
        out += value;
    }
    return out;
}

// ---------------------------------------------------------------- events

std::vector<std::string> InfluxSerializer::SerializeEvents(const Tags& tags, const zur_event_header_t* header,
                                                           const zur_type_system_t* type_system,
                                                           uint64_t remaining, uint64_t* consumed)
{
    // Records whose line comes out empty are skipped but still count towards *consumed, which is
    // always written and so must not be null.
    std::vector<std::string> lines;
    *consumed = detail::ForEachEventRecord(
        header, type_system, remaining,
        [&](const zur_type_definition_t* type, const uint8_t* record, uint64_t timestamp) {
            std::string line = SerializeEvent(tags, type, record, timestamp);
            if (!line.empty()) lines.push_back(std::move(line));
        });
    return lines;
}

std::string InfluxSerializer::SerializeEvent(const Tags& tags, const zur_type_definition_t* type,
                                             const uint8_t* record, uint64_t timestamp)
{
    // The type's name becomes the measurement, and top-level fields have no prefix, so their keys
    // are the bare field names.
    const std::string_view name = type->name ? type->name : "";
    if (RefusedMeasurement(name)) return {};
    std::string line;
    AppendEscaped(line, name, kMeasurementEscapes);
    const std::string tag_set = SerializeTags(tags);
    if (!tag_set.empty()) {
        line += ',';
        line += tag_set;
    }
    line += ' ';
    const size_t fields_start = line.size();
    // Each entry is already a finished key=value text, with refused fields left out, so only
    // commas are added here.
    for (const std::string& field : SerializeEventType(type, record, "")) {
        if (line.size() != fields_start) line += ',';
        line += field;
    }
    if (line.size() == fields_start) {
        WarnEmptyLine(name);
        return {};
    }
    line += ' ';
    AppendInteger(line, timestamp / 1000);
    return line;
}

// Collects the key=value texts of all fields of a record. A field of a compound type leads back
// here through the scalar or array method, with the field's key as the new prefix, so nesting of
// any depth ends in one flat list.
std::vector<std::string> InfluxSerializer::SerializeEventType(const zur_type_definition_t* type,
                                                              const uint8_t* record,
                                                              const std::string& prefix)
{
    std::vector<std::string> texts;
    if (!type) return texts;
    for (uint16_t f = 0; f < type->num_fields; ++f) {
        const zur_type_field_definition_t* field = type->fields[f];
        if (!field || !field->type_definition) continue;
        // A field that does not lie inside its record is not read.
        const uint64_t extent = field->offset + field->type_size * field->array_length;
        // With a record of 16 bytes, three elements of 4 bytes at offset 8 would end at 20, so the
        // field is skipped. The second test keeps a nested type from reading beyond the element it
        // is stored in.
        if (extent > type->size || field->type_definition->size > field->type_size) continue;
        for (std::string& text : SerializeEventField(field, record + field->offset, prefix))
            texts.push_back(std::move(text));
    }
    return texts;
}

std::vector<std::string> InfluxSerializer::SerializeEventField(const zur_type_field_definition_t* field,
                                                               const uint8_t* data, const std::string& prefix)
{
    // One element is a scalar, so a single char is written as a number; longer char arrays become
    // one string. Arrays of 8-bit integer types are not text and get a field per element.
    if (field->array_length == 1) return SerializeEventFieldScalar(field, data, prefix);
    const uint32_t element = field->type_definition->builtin_type;
    if (element == ZUR_BUILTIN_CHAR || element == ZUR_BUILTIN_UNSIGNED_CHAR) {
        std::string text = SerializeEventFieldString(field, data, prefix);
        // Empty only if the key was refused; an empty char array still gives a key with two
        // quotes.
        if (text.empty()) return {};
        return {std::move(text)};
    }
    return SerializeEventFieldArray(field, data, prefix);
}

namespace {

std::string FieldKey(const std::string& prefix, const char* name)
{
    const std::string_view field = name ? name : "";
    // A nested field x under the prefix "pos" gets the key "pos.x". A null name counts as empty,
    // and at the top level that leads to an empty key, which RefusedName rejects later.
    if (prefix.empty()) return std::string(field);
    std::string key;
    key.reserve(prefix.size() + 1 + field.size());
    key += prefix;
    key += '.';
    key += field;
    return key;
}

} // namespace

std::vector<std::string> InfluxSerializer::SerializeEventFieldScalar(const zur_type_field_definition_t* field,
                                                                     const uint8_t* data,
                                                                     const std::string& prefix)
{
    const std::string key = FieldKey(prefix, field->field_name);
    const zur_type_definition_t* type = field->type_definition;
    // A builtin type of 0 marks a compound type. Its key is not checked here, because it only
    // serves as a prefix and the complete key is checked at each leaf.
    if (type->builtin_type == 0) return SerializeEventType(type, data, key);
    if (RefusedName("field", key)) return {};
    const std::string value = SerializeBuiltinType(type->builtin_type, data);
    if (value.empty()) return {};
    std::string text;
    AppendEscaped(text, key, kKeyEscapes);
    text += '=';
    text += value;
    return {std::move(text)};
}

std::vector<std::string> InfluxSerializer::SerializeEventFieldArray(const zur_type_field_definition_t* field,
                                                                    const uint8_t* data,
                                                                    const std::string& prefix)
{
    std::vector<std::string> texts;
    const std::string key = FieldKey(prefix, field->field_name);
    const zur_type_definition_t* type = field->type_definition;
    for (uint32_t i = 0; i < field->array_length; ++i) {
        // Elements are numbered from 0, so an array v of two numbers gives the fields "v.0" and
        // "v.1"; compound elements continue the key, as in "v.0.x".
        const std::string element_key = key + "." + std::to_string(i);
        const uint8_t* element = data + uint64_t{i} * field->type_size;
        if (type->builtin_type == 0) {
            for (std::string& text : SerializeEventType(type, element, element_key))
                texts.push_back(std::move(text));
            continue;
        }
        // Checked per element and after the recursion branch, so only keys that are really written
        // can cause a warning.
        if (RefusedName("field", element_key)) continue;
        const std::string value = SerializeBuiltinType(type->builtin_type, element);
        if (value.empty()) continue;
        std::string text;
        AppendEscaped(text, element_key, kKeyEscapes);
        text += '=';
        text += value;
        texts.push_back(std::move(text));
    }
    return texts;
}

std::string InfluxSerializer::SerializeEventFieldString(const zur_type_field_definition_t* field,
                                                        const uint8_t* data, const std::string& prefix)
{
    const std::string key = FieldKey(prefix, field->field_name);
    if (RefusedName("field", key)) return {};
    size_t length = 0;
    // Stops at the first unprintable byte, a NUL included, or at the end of the array, so no
    // terminator is needed. The bytes are unsigned, which keeps the argument within the range
    // std::isprint accepts.
    while (length < field->array_length && std::isprint(data[length]))
        ++length;
    std::string text;
    AppendEscaped(text, key, kKeyEscapes);
    text += '=';
    AppendStringField(text, std::string_view(reinterpret_cast<const char*>(data), length));
    return text;
}

// Returns an empty text for a type or value that has no field form; callers then omit the key too.
// The data must hold as many bytes as the type is wide.
std::string InfluxSerializer::SerializeBuiltinType(uint32_t type, const uint8_t* data)
{
    std::string out;
    auto integer = [&out](auto value) {
        AppendInteger(out, value);
        out += 'i';
    };
    switch (type) {
    case ZUR_BUILTIN_BOOL: out = data[0] ? "true" : "false"; break;
    case ZUR_BUILTIN_CHAR:
    // Plain char is read as signed on every platform, so a byte 0xff gives -1i here and 255i in
    // the unsigned case below.
    case ZUR_BUILTIN_INT8: integer(Load<int8_t>(data)); break;
    case ZUR_BUILTIN_UNSIGNED_CHAR:
    case ZUR_BUILTIN_UINT8: integer(Load<uint8_t>(data)); break;
    case ZUR_BUILTIN_SHORT:
    case ZUR_BUILTIN_INT16: integer(Load<int16_t>(data)); break;
    case ZUR_BUILTIN_INT:
    case ZUR_BUILTIN_INT32: integer(Load<int32_t>(data)); break;
    case ZUR_BUILTIN_LONG:
    case ZUR_BUILTIN_LONG_LONG:
    // Long types are read as 8 bytes, whatever size long has on the platform.
    case ZUR_BUILTIN_INT64: integer(Load<int64_t>(data)); break;
    case ZUR_BUILTIN_UNSIGNED_SHORT:
    case ZUR_BUILTIN_UINT16: integer(Load<uint16_t>(data)); break;
    case ZUR_BUILTIN_UNSIGNED_INT:
    case ZUR_BUILTIN_UINT32: integer(Load<uint32_t>(data)); break;
    case ZUR_BUILTIN_UNSIGNED_LONG:
    case ZUR_BUILTIN_UNSIGNED_LONG_LONG:
    case ZUR_BUILTIN_UINT64:
    // Shares the limit of counters: values from 2^63 up are reported and yield an empty text.
    case ZUR_BUILTIN_TIMESTAMP: AppendUnsignedField(out, Load<uint64_t>(data), "an event field"); break;
    case ZUR_BUILTIN_FLOAT:
        AppendFloatField(out, static_cast<double>(Load<float>(data)), "an event field");
        break;
    case ZUR_BUILTIN_DOUBLE: AppendFloatField(out, Load<double>(data), "an event field"); break;
    default: break; // 128-bit and unknown types have no field form
    }
    return out;
}

} // namespace zur::data

// Gives the fields of one record as "a=1i,b=true", without measurement, tags or time. Returns null
// if either argument is null, and an empty string if no field can be written. The record must hold
// at least the type's size in bytes, and the caller owns the result.
char* zur_type_definition_stringify_data(const zur_type_definition_t* type, const void* record)
{
    if (!type || !record) return nullptr;
    zur::data::InfluxSerializer serializer;
    std::string text;
    for (const std::string& field :
         serializer.SerializeEventType(type, static_cast<const uint8_t*>(record), "")) {
        if (!text.empty()) text += ',';
        text += field;
    }
    char* out = new char[text.size() + 1];
    // The extra byte copies the terminator of c_str().
    std::memcpy(out, text.c_str(), text.size() + 1);
    return out;
}

// The counterpart of the function above: its text comes from new[], so it must be released here
// and not with free(). Null is allowed, as delete[] ignores it.
void zur_type_definition_stringify_data_free(char* text)
{
    delete[] text;
}
