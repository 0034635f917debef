/*
 * Builds, copies, prints and frees the C records that describe counters, and translates their
 * enumeration numbers to texts and back. Components and groups hold deep copies of the
 * descriptions they are given, so each frees its own without touching another's. Groups bound to a
 * provider are created, started, stopped and, where it supplies the functions, extended and
 * released through its function pointers; without a provider, adding and releasing happen here,
 * and starting or stopping fails. Half-built records go through the same free functions as
 * finished ones, so those accept null members.
 */
#include "data/zur_counter_info.h"

#include <errno.h>
#include <stdlib.h>
#include <stddef.h>
#include <string.h>

#include "common/zur_convert.h"
#include "common/zur_log.h"
#include "common/zur_timestamp.h"
#include "data/zur_magic.h"
#include "data/zur_provider.h"

namespace {

// Each table ends at a null text. The end entry's number, 0, is also a real value, so only the
// text can mark the end.
const zur_pair_t kDataTypes[] = {{0, "Undefined"}, {1, "UINT64"},  {2, "FP64"},   {3, "BIT64"}, {4, "INT64"},
                                 {5, "STRING"},    {6, "UINT128"}, {7, "INT128"}, {0, nullptr}};
const zur_pair_t kGranularities[] = {{0, "NODE"}, {1, "CPU"}, {2, "PACKAGE"}, {0, nullptr}};
const zur_pair_t kCountingTypes[] = {{0, "ABSOLUTE"}, {1, "RUNNING_SUM"}, {2, "DELTA"}, {0, nullptr}};
const zur_pair_t kStringFormats[] = {{0, "DEFAULT"}, {1, "DECIMAL"}, {2, "HEXADECIMAL"},
                                     {3, "UUID"},    {4, "BINARY"},  {0, nullptr}};

// Frees one owned text, warning about a text that is already gone.
void FreeText(char** text, const char* unit, const char* function, int line)
{
    if (!*text) {
        zur_log_warning("on %s, %s %d attempted to free NULL ptr", unit, function, line);
        return;
    }
    // The pointer is cleared after the free, so a repeated release ends in the warning above
    // rather than freeing twice.
    free(*text);
    *text = nullptr;
}

// Releases the three texts but not the record, which the caller frees afterwards. __LINE__ expands
// separately in each call, so the warning shows which text was missing.
void DestroyCounterInfo(zur_counter_info_t* info, const char* unit, const char* function)
{
    if (!info) return;
    FreeText(&info->name, unit, function, __LINE__);
    FreeText(&info->description, unit, function, __LINE__);
    FreeText(&info->units, unit, function, __LINE__);
}

// Destroys and frees a counter array; a missing counter gets the warning.
void FreeCounters(zur_counter_info_t** counters, size_t count, const char* unit, const char* function)
{
    if (!counters) return;
    for (size_t i = 0; i < count; ++i) {
        // A slot is null if a provider raised the group's count and then reported failure in
        // zur_add_counter_to_group. It is skipped so that the rest of the array is still freed.
        if (!counters[i]) {
            zur_log_warning("on %s, %s %d attempted to free NULL ptr", unit, function, __LINE__);
            continue;
        }
        DestroyCounterInfo(counters[i], unit, function);
        free(counters[i]);
    }
    free(counters);
}

// A null source becomes an empty string, so a null result can only mean that memory ran out. The
// group constructors rely on this.
char* CopyOrEmpty(const char* text)
{
    return strdup(text ? text : "");
}

} // namespace

const char* zur_data_type_string(int value)
{
    return pair_get_string(kDataTypes, value);
}
int zur_data_type_from_string(const char* text)
{
    // Null text gives -1, which no table entry uses, so it cannot be mistaken for 0, "Undefined".
    return text ? pair_get_number(kDataTypes, text) : -1;
}

const char* zur_granularity_string(int value)
{
    const char* text = pair_get_string(kGranularities, value);
    return text ? text : "unknown";
}

int zur_granularity_from_string(const char* text)
{
    return text ? pair_get_number(kGranularities, text) : -1;
}
const char* zur_counting_type_string(int value)
{
    return pair_get_string(kCountingTypes, value);
}
int zur_counting_type_from_string(const char* text)
{
    return text ? pair_get_number(kCountingTypes, text) : -1;
}
const char* zur_string_format_string(int value)
{
    return pair_get_string(kStringFormats, value);
}

int zur_string_format_from_string(const char* text)
{
    // Null counts as a counter with no stated format, not as an error, unlike in the other
    // parsers.
    if (!text) return ZUR_STRING_FORMAT_DEFAULT;
    return pair_get_number(kStringFormats, text);
}

void zur_destroy_counter_info(zur_counter_info_t* info)
{
    DestroyCounterInfo(info, "counter_data", __func__);
}

// The caller owns the result and releases it in two steps: zur_destroy_counter_info for the texts,
// then free for the record.
zur_counter_info_t* zur_counter_info_deep_copy(const zur_counter_info_t* info)
{
    if (!info) return nullptr;
    auto* copy = static_cast<zur_counter_info_t*>(calloc(1, sizeof(zur_counter_info_t)));
    if (!copy) return nullptr;
    *copy = *info;
    // The assignment above also copied the text pointers. Each is replaced by a duplicate, or both
    // records would later free the same text.
    copy->name = info->name ? strdup(info->name) : nullptr;
    copy->description = info->description ? strdup(info->description) : nullptr;
    copy->units = info->units ? strdup(info->units) : nullptr;
    // Only a text present in the source and absent in the copy is a failure; a null source text
    // stays null.
    if ((info->name && !copy->name) || (info->description && !copy->description) ||
        (info->units && !copy->units)) {
        free(copy->name);
        free(copy->description);
        free(copy->units);
        free(copy);
        return nullptr;
    }
    return copy;
}

void zur_counter_info_print(const zur_counter_info_t* info, FILE* stream)
{
    if (!info || !stream) return;
    fprintf(stream, "| %-40s | %-60.60s |\n", info->name ? info->name : "",
            info->description ? info->description : "");
}

// Renews the header only. The values behind it keep their contents; zur_reset_counter_group_values
// clears those.
void zur_counters_data_reset(zur_counters_data_t* block)
{
    if (!block) return;
    // Blocks sit at any byte offset of a page: write the fields bytewise.
    zur_magic_value_fill(block->magic, 'D');
    const uint32_t padding = 0;
    const uint64_t timestamp = zur_take_timestamp();
    memcpy(reinterpret_cast<char*>(block) + offsetof(zur_counters_data_t, padding), &padding, sizeof padding);
    memcpy(reinterpret_cast<char*>(block) + offsetof(zur_counters_data_t, timestamp), &timestamp, sizeof timestamp);
}

void zur_counters_data_print_info(FILE* stream, const zur_counters_data_t* block)
{
    if (!stream || !block) return;
    // The magic has 4 characters and no terminator, so a zeroed buffer of 5 makes it printable
    // with %s.
    char magic[5] = {};
    memcpy(magic, block->magic, 4);
    fprintf(stream, "Data block\n");
    fprintf(stream, " %-20s = %4s\n", "magic number", magic);
    fprintf(stream, " %-20s = %lu\n", "last timestamp", static_cast<unsigned long>(block->timestamp));
}

void zur_counters_data_print_struct_layout(void)
{
    // The numbers are literals, not taken from the struct: 4 bytes of magic, 4 of padding and 8 of
    // timestamp put the values at 16. A layout change must be repeated here by hand.
    printf("Field                       Offset    Size\n");
    printf(" %-25s  %-8lu  %-lu\n", "header.magic", 0ul, 4ul);
    printf(" %-25s  %-8lu  %-lu\n", "padding", 4ul, 4ul);
    printf(" %-25s  %-8lu  %-lu\n", "timestamp", 8ul, 8ul);
    printf(" %-25s  %-8lu\n", "values[]", 16ul);
}

// The provider allocates the group and the common fields are filled in here. Provider and
// component are kept as plain pointers, so they must stay valid while the group uses them.
zur_counter_group_t* zur_create_counter_group(zur_provider_t* provider, zur_component_t* component)
{
    if (!provider || !component || !provider->create_counter_group) return nullptr;
    zur_counter_group_t* group = provider->create_counter_group(component);
    if (!group) return nullptr;
    group->provider = provider;
    group->component = component;
    group->read_counter_group_values = provider->read_counter_group_values;
    group->component_id = component->id;
    group->name = CopyOrEmpty(component->name);
    group->provider_name = CopyOrEmpty(provider->name);
    if (!group->name || !group->provider_name) {
        // The group came from the provider's own function, so it goes back through the provider
        // too.
        if (provider->free_counter_group) provider->free_counter_group(group);
        return nullptr;
    }
    return group;
}

zur_counter_group_t* zur_create_counter_group_no_provider(const char* name, const char* provider_name)
{
    // Zeroed memory leaves the provider null, which steers later calls: zur_add_counter_to_group
    // appends by itself and zur_destroy_counter_group uses the local free.
    auto* group = static_cast<zur_counter_group_t*>(calloc(1, sizeof(zur_counter_group_t)));
    if (!group) return nullptr;
    group->granularity = ZUR_GRANULARITY_NODE;
    group->num_counter_sets = 1;
    group->name = CopyOrEmpty(name);
    group->provider_name = CopyOrEmpty(provider_name);
    if (!group->name || !group->provider_name) {
        zur_free_counter_group(group);
        return nullptr;
    }
    return group;
}

// Appends a private copy of info, so the caller keeps its own. Running out of memory, for the copy
// or for the array, leaves the group's counters and count as they were.
bool zur_add_counter_to_group(zur_counter_group_t* group, const zur_counter_info_t* info)
{
    if (!group || !info) return false;
    zur_counter_info_t* copy = zur_counter_info_deep_copy(info);
    if (!copy) {
        zur_log_error("Deep copy of the counter failed");
        return false;
    }
    const uint32_t count = group->num_counters + 1;
    auto* counters = static_cast<zur_counter_info_t**>(realloc(group->counters, count * sizeof(void*)));
    if (!counters) {
        zur_log_error("Failed to allocate array of %d counter pointers", static_cast<int>(count));
        zur_destroy_counter_info(copy);
        free(copy);
        return false;
    }
    // Once realloc succeeds the old array is gone, so the new pointer is stored even if the
    // provider then refuses. The new slot is nulled first, so FreeCounters cannot meet an
    // uninitialised pointer if the count was already raised.
    counters[group->num_counters] = nullptr;
    group->counters = counters;
    if (group->provider && group->provider->add_counter_to_group) {
        // The provider accepts the counter by raising the count itself.
        if (!group->provider->add_counter_to_group(group, info) || group->num_counters == 0) {
            zur_destroy_counter_info(copy);
            free(copy);
            return false;
        }
        // The provider has to raise the count by exactly one. With 2 counters before, the array
        // has 3 slots, the count becomes 3 and the copy lands in slot 2. The test for 0 above
        // keeps this index from wrapping.
        group->counters[group->num_counters - 1] = copy;
        return true;
    }
    group->counters[group->num_counters++] = copy;
    return true;
}

// Leaves the provider and component alone, as the group only points to them. A null counter array
// is accepted, so a group abandoned halfway can be passed in.
void zur_free_counter_group(zur_counter_group_t* group)
{
    if (!group) return;
    FreeCounters(group->counters, group->num_counters, "counter_group", __func__);
    free(group->name);
    free(group->provider_name);
    free(group);
}

void zur_destroy_counter_group(zur_counter_group_t* group)
{
    if (!group) return;
    // A provider with this function takes over the whole release, counter array included, so the
    // group must not be touched afterwards.
    if (group->provider && group->provider->free_counter_group) {
        group->provider->free_counter_group(group);
        return;
    }
    zur_free_counter_group(group);
}

bool zur_start_counting_group(zur_counter_group_t* group)
{
    if (!group || !group->provider || !group->provider->start_counter_group) return false;
    return group->provider->start_counter_group(group);
}

bool zur_stop_counting_group(zur_counter_group_t* group)
{
    if (!group || !group->provider || !group->provider->stop_counter_group) return false;
    return group->provider->stop_counter_group(group, nullptr);
}

void zur_reset_counter_group_values(const zur_counter_group_t* group, void* values)
{
    if (!group || !values) return;
    // Clears 8 bytes per counter and set, and values must be at least that large: 1 set of 5
    // counters takes 40 bytes. The cast makes the multiplication run in size_t rather than in 32
    // bits.
    memset(values, 0, static_cast<size_t>(group->num_counter_sets) * group->num_counters * 8);
}

void zur_print_counter_group(const zur_counter_group_t* group, FILE* stream)
{
    if (!group || !stream) return;
    static const char kRule[] = "------------------------------------------";
    fprintf(stream, "%s\n", kRule);
    fprintf(stream, "| Granularity per %s (%d counter sets) \n", zur_granularity_string(group->granularity),
            static_cast<int>(group->num_counter_sets));
    fprintf(stream, "%s\n", kRule);
    fprintf(stream, "| %2s | %-20s | %-40s\n", "#", "Active counter", "Description");
    fprintf(stream, "%s\n", kRule);
    for (uint32_t i = 0; i < group->num_counters; ++i) {
        const zur_counter_info_t* counter = group->counters[i];
        fprintf(stream, "| %2d | %-20s | %-40.40s\n", static_cast<int>(i), counter->name ? counter->name : "",
                counter->description ? counter->description : "");
    }
    fprintf(stream, "%s\n", kRule);
    fflush(stream);
}

zur_component_t* zur_create_component(const char* name, const char* description, int32_t count,
                                      zur_counter_info_t* const* counters)
{
    if (!name || !description || !counters || count < 0) {
        zur_log_error("[%s] invalid parameters", __func__);
        return nullptr;
    }
    auto* component = static_cast<zur_component_t*>(calloc(1, sizeof(zur_component_t)));
    // Evaluation stops at the first failed allocation and leaves later members null from calloc.
    // zur_free_component_info copes with those and with a null component.
    if (!component || !(component->name = strdup(name)) || !(component->description = strdup(description))) {
        zur_log_error("[%s] failed to allocate memory for counter component", __func__);
        zur_free_component_info(component);
        return nullptr;
    }
    component->enabled = true;
    // calloc may return null for 0 elements, which would look like a failure, so an empty
    // component still gets one slot.
    component->counters = static_cast<zur_counter_info_t**>(calloc(count ? count : 1, sizeof(void*)));
    if (!component->counters) {
        zur_log_error("[%s] failed to allocate memory for counter array", __func__);
        zur_free_component_info(component);
        return nullptr;
    }
    for (int32_t i = 0; i < count; ++i) {
        component->counters[i] = zur_counter_info_deep_copy(counters[i]);
        if (!component->counters[i]) {
            zur_log_error("[%s] failed to copy counter info", __func__);
            // Covers only the copies already made. If entry 3 fails, the count is 3 and entries 0
            // to 2 are freed, with no warnings for the empty slots behind them.
            component->num_counters = i;
            zur_free_component_info(component);
            return nullptr;
        }
    }
    component->num_counters = count;
    return component;
}

void zur_free_component_info(zur_component_t* component)
{
    if (!component) return;
    zur_log_debug("Free component %s", component->name ? component->name : "");
    // The count is signed, and a negative one would turn into a huge size_t, so it is clamped to
    // 0.
    FreeCounters(component->counters, component->num_counters > 0 ? component->num_counters : 0,
                 "counter_provider", __func__);
    free(component->name);
    free(component->description);
    free(component->status_string);
    free(component);
}

// Names must match exactly, case included, and the first match is returned. It still belongs to
// the component, so callers must not free it.
zur_counter_info_t* zur_query_counter_information(const zur_component_t* component, const char* name)
{
    if (!component || !name) return nullptr;
    for (int32_t i = 0; i < component->num_counters; ++i) {
        zur_counter_info_t* counter = component->counters[i];
        if (counter && counter->name && strcmp(counter->name, name) == 0) return counter;
    }
    return nullptr;
}

zur_component_t* zur_query_counter_component(const zur_provider_t* provider, const char* name)
{
    if (!provider || !name) return nullptr;
    // Components are searched in order, so the earlier one wins when two have a counter of the
    // same name. A null component simply yields no match.
    for (uint16_t i = 0; i < provider->num_components; ++i) {
        zur_component_t* component = provider->components[i];
        if (zur_query_counter_information(component, name)) return component;
    }
    return nullptr;
}

void zur_print_component_info(const zur_component_t* component, bool with_counters, FILE* stream)
{
    if (!component || !stream) return;
    const char* name = component->name ? component->name : "";
    fprintf(stream, "  %-18s : %s\n", "Component", name);
    fprintf(stream, "  %-18s : %d\n", "Component id", static_cast<int>(component->id));
    fprintf(stream, "  %-18s : %s\n", "Description", component->description ? component->description : "");
    // A disabled component shows its status text and stops before the counter count and table.
    if (!component->enabled) {
        fprintf(stream, "  %-18s : %s\n", "Disabled",
                component->status_string ? component->status_string : "");
        return;
    }
    fprintf(stream, "  %-18s : %d\n", "Counters", static_cast<int>(component->num_counters));
    if (!with_counters) return;
    fprintf(stream, "  | %3s | %-10.10s | %-40s | %-60.60s |\n", "#", "COMPONENT", "COUNTER", "DESCRIPTION");
    for (int32_t i = 0; i < component->num_counters; ++i) {
        // Starts the row without a newline; zur_counter_info_print adds the other columns and ends
        // the line.
        fprintf(stream, "  | %3d | %-10.10s ", static_cast<int>(i), name);
        zur_counter_info_print(component->counters[i], stream);
    }
    fprintf(stream, "  ---------------------------\n");
}

void zur_print_provider_info(const zur_provider_t* provider, bool with_components, bool with_counters,
                             FILE* stream)
{
    if (!provider || !stream) return;
    fprintf(stream, "%-20s : %s\n", "Provider", provider->name ? provider->name : "");
    fprintf(stream, "%-20s : %d\n", "Provider id", static_cast<int>(provider->index));
    fprintf(stream, "%-20s : %s\n", "Description", provider->description ? provider->description : "");
    fprintf(stream, "%-20s : %s\n", "Version", zur_version_to_string(provider->initialized));
    fprintf(stream, "%-20s : %d\n\n", "Components", static_cast<int>(provider->num_components));
    if (with_components) {
        for (uint16_t i = 0; i < provider->num_components; ++i) {
            zur_print_component_info(provider->components[i], with_counters, stream);
            fprintf(stream, "\n");
        }
    }
    fflush(stream);
}
