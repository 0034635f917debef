/*
 * Converts counter descriptions, groups, components and providers to JSON, and reads descriptions
 * and groups back. The inner functions work on Document values and report failure as std::nullopt
 * or null; the functions at the end adapt them to json_value_t and turn exceptions into null.
 * Writing nests from provider to component to counter, and one counter that cannot be written
 * fails everything that holds it. Reading checks the value against a template first, then
 * allocates with calloc and strdup, so the results suit zur_destroy_counter_info and
 * zur_free_counter_group.
 */
#include "data/zur_counter_info_json.h"

#include <math.h>
#include <stdlib.h>
#include <string.h>

#include <string>

#include "common/zur_convert.h"
#include "common/zur_json.h"
#include "common/zur_log.h"
#include "data/zur_provider.h"
#include "data/zur_provider_sets.h"

namespace zur::data {

namespace {

using zur::json::Document;

// Offset, length, hidden, mandatory, index and string_format are not listed here;
// CounterInfoFromJson gives them fallback values when they are absent.
const char kCounterTemplate[] =
    "{\"name\" : \"\", \"description\" : \"\", \"units\" : \"\", \"data_type\" : \"\", "
    "\"counting_type\" : \"\"}";
const char kGroupTemplate[] =
    "{\"granularity\" : \"\", \"num_counters\" : 0, \"num_counter_sets\" : 0, \"counters\" : []}";

// Parses a template once; null when it cannot be parsed.
const Document* ParsedTemplate(const char* text)
{
    // Function-local statics are initialised once, on the first call, even with several threads,
    // and the returned pointer stays valid until the program ends.
    static const std::optional<Document> counter = zur::json::TryParse(kCounterTemplate);
    static const std::optional<Document> group = zur::json::TryParse(kGroupTemplate);
    // Compares addresses, not contents. Callers must pass one of the two template arrays
    // themselves, as anything else selects the group template.
    const std::optional<Document>& parsed = text == kCounterTemplate ? counter : group;
    if (!parsed) {
        zur_log_error("Unable to parse schema to JSON value: '%s'", text);
        return nullptr;
    }
    return &*parsed;
}

bool Matches(const Document& value, const char* text)
{
    const Document* pattern = ParsedTemplate(text);
    if (!pattern) return false;
    if (!zur::json::MatchesTemplate(value, *pattern)) {
        zur_log_error("JSON does not match schema '%s'", text);
        return false;
    }
    return true;
}

// A missing or non-string member gives an empty string. The result is a temporary, so callers use
// its c_str() within the same expression, as the strdup calls do.
std::string Text(const Document& object, const char* key)
{
    const Document* member = zur::json::Member(object, key);
    return member && member->is_string() ? member->get<std::string>() : std::string();
}

// A missing or non-numeric member reads as 0.
int64_t Integer(const Document& object, const char* key)
{
    const Document* member = zur::json::Member(object, key);
    if (!member || !member->is_number()) return 0;
    const double d = member->get<double>();
    // NaN fails both comparisons below and would reach the cast, so it is caught first.
    if (isnan(d)) return 0;
    // Converting a double outside the int64_t range is undefined, so such values are clamped. The
    // literal rounds to 2^63, the first value that no longer fits, hence >=. Fractions are cut
    // towards zero: 2.9 becomes 2.
    if (d >= 9223372036854775807.0) return INT64_MAX;
    if (d <= -9223372036854775808.0) return INT64_MIN;
    return static_cast<int64_t>(d);
}

// A double holds integers exactly up to 2^53, so 32-bit fields such as offset and length lose
// nothing.
double Number(uint64_t value)
{
    return static_cast<double>(value);
}

const char* OrEmpty(const char* text)
{
    return text ? text : "";
}

std::optional<Document> JsonifyComponent(const zur_component_t& component, bool with_counters)
{
    Document object = Document::object();
    object["id"] = Number(component.id);
    object["name"] = OrEmpty(component.name);
    object["description"] = OrEmpty(component.description);
    object["enabled"] = component.enabled;
    object["num_counters"] = static_cast<double>(component.num_counters);
    // A disabled component carries its status text and never a counters array, even when counters
    // were asked for.
    if (!component.enabled) {
        object["status_string"] = OrEmpty(component.status_string);
        return object;
    }
    if (with_counters) {
        Document counters = Document::array();
        for (int32_t i = 0; i < component.num_counters; ++i) {
            std::optional<Document> counter =
                component.counters[i] ? JsonifyCounterInfo(*component.counters[i]) : std::nullopt;
            // A null counter and one with an unknown enumeration number end up here alike. The
            // component is dropped whole, so num_counters cannot disagree with a shorter array.
            if (!counter) {
                zur_log_error("Failed to JSONify counter #%d", static_cast<int>(i));
                return std::nullopt;
            }
            counters.push_back(std::move(*counter));
        }
        object["counters"] = std::move(counters);
    }
    return object;
}

std::optional<Document> JsonifyProvider(const zur_provider_t& provider, bool with_components,
                                        bool with_counters)
{
    Document object = Document::object();
    object["name"] = OrEmpty(provider.name);
    object["description"] = OrEmpty(provider.description);
    object["id"] = Number(provider.index);
    object["version"] = zur_version_to_string(provider.initialized);
    object["num_components"] = Number(provider.num_components);
    if (with_components) {
        Document components = Document::array();
        for (uint16_t i = 0; i < provider.num_components; ++i) {
            std::optional<Document> component = provider.components[i]
                                                    ? JsonifyComponent(*provider.components[i], with_counters)
                                                    : std::nullopt;
            // As with counters, one failed component fails the provider; no partial list is
            // returned.
            if (!component) {
                zur_log_warning("Could not jsonify component #%d", static_cast<int>(i));
                return std::nullopt;
            }
            components.push_back(std::move(*component));
        }
        object["components"] = std::move(components);
    }
    return object;
}

json_value_t* Wrap(std::optional<Document> value)
{
    if (!value) return nullptr;
    return zur::json::NewValue(std::move(*value));
}

} // namespace

// The enumeration texts are looked up first, so an unknown number fails before anything is built.
// The id is not written, and a description read back has id 0.
std::optional<Document> JsonifyCounterInfo(const zur_counter_info_t& info)
{
    const char* data_type = zur_data_type_string(info.data_type);
    const char* counting_type = zur_counting_type_string(info.counting_type);
    const char* string_format = zur_string_format_string(info.string_format);
    if (!data_type || !counting_type || !string_format) return std::nullopt;
    Document object = Document::object();
    object["name"] = OrEmpty(info.name);
    object["description"] = OrEmpty(info.description);
    object["units"] = OrEmpty(info.units);
    object["data_type"] = data_type;
    object["length"] = Number(info.length);
    object["offset"] = Number(info.offset);
    // Flags are written as numbers because CounterInfoFromJson reads them through Integer, which
    // gives 0 for a non-number.
    object["hidden"] = info.hidden ? 1.0 : 0.0;
    object["mandatory"] = info.mandatory ? 1.0 : 0.0;
    object["counting_type"] = counting_type;
    object["string_format"] = string_format;
    object["index"] = Number(info.index);
    return object;
}

std::optional<Document> JsonifyCounterGroup(const zur_counter_group_t& group)
{
    // A group without a name of its own borrows its provider's, and with neither the name is
    // written as an empty string.
    const char* name = group.name ? group.name : (group.provider ? group.provider->name : nullptr);
    Document object = Document::object();
    object["granularity"] = zur_granularity_string(group.granularity);
    object["name"] = OrEmpty(name);
    // Left out when empty, in which case CounterGroupFromJson leaves provider_name null.
    if (group.provider_name && group.provider_name[0]) object["provider"] = group.provider_name;
    object["num_counter_sets"] = Number(group.num_counter_sets);
    object["num_counters"] = Number(group.num_counters);
    Document counters = Document::array();
    for (uint32_t i = 0; i < group.num_counters; ++i) {
        std::optional<Document> counter =
            group.counters[i] ? JsonifyCounterInfo(*group.counters[i]) : std::nullopt;
        if (!counter) return std::nullopt;
        counters.push_back(std::move(*counter));
    }
    object["counters"] = std::move(counters);
    return object;
}

zur_counter_info_t* CounterInfoFromJson(const Document& value)
{
    if (!Matches(value, kCounterTemplate)) return nullptr;
    auto* info = static_cast<zur_counter_info_t*>(calloc(1, sizeof(zur_counter_info_t)));
    if (!info) return nullptr;
    info->name = strdup(Text(value, "name").c_str());
    info->description = strdup(Text(value, "description").c_str());
    info->units = strdup(Text(value, "units").c_str());
    // The three copies are checked together; free ignores the null ones, so any mix of failures is
    // cleaned up the same way.
    if (!info->name || !info->description || !info->units) {
        free(info->name);
        free(info->description);
        free(info->units);
        free(info);
        return nullptr;
    }
    info->data_type = zur_data_type_from_string(Text(value, "data_type").c_str());
    info->offset = static_cast<uint32_t>(Integer(value, "offset"));
    info->length = static_cast<uint32_t>(Integer(value, "length"));
    info->hidden = Integer(value, "hidden") != 0;
    info->mandatory = Integer(value, "mandatory") != 0;
    info->counting_type = zur_counting_type_from_string(Text(value, "counting_type").c_str());
    // Optional member: if it is absent or not a string, the counter gets the default format.
    const Document* format = zur::json::Member(value, "string_format");
    info->string_format = format && format->is_string()
                              ? zur_string_format_from_string(format->get<std::string>().c_str())
                              : ZUR_STRING_FORMAT_DEFAULT;
    // The field is 8 bits wide, so only values from 0 to 255 survive the cast.
    info->index = static_cast<uint8_t>(Integer(value, "index"));
    return info;
}

// Decodes a group that has no provider or component and is released with zur_free_counter_group. A
// null counter_set keeps every counter. The num_counters member is not used; the count comes from
// the elements actually stored.
zur_counter_group_t* CounterGroupFromJson(const Document& value, zur_provider_counter_set_t* counter_set)
{
    if (!Matches(value, kGroupTemplate)) return nullptr;
    auto* group = static_cast<zur_counter_group_t*>(calloc(1, sizeof(zur_counter_group_t)));
    if (!group) return nullptr;
    group->num_counter_sets = static_cast<uint32_t>(Integer(value, "num_counter_sets"));
    group->granularity =
        static_cast<uint32_t>(zur_granularity_from_string(Text(value, "granularity").c_str()));
    group->name = strdup(Text(value, "name").c_str());
    const Document* provider = zur::json::Member(value, "provider");
    if (provider && provider->is_string())
        group->provider_name = strdup(provider->get<std::string>().c_str());
    // Reads the member without a lookup test, so it depends on the template check above having
    // passed.
    const Document& counters = value["counters"];
    // The array is allocated inside the condition, and only for a non-empty list, since calloc may
    // return null for 0 elements. An empty list leaves counters null with a count of 0.
    if (!group->name || (provider && provider->is_string() && !group->provider_name) ||
        (!counters.empty() &&
         !(group->counters = static_cast<zur_counter_info_t**>(calloc(counters.size(), sizeof(void*)))))) {
        zur_free_counter_group(group);
        return nullptr;
    }
    for (const Document& element : counters) {
        zur_counter_info_t* info = CounterInfoFromJson(element);
        // One bad element discards the group. The count covers only the stored counters, so the
        // free stops before the unused slots.
        if (!info) {
            zur_free_counter_group(group);
            return nullptr;
        }
        if (counter_set && !zur_provider_counter_set_should_include_counter(counter_set, info->name)) {
            zur_log_debug("Skipping counter '%s' as it is not included in the provided counter set",
                          info->name);
            // Frees the texts first and then the record, as zur_destroy_counter_info leaves the
            // record itself.
            zur_destroy_counter_info(info);
            free(info);
            continue;
        }
        // Kept counters are packed together. With 4 elements and the second one filtered out,
        // slots 0 to 2 are filled and the count is 3. Each keeps the offset from its JSON, so
        // offsets may have gaps.
        group->counters[group->num_counters++] = info;
    }
    return group;
}

} // namespace zur::data

// Null comes back for a null argument, an enumeration number without a text, or an exception while
// the document is built.
json_value_t* zur_counter_info_jsonify(const zur_counter_info_t* info)
{
    if (!info) return nullptr;
    try {
        return zur::data::Wrap(zur::data::JsonifyCounterInfo(*info));
    } catch (...) {
        return nullptr;
    }
}

// The caller owns the returned description and frees its texts and then the record.
zur_counter_info_t* zur_counter_info_from_json(const json_value_t* value)
{
    if (!value) return nullptr;
    try {
        return zur::data::CounterInfoFromJson(value->document);
    } catch (...) {
        return nullptr;
    }
}

json_value_t* zur_counter_group_jsonify(const zur_counter_group_t* group)
{
    if (!group) return nullptr;
    try {
        return zur::data::Wrap(zur::data::JsonifyCounterGroup(*group));
    } catch (...) {
        return nullptr;
    }
}

zur_counter_group_t* zur_counter_group_from_json(const json_value_t* value)
{
    return zur_counter_group_from_json_filtered_by_cset(value, nullptr);
}

// The set is only consulted during the call; the group keeps no pointer to it.
zur_counter_group_t* zur_counter_group_from_json_filtered_by_cset(const json_value_t* value,
                                                                  zur_provider_counter_set_t* counter_set)
{
    if (!value) return nullptr;
    try {
        return zur::data::CounterGroupFromJson(value->document, counter_set);
    } catch (...) {
        return nullptr;
    }
}

// With with_counters false, only the number of counters is written, so a counter that cannot be
// converted does not matter.
json_value_t* zur_jsonify_component_info(const zur_component_t* component, bool with_counters)
{
    if (!component) return nullptr;
    try {
        return zur::data::Wrap(zur::data::JsonifyComponent(*component, with_counters));
    } catch (...) {
        zur_log_error("Failed to JSONify field '%s' of component %s", "name",
                      component->name ? component->name : "");
        return nullptr;
    }
}

// with_counters has an effect only together with with_components, because counters are written
// inside their component.
json_value_t* zur_jsonify_provider_info(const zur_provider_t* provider, bool with_components,
                                        bool with_counters)
{
    if (!provider) return nullptr;
    try {
        return zur::data::Wrap(zur::data::JsonifyProvider(*provider, with_components, with_counters));
    } catch (...) {
        return nullptr;
    }
}
