/*
 * Turns boolean settings into one Format bit mask, with a fallback for each setting that is not
 * configured.
 */
#include "prometheus/exporter/zur_render_options.h"

#include "counters/zur_plugin_options.h"

namespace zur::data {

Format RenderOptions::load_format(const zur_custom_options* options, const std::string& prefix)
{
    struct Switch {
        const char* name;
        bool fallback;
        Format bit;
    };
    static constexpr Switch kSwitches[] = {
        {"guid-leading-zeros", true, kFormatGuidLeadingZeros},
        {"hex-leading-0x", true, kFormatHexLeading0x},
        {"fixed-point", false, kFormatFixedPoint},
        {"convert-max-to-na", false, kFormatMaxAsNa},
        {"quote-na", false, kFormatQuotedNa},
    };
    // Starting from 0, not from the struct's default, lets a setting switch off a bit whose
    // fallback is true.
    Format format = 0;
    for (const Switch& s : kSwitches) {
        // Prefix "csv" gives "csv-quote-na"; an empty prefix gives "quote-na", without a leading
        // dash.
        const std::string key = prefix.empty() ? std::string(s.name) : prefix + "-" + s.name;
        if (zur::plugin::get_configuration_option<bool>(options, key.c_str(), s.fallback, "ZUR_"))
            format |= s.bit;
    }
    return format;
}

} // namespace zur::data
