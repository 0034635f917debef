/*
 * Turns a set of counter providers into sampled values laid out by one counters schema. Providers
 * are appended and a schema attached first; setup then selects names, resolves each to a provider
 * and component, and files it in the matching group before byte offsets are computed. Start, read
 * and stop walk the schema's groups, and read fills a caller's buffer at those offsets. A
 * component's enabled flag links the phases: a failed start clears it, after which reads zero that
 * component's values and the name lists leave its counters out.
 */
#include "counters/zur_counters_collector.h"

#include <errno.h>
#include <string.h>

#include <cstdlib>
#include <cstring>

#include "common/zur_json.h"
#include "common/zur_log.h"
#include "common/zur_option_lookup.h"
#include "common/zur_timestamp.h"
#include "data/zur_counter_info_json.h"

namespace {

// Compared with differences of zur_take_timestamp() values; read as microseconds, 30000000 is 30
// seconds between two notices about the same group.
constexpr uint64_t kDisabledNoticeIntervalUs = 30000000;

// Bytes a counter takes in the values area.
uint32_t ValueSize(const zur_counter_info_t* counter)
{
    // The 128-bit types take 16 bytes whatever their length field says.
    if (counter->data_type == ZUR_DATA_TYPE_UINT128 || counter->data_type == ZUR_DATA_TYPE_INT128) return 16;
    // A string's length is used as it stands, so a length of 0 means no bytes here, not the 8-byte
    // default below.
    if (counter->data_type == ZUR_DATA_TYPE_STRING) return counter->length;
    return counter->length ? counter->length : 8;
}

// Clears just the bytes this group's counters occupy. Offsets count from the start of the whole
// values area, not from the group, so the caller passes the same base pointer it gives to the read
// callbacks.
void ZeroGroupValues(const zur_counter_group_t* group, zur_counter_value_t* values)
{
    auto* base = reinterpret_cast<uint8_t*>(values);
    for (uint32_t c = 0; c < group->num_counters; ++c) {
        const zur_counter_info_t* counter = group->counters[c];
        if (counter) std::memset(base + counter->offset, 0, ValueSize(counter));
    }
}

// Index counters, those with a nonzero index, are classed with the mandatory ones. The name lists
// and the collectable check below both rely on this split.
bool IsMandatoryOrIndex(const zur_counter_info_t* counter)
{
    return counter->mandatory || counter->index != 0;
}

enum class NameKind { kAll, kMandatory, kOthers };

// Names of enabled components, providers and components in order.
zur_string_array_t* CollectNames(const zur_collector_t* collector, NameKind kind)
{
    // A null collector yields an empty array, while null is returned only when an allocation or
    // append fails. Callers can therefore tell "no names" from an error.
    zur_string_array_t* names = zur_init_string_array();
    if (!names) return nullptr;
    if (!collector) return names;
    for (uint32_t p = 0; p < collector->num_providers; ++p) {
        const zur_provider_t* provider = collector->providers[p];
        for (uint16_t c = 0; provider->components && c < provider->num_components; ++c) {
            const zur_component_t* component = provider->components[c];
            if (!component || !component->enabled) continue;
            for (int32_t i = 0; component->counters && i < component->num_counters; ++i) {
                const zur_counter_info_t* counter = component->counters[i];
                if (!counter || !counter->name) continue;
                // kMandatory and kOthers are complements: each counter that kAll lists falls in
                // exactly one of them.
                const bool special = IsMandatoryOrIndex(counter);
                if ((kind == NameKind::kMandatory && !special) || (kind == NameKind::kOthers && special))
                    continue;
                // The array is passed by address, so its pointer may change while it grows. On
                // failure the partial list is dropped, and callers never see a truncated one.
                if (!zur_append_string_array(&names, counter->name)) {
                    zur_free_string_array(names);
                    return nullptr;
                }
            }
        }
    }
    return names;
}

} // namespace

// The zeroed memory is a valid empty collector: no providers and no schema. Until a schema is set,
// setup and reading return false, while start and stop do nothing and return true.
zur_collector_t* zur_create_collector(void)
{
    auto* collector = static_cast<zur_collector_t*>(std::calloc(1, sizeof(zur_collector_t)));
    if (!collector) zur_log_error("[coll] Failed to allocate memory for collector");
    return collector;
}

// Each provider gets its finalize call before the pointer array that holds it is freed. The
// counters schema is not released here, so it must be disposed of separately.
void zur_destroy_collector(zur_collector_t* collector)
{
    if (!collector) return;
    zur_log_debug("[coll] Destroying counter providers..");
    for (uint32_t p = 0; p < collector->num_providers; ++p) {
        zur_provider_t* provider = collector->providers[p];
        if (provider && provider->finalize) provider->finalize(provider);
    }
    std::free(collector->providers);
    std::free(collector);
}

// The schema can be set once. Passing the same pointer again succeeds, but a different one, null
// included, is refused, so groups already built stay tied to the collector's schema.
bool zur_collector_set_schema(zur_collector_t* collector, zur_counters_schema_t* schema)
{
    if (!collector) return false;
    if (collector->counters_schema && collector->counters_schema != schema) return false;
    collector->counters_schema = schema;
    return true;
}

bool zur_collector_append_provider(zur_collector_t* collector, zur_provider_t* provider)
{
    if (!collector || !provider) return false;
    const uint32_t count = collector->num_providers + 1;
    // The result goes to a separate pointer because a failed realloc leaves the old block alive;
    // the collector then keeps its earlier providers and count.
    auto* grown =
        static_cast<zur_provider_t**>(std::realloc(collector->providers, count * sizeof(zur_provider_t*)));
    if (!grown) {
        zur_log_error("[coll] [coll] Failed allocating memory for %u counters provider: %s", count,
                      strerror(errno));
        return false;
    }
    collector->providers = grown;
    // The index equals the provider's position in the array: with two providers present, the third
    // gets index 2. Groups store this number, and the read pass uses it to find the provider
    // again, so providers must not be reordered.
    provider->index = collector->num_providers;
    collector->providers[collector->num_providers] = provider;
    collector->num_providers = count;
    return true;
}

// Finds or creates the one group for a provider and component pair. The component id alone is not
// enough as a key, since the provider index is compared too.
zur_counter_group_t* zur_collector_get_group(zur_collector_t* collector, zur_provider_t* provider,
                                             zur_component_t* component)
{
    if (!collector || !collector->counters_schema || !provider || !component) return nullptr;
    zur_counters_schema_t* schema = collector->counters_schema;
    for (uint32_t g = 0; g < schema->num_groups; ++g) {
        zur_counter_group_t* group = schema->groups[g];
        if (group->provider_index == provider->index && group->component_id == component->id) return group;
    }
    zur_counter_group_t* group = zur_create_counter_group(provider, component);
    if (!group) {
        zur_log_error("[coll] Failed to create counter group for component %s of provider %s.",
                      component->name ? component->name : "", provider->name ? provider->name : "");
        return nullptr;
    }
    // These two fields are the key the search above compares. Without them, the next counter of
    // the same component would not find this group and would get another.
    group->provider_index = provider->index;
    group->component_id = component->id;
    // Once appended, the group is reached through the schema. If the append fails, nothing else
    // refers to it, so it is destroyed here.
    if (!zur_counters_schema_append_group(schema, group)) {
        zur_log_error("[coll] Failed to append counter group to the collector.");
        zur_destroy_counter_group(group);
        return nullptr;
    }
    return group;
}

bool zur_collector_append_counter(zur_collector_t* collector, const char* name)
{
    if (!collector || !name) return false;
    zur_provider_t* provider = nullptr;
    zur_component_t* component = nullptr;
    // Providers are asked in the order they were appended and the first match wins, so a name
    // offered by two of them goes to the earlier one.
    for (uint32_t p = 0; p < collector->num_providers && !component; ++p) {
        component = zur_query_counter_component(collector->providers[p], name);
        if (component) provider = collector->providers[p];
    }
    if (!component) {
        zur_log_error("[coll] No provider found for counter %s", name);
        return false;
    }
    zur_counter_group_t* group = zur_collector_get_group(collector, provider, component);
    if (!group) {
        zur_log_error("[coll] Failed to create counter group for component %s of provider %s.",
                      component->name ? component->name : "", provider->name ? provider->name : "");
        return false;
    }
    const zur_counter_info_t* info = zur_query_counter_information(component, name);
    if (!info) {
        zur_log_error("[coll] Failed to query provider %s:%s for counter %s information.",
                      provider->name ? provider->name : "", component->name ? component->name : "", name);
        return false;
    }
    if (!zur_counters_schema_add_counter_to_group(collector->counters_schema, group, info)) {
        zur_log_error("[coll] Failed to add counter %s to counters group %s.", name,
                      group->name ? group->name : "");
        return false;
    }
    return true;
}

// Selects names and builds the schema's groups from them. With keep_going, names that cannot be
// added are logged and skipped; without it the first such name ends setup with false, and counters
// added before it remain in the schema.
bool zur_collector_setup_counters(zur_collector_t* collector, const zur_string_array_t* include,
                                  const zur_string_array_t* exclude, int mode, bool keep_going)
{
    if (!collector || !collector->counters_schema) return false;
    zur_string_array_t* names = zur_collector_counter_names(collector);
    if (!names) {
        zur_log_error("[coll] Failed to extract collector counter names: %s", strerror(errno));
        return false;
    }
    zur_log_debug("[coll] There are %zu names available with the collector.",
                  static_cast<size_t>(names->count));
    zur_string_array_t* mandatory = zur_collector_get_mandatory_counters_names(collector);
    // Without the mandatory list no matching is done, and the null result takes the same error
    // path as a failed match.
    zur_string_array_t* selected =
        mandatory ? zur_match_counter_names(names, include, exclude, mandatory, mode) : nullptr;
    zur_free_string_array(names);
    zur_free_string_array(mandatory);
    if (!selected) {
        zur_log_error("[coll] Failed to matching counter names: %s", strerror(errno));
        return false;
    }
    // An empty selection is a success, not an error; it returns before any offset or size is
    // computed.
    if (selected->count == 0) {
        zur_log_warning("[coll] No counters have been selected for collection.");
        zur_free_string_array(selected);
        return true;
    }
    for (uint64_t i = 0; i < selected->count; ++i) {
        if (!zur_collector_append_counter(collector, selected->strings[i]) && !keep_going) {
            zur_free_string_array(selected);
            return false;
        }
    }
    zur_counters_schema_t* schema = collector->counters_schema;
    // Runs after the last counter is added, because reading and zeroing address the values area
    // through these offsets.
    if (!zur_counters_schema_update_counter_offsets(schema)) {
        zur_log_error("[coll] Failed to update counter offsets");
        zur_free_string_array(selected);
        return false;
    }
    zur_log_info("[coll] Set up for collecting %zu out of %zu requested counters",
                 zur_counters_schema_number_of_counters(schema), static_cast<size_t>(selected->count));
    zur_log_info("[coll] Total number of counters with respect to granularity is %zu",
                 zur_counters_schema_total_number_of_counters(schema));
    // Taken after the offsets are in place, so the recorded size matches the final set of
    // counters.
    schema->size = zur_counters_schema_size_of_counters(schema);
    zur_free_string_array(selected);
    return true;
}

// A group that fails to start does not fail the call, which returns true in every case. Its
// component is marked disabled instead, so reads write zeros for it.
bool zur_collector_start(zur_collector_t* collector)
{
    if (!collector || !collector->counters_schema) return true;
    zur_counters_schema_t* schema = collector->counters_schema;
    for (uint32_t g = 0; g < schema->num_groups; ++g) {
        zur_counter_group_t* group = schema->groups[g];
        if (!zur_start_counting_group(group) && group->component) group->component->enabled = false;
    }
    return true;
}

// Stops each group in the schema, including those whose start failed and whose component is now
// disabled.
bool zur_collector_stop(zur_collector_t* collector)
{
    if (!collector || !collector->counters_schema) return true;
    zur_counters_schema_t* schema = collector->counters_schema;
    for (uint32_t g = 0; g < schema->num_groups; ++g) {
        zur_log_debug("[coll] Stopping counter group %d...", static_cast<int>(g));
        zur_stop_counting_group(schema->groups[g]);
    }
    return true;
}

// Fills the values area with one sample. Returns true if at least one group was read or is
// disabled, and false when all groups are enabled and each one failed. With one disabled and one
// failing group, the result is true and both have zeros. A schema without groups returns true at
// once, with no pre_read calls.
bool zur_collector_read_values(zur_collector_t* collector, zur_counter_value_t* values)
{
    if (!collector || !collector->counters_schema || !values) return false;
    zur_counters_schema_t* schema = collector->counters_schema;
    if (schema->num_groups == 0) return true;

    // Every provider's pre_read runs before the first group is read. A failure is only logged, and
    // that provider's groups are still tried.
    for (uint32_t p = 0; p < collector->num_providers; ++p) {
        zur_provider_t* provider = collector->providers[p];
        if (provider->pre_read && !provider->pre_read(provider))
            zur_log_warning("[coll] pre_read failed for provider %s", provider->name ? provider->name : "");
    }

    // One flag per provider, on the stack: the read pass allocates nothing.
    bool* read =
        static_cast<bool*>(__builtin_alloca(collector->num_providers ? collector->num_providers : 1));
    // Stack memory from alloca holds leftover bytes, which would otherwise count as successful
    // reads below. The minimum of 1 covers a collector without providers.
    std::memset(read, 0, collector->num_providers ? collector->num_providers : 1);
    bool any = false;
    for (uint32_t g = 0; g < schema->num_groups; ++g) {
        zur_counter_group_t* group = schema->groups[g];
        // A group with no component has no flag to turn it off, so it counts as enabled.
        const bool enabled = !group->component || group->component->enabled;
        if (enabled) {
            const bool ok =
                group->read_counter_group_values && group->read_counter_group_values(group, values);
            if (ok) {
                any = true;
                if (group->provider_index < collector->num_providers) read[group->provider_index] = true;
            } else {
                // A failed read may have left some values written, so the group's whole share is
                // cleared rather than passed on half filled.
                ZeroGroupValues(group, values);
            }
            continue;
        }
        // Zeros replace whatever the buffer held before, so a disabled group does not show old
        // data as new.
        ZeroGroupValues(group, values);
        any = true;
        if (zur_log_enabled(ZUR_LOG_LEVEL_DEBUG)) {
            const uint64_t now = zur_take_timestamp();
            // The time is kept per group, so one group's notice does not hold back another's. It
            // advances only when a notice is logged, and the clock is read only at debug level.
            if (now - group->last_disabled_notice > kDisabledNoticeIntervalUs) {
                zur_log_debug("[coll] counter group %s (%s) is disabled, will not sample",
                              group->name ? group->name : "",
                              group->provider_name ? group->provider_name : "");
                group->last_disabled_notice = now;
            }
        }
    }
    // Counts passes, not groups: a provider with three groups read in this pass goes up by one,
    // and one whose groups all failed or are disabled stays the same.
    for (uint32_t p = 0; p < collector->num_providers; ++p)
        if (read[p]) collector->providers[p]->num_samples++;
    return any;
}

zur_string_array_t* zur_collector_counter_names(const zur_collector_t* collector)
{
    return CollectNames(collector, NameKind::kAll);
}

// Despite the name, the list also holds index counters. Setup passes it to the name matching as
// the mandatory set. The caller frees the array.
zur_string_array_t* zur_collector_get_mandatory_counters_names(const zur_collector_t* collector)
{
    return CollectNames(collector, NameKind::kMandatory);
}

zur_string_array_t*
zur_collector_counter_names_excluding_mandatory_and_index(const zur_collector_t* collector)
{
    return CollectNames(collector, NameKind::kOthers);
}

// True when an enabled group holds at least one counter that is neither mandatory nor an index. A
// schema with only timestamps or similar mandatory counters would give false.
bool zur_collector_has_collectable_counters(const zur_collector_t* collector)
{
    if (!collector || !collector->counters_schema) return false;
    const zur_counters_schema_t* schema = collector->counters_schema;
    for (uint32_t g = 0; g < schema->num_groups; ++g) {
        const zur_counter_group_t* group = schema->groups[g];
        if (group->component && !group->component->enabled) continue;
        for (uint32_t c = 0; c < group->num_counters; ++c)
            if (group->counters[c] && !IsMandatoryOrIndex(group->counters[c])) return true;
    }
    return false;
}

// Unlike the check above, a group without a component does not count as enabled here, and the
// group's counters are not looked at.
bool zur_collector_has_enabled_group(const zur_collector_t* collector)
{
    if (!collector || !collector->counters_schema) return false;
    const zur_counters_schema_t* schema = collector->counters_schema;
    for (uint32_t g = 0; g < schema->num_groups; ++g)
        if (schema->groups[g]->component && schema->groups[g]->component->enabled) return true;
    return false;
}

// Picks the entries written as "provider:component" for one provider and returns the parts after
// the colon. No match gives an empty array; null means a missing argument or a failed allocation.
// The caller frees the result.
zur_string_array_t* zur_collector_disabled_provider_components(const char* provider_name,
                                                               const zur_string_array_t* list)
{
    if (!list || !provider_name) return nullptr;
    zur_string_array_t* components = zur_init_string_array();
    if (!components) return nullptr;
    const size_t length = std::strlen(provider_name);
    for (uint64_t i = 0; i < list->count; ++i) {
        const char* text = list->strings[i];
        if (!text) continue;
        const char* colon = std::strchr(text, ':');
        // Comparing the length up to the first colon rules out prefix matches. For provider "abc",
        // the entry "abc:x:y" has its colon at 3 and yields "x:y", while "abcd:x" has it at 4 and
        // is skipped.
        if (!colon || static_cast<size_t>(colon - text) != length ||
            std::strncmp(text, provider_name, length) != 0)
            continue;
        if (!zur_append_string_array(&components, colon + 1)) {
            zur_free_string_array(components);
            return nullptr;
        }
    }
    if (components->count > 0) {
        zur_log_debug("[coll] Disabled components of '%s' provider", provider_name);
        zur_log_string_array(ZUR_LOG_LEVEL_DEBUG, components, "disabled");
    }
    return components;
}

// Builds a JSON array with one element per provider, in provider order. One provider that cannot
// be converted makes the whole result null, so a caller never gets a partial array.
json_value_t* zur_jsonify_collector_info(const zur_collector_t* collector, bool with_components,
                                         bool with_counters)
{
    if (!collector) return nullptr;
    try {
        zur::json::Document array = zur::json::Document::array();
        for (uint32_t p = 0; p < collector->num_providers; ++p) {
            json_value_t* info =
                zur_jsonify_provider_info(collector->providers[p], with_components, with_counters);
            if (!info) {
                zur_log_error("[coll] Failed to jsonify provider #%d", static_cast<int>(p));
                return nullptr;
            }
            // The document is moved out of its wrapper, so the array takes the content without a
            // copy and only the emptied wrapper is left to free.
            array.push_back(std::move(info->document));
            json_value_free(info);
        }
        return zur::json::NewValue(std::move(array));
    } catch (const std::exception&) {
        return nullptr;
    }
}

// Prints the providers in order, closed by a "---" line. The result is that of fflush, 0 or EOF;
// EOF also stands for a missing collector or stream.
int zur_print_collector_info(const zur_collector_t* collector, bool with_components, bool with_counters,
                             FILE* stream)
{
    if (!collector || !stream) return EOF;
    for (uint32_t p = 0; p < collector->num_providers; ++p)
        zur_print_provider_info(collector->providers[p], with_components, with_counters, stream);
    fputs("---\n", stream);
    return fflush(stream);
}
