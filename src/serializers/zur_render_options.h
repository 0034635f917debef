#pragma once

// The switches that tell a serializer how to render cached data. The
// streamed handler builds one per request (load), the exporter's routes
// fill one field by field; serializers read it when constructed. A value
// type that owns its strings and list.

#include <cstdint>
#include <string>
#include <vector>

#include "common/zur_dict.h"

namespace zur::data {

struct RenderOptions {
    bool useLabels = false;
    bool printTimestamps = false;
    bool usecTimestamp = false;
    bool useTypenameAsLabel = false;
    bool useSourceIdAsLabel = false;
    bool useTagAsLabel = false;
    bool useNameAliases = true;
    bool alwaysUseLabels = false;
    std::string emptyDataField;
    std::string skipCounterValues;
    uint16_t valueFormat = 0x18;
    bool addStringCountersAsLabels = false;
    bool rawValues = false;
    std::vector<std::string> rawValueFields;

    // Reads every option under "<prefix>-<name>" (the bare name without a
    // prefix) from the dictionary, else the environment; an absent option
    // keeps the field, except always-use-labels, which falls back to false.
    void load(const zur_custom_options* options, const char* prefix);
    // The five value-format switches: 0x10, 0x08, 0x20, 0x80, 0x100.
    static uint16_t load_format(const zur_custom_options* options, const char* prefix);
};

} // namespace zur::data
