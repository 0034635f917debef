/*
 * Turns raw counter values into JSON and into fixed-width text tables, taking type, length and
 * format from each counter's description. The JSON side runs from the public functions through
 * CounterSetValues to CounterValue, which picks a string or a number. The table side prints a
 * ruled header and then one row per counter set through zur_print_counter_value. Both sides load
 * bytes with ValueBytes and Word, and both take null from a text formatter as a signal to fall
 * back to a simpler output.
 */
#include "data/zur_counter_render.h"

#include <stdlib.h>
#include <string.h>

#include <string>

#include "common/zur_convert.h"
#include "common/zur_json.h"
#include "common/zur_log.h"
#include "data/zur_provider.h"
#include "data/zur_schema_json.h"

namespace {

using zur::json::Document;

// Bytes a counter's value occupies in the values area.
size_t ValueBytes(const zur_counter_info_t& counter)
{
    if (counter.data_type == ZUR_DATA_TYPE_UINT128 || counter.data_type == ZUR_DATA_TYPE_INT128) return 16;
    if (counter.data_type == ZUR_DATA_TYPE_STRING) return counter.length;
    // The remaining types count as 8 bytes whatever counter.length says. LengthsAgree in the
    // schema code turns away decoded schemas whose lengths would contradict this.
    return 8;
}

// The 64-bit word at p, reading no more than the value's own bytes.
uint64_t Word(const uint8_t* p, size_t bytes)
{
    // Starting from zero leaves the bytes that a short string does not fill at 0. The copy goes
    // through memcpy because p need not be aligned: offsets are packed, so a value that follows a
    // 5-byte string can start at offset 29.
    uint64_t word = 0;
    memcpy(&word, p, bytes < 8 ? bytes : 8);
    return word;
}

// Moves a malloc'd text into a JSON string; false when there is none.
bool TakeText(char* text, Document& out)
{
    // On false, out is left untouched, so the caller can go on to another form of the value.
    if (!text) return false;
    out = std::string(text);
    free(text);
    return true;
}

bool HasGuidSpelling(const char* name)
{
    // The match is case-sensitive: "guid" and "GUID" count, "Guid" does not.
    return name && (strstr(name, "guid") || strstr(name, "GUID"));
}

Document CounterValue(const zur_counter_info_t& counter, const uint8_t* p)
{
    const int f = counter.string_format;
    const char* name = counter.name ? counter.name : "";
    const size_t bytes = ValueBytes(counter);
    Document out;
    // Runs ahead of the switch so that it overrides the choice made by data type. It needs the
    // setting, a matching name and the decimal format together; when no text comes back, the error
    // is logged and the switch still yields a value.
    if (zur::data::ConvertGuidToHexString() && zur_string_contains_guid(name) &&
        f == ZUR_STRING_FORMAT_DECIMAL) {
        if (TakeText(zur_get_hex_string_from_uint64(Word(p, bytes)), out)) return out;
        zur_log_error("Failed to convert the field %s to a hex string", name);
    }
    const bool g = HasGuidSpelling(name);
    const uint64_t word = Word(p, bytes);
    switch (counter.data_type) {
    case ZUR_DATA_TYPE_UINT64:
    case ZUR_DATA_TYPE_BIT64: {
        bool hex = false;
        // With the default format a BIT64 counter becomes hexadecimal text, and a UINT64 counter
        // does so only if its name has a GUID spelling. With the decimal format the name alone
        // decides for both types. Other formats go straight to the formatter, and hex stays false
        // if that fails, so the value ends up as a number.
        if (f == ZUR_STRING_FORMAT_DEFAULT) {
            hex = counter.data_type == ZUR_DATA_TYPE_BIT64 || g;
        } else if (f == ZUR_STRING_FORMAT_DECIMAL) {
            hex = g;
        } else if (TakeText(zur_format_uint64_string(word, f), out)) {
            return out;
        }
        if (hex && TakeText(zur_format_uint64_string(word, ZUR_STRING_FORMAT_HEXADECIMAL), out)) return out;
        return static_cast<double>(word);
    }
    case ZUR_DATA_TYPE_FP64: {
        double x;
        // Copies the bit pattern, since a cast would convert the integer instead: the word
        // 0x3FF0000000000000 must give 1.0, not about 4.6e18.
        memcpy(&x, &word, 8);
        if (f != ZUR_STRING_FORMAT_DEFAULT && f != ZUR_STRING_FORMAT_DECIMAL &&
            TakeText(zur_format_f64_string(f, x), out)) {
            return out;
        }
        return x;
    }
    case ZUR_DATA_TYPE_INT64: {
        const int64_t v = static_cast<int64_t>(word);
        if (f != ZUR_STRING_FORMAT_DEFAULT && f != ZUR_STRING_FORMAT_DECIMAL &&
            TakeText(zur_format_int64_string(v, f), out)) {
            return out;
        }
        return static_cast<double>(v);
    }
    case ZUR_DATA_TYPE_STRING: {
        log_hex(p, counter.length);
        if (counter.length == 0) return std::string();
        const char* text = reinterpret_cast<const char*>(p);
        // The text ends at the first NUL or at the counter's length, whichever comes first. An
        // 8-byte field holding "abc" and then a NUL gives 3 characters, and a field with no NUL
        // gives all 8.
        return std::string(text, strnlen(text, counter.length));
    }
    case ZUR_DATA_TYPE_UINT128:
    case ZUR_DATA_TYPE_INT128: {
        const int format = f == ZUR_STRING_FORMAT_DEFAULT ? ZUR_STRING_FORMAT_DECIMAL : f;
        const bool is_unsigned = counter.data_type == ZUR_DATA_TYPE_UINT128;
        // The formatters get p itself because word holds only the first 8 of the 16 bytes.
        char* text = is_unsigned ? zur_format_uint128_string(p, format) : zur_format_int128_string(p, format);
        if (TakeText(text, out)) return out;
        zur_log_warning(is_unsigned
                            ? "zur_format_uint128_string returned NULL for key '%s'; setting empty string."
                            : "zur_format_int128_string returned NULL for key '%s'; setting empty string.",
                        name);
        // An empty string keeps the counter's key in the object even though its value could not be
        // formatted.
        return std::string();
    }
    // Types without a case of their own are read as signed 64-bit integers.
    default: return static_cast<double>(static_cast<int64_t>(word));
    }
}

Document CounterSetValues(const zur_counter_group_t& group, const uint8_t* values)
{
    Document object = Document::object();
    for (uint32_t i = 0; i < group.num_counters; ++i) {
        const zur_counter_info_t* counter = group.counters[i];
        // Null entries leave no key behind, while a counter without a name is stored under the
        // empty key.
        if (!counter) continue;
        object[counter->name ? counter->name : ""] = CounterValue(*counter, values + counter->offset);
    }
    return object;
}

} // namespace

json_value_t* zur_counter_set_values_jsonify(const zur_counter_group_t* group, const void* values)
{
    if (!group || !values) return nullptr;
    // Building the document can throw, so the handler turns any exception into null for the
    // caller.
    try {
        return zur::json::NewValue(CounterSetValues(*group, static_cast<const uint8_t*>(values)));
    } catch (...) {
        zur_log_error("Failed allocating JSON object");
        return nullptr;
    }
}

json_value_t* zur_counter_group_values_jsonify(const zur_counter_group_t* group, const void* values)
{
    if (!group || !values) return nullptr;
    try {
        const char* name = group->name && group->name[0] ? group->name : nullptr;
        // The name falls back from the group to its provider and then to "unset". An empty group
        // name counts as missing, but an empty provider name is taken as it is.
        if (!name) name = group->provider && group->provider->name ? group->provider->name : "unset";
        Document object = Document::object();
        object["granularity"] = zur_granularity_string(group->granularity);
        object["name"] = name;
        Document sets = Document::array();
        for (uint32_t i = 0; i < group->num_counter_sets; ++i) {
            sets.push_back(CounterSetValues(*group, static_cast<const uint8_t*>(values)));
        }
        object["counter_sets"] = std::move(sets);
        return zur::json::NewValue(std::move(object));
    } catch (...) {
        zur_log_error("Failed allocating JSON object");
        return nullptr;
    }
}

void zur_print_counter_value(FILE* stream, const zur_counter_info_t* counter, int width, const void* value)
{
    if (!stream || !counter || !value) return;
    const auto* p = static_cast<const uint8_t*>(value);
    int f = counter->string_format;
    // The default format is settled before the switch, so the formatters below receive a concrete
    // one: hexadecimal for BIT64, decimal for the rest.
    if (f == ZUR_STRING_FORMAT_DEFAULT) {
        f = counter->data_type == ZUR_DATA_TYPE_BIT64 ? ZUR_STRING_FORMAT_HEXADECIMAL
                                                      : ZUR_STRING_FORMAT_DECIMAL;
    }
    const uint64_t word = Word(p, ValueBytes(*counter));
    // Stays null when a formatter fails. The case then prints a plain fallback itself, and the
    // shared print at the end is skipped.
    char* text = nullptr;
    switch (counter->data_type) {
    case ZUR_DATA_TYPE_UINT64:
        text = zur_format_uint64_string(word, f);
        if (!text) fprintf(stream, " %*llu(u) |", width, static_cast<unsigned long long>(word));
        break;
    case ZUR_DATA_TYPE_BIT64:
        text = zur_format_uint64_string(word, f);
        if (!text) fprintf(stream, " %*llX |", width, static_cast<unsigned long long>(word));
        break;
    case ZUR_DATA_TYPE_INT64:
        text = zur_format_int64_string(static_cast<int64_t>(word), f);
        if (!text) fprintf(stream, " %*lld |", width, static_cast<long long>(word));
        break;
    case ZUR_DATA_TYPE_FP64: {
        double x;
        memcpy(&x, &word, 8);
        text = zur_format_f64_string(f, x);
        if (!text) fprintf(stream, " %*.3f |", width - 4, x);
        break;
    }
    case ZUR_DATA_TYPE_STRING: {
        // Never past the counter's own bytes.
        const int length = static_cast<int>(strnlen(reinterpret_cast<const char*>(p), counter->length));
        // The precision caps the text at the column width, so a 32-character string in a column of
        // 20 shows its first 20 characters and the table keeps its shape.
        fprintf(stream, " %*.*s |", width, length < width ? length : width, reinterpret_cast<const char*>(p));
        return;
    }
    case ZUR_DATA_TYPE_UINT128:
    case ZUR_DATA_TYPE_INT128:
        text = counter->data_type == ZUR_DATA_TYPE_UINT128 ? zur_format_uint128_string(p, f)
                                                           : zur_format_int128_string(p, f);
        if (!text) fprintf(stream, " %*s |", width, "[formatting error]");
        break;
    default: {
        const long long v = static_cast<long long>(word);
        // Large values are cut to whole thousands: 12345 prints as "12 k". The number gets width -
        // 2 so that the " k" fits in the same column. Negative values fail this test and print in
        // full.
        if (v >= 1000) {
            fprintf(stream, " %*lld k |", width - 2, v / 1000);
        } else {
            fprintf(stream, " %*lld |", width, v);
        }
        return;
    }
    }
    // The formatted text belongs to this function, which frees it after padding it to the column.
    if (text) {
        fprintf(stream, " %*s |", width, text);
        free(text);
    }
}

void zur_print_counter_group_values(const zur_counter_group_t* group, const void* values, FILE* stream)
{
    if (!group || !values || !stream) return;
    const uint32_t n = group->num_counters;
    const uint32_t s = group->num_counter_sets;
    const char* t = zur_granularity_string(group->granularity);
    const int w = s ? static_cast<int>(strlen(t)) : 0;
    // One less than the width of a table line. A counter column takes 23 characters (a space, 20
    // for the value, a space and a bar), and the leading set column takes w + 4 with its opening
    // bar. Two counters and a 4-letter granularity give 46 + 7 = 53, so the rule below is 54
    // dashes.
    const int length = 23 * static_cast<int>(n) + (s ? w + 3 : 0);
    std::string rule;
    try {
        rule.assign(static_cast<size_t>(length) + 1, '-');
    } catch (...) {
        return;
    }
    // The fixed parts of the title line take 23 characters, so this padding brings it to the width
    // of the rule: for a length of 53, 31 + 23 = 54. The same number is the precision, which cuts
    // a granularity text that would not fit.
    const int title = length > 22 ? length - 22 : 0;
    fprintf(stream, "%s\n", rule.c_str());
    fprintf(stream, "| Counter values per %-*.*s |\n", title, title, t);
    fprintf(stream, "%s\n", rule.c_str());
    if (s) {
        fprintf(stream, "| %*s |", w, t);
    } else {
        fprintf(stream, "|");
    }
    for (uint32_t j = 0; j < n; ++j) {
        const zur_counter_info_t* counter = group->counters[j];
        fprintf(stream, " %*s |", 20, counter && counter->name ? counter->name : "");
    }
    fprintf(stream, "\n%s\n", rule.c_str());
    const auto* slots = static_cast<const uint8_t*>(values);
    for (uint32_t i = 0; i < s; ++i) {
        fprintf(stream, "| %*d |", w, static_cast<int>(i));
        for (uint32_t j = 0; j < n; ++j) {
            if (group->counters[j]) {
                zur_print_counter_value(stream, group->counters[j], 20,
                                        slots + 8 * (j + static_cast<size_t>(i) * n));
            }
        }
        fprintf(stream, "\n");
    }
    fprintf(stream, "%s\n", rule.c_str());
}
