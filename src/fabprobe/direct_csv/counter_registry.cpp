#include "fabprobe/direct_csv/counter_registry.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <locale>

#include "common/zur_env.h"
#include "serializers/zur_csv_text.h"

namespace zur::direct_csv {

namespace {

template <typename T> T loadAt(const uint8_t* base, uint32_t offset)
{
    T value;
    std::memcpy(&value, base + offset, sizeof(T));
    return value;
}

uint64_t readInteger(const uint8_t* record, const counter_data* counter)
{
    if (!record || !counter) return 0;
    switch (counter->type) {
    case VAR_TYPE_U8: return record[counter->offset];
    case VAR_TYPE_U16: return loadAt<uint16_t>(record, counter->offset);
    case VAR_TYPE_U32: return loadAt<uint32_t>(record, counter->offset);
    case VAR_TYPE_U64: return loadAt<uint64_t>(record, counter->offset);
    case VAR_TYPE_CHAR_ARRAY:
        if (counter->size <= 1)
            return static_cast<uint64_t>(static_cast<int64_t>(static_cast<int8_t>(record[counter->offset])));
        return 0;
    default: return 0;
    }
}

std::string_view readText(const uint8_t* record, const counter_data* counter)
{
    if (!record || !counter) return {};
    const char* text = reinterpret_cast<const char*>(record + counter->offset);
    const size_t length = counter->size == 0 ? std::strlen(text) : strnlen(text, counter->size);
    return {text, length};
}

bool switchOn(const char* primary, const char* secondary)
{
    const char* value = zur_getenv_plain(primary);
    if (!value || !*value) value = zur_getenv_plain(secondary);
    if (!value || !*value) return false;
    const char c = static_cast<char>(std::tolower(static_cast<unsigned char>(value[0])));
    return c == '1' || c == 't' || c == 'y';
}

uint64_t allOnes(uint32_t type)
{
    switch (type) {
    case VAR_TYPE_U8: return 0xffu;
    case VAR_TYPE_U16: return 0xffffu;
    case VAR_TYPE_U32: return 0xffffffffu;
    case VAR_TYPE_U64: return UINT64_MAX;
    default: return 0;
    }
}

void writeInteger(std::string& out, uint64_t value, bool hex)
{
    char buffer[24];
    if (!hex) {
        const auto r = std::to_chars(buffer, buffer + sizeof(buffer), value);
        out.append(buffer, r.ptr);
        return;
    }
    out += "0x";
    const auto r = std::to_chars(buffer, buffer + sizeof(buffer), value, 16);
    const size_t digits = static_cast<size_t>(r.ptr - buffer);
    if (digits < 16) out.append(16 - digits, '0');
    out.append(buffer, r.ptr);
}

bool isCounterNamed(const counter_data* counter)
{
    return counter && counter->name;
}

} // namespace

int CounterRegistry::getNumMetaEntries()
{
    static std::once_flag once;
    static int count = 0;
    std::call_once(once, [] {
        const int total = get_all_counters_meta_count();
        int n = 0;
        while (n < total && all_counters_meta[n].counters)
            ++n;
        count = n;
    });
    return count;
}

void CounterRegistry::forEachCounterWithMetaAndStatus(const StatusVisitor& visit)
{
    const int sections = getNumMetaEntries();
    for (int s = 0; s < sections; ++s) {
        meta_entry_t* meta = &all_counters_meta[s];
        if (!meta->counters) continue;
        const bool disabled = get_data_section_status(meta) != 1;
        for (int c = 0; c < meta->count; ++c) {
            const counter_data* counter = &meta->counters[c];
            if (!isCounterNamed(counter)) continue;
            visit(counter->name, meta, counter, disabled);
        }
    }
}

void CounterRegistry::forEachCounterWithMeta(const MetaVisitor& visit)
{
    const int sections = getNumMetaEntries();
    for (int s = 0; s < sections; ++s) {
        const meta_entry_t* meta = &all_counters_meta[s];
        if (!meta->counters) continue;
        for (int c = 0; c < meta->count; ++c)
            if (isCounterNamed(&meta->counters[c])) visit(meta->counters[c].name, meta, &meta->counters[c]);
    }
}

void CounterRegistry::forEachCounter(const NameVisitor& visit)
{
    forEachCounterWithMeta(
        [&](const std::string& name, const meta_entry_t*, const counter_data*) { visit(name); });
}

std::vector<std::string> CounterRegistry::getAllCounterNames()
{
    std::vector<std::string> names;
    forEachCounter([&](const std::string& name) { names.push_back(name); });
    return names;
}

bool CounterRegistry::find(const std::string& name, CounterInfo* out, bool resolveAlias)
{
    if (!out) return false;
    const std::string wanted = resolveAlias ? resolveCounterAlias(name.c_str()) : name;
    bool found = false;
    forEachCounterWithMetaAndStatus([&](const std::string& candidate, const meta_entry_t* meta,
                                        const counter_data* counter, bool disabled) {
        if (!equalsIgnoreCase(candidate.c_str(), wanted.c_str())) return;
        *out = CounterInfo{meta, counter, disabled};
        found = true;
    });
    return found;
}

const char* resolveCounterAlias(const char* name)
{
    static const char* const kAliases[][2] = {
        {"hi_retransmission_rate", "plr_codes_loss"},
        {"plr_xmit_retry_codes_within_t_sec_max", "plr_xmit_retry_events_within_t_sec_max"},
        {"num_of_ber_alarams", "num_of_eff_ber_alarms"},
        {"serial_number", "switch_serial_number"},
        {"revision", "device_hw_rev"},
    };
    if (!name) return name;
    for (const auto& alias : kAliases)
        if (equalsIgnoreCase(name, alias[0])) return alias[1];
    return name;
}

const uint8_t* getStructPointer(const collected_data_ext_t* ext, const meta_entry_t* meta)
{
    if (!ext || !meta) return nullptr;
    const uint8_t* record;
    std::memcpy(&record, reinterpret_cast<const uint8_t*>(ext) + meta->member, sizeof(record));
    return record;
}

uint64_t readCounterValue(const uint8_t* record, const counter_data* counter)
{
    return readInteger(record, counter);
}

double readDoubleValue(const uint8_t* record, const counter_data* counter)
{
    if (!record || !counter) return 0.0;
    return loadAt<double>(record, counter->offset);
}

std::string_view readStringValue(const uint8_t* record, const counter_data* counter)
{
    return readText(record, counter);
}

bool isStringType(const counter_data* counter)
{
    return counter && counter->type == VAR_TYPE_CHAR_ARRAY && counter->size > 1;
}

bool isDoubleType(const counter_data* counter)
{
    return counter && counter->type == VAR_TYPE_DOUBLE;
}

uint64_t readCableCounterValue(const collected_cable_data_t* cable, const counter_data* counter)
{
    return readInteger(reinterpret_cast<const uint8_t*>(cable), counter);
}

std::string_view readCableStringValue(const collected_cable_data_t* cable, const counter_data* counter)
{
    return readText(reinterpret_cast<const uint8_t*>(cable), counter);
}

float readCableFloatValue(const collected_cable_data_t* cable, const counter_data* counter)
{
    if (!cable || !counter) return 0.0f;
    return loadAt<float>(reinterpret_cast<const uint8_t*>(cable), counter->offset);
}

bool isMaxSentinelValue(uint64_t value, uint32_t type)
{
    return type >= VAR_TYPE_U16 && type <= VAR_TYPE_U64 && value == allOnes(type);
}

bool isMaxSentinelValuePromoted(uint64_t value, uint32_t type)
{
    return type <= VAR_TYPE_U64 && value == allOnes(type);
}

bool isDoubleSentinel(double value)
{
    return std::isnan(value) || std::fabs(value + 1.0) <= std::numeric_limits<double>::epsilon();
}

bool isStringSentinel(const char* text, size_t length)
{
    if (!text || length == 0 || text[0] == '\0') return false;
    const unsigned char first = static_cast<unsigned char>(text[0]);
    return first < 0x20 || first > 0x7e;
}

bool shouldFormatAsHex(const std::string& name)
{
    static const char* const kHex[] = {"node_guid",
                                       "port_guid",
                                       "sys_image_guid",
                                       "guid",
                                       "link_partner_node_guid",
                                       "link_partner_port_guid"};
    const std::string lower = lowerCase(name);
    return std::any_of(std::begin(kHex), std::end(kHex), [&](const char* h) { return lower == h; });
}

bool isConvertMaxToNAEnabled()
{
    static const bool on = switchOn("ZUR_PROMETHEUS_CONVERT_MAX_TO_NA", "PROMETHEUS_CONVERT_MAX_TO_NA");
    return on;
}

const std::string& getNAIndicatorText()
{
    static const std::string text =
        switchOn("ZUR_PROMETHEUS_REPR_NA_MINUS1", "PROMETHEUS_REPR_NA_MINUS1") ? "-1" : "N/A";
    return text;
}

std::string lowerCase(std::string text)
{
    const std::locale locale;
    for (char& c : text)
        c = std::tolower(c, locale);
    return text;
}

bool equalsIgnoreCase(const std::string& a, const char* b)
{
    return b && equalsIgnoreCase(a.c_str(), b);
}

bool equalsIgnoreCase(const char* a, const char* b)
{
    if (!a || !b) return false;
    const size_t la = std::strlen(a);
    if (la != std::strlen(b)) return false;
    const std::locale locale;
    for (size_t i = 0; i < la; ++i)
        if (std::toupper(a[i], locale) != std::toupper(b[i], locale)) return false;
    return true;
}

void writeText(std::string& out, std::string_view text)
{
    zur::data::appendCsvField(out, text);
}

void writeValue(std::string& out, uint64_t value, bool hex, const counter_data* counter)
{
    if (counter && isConvertMaxToNAEnabled() && isMaxSentinelValue(value, counter->type)) {
        out += getNAIndicatorText();
        return;
    }
    writeInteger(out, value, hex);
}

void writeDouble(std::string& out, double value)
{
    // The stream's default notation: six significant digits, %g rules.
    char buffer[48];
    const int n = std::snprintf(buffer, sizeof(buffer), "%g", value);
    if (n > 0) out.append(buffer, static_cast<size_t>(std::min<int>(n, sizeof(buffer) - 1)));
}

void writePortCounter(std::string& out, const uint8_t* record, const counter_data* counter, bool hex)
{
    if (isStringType(counter)) {
        const std::string_view text = readStringValue(record, counter);
        if (isStringSentinel(text.data(), text.size()))
            out += getNAIndicatorText();
        else
            writeText(out, text);
        return;
    }
    if (isDoubleType(counter)) {
        const double value = readDoubleValue(record, counter);
        if (isConvertMaxToNAEnabled() && isDoubleSentinel(value))
            out += getNAIndicatorText();
        else
            writeDouble(out, value);
        return;
    }
    const uint64_t value = readCounterValue(record, counter);
    if (counter && isConvertMaxToNAEnabled() && isMaxSentinelValuePromoted(value, counter->type)) {
        out += getNAIndicatorText();
        return;
    }
    if (counter && counter->type == VAR_TYPE_CHAR_ARRAY && !hex) {
        // A one-byte text is its byte as a signed number.
        out += std::to_string(static_cast<int64_t>(value));
        return;
    }
    writeInteger(out, value, hex);
}

std::string& writeCableCounter(std::string& out, const collected_cable_data_t* cable,
                               const counter_data* counter, bool hex)
{
    if (isStringType(counter)) {
        const std::string_view text = readCableStringValue(cable, counter);
        if (isStringSentinel(text.data(), text.size()))
            out += getNAIndicatorText();
        else
            writeText(out, text);
        return out;
    }
    if (isDoubleType(counter)) {
        const double value = readCableFloatValue(cable, counter);
        if (isConvertMaxToNAEnabled() && isDoubleSentinel(value))
            out += getNAIndicatorText();
        else
            writeDouble(out, value);
        return out;
    }
    const uint64_t value = readCableCounterValue(cable, counter);
    if (counter && isConvertMaxToNAEnabled() && isMaxSentinelValue(value, counter->type))
        out += getNAIndicatorText();
    else
        writeInteger(out, value, hex);
    return out;
}

CableDataAccess::CableDataAccess(bool enabled) : enabled_(enabled)
{
    if (!enabled_) return;
    if (std::mutex* mutex = export_api_get_cable_mutex()) lock_ = std::unique_lock<std::mutex>(*mutex);
    buildIndex();
}

void CableDataAccess::buildIndex()
{
    const cableinfo_context_t* context = export_api_get_cable_context();
    if (!context || !context->type_to_guid_data) return;
    addFromType(ZUR_PORT_DATA_PORTS);
    addFromType(ZUR_PORT_DATA_APORTS);
}

void CableDataAccess::addFromType(int type)
{
    const TypeToGuidData& types = *export_api_get_cable_context()->type_to_guid_data;
    const auto it = types.find(static_cast<zur_port_data_type_t>(type));
    if (it == types.end() || !it->second) return;
    for (const auto& [guid, ports] : *it->second) {
        if (!ports) continue;
        for (const auto& [port, record] : *ports)
            if (record)
                index_.emplace(Key{type == ZUR_PORT_DATA_APORTS, guid, static_cast<uint16_t>(port)}, record);
    }
}

const collected_cable_data_t* CableDataAccess::find(const counters_src_t* src) const
{
    if (!enabled_ || !src) return nullptr;
    const Key key = src->port_type == 4 ? Key{true, src->sys_image_guid, src->aport}
                                        : Key{false, src->node_guid, src->port_num};
    const auto it = index_.find(key);
    return it == index_.end() ? nullptr : it->second;
}

} // namespace zur::direct_csv
