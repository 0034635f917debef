#pragma once

// Rendering switches that the exporter loads from its options and hands to
// the serializers' render-options constructors (the fixed and fast CSV
// writers keep a copy). A value type, filled before rendering starts and
// then only read.

#include <string>
#include <vector>

#include "common/zur_dict.h"
#include "serializers/zur_counter_value.h"

namespace zur::data {

struct RenderOptions {
    bool useLabels = false;
    bool printTimestamps = false;
    bool usecTimestamp = false;
    bool useTagAsLabel = false;
    bool addStringCountersAsLabels = false;
    bool alwaysUseLabels = false;
    bool useTypenameAsLabel = false;
    bool useSourceIdAsLabel = false;
    bool useNameAliases = false;
    std::string emptyDataField;
    Format format = kFormatGuidLeadingZeros | kFormatHexLeading0x;
    bool rawValues = false;
    std::vector<std::string> rawValueCounters;
    std::string skipCounterValues;

    // The five value-format switches read under "<prefix>-<name>": from the
    // dictionary when it holds the key, else from the environment key
    // ("ZUR_" prefix, upper case, '-' as '_').
    static Format load_format(const zur_custom_options* options, const std::string& prefix);
};

} // namespace zur::data
