/*
 * Fills a RenderOptions from the plugin options, one lookup per field, and packs the value-format
 * switches into a bit mask. Most lookups pass the field's present value as the fallback, so the
 * defaults live in the struct and a second load starts from what the first one left.
 */
#include "serializers/zur_render_options.h"

#include "common/zur_log.h"
#include "common/zur_plugin_options.h"

namespace zur::data {
namespace {

std::string keyOf(const char* prefix, const char* name)
{
    // The null test comes first, so a null prefix is not dereferenced; "out" and "use-labels" give
    // "out-use-labels".
    return prefix && *prefix ? std::string(prefix) + "-" + name : std::string(name);
}

template <typename T>
T option(const zur_custom_options* options, const char* prefix, const char* name, const T& fallback)
{
    // T comes from the fallback, so the field's type picks the lookup. The temporary key string
    // lives until the call returns, which keeps c_str() valid.
    return zur::plugin::get_configuration_option<T>(options, keyOf(prefix, name).c_str(), fallback, "ZUR_");
}

} // namespace

void RenderOptions::load(const zur_custom_options* options, const char* prefix)
{
    useLabels = option(options, prefix, "use-labels", useLabels);
    if (useLabels) zur_log_debug("use metadata storage");
    useTagAsLabel = option(options, prefix, "use-tag-as-label", useTagAsLabel);
    useTypenameAsLabel = option(options, prefix, "use-typename-as-label", useTypenameAsLabel);
    useSourceIdAsLabel = option(options, prefix, "use-source-id-as-label", useSourceIdAsLabel);
    useNameAliases = option(options, prefix, "use-name-aliases", useNameAliases);
    printTimestamps = option(options, prefix, "print-timestamps", printTimestamps);
    usecTimestamp = option(options, prefix, "usec-timestamp", usecTimestamp);
    alwaysUseLabels = option(options, prefix, "always-use-labels", false);
    emptyDataField = option(options, prefix, "empty-data-field", emptyDataField);
    skipCounterValues = option(options, prefix, "skip-counter-values", skipCounterValues);
    addStringCountersAsLabels =
        option(options, prefix, "add-string-counters-as-labels", addStringCountersAsLabels);
    valueFormat = load_format(options, prefix);
}

uint16_t RenderOptions::load_format(const zur_custom_options* options, const char* prefix)
{
    struct Switch {
        const char* name;
        bool fallback;
        uint16_t bit;
    };
    static constexpr Switch kSwitches[] = {
        {"guid-leading-zeros", true, 0x10}, {"hex-leading-0x", true, 0x08}, {"fixed-point", false, 0x20},
        {"convert-max-to-na", false, 0x80}, {"quote-na", false, 0x100},
    };
    // Built from zero, not from the old valueFormat. With no switch set, the two true fallbacks
    // give 0x10 | 0x08 = 0x18, the struct's initial value.
    uint16_t format = 0;
    for (const Switch& s : kSwitches)
        if (option(options, prefix, s.name, s.fallback)) format |= s.bit;
    return format;
}

} // namespace zur::data
